//! crate docs
#![allow(dead_code)]
use std::{collections::{HashMap, HashSet as Set}, fmt::*};
pub(crate) struct P<T: Clone + ?Sized, const N: usize = 3> where T: 'static { a: [u8; N], b: Box<T> }
enum E { A, B(u8, String), C { x: i32 } = 7 }
union U { a: u32, b: f32 }
trait Tr<'a>: Send { type Out<'b> where Self: 'b; const K: u8 = 1; fn f(&self) -> Self::Out<'_>; }
impl<T> !Send for P<T> {}
unsafe impl Sync for U {}
mod m { pub(in crate::m) static S: &str = "s"; }
extern crate core as c;
unsafe extern "C" { safe fn abs(x: i32) -> i32; pub static errno: i32; }
type Alias<T> = Vec<T>;
macro_rules! mac { ($x:expr) => { $x + 1 }; }
/// doc comment
#[derive(Debug)] #[cfg(test)] struct Unit;
