//! A minimal syn-based attribute: parses the item as a function and prints it back, so that
//! syn's "full" parser and printer are compiled and linked in.

use proc_macro::TokenStream;
use quote::quote;

#[proc_macro_attribute]
pub fn instrument(_args: TokenStream, item: TokenStream) -> TokenStream {
    let function = syn::parse_macro_input!(item as syn::ItemFn);
    quote!(#function).into()
}
