//! `#[identity_macro::instrument(...)]`: takes the same arguments as the real attribute and
//! returns the annotated item as it came.

use proc_macro::TokenStream;

#[proc_macro_attribute]
pub fn instrument(_args: TokenStream, item: TokenStream) -> TokenStream {
    item
}
