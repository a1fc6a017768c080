//! The `instrument` attribute of the korvith runtime.
//!
//! Everything the macro decides is in the C++ core (`src/` at the repository root, built by
//! this crate's build script). This crate only carries the tokens across, see `bridge.rs`.

use proc_macro::TokenStream;
use std::os::raw::c_int;

mod bridge;

extern "C" {
    fn korvith_instrument(
        input: *const u8,
        input_len: usize,
        out: *mut *mut u8,
        out_len: *mut usize,
    ) -> c_int;
}

/// Wraps the body of the annotated function in a span of the `korvith` runtime.
#[proc_macro_attribute]
pub fn instrument(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge::expand(args, item, true, |input, out, out_len| unsafe {
        korvith_instrument(input.bytes.as_ptr(), input.bytes.len(), out, out_len)
    })
}
