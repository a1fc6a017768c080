//! `#[identity_macro::instrument(...)]`: takes the same arguments as the real attribute and
//! returns the annotated item as it came.
//!
//! `#[identity_macro::pass]` does the same under a name that korvith-expand leaves alone, so
//! that it can stand on an already expanded function: the finished expansion then reaches
//! rustc through a macro that does no work at all, the floor of any macro with that output.

use proc_macro::TokenStream;

#[proc_macro_attribute]
pub fn instrument(_args: TokenStream, item: TokenStream) -> TokenStream {
    item
}

#[proc_macro_attribute]
pub fn pass(_args: TokenStream, item: TokenStream) -> TokenStream {
    item
}
