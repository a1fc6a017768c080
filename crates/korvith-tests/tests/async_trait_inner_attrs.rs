//! Inner attributes at the start of an async-trait style function's body stay first in that
//! body. Written in front of the function, rustc rejects them ("an inner attribute is not
//! permitted in this context"), whether the function is the first item of its module or
//! impl or not; and were they accepted first in a module, they would apply to all of it.
//!
//! This file compiling is most of the test: the crate denies unused variables, so each
//! `#![allow(unused_variables)]` must still cover its own function's body; and module
//! `first` would not compile if the `#![deny(unused_variables)]` of its first function
//! reached the module's other function.
#![deny(unused_variables)]

use korvith::instrument;
use korvith::recorder::Recorder;
use korvith_tests::block_on;
use std::future::Future;
use std::pin::Pin;

type BoxFuture<'a, T> = Pin<Box<dyn Future<Output = T> + 'a>>;

pub fn before() {}

#[instrument]
pub fn pinned_not_first(x: u8) -> BoxFuture<'static, u8> {
    #![allow(unused_variables)]
    let unused = 1;
    Box::pin(async move { x + 1 })
}

#[derive(Debug)]
pub struct S(pub u8);

impl S {
    pub fn before(&self) {}

    #[instrument]
    pub fn bare_in_impl(&self) -> impl Future<Output = u8> + '_ {
        #![allow(unused_variables)]
        let unused = 1;
        async move { self.0 }
    }

    #[instrument(skip(self))]
    pub fn inner_in_impl(&self, y: u8) -> BoxFuture<'_, u8> {
        #![allow(unused_variables)]
        let unused = 1;
        async fn __inner_in_impl(_self: &S, y: u8) -> u8 {
            _self.0 + y
        }
        Box::pin(__inner_in_impl(self, y))
    }
}

#[allow(unused_variables)]
mod first {
    // The first item of the module: nothing, not even a `use`, stands before it.
    #[korvith::instrument]
    pub fn strict() -> super::BoxFuture<'static, u8> {
        #![deny(unused_variables)]
        Box::pin(async move { 3 })
    }

    pub fn relaxed() -> u8 {
        let unused = 1;
        4
    }
}

#[test]
fn functions_with_inner_attributes_are_instrumented() {
    let rec = Recorder::install();
    assert_eq!(block_on(pinned_not_first(1)), 2);
    let s = S(5);
    assert_eq!(block_on(s.bare_in_impl()), 5);
    assert_eq!(block_on(s.inner_in_impl(2)), 7);
    assert_eq!(block_on(first::strict()), 3);
    assert_eq!(first::relaxed(), 4);
    let names: Vec<String> = rec.spans().into_iter().map(|s| s.name).collect();
    assert_eq!(
        names,
        [
            "pinned_not_first",
            "bare_in_impl",
            "inner_in_impl",
            "strict"
        ]
    );
    assert_eq!(rec.span("inner_in_impl").field_names(), ["y"]);
}
