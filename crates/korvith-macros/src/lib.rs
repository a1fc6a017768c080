#![doc = include_str!("../README.md")]
// Everything the macro decides is in the C++ core (cpp/, a link to src/ at the repository
// root, built by build.rs). This crate only carries the tokens across, see bridge.rs.

use proc_macro::TokenStream;

mod bridge;
use bridge::{korvith_instrument, HollowBody};

#[doc = include_str!("../doc/instrument.md")]
#[proc_macro_attribute]
pub fn instrument(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge::expand(
        args,
        item,
        HollowBody::WhenUnneeded,
        |input, out, out_len| unsafe {
            korvith_instrument(input.bytes.as_ptr(), input.bytes.len(), out, out_len)
        },
    )
}
