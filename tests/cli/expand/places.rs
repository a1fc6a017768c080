// Where `korvith-expand` finds `instrument` attributes, and what it leaves alone. This file
// and its expansion both compile against the runtime (scripts/checks/51-expand-compiles.sh).
#![allow(dead_code, clippy::all)]

use korvith::instrument;

/* Text outside the expanded items stays byte for byte: comments, blank lines, spacing. */

/// The doc comment and the attributes before the macro's attribute go with the item.
#[inline]
#[korvith::instrument(level = "debug", skip(b))]
#[allow(unused_variables)]
pub fn add(a: u32, b: &[u8]) -> u32 {
    a + 1 // comment in the body: gone from the expansion
}

/* é, ü */ #[::korvith::instrument] fn same_line(x: u8) -> u8 { x }

pub mod inner {
    use korvith::instrument;

    #[instrument(name = "in_module", fields(k = 1))]
    pub(crate) fn in_module<'a, T: Clone + std::fmt::Debug>(x: &'a T) -> &'a T {
        x
    }
}

#[derive(Debug)]
pub struct S;

impl S {
    #[instrument(ret)]
    fn method(&self, v: Vec<Option<u8>>) -> usize {
        v.len()
    }
}

pub trait T {
    #[instrument(skip(self))]
    fn default_method(&self) -> u8 {
        1
    }
    fn required(&self);
}

fn host() -> u8 {
    #[instrument(err)]
    fn in_body(n: u8) -> Result<u8, String> {
        Ok(n)
    }
    in_body(1).unwrap()
}

// The output still holds `#[instrument]` on `nested`: expanded in turn, as rustc does.
#[instrument]
fn diverges() -> ! {
    #[instrument]
    fn nested() {}
    nested();
    loop {}
}

#[instrument(name = "first")]
#[instrument(name = "second")]
fn twice() {}

#[instrument]
async fn run(x: u64) -> u64 {
    x
}

// Macro input is not looked into: rustc expands it only after the macro runs.
macro_rules! make {
    ($name:ident) => {
        #[instrument]
        fn $name() {}
    };
}
make!(from_macro);

// Attributes that are not `instrument`, or inside other attributes, are not ours.
#[cfg_attr(any(), instrument)]
#[allow(unused)]
fn not_ours() {}
