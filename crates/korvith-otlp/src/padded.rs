//! A value alone on its cache lines: what threads write over and over must not share a
//! line with what every span reads (the line would go from core to core each time).
//! 128 bytes: two 64-byte lines, as neighbouring lines are fetched in pairs.

use std::ops::Deref;

#[repr(align(128))]
pub(crate) struct Padded<T>(pub(crate) T);

impl<T> Deref for Padded<T> {
    type Target = T;
    fn deref(&self) -> &T {
        &self.0
    }
}
