// Token probe: prints the tokens rustc hands to a procedural macro, one per line, in the
// format of `korvith-expand --tokens`.
//
//   dump! { ... }             prints the invocation's tokens
//   #[dump_attr] item         prints the item's tokens and returns it unchanged
//
// Output goes to the file named by KORVITH_PROBE_OUT (appended), else to stderr.
// Named explicitly so that plain `rustc --crate-type proc-macro` builds it too.
extern crate proc_macro;

use proc_macro::{Delimiter, Spacing, Span, TokenStream, TokenTree};
use std::fmt::Write as _;

fn pos(span: Span) -> String {
    // Span::line is 1-based; Span::column is 1-based too (in characters).
    format!("{}:{}", span.line(), span.column())
}

fn open_char(d: Delimiter) -> &'static str {
    match d {
        Delimiter::Parenthesis => "(",
        Delimiter::Brace => "{",
        Delimiter::Bracket => "[",
        Delimiter::None => "none",
    }
}

fn close_char(d: Delimiter) -> &'static str {
    match d {
        Delimiter::Parenthesis => ")",
        Delimiter::Brace => "}",
        Delimiter::Bracket => "]",
        Delimiter::None => "none",
    }
}

fn print(out: &mut String, stream: TokenStream, depth: usize) {
    for tt in stream {
        let indent = "  ".repeat(depth);
        match tt {
            TokenTree::Ident(i) => {
                let _ = writeln!(out, "{indent}{} ident {}", pos(i.span()), i);
            }
            TokenTree::Punct(p) => {
                let spacing = match p.spacing() {
                    Spacing::Joint => "joint",
                    Spacing::Alone => "alone",
                };
                let _ = writeln!(out, "{indent}{} punct {} {}", pos(p.span()), p.as_char(), spacing);
            }
            TokenTree::Literal(l) => {
                let _ = writeln!(out, "{indent}{} literal {}", pos(l.span()), l);
            }
            TokenTree::Group(g) => {
                let d = g.delimiter();
                let _ = writeln!(out, "{indent}{} group {}", pos(g.span_open()), open_char(d));
                print(out, g.stream(), depth + 1);
                let _ = writeln!(out, "{indent}{} end {}", pos(g.span_close()), close_char(d));
            }
        }
    }
}

fn emit(stream: TokenStream) {
    let mut out = String::new();
    print(&mut out, stream, 0);
    match std::env::var_os("KORVITH_PROBE_OUT") {
        Some(path) => {
            use std::io::Write as _;
            let mut f = std::fs::OpenOptions::new()
                .create(true)
                .append(true)
                .open(path)
                .expect("cannot open KORVITH_PROBE_OUT");
            f.write_all(out.as_bytes()).expect("cannot write KORVITH_PROBE_OUT");
        }
        None => eprint!("{out}"),
    }
}

#[proc_macro]
pub fn dump(input: TokenStream) -> TokenStream {
    emit(input);
    TokenStream::new()
}

#[proc_macro_attribute]
pub fn dump_attr(_attr: TokenStream, item: TokenStream) -> TokenStream {
    emit(item.clone());
    item
}
