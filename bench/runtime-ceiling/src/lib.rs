//! The subjects: one function three ways. With the `ceiling` feature (`max_level_info`),
//! `at_debug` must compile to the machine code of `plain`, while `at_info`, at the
//! ceiling, keeps its span. Unmangled, so that a disassembly finds them by name.

#[no_mangle]
#[inline(never)]
pub fn ceiling_plain(a: u64, b: &str) -> u64 {
    a.wrapping_mul(3) ^ b.len() as u64
}

#[korvith::instrument(level = "debug")]
#[no_mangle]
#[inline(never)]
pub fn ceiling_at_debug(a: u64, b: &str) -> u64 {
    a.wrapping_mul(3) ^ b.len() as u64
}

#[korvith::instrument(level = "info")]
#[no_mangle]
#[inline(never)]
pub fn ceiling_at_info(a: u64, b: &str) -> u64 {
    a.wrapping_mul(3) ^ b.len() as u64
}
