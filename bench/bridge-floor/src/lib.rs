//! `#[bridge_floor::walk]`: visits every token tree of the item the way the shim flattens
//! it (every group opened, every text and span read into one buffer) and returns the item.
//! `#[bridge_floor::stringify]`: reads the item as one text (`to_string`) and returns it.
//! `#[bridge_floor::reparse]`: reads the item as text and returns that text lexed again by
//! rustc (`from_str`): what building a whole output as one text would cost. Its spans are
//! all the call site, so it is for timing only.
//! All take and ignore the attribute's arguments.

use proc_macro::{TokenStream, TokenTree};
use std::fmt::Write;

#[proc_macro_attribute]
pub fn walk(_args: TokenStream, item: TokenStream) -> TokenStream {
    let mut text = String::with_capacity(4096);
    let mut spans = Vec::with_capacity(512);
    let mut outer = Vec::new();
    let mut iter = item.clone().into_iter();
    loop {
        let tree = match iter.next() {
            Some(tree) => tree,
            None => match outer.pop() {
                Some(up) => {
                    iter = up;
                    continue;
                }
                None => break,
            },
        };
        match &tree {
            TokenTree::Ident(i) => {
                let _ = write!(text, "{}", i);
                spans.push(i.span());
            }
            TokenTree::Punct(p) => {
                text.push(p.as_char());
                spans.push(p.span());
            }
            TokenTree::Literal(l) => {
                let _ = write!(text, "{}", l);
                spans.push(l.span());
            }
            TokenTree::Group(g) => {
                spans.push(g.span());
                spans.push(g.span_open());
                spans.push(g.span_close());
                outer.push(std::mem::replace(&mut iter, g.stream().into_iter()));
            }
        }
    }
    std::hint::black_box((text, spans));
    item
}

#[proc_macro_attribute]
pub fn stringify(_args: TokenStream, item: TokenStream) -> TokenStream {
    std::hint::black_box(item.to_string());
    item
}

#[proc_macro_attribute]
pub fn reparse(_args: TokenStream, item: TokenStream) -> TokenStream {
    match item.to_string().parse() {
        Ok(tokens) => tokens,
        Err(_) => item,
    }
}
