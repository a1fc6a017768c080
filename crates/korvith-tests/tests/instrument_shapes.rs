//! Functions of every shape compile and behave when instrumented: generics, lifetimes,
//! `impl Trait`, `-> !`, `unsafe extern "C"`, raw identifiers, inner attributes, many
//! parameters, functions written by `macro_rules!`, and a body only the fallback path takes.
#![deny(warnings)]

use korvith::instrument;
use korvith::recorder::{FieldKind, Recorder};
use std::fmt::Debug;

#[instrument]
fn generic<T: Debug + Clone, U, const N: usize>(items: [T; N], extra: &T, _u: U) -> Vec<T>
where
    U: Debug,
{
    let mut v = items.to_vec();
    v.push(extra.clone());
    v
}

#[instrument(ret)]
fn lifetimes<'a, 'b: 'a>(a: &'a str, _b: &'b str) -> &'a str {
    a
}

#[instrument]
fn returns_impl(n: u8) -> impl Iterator<Item = u8> + Clone {
    (0..n).map(|x| x * 2)
}

#[instrument]
fn returns_nested_impl(n: u8) -> Vec<impl Debug> {
    vec![n]
}

#[instrument]
fn diverges(code: i32) -> ! {
    panic!("diverged with {code}")
}

#[instrument]
unsafe extern "C" fn ffi(x: i32) -> i32 {
    x + 1
}

#[instrument]
pub(crate) fn r#match(r#type: u8) -> u8 {
    r#type
}

#[instrument]
fn inner_attributes(x: u8) -> u8 {
    #![allow(unused_variables)]
    let unused = 5;
    x
}

#[instrument(skip(b, d))]
#[allow(clippy::too_many_arguments)]
fn many(a: u8, b: u16, c: u32, d: u64, e: i8, f: i16, g: i32, h: i64, i: bool, j: char) -> usize {
    let _ = (a, b, c, d, e, f, g, h, i, j);
    10
}

#[test]
fn generics_lifetimes_and_impl_trait() {
    let rec = Recorder::install();
    assert_eq!(generic([1, 2], &3, ()), vec![1, 2, 3]);
    assert_eq!(lifetimes("a", "b"), "a");
    assert_eq!(returns_impl(3).collect::<Vec<_>>(), [0, 2, 4]);
    assert_eq!(returns_nested_impl(1).len(), 1);
    let g = rec.span("generic");
    assert_eq!(g.field_names(), ["items", "extra", "_u"]);
    assert_eq!(g.value("items"), Some("[1, 2]"));
    assert_eq!(rec.events()[0].value("return"), Some("\"a\""));
    assert!(rec.find_span("returns_impl").is_some());
}

#[test]
fn never_returning_function() {
    let rec = Recorder::install();
    let result = std::panic::catch_unwind(|| diverges(3));
    assert!(result.is_err());
    assert_eq!(rec.span("diverges").value("code"), Some("3"));
}

#[test]
fn qualifiers_raw_names_and_inner_attributes() {
    let rec = Recorder::install();
    assert_eq!(unsafe { ffi(1) }, 2);
    assert_eq!(r#match(4), 4);
    assert_eq!(inner_attributes(6), 6);
    assert_eq!(many(1, 2, 3, 4, 5, 6, 7, 8, true, 'j'), 10);
    assert_eq!(rec.span("ffi").value("x"), Some("1"));
    // A raw identifier keeps its prefix in the span name; the runtime names the field
    // without it.
    let m = rec.span("r#match");
    assert_eq!(m.field_names(), ["type"]);
    assert_eq!(rec.span("inner_attributes").value("x"), Some("6"));
    let many = rec.span("many");
    assert_eq!(many.field_names(), ["a", "c", "e", "f", "g", "h", "i", "j"]);
    assert_eq!(many.field("j").unwrap().kind, FieldKind::Debug);
    assert_eq!(many.field("i").unwrap().kind, FieldKind::Value);
}

trait Greeter {
    fn name(&self) -> String;

    #[instrument(skip(self), fields(who = %self.name()))]
    fn greet(&self, greeting: impl AsRef<str> + Debug) -> String
    where
        Self: Sized,
    {
        format!("{} {}", greeting.as_ref(), self.name())
    }
}

struct World;

impl Greeter for World {
    fn name(&self) -> String {
        "world".to_string()
    }
}

#[test]
fn trait_default_methods_and_impl_trait_arguments() {
    let rec = Recorder::install();
    assert_eq!(World.greet("hello"), "hello world");
    let s = rec.span("greet");
    assert_eq!(s.field_names(), ["greeting", "who"]);
    assert_eq!(s.field("greeting").unwrap().kind, FieldKind::Debug);
    assert_eq!(s.value("greeting"), Some("\"hello\""));
    assert_eq!(s.value("who"), Some("world"));
}

macro_rules! instrumented_with_type {
    ($name:ident, $t:ty) => {
        #[instrument]
        fn $name(x: $t) -> $t {
            x
        }
    };
}

instrumented_with_type!(from_macro, u8);

#[test]
fn a_type_handed_over_by_a_macro_is_recorded_through_debug() {
    let rec = Recorder::install();
    assert_eq!(from_macro(9), 9);
    let s = rec.span("from_macro");
    assert_eq!(s.value("x"), Some("9"));
    assert_eq!(s.field("x").unwrap().kind, FieldKind::Debug);
}

// Nested deeper than the full parser goes: only the fallback path instruments this body,
// and its tokens reach rustc unchanged.
include!("support/deep_body.rs");

#[test]
fn a_body_the_full_parser_rejects_goes_through_the_fallback() {
    let rec = Recorder::install();
    assert_eq!(deep(1), 2);
    assert_eq!(rec.span("deep").value("x"), Some("1"));
}
