//! The newest stable syntax, in one file that `rustc --edition 2024 --crate-type lib`
//! compiles. The parser must accept it and print it back token for token.
#![allow(dead_code, unused, async_fn_in_trait, clippy::all)]
#![warn(unsafe_op_in_unsafe_fn)]

use core::future::Future;
use std::{
    self,
    collections::{BTreeMap, HashMap as Map},
    fmt::{self, Debug, Display as _},
    marker::PhantomData,
    pin::{pin, Pin},
};
pub(crate) use std::sync::Arc as _;

extern crate alloc;
extern crate self as modern;

/// A doc comment on a constant.
pub const ANSWER: u32 = 42;
const _: () = assert!(ANSWER == 42);
static mut COUNTER: u64 = 0;
static NAME: &str = "modern";
const C_STR: &core::ffi::CStr = c"hello";
const RAW_C_STR: &core::ffi::CStr = cr#"raw "c" string"#;
const BYTES: &[u8; 3] = b"abc";
const RAW: &str = r##"a "raw" string"##;
const NUMBERS: [u64; 5] = [1_000u64, 0xff, 0o17, 0b1010, 1e3 as u64];

/** A block doc comment. */
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash, Default)]
#[repr(C)]
pub struct Point<T = i32> {
    pub x: T,
    pub(crate) y: T,
    r#type: u8,
}

pub struct Tuple<'a, T: ?Sized>(pub &'a T, pub(crate) u8, pub (u8, u8));
struct Unit;
struct Empty {}
struct WithWhere<T>
where
    T: Clone,
{
    value: T,
}
struct TupleWhere<T>(T)
where
    T: Copy;

#[repr(u8)]
pub enum Shape {
    Circle { radius: f64 } = 1,
    Square(f64) = 2,
    Empty = 3,
}

#[repr(C)]
pub union IntOrFloat {
    i: u32,
    f: f32,
}

pub mod inner {
    pub(super) fn helper() -> u8 {
        1
    }
    pub(in crate::inner) mod deeper {
        pub(crate) struct Hidden;
    }
}

pub trait Container {
    type Item<'a>
    where
        Self: 'a;
    const SIZE: usize = 0;
    fn get<'a>(&'a self, index: usize) -> Option<Self::Item<'a>>;
    fn first(&self) -> Option<Self::Item<'_>> {
        self.get(0)
    }
    fn iter(&self) -> impl Iterator<Item = u8> + '_;
    async fn load(&self) -> u8;
}

pub trait Super: Debug + Send + 'static {}
pub trait WithBounds<T>: Super
where
    T: Clone + Default,
{
    fn make() -> T {
        T::default()
    }
}

struct Stack(Vec<u8>);

impl Container for Stack {
    type Item<'a>
        = &'a u8
    where
        Self: 'a;
    const SIZE: usize = 8;
    fn get<'a>(&'a self, index: usize) -> Option<&'a u8> {
        self.0.get(index)
    }
    fn iter(&self) -> impl Iterator<Item = u8> + '_ {
        self.0.iter().copied()
    }
    async fn load(&self) -> u8 {
        self.0.first().copied().unwrap_or_default()
    }
}

unsafe impl Send for IntOrFloat {}

impl<T: fmt::Display, const N: usize> fmt::Display for Wrapper<T, N> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{}", self.0)
    }
}

pub struct Wrapper<T, const N: usize = 3>(T, [u8; N]);

impl<T> From<T> for Wrapper<T, 0> {
    fn from(value: T) -> Self {
        Self(value, [])
    }
}

unsafe extern "C" {
    pub safe fn abs(value: i32) -> i32;
    pub unsafe fn printf(format: *const core::ffi::c_char, ...) -> i32;
    pub safe static environ_marker: u8;
}

#[unsafe(no_mangle)]
pub extern "C" fn exported(x: u32) -> u32 {
    x + 1
}

#[unsafe(export_name = "renamed_symbol")]
pub extern "C-unwind" fn renamed() {}

pub unsafe fn raw_pointers(p: *const u8, q: *mut u8) -> usize {
    let mut local = 5u8;
    let r = &raw const local;
    let m = &raw mut local;
    unsafe {
        *q = *p;
        *m += *r;
        COUNTER += 1;
    }
    p as usize
}

pub fn precise<'a, T: Debug>(x: &'a T) -> impl Debug + use<'a, T> {
    x
}

pub fn assoc_bounds(it: impl Iterator<Item: Debug + Clone>) -> usize {
    it.count()
}

pub fn higher_ranked<F>(f: F) -> u8
where
    for<'a> F: Fn(&'a u8) -> &'a u8,
{
    *f(&1)
}

pub type Callback = unsafe extern "C" fn(u8, ...) -> u8;
pub type HrFn = for<'a> fn(&'a str) -> &'a str;
pub type Boxed = Box<dyn Fn(u8) -> u8 + Send + Sync + 'static>;
pub type Never = fn() -> !;
pub type Nested = Vec<Vec<Option<(u8, &'static str)>>>;
pub type Qualified = <Vec<u8> as IntoIterator>::IntoIter;

pub async fn async_things() -> u8 {
    let closure = async |x: u8| x + 1;
    let moved = async move || 2u8;
    let a = closure(1).await;
    let b = moved().await;
    let block = async { 3u8 };
    a + b + block.await
}

pub fn call_async_fn<F: AsyncFn(u8) -> u8>(f: F) -> impl Future<Output = u8> {
    async move { f(1).await }
}

pub fn let_chains(a: Option<u8>, b: Option<u8>) -> u8 {
    if let Some(x) = a
        && let Some(y) = b
        && x > y
    {
        x - y
    } else if let Some(x) = a {
        x
    } else {
        0
    }
}

pub fn let_else(s: &str) -> u32 {
    let Ok(n) = s.parse::<u32>() else {
        return 0;
    };
    let Some(c) = s.chars().next() else { return n };
    n + c as u32
}

pub fn inline_const<const N: usize>() -> [Option<String>; N] {
    const { assert!(N < 100) };
    [const { None }; N]
}

pub fn patterns(v: &[i32], t: (u8, u8), p: Point) -> i32 {
    let total = match v {
        [] => 0,
        [one] => *one,
        [first, .., last] if first < last => first + last,
        [x, rest @ ..] => *x + rest.len() as i32,
    };
    let _ = match t {
        (0, _) | (_, 0) => 1,
        (1..5, 5..=10) => 2,
        (a @ 11.., ref b) => a + *b,
        _ => 3,
    };
    let Point { x, y: -1 | 1, .. } = p else { return total };
    match 'q' {
        'a'..='z' => x,
        _ => -1,
    }
}

pub fn closures_and_exprs() -> impl Fn(i32) -> i32 {
    let add = |a: i32, b: i32| -> i32 { a + b };
    let pair = |(a, b): (i32, i32)| a * b;
    let deref = |&x: &i32| x;
    let nested = move || move || 1;
    let labeled = 'outer: {
        for i in 0..10 {
            if i == 3 {
                break 'outer i;
            }
        }
        loop {
            break 'outer 99;
        }
    };
    let t = ((1, 2), 3);
    let index = t.0.1 + [1, 2, 3][1];
    let range = (0..3).contains(&1) && (1..).start == 1 && (..=2).end == 2;
    let _full = ..;
    let cast = 300i32 as u8 as char as u32 <= 0x5A;
    let turbofish = Vec::<Vec<u8>>::new().into_iter().collect::<Vec<_>>();
    let mut counter = 0;
    while let Some(_) = (counter < 3).then_some(()) {
        counter += 1;
    }
    let _ = (add(1, 2), pair((3, 4)), deref(&5), nested()(), labeled, index);
    let _ = (range, cast, turbofish, 2_u8.pow(2), -1i32.abs(), !true);
    move |x| x + counter
}

pub fn questions(s: &str) -> Result<u8, std::num::ParseIntError> {
    let n: u8 = s.trim().parse()?;
    let map: BTreeMap<u8, u8> = BTreeMap::new();
    let _ = map.get(&n).copied().unwrap_or(n);
    Ok(n)
}

pub fn structs() -> Point<i32> {
    let x = 1;
    let base = Point::default();
    let _ = Point { x, ..base };
    let _: Map<u8, u8> = Map::new();
    let _ = Empty {};
    let _ = Unit;
    let mut pinned = pin!(async {});
    let _: Pin<&mut _> = pinned.as_mut();
    Point { x: 1, y: 2, r#type: 3 }
}

macro_rules! square {
    ($e:expr_2021) => {
        $e * $e
    };
    ($($t:tt)*) => { 0 };
}

macro_rules! make_fn (
    ($name:ident) => { fn $name() {} };
);

macro_rules! items [
    () => {};
];

make_fn!(generated);
items![];

#[diagnostic::on_unimplemented(message = "not a widget")]
pub trait Widget {}

#[expect(unused_variables)]
pub fn uses_macros() -> i32 {
    let unused = 1;
    println!("{} {:?}", square!(2), vec![1, 2, 3]);
    let v = vec![0u8; 4];
    assert_eq!(v.len(), 4, "length");
    square!(3)
}

pub struct Phantom<T: ?Sized>(PhantomData<T>);

impl<T> Drop for Phantom<T>
where
    T: ?Sized,
{
    fn drop(&mut self) {}
}

pub fn receivers() {
    struct R;
    impl R {
        fn by_value(self) {}
        fn by_mut_value(mut self) {}
        fn by_ref(&self) {}
        fn by_mut(&mut self) {}
        fn with_lifetime<'a>(&'a self) {}
        fn with_lifetime_mut<'a>(&'a mut self) {}
        fn boxed(self: Box<Self>) {}
        fn pinned(mut self: Pin<&mut Self>) {}
        fn with_attr(&self, #[allow(unused)] x: u8) {}
    }
}

pub const fn const_mut(x: &mut u8) {
    *x += 1;
}

pub fn raw_lifetime<'r#a>(x: &'r#a u8) -> &'r#a u8 {
    x
}
