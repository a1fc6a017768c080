// Instrumented functions of every form, compiled in each edition with every warning and
// clippy's default lints denied: the emitted code must add no warning of its own.
#![deny(warnings)]

use korvith::instrument;
use std::fmt;

#[derive(Debug)]
pub struct Failure;

impl fmt::Display for Failure {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("failure")
    }
}

#[instrument]
pub fn unit() {}

#[instrument]
pub fn plain(a: u8, s: &str) -> usize {
    a as usize + s.len()
}

#[instrument(ret)]
pub fn ret(a: u8) -> u8 {
    if a > 3 {
        return a;
    }
    a + 1
}

#[instrument(err)]
pub fn err(a: u8) -> Result<u8, Failure> {
    if a == 0 {
        return Err(Failure);
    }
    Ok(a)
}

#[instrument(err(Debug), ret(Display))]
pub fn both(a: &str) -> Result<u8, Failure> {
    let n: u8 = a.parse().map_err(|_| Failure)?;
    Ok(n)
}

#[instrument(err, ret)]
pub fn unit_result() -> Result<(), Failure> {
    Ok(())
}

#[instrument]
pub async fn async_unit() {}

#[instrument]
pub async fn async_plain(a: u8) -> u8 {
    a
}

#[instrument(ret)]
pub async fn async_ret(a: u8) -> u8 {
    a
}

#[instrument(err)]
pub async fn async_err(a: u8) -> Result<u8, Failure> {
    if a == 0 {
        return Err(Failure);
    }
    Ok(a)
}

#[instrument(err, ret)]
pub async fn async_both(a: u8) -> Result<u8, Failure> {
    Ok(a)
}

#[instrument(skip_all, fields(len = items.len(), first = ?items.first(), pending))]
pub fn fields(items: &[u8]) -> usize {
    items.len()
}

#[instrument(level = "debug", target = "clean", name = "named", follows_from = causes)]
pub fn follows(causes: Vec<korvith::Span>) {}

#[instrument(parent = None)]
pub fn root() {}

#[instrument]
pub fn impl_trait(n: u8) -> impl Iterator<Item = u8> {
    0..n
}

#[instrument]
pub fn nested_impl_trait(n: u8) -> Vec<impl fmt::Debug> {
    vec![n]
}

#[instrument]
pub fn never(code: i32) -> ! {
    panic!("{}", code)
}

#[instrument]
pub fn generic<'a, T: fmt::Debug + ?Sized>(value: &'a T) -> &'a T {
    value
}

#[instrument]
pub fn destructured((a, b): (u8, u8), [c, _]: [u8; 2]) -> u8 {
    a + b + c
}

#[instrument]
pub fn inner_attribute() -> u8 {
    #![allow(unreachable_code)]
    return 1;
    2
}

#[instrument]
/// # Safety
/// `p` must be valid for reads.
pub unsafe extern "C" fn ffi(p: *const u8) -> u8 {
    unsafe { *p }
}

#[instrument]
pub fn r#match(r#type: u8) -> u8 {
    r#type
}

#[derive(Debug)]
pub struct Service {
    pub name: String,
}

impl Service {
    #[instrument]
    pub fn by_ref(&self) -> &str {
        &self.name
    }

    #[instrument(skip(self), fields(name = %self.name))]
    pub fn by_mut(&mut self, n: u8) -> u8 {
        n
    }

    #[instrument(err)]
    pub async fn call(&self, n: u8) -> Result<u8, Failure> {
        Ok(n)
    }
}
