//! Every kind of item, generic parameter, bound and type, as rustc 2024 accepts them.
#![allow(dead_code, unused, type_alias_bounds, clippy::all)]
#![no_implicit_prelude]

extern crate core as core_alias;
extern crate self as items;
extern crate std;

use ::std::clone::Clone;
use ::std::marker::{Copy, PhantomData, Send, Sized, Sync};
use ::std::option::Option::{self, None, Some};
use ::std::{boxed::Box, fmt, vec::Vec};
use self::outer::inner::{self as renamed, Deep as _};
use std::prelude::rust_2024::*;

pub mod outer {
    pub mod inner {
        pub struct Deep;
        pub(in crate::outer) fn restricted() {}
        pub(super) fn to_parent() {}
        pub(self) fn private() {}
        pub(crate) fn crate_wide() {
            super::super::outer::inner::restricted();
            self::private();
        }
    }
    pub fn call() {
        inner::to_parent();
    }
}

mod declared_elsewhere {
    // `mod name;` needs a file; the inline form stands in.
}

// ---- structs, enums, unions ----

pub struct Unit;
pub struct Tuple(pub u8, pub(crate) i16, (), [u8; 2]);
pub struct Record<'a, T: 'a + ?Sized, const N: usize = 4> {
    pub first: &'a T,
    array: [u8; N],
    r#loop: bool,
    #[allow(unused)]
    attributed: Option<fn(u8) -> u8>,
}
pub struct Bounded<T>(T)
where
    T: Clone + Send + 'static;
pub struct BoundedRecord<T>
where
    for<'b> &'b T: Copy,
{
    value: T,
}

#[repr(u16)]
pub enum Discriminants {
    A = 1,
    B = 2 + 3,
    C = { 4 * 2 },
    D,
}

pub enum Variants<T> {
    Empty,
    Tuple(T, #[allow(unused)] u8),
    Record { a: T, b: Box<Variants<T>> },
}

#[repr(C)]
pub union Bits<T: Copy> {
    value: T,
    bytes: [u8; 8],
}

// ---- traits ----

pub trait Empty {}
pub unsafe trait Marker {}
pub trait Generic<'a, T: 'a, const N: usize>: Empty + Send
where
    T: Clone,
{
    const LEN: usize = N;
    const REQUIRED: u8;
    type Output: Clone + 'a;
    type WithGeneric<U>: Empty
    where
        U: Copy;
    fn required(&self, t: T) -> Self::Output;
    fn provided(&mut self) -> usize {
        Self::LEN
    }
    fn generic<U: Into<T>>(u: U) -> T
    where
        Self: Sized,
    {
        u.into()
    }
    unsafe fn unsafe_method(self: Box<Self>);
    fn by_value(self)
    where
        Self: Sized;
}

pub trait Callbacks {
    fn visit<F>(&self, f: F)
    where
        F: for<'x> Fn(&'x str) -> &'x str;
    fn ret_impl(&self) -> impl Iterator<Item = u8>;
}

// ---- impls ----

impl Empty for Unit {}
unsafe impl Marker for Unit {}
unsafe impl<T: Copy> Send for Bits<T> {}
unsafe impl<T: Copy> Sync for Bits<T> {}

impl<'a, T: Clone + 'a + Send> Generic<'a, T, 3> for Tuple {
    const REQUIRED: u8 = 1;
    type Output = Vec<T>;
    type WithGeneric<U>
        = Unit
    where
        U: Copy;
    fn required(&self, t: T) -> Vec<T> {
        ::std::vec![t]
    }
    unsafe fn unsafe_method(self: Box<Self>) {}
    fn by_value(self) {}
}

impl Empty for Tuple {}

impl<T> Variants<T> {
    pub const NONE: Option<T> = None;
    pub fn new() -> Self {
        Self::Empty
    }
    pub(crate) fn boxed(self) -> Box<Self> {
        Box::new(self)
    }
}

impl<T: ?Sized> Empty for PhantomData<T> {}
impl Empty for fn(u8) -> u8 {}
impl Empty for [u8] {}
impl<const N: usize> Empty for [u8; N] {}
impl Empty for *const u8 {}
impl Empty for (u8, u16) {}
impl Empty for dyn fmt::Debug + Send {}
impl<'a> Empty for &'a mut str {}

impl fmt::Display for Unit {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("unit")
    }
}

// ---- functions ----

pub fn plain() {}
pub const fn constant(x: u32) -> u32 {
    x * 2
}
pub async fn asynchronous() -> u8 {
    1
}
pub unsafe fn dangerous(p: *mut u8) {
    unsafe { *p = 0 };
}
pub extern "C" fn c_abi(x: i32) -> i32 {
    x
}
pub extern "system" fn system_abi() {}
pub const unsafe extern "C" fn all_qualifiers() {}
pub async unsafe fn async_unsafe() {}

pub fn generics<'a, 'b: 'a, T, U: ?Sized + 'b, const N: usize>(
    t: &'a T,
    u: &'b U,
    array: [T; N],
    (a, b): (u8, u8),
    _: u8,
    mut counter: usize,
    #[allow(unused)] attributed: i8,
) -> &'a T
where
    T: Clone + 'a,
    [T; N]: Sized,
    <T as ToOwned>::Owned: Clone,
    for<'c> &'c T: Copy,
    'b: 'a,
{
    counter += 1;
    t
}

pub fn types(
    _: &'static str,
    _: &mut [u8],
    _: *const *mut u8,
    _: [[u8; 2]; 3],
    _: (),
    _: (u8,),
    _: (u8, (u16, u32)),
    _: fn(),
    _: fn(u8, u16) -> u32,
    _: unsafe extern "C" fn(*const u8, ...) -> i32,
    _: for<'a> fn(&'a u8) -> &'a u8,
    _: fn(named: u8, _: u16),
    _: &dyn Fn(u8) -> u8,
    _: &(dyn Fn() + Send + Sync + 'static),
    _: Box<dyn for<'a> FnMut(&'a mut u8) -> Option<&'a u8> + Send>,
    _: impl Iterator<Item = u8> + Clone,
    _: impl Fn() -> u8 + Send,
    _: Vec<Vec<Option<Box<u8>>>>,
    _: <Vec<u8> as IntoIterator>::Item,
    _: Option<<Unit as Generic2>::Assoc>,
    _: PhantomData<fn() -> !>,
) -> impl Fn(u8) -> u8 {
    |x| x
}

pub trait Generic2 {
    type Assoc;
}
impl Generic2 for Unit {
    type Assoc = u8;
}

pub fn inferred() -> Vec<u8> {
    let v: Vec<_> = Vec::new();
    let _: ::std::vec::Vec<u8> = Vec::<u8>::with_capacity(0);
    v
}

pub fn never() -> ! {
    loop {}
}

// ---- consts, statics, type aliases ----

pub const CONST: &str = "c";
const _: () = ();
const _: usize = ::core::mem::size_of::<Unit>();
pub static STATIC: [u8; 3] = [1, 2, 3];
static mut MUTABLE: Option<u8> = None;
pub type Alias<T> = Vec<T>;
pub type Bounded2<T: Clone> = Option<T>;
pub type WithWhere<T>
where
    T: Copy,
= Box<T>;
pub type FnAlias = for<'a> fn(&'a str) -> usize;
pub type Macro = ::std::primitive::u8;

// ---- extern blocks ----

unsafe extern "C" {
    pub fn extern_fn(x: i32) -> i32;
    pub safe fn safe_fn() -> i32;
    pub static EXTERN_STATIC: u8;
    pub static mut EXTERN_MUT: u8;
    pub fn variadic(fmt: *const u8, ...) -> i32;
}

unsafe extern "system" {}

// ---- macros ----

macro_rules! with_braces {
    () => {};
    ($($x:tt)*) => { $($x)* };
}

macro_rules! with_parens (
    ($name:ident) => { pub struct $name; };
);

macro_rules! with_brackets [
    ($t:ty) => { pub type FromMacro = $t; };
];

with_braces! {
    pub fn from_macro() {}
}
with_parens!(FromParens);
with_brackets![u64];

macro_rules! ty_macro {
    () => { u8 };
}
pub type MacroType = ty_macro!();

#[cfg(any())]
mod never_compiled {
    // Removed by `cfg`, yet still parsed by rustc.
    pub fn unused() {}
}
