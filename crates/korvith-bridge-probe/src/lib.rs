//! Test-only macros that send tokens through the shim's bridge (the very same `bridge.rs`)
//! into the core's test entry `korvith_probe` (src/bridge/probe.cpp), to show through rustc
//! that tokens and spans survive the trip. Never a dependency of anything users get.
//!
//! - `#[roundtrip]`: the item comes back rebuilt token by token.
//! - `#[roundtrip_reemit]`: the item comes back as the input's own token trees.
//! - `#[error_at(K)]`: the item, plus a compile error "error_at(K)" on its K-th token
//!   (depth-first, 0-based, a group counting as its opening delimiter).
//! - `#[error_at_close(K)]`: the same on the closing delimiter of its K-th group.
//! - `#[throw_inside]`: the core throws during the expansion.
//! - `#[dump_item(NAME)]`: the item, plus `pub const NAME: &str` holding the listing of the
//!   item's tokens as the shim flattened them, in the format of `korvith-expand --tokens`.
//! - `dump_tokens! { ... }`: that listing of its input, as a string literal.
//! - `#[hollow_verdict(NAME, ARGS...)]`: the item unchanged, plus `const NAME: &str` saying
//!   what the shim's hollow-body rule (`needs_parsing` in bridge.rs) decided for its body and
//!   whether the core agrees, from three expansions of `#[instrument(ARGS...)]` through the
//!   macro's own entry (see `hollow_verdict`).

use proc_macro::TokenStream;
use std::os::raw::c_int;

#[path = "../../korvith-macros/src/bridge.rs"]
mod bridge;
use bridge::{korvith_instrument, HollowBody};

extern "C" {
    fn korvith_probe(
        mode: u32,
        k: u32,
        positions: *const u32,
        positions_len: usize,
        input: *const u8,
        input_len: usize,
        out: *mut *mut u8,
        out_len: *mut usize,
    ) -> c_int;
}

const ROUNDTRIP: u32 = 0;
const ROUNDTRIP_REEMIT: u32 = 1;
const ERROR_AT: u32 = 2;
const ERROR_AT_CLOSE: u32 = 3;
const THROW_INSIDE: u32 = 4;
const DUMP_TOKENS: u32 = 5;

fn probe(mode: u32, k: u32, args: TokenStream, item: TokenStream) -> TokenStream {
    bridge::expand(args, item, HollowBody::Never, |input, out, out_len| {
        // Line and column of every span of the table, for the listing.
        let positions: Vec<u32> = if mode == DUMP_TOKENS {
            input
                .spans
                .iter()
                .flat_map(|s| [s.line() as u32, s.column() as u32])
                .collect()
        } else {
            Vec::new()
        };
        unsafe {
            korvith_probe(
                mode,
                k,
                positions.as_ptr(),
                positions.len(),
                input.bytes.as_ptr(),
                input.bytes.len(),
                out,
                out_len,
            )
        }
    })
}

fn number(args: &TokenStream) -> u32 {
    args.to_string()
        .trim()
        .parse()
        .expect("expected a token number")
}

#[proc_macro_attribute]
pub fn roundtrip(_args: TokenStream, item: TokenStream) -> TokenStream {
    probe(ROUNDTRIP, 0, TokenStream::new(), item)
}

#[proc_macro_attribute]
pub fn roundtrip_reemit(_args: TokenStream, item: TokenStream) -> TokenStream {
    probe(ROUNDTRIP_REEMIT, 0, TokenStream::new(), item)
}

#[proc_macro_attribute]
pub fn error_at(args: TokenStream, item: TokenStream) -> TokenStream {
    probe(ERROR_AT, number(&args), TokenStream::new(), item)
}

#[proc_macro_attribute]
pub fn error_at_close(args: TokenStream, item: TokenStream) -> TokenStream {
    probe(ERROR_AT_CLOSE, number(&args), TokenStream::new(), item)
}

#[proc_macro_attribute]
pub fn throw_inside(_args: TokenStream, item: TokenStream) -> TokenStream {
    probe(THROW_INSIDE, 0, TokenStream::new(), item)
}

#[proc_macro_attribute]
pub fn dump_item(args: TokenStream, item: TokenStream) -> TokenStream {
    probe(DUMP_TOKENS, 0, args, item)
}

#[proc_macro]
pub fn dump_tokens(input: TokenStream) -> TokenStream {
    probe(DUMP_TOKENS, 0, TokenStream::new(), input)
}

/// The expansion of `#[instrument(args)] item` as text, and whether the body went hollow.
fn instrument_text(
    args: TokenStream,
    item: TokenStream,
    hollow_body: bridge::HollowBody,
) -> (String, bool) {
    let mut hollow = false;
    let out = bridge::expand(args, item, hollow_body, |input, out, out_len| {
        hollow = input.hollow;
        unsafe { korvith_instrument(input.bytes.as_ptr(), input.bytes.len(), out, out_len) }
    });
    (out.to_string(), hollow)
}

/// The shim's rule against the core's behaviour, for one function:
/// - "hollow": the shim keeps the body, and the expansion is the one of the whole body;
/// - "needed": the shim sends the body, and a hollow one would change the expansion;
/// - "conservative": the shim sends the body, though a hollow one would change nothing;
/// - "WRONG: ...": the shim keeps the body, and the expansion differs from the whole body's.
#[proc_macro_attribute]
pub fn hollow_verdict(args: TokenStream, item: TokenStream) -> TokenStream {
    let mut trees = args.into_iter();
    let name = match trees.next() {
        Some(proc_macro::TokenTree::Ident(name)) => name,
        _ => panic!("expected `NAME, ARGS...`"),
    };
    let _comma = trees.next();
    let instrument_args: TokenStream = trees.collect();
    let (rule, hollow) = instrument_text(
        instrument_args.clone(),
        item.clone(),
        HollowBody::WhenUnneeded,
    );
    let (whole, _) = instrument_text(instrument_args.clone(), item.clone(), HollowBody::Never);
    let verdict = if hollow {
        if rule == whole {
            "hollow".to_string()
        } else {
            format!(
                "WRONG: kept hollow, but the core expands {} instead of {}",
                rule, whole
            )
        }
    } else {
        let (forced, _) = instrument_text(instrument_args, item.clone(), HollowBody::Always);
        if forced != whole {
            "needed".to_string()
        } else {
            "conservative".to_string()
        }
    };
    let mut out = item;
    let constant: TokenStream =
        format!("#[allow(dead_code)] const {}: &str = {:?};", name, verdict)
            .parse()
            .expect("a constant");
    out.extend(constant);
    out
}
