// edition: 2015
//! Older-edition syntax that still compiles with `rustc --edition 2015`: bare trait
//! objects (also led by a parenthesised bound), anonymous trait-method parameters, `try!`,
//! `...` range patterns.
#![allow(bare_trait_objects, anonymous_parameters, deprecated, dead_code, unused)]
#![allow(ellipsis_inclusive_range_patterns)]

use std::fmt::Debug;
use std::io;

pub trait Visitor {
    fn visit(&mut self, u8, &str) -> bool;
    fn visit_default(&self, Vec<u8>) {}
    fn named(&self, x: u8) -> u8 {
        x
    }
}

pub struct Holder<'a> {
    pub callback: Box<Fn(u8) -> u8 + Send + 'a>,
    pub debug: &'a Debug,
    pub both: Box<Debug + Send + Sync>,
}

pub fn dynamic(x: &Fn() -> u8) -> u8 {
    x()
}

fn read(r: &mut io::Read) -> io::Result<usize> {
    let mut buf = [0u8; 4];
    try!(r.read(&mut buf));
    Ok(buf.len())
}

impl<'a> Holder<'a> {
    pub fn call(&self) -> u8 {
        (self.callback)(1)
    }
}

// `...` range patterns, also right after `&`; bare trait objects led by a parenthesised
// bound; a tuple index written `t.0. 0`.
fn ranges(x: &u8, y: u8) -> u8 {
    match (x, y) {
        (&1...2, 0...9) => 1,
        _ => 0,
    }
}

pub struct Parenthesised<'a> {
    pub callback: Box<(Fn(u8) -> u8) + 'static + Send>,
    pub both: &'a ((Debug) + Send),
}

fn tuple_index(t: ((u8, u8), u8)) -> u8 {
    t.0. 0 + t.0. 1
}
