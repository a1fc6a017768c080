//! Tokens to bytes and back: the shim's half of the wire form that `src/bridge/wire.hpp`
//! documents.
//!
//! Input: `KVW1`, the argument stream, the item stream; each stream is its tokens then
//! END. A token is a tag byte and: IDENT text, PUNCT_ALONE/PUNCT_JOINT char, LITERAL text,
//! GROUP_PAREN/BRACE/BRACKET/NONE (content, then GROUP_CLOSE), GROUP_BRACE_HOLLOW (a
//! function body whose content stays here, see `Flattened::new`). Texts are a LEB128 length
//! and the bytes. Spans are not written: `spans[0]` is the call site and every token pushes
//! its span in the order it is written, a group three (whole, open, close). Every token tree
//! is also kept, in the same order, in `trees`.
//!
//! Output: the same tags, each with its LEB128 span indices (a group: whole, open, close;
//! only the whole one can be set), plus REEMIT n: hand back `trees[n]` as it came, and
//! REEMIT_CONTENT n: splice in the stream of group `trees[n]` (a whole body as one handle).
//!
//! One pass each way, one buffer, no per-token allocation on our side: texts are written
//! through `Display` straight into the buffer.

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::fmt::{self, Write};
use std::os::raw::c_int;

const TAG_END: u8 = 0x00;
const TAG_IDENT: u8 = 0x01;
const TAG_PUNCT_ALONE: u8 = 0x02;
const TAG_PUNCT_JOINT: u8 = 0x03;
const TAG_LITERAL: u8 = 0x04;
const TAG_GROUP_PAREN: u8 = 0x05;
const TAG_GROUP_BRACE: u8 = 0x06;
const TAG_GROUP_BRACKET: u8 = 0x07;
const TAG_GROUP_NONE: u8 = 0x08;
const TAG_GROUP_CLOSE: u8 = 0x09;
const TAG_REEMIT: u8 = 0x0A;
const TAG_REEMIT_CONTENT: u8 = 0x0B;
const TAG_GROUP_BRACE_HOLLOW: u8 = 0x0C;

/// Status codes of the core's entry points (`src/bridge/run.hpp`).
const STATUS_OK: c_int = 0;
const STATUS_NO_OUTPUT: c_int = 1;

extern "C" {
    fn korvith_free(buffer: *mut u8);
    /// The macro's entry (`src/bridge/c_api.cpp`): the input in wire form, the output
    /// buffer back through `out` (released by `Output`'s drop).
    pub fn korvith_instrument(
        input: *const u8,
        input_len: usize,
        out: *mut *mut u8,
        out_len: *mut usize,
    ) -> c_int;
}

/// The two streams in wire form, with the span table and the token trees they index.
pub struct Flattened {
    pub bytes: Vec<u8>,
    pub spans: Vec<Span>,
    trees: Vec<TokenTree>,
    /// Whether the item's body went to the core without its content.
    pub hollow: bool,
}

/// Whether the item's final brace group (a function's body) may go to the core without its
/// content, which the core then hands back whole by REEMIT_CONTENT.
// The macro and the probe crate each use some of the variants.
#[allow(dead_code)]
#[derive(Clone, Copy, PartialEq, Eq)]
pub enum HollowBody {
    /// Always with its content.
    Never,
    /// Without it when nothing the core decides depends on it (`needs_parsing`).
    WhenUnneeded,
    /// Without it whatever it holds (only the probe's check of `needs_parsing` asks this).
    Always,
}

struct Sink<'a>(&'a mut Vec<u8>);

impl<'a> Write for Sink<'a> {
    fn write_str(&mut self, s: &str) -> fmt::Result {
        self.0.extend_from_slice(s.as_bytes());
        Ok(())
    }
}

/// Writes `value`'s text with its length in front. The length byte is reserved first and
/// widened afterwards in the rare case the text has 128 bytes or more.
fn push_text<T: fmt::Display>(bytes: &mut Vec<u8>, value: &T) {
    let at = bytes.len();
    bytes.push(0);
    let _ = write!(Sink(bytes), "{}", value);
    let len = bytes.len() - at - 1;
    if len < 0x80 {
        bytes[at] = len as u8;
    } else {
        let mut prefix = [0u8; 5];
        let n = put_varint(&mut prefix, len as u32);
        bytes[at] = prefix[0];
        bytes.splice(at + 1..at + 1, prefix[1..n].iter().cloned());
    }
}

fn put_varint(buf: &mut [u8; 5], mut v: u32) -> usize {
    let mut n = 0;
    while v >= 0x80 {
        buf[n] = (v as u8) | 0x80;
        v >>= 7;
        n += 1;
    }
    buf[n] = v as u8;
    n + 1
}

impl Flattened {
    /// `hollow_body` says whether the item's body may go without its content.
    pub fn new(args: TokenStream, item: TokenStream, hollow_body: HollowBody) -> Flattened {
        let mut flat = Flattened {
            bytes: Vec::with_capacity(4096),
            spans: Vec::with_capacity(512),
            trees: Vec::with_capacity(256),
            hollow: false,
        };
        flat.bytes.extend_from_slice(b"KVW1");
        flat.spans.push(Span::call_site());
        flat.push_stream(args, HollowBody::Never);
        flat.push_stream(item, hollow_body);
        flat
    }

    fn push_stream(&mut self, stream: TokenStream, hollow_body: HollowBody) {
        // The enclosing groups' iterators; a loop instead of recursion.
        let mut outer: Vec<proc_macro::token_stream::IntoIter> = Vec::new();
        let mut iter = stream.into_iter();
        // A `const` among the item's own tokens: the core must see the body to tell a
        // `const fn` it rejects from one it instruments. An `async` there: an async fn,
        // which is never an async-trait shape, whatever its body holds.
        let mut saw_const = false;
        let mut saw_async = false;
        loop {
            let tree = match iter.next() {
                Some(tree) => tree,
                None => match outer.pop() {
                    Some(up) => {
                        self.bytes.push(TAG_GROUP_CLOSE);
                        iter = up;
                        continue;
                    }
                    None => break,
                },
            };
            match &tree {
                TokenTree::Ident(ident) => {
                    self.bytes.push(TAG_IDENT);
                    let at = self.bytes.len();
                    push_text(&mut self.bytes, ident);
                    if outer.is_empty() {
                        saw_const = saw_const || &self.bytes[at..] == b"\x05const";
                        saw_async = saw_async || &self.bytes[at..] == b"\x05async";
                    }
                    self.spans.push(ident.span());
                }
                TokenTree::Punct(punct) => {
                    self.bytes.push(match punct.spacing() {
                        Spacing::Joint => TAG_PUNCT_JOINT,
                        _ => TAG_PUNCT_ALONE,
                    });
                    // rustc's punctuation characters are all ASCII.
                    self.bytes.push(punct.as_char() as u8);
                    self.spans.push(punct.span());
                }
                TokenTree::Literal(literal) => {
                    self.bytes.push(TAG_LITERAL);
                    push_text(&mut self.bytes, literal);
                    self.spans.push(literal.span());
                }
                TokenTree::Group(group) => {
                    let final_brace = outer.is_empty()
                        && group.delimiter() == Delimiter::Brace
                        && iter.size_hint().0 == 0;
                    let hollow = final_brace
                        && match hollow_body {
                            HollowBody::Never => false,
                            HollowBody::WhenUnneeded => {
                                !saw_const && !needs_parsing(group, saw_async)
                            }
                            HollowBody::Always => true,
                        };
                    self.hollow = self.hollow || hollow;
                    self.bytes.push(match group.delimiter() {
                        _ if hollow => TAG_GROUP_BRACE_HOLLOW,
                        Delimiter::Parenthesis => TAG_GROUP_PAREN,
                        Delimiter::Brace => TAG_GROUP_BRACE,
                        Delimiter::Bracket => TAG_GROUP_BRACKET,
                        Delimiter::None => TAG_GROUP_NONE,
                    });
                    self.spans.push(group.span());
                    self.spans.push(group.span_open());
                    self.spans.push(group.span_close());
                    if !hollow {
                        let inner = group.stream().into_iter();
                        outer.push(std::mem::replace(&mut iter, inner));
                    }
                }
            }
            self.trees.push(tree);
        }
        self.bytes.push(TAG_END);
    }
}

/// Whether the core must parse this function body, by its top-level trees alone: when it
/// starts with an inner attribute (`#!`), which the core moves ahead of the new body; when
/// the function is not async and the body has `async` or `pin` at its top level (an async
/// block, an inner `async fn`, a `Box::pin(...)` call: the shapes an async-trait macro
/// leaves, which the core rewrites); or an invisible group there, whose content may be any
/// of these. crates/korvith-bridge-probe-tests/tests/hollow_bodies.rs checks this rule
/// against the core's expansions, body by body.
fn needs_parsing(body: &Group, async_fn: bool) -> bool {
    let mut text: Vec<u8> = Vec::new();
    // Where the tree stands: first in the body, second after a leading `#`, or later.
    let mut first = true;
    let mut after_leading_hash = false;
    for tree in body.stream() {
        let leading_hash = first && matches!(&tree, TokenTree::Punct(p) if p.as_char() == '#');
        match &tree {
            TokenTree::Ident(ident) if !async_fn => {
                text.clear();
                let _ = write!(Sink(&mut text), "{}", ident);
                if text == b"async" || text == b"pin" {
                    return true;
                }
            }
            TokenTree::Ident(_) => {}
            TokenTree::Punct(punct) => {
                if after_leading_hash && punct.as_char() == '!' {
                    return true;
                }
            }
            TokenTree::Group(group) => {
                if group.delimiter() == Delimiter::None {
                    return true;
                }
            }
            TokenTree::Literal(_) => {}
        }
        first = false;
        after_leading_hash = leading_hash;
    }
    false
}

/// The core's output buffer; released through the core's allocator.
struct Output {
    ptr: *mut u8,
    len: usize,
}

impl Output {
    fn bytes(&self) -> &[u8] {
        if self.ptr.is_null() {
            &[]
        } else {
            unsafe { std::slice::from_raw_parts(self.ptr, self.len) }
        }
    }
}

impl Drop for Output {
    fn drop(&mut self) {
        if !self.ptr.is_null() {
            unsafe { korvith_free(self.ptr) }
        }
    }
}

// The shim is built at opt-level 0 in users' debug builds, where every call and every
// `?` costs: the reader's steps are forced inline and index the slice directly.
struct Reader<'a> {
    data: &'a [u8],
    pos: usize,
}

impl<'a> Reader<'a> {
    #[inline(always)]
    fn byte(&mut self) -> Result<u8, &'static str> {
        if self.pos >= self.data.len() {
            return Err("truncated output");
        }
        let b = self.data[self.pos];
        self.pos += 1;
        Ok(b)
    }

    #[inline(always)]
    fn varint(&mut self) -> Result<usize, &'static str> {
        // Most numbers (span indices of small functions, text lengths) take one byte.
        if self.pos < self.data.len() && self.data[self.pos] < 0x80 {
            self.pos += 1;
            return Ok(self.data[self.pos - 1] as usize);
        }
        self.long_varint()
    }

    fn long_varint(&mut self) -> Result<usize, &'static str> {
        let mut value: u64 = 0;
        let mut shift = 0;
        loop {
            let b = self.byte()?;
            value |= u64::from(b & 0x7F) << shift;
            if b & 0x80 == 0 {
                return Ok(value as usize);
            }
            shift += 7;
            if shift >= 35 {
                return Err("number too long in output");
            }
        }
    }

    #[inline(always)]
    fn span(&mut self, spans: &[Span]) -> Result<Span, &'static str> {
        let index = self.varint()?;
        if index >= spans.len() {
            return Err("span index out of range in output");
        }
        Ok(spans[index])
    }

    #[inline(always)]
    fn text(&mut self) -> Result<&'a str, &'static str> {
        let len = self.varint()?;
        if len > self.data.len() - self.pos {
            return Err("token text runs past the end of the output");
        }
        let bytes = &self.data[self.pos..self.pos + len];
        self.pos += len;
        std::str::from_utf8(bytes).map_err(|_| "token text is not UTF-8")
    }
}

fn is_punct_char(c: u8) -> bool {
    matches!(
        c,
        b'=' | b'<'
            | b'>'
            | b'!'
            | b'~'
            | b'+'
            | b'-'
            | b'*'
            | b'/'
            | b'%'
            | b'^'
            | b'&'
            | b'|'
            | b'@'
            | b'.'
            | b','
            | b';'
            | b':'
            | b'#'
            | b'$'
            | b'?'
            | b'\''
    )
}

/// The trees of one group (or of the whole output) being rebuilt. `parts` holds streams
/// spliced in whole (REEMIT_CONTENT), each after the trees that came before it.
#[derive(Default)]
struct Level {
    trees: Vec<TokenTree>,
    parts: Vec<TokenStream>,
}

impl Level {
    /// The level's stream; leaves `trees` empty, with its capacity, for reuse.
    fn take_stream(&mut self) -> TokenStream {
        if self.parts.is_empty() {
            return self.trees.drain(..).collect();
        }
        self.flush_trees();
        std::mem::take(&mut self.parts).into_iter().collect()
    }

    fn flush_trees(&mut self) {
        if !self.trees.is_empty() {
            let stream = self.trees.drain(..).collect();
            self.parts.push(stream);
        }
    }
}

/// Rebuilds the core's output with rustc's spans.
fn rebuild(out: &[u8], flat: &Flattened) -> Result<TokenStream, &'static str> {
    let spans = &flat.spans[..];
    let mut r = Reader { data: out, pos: 0 };
    let mut current = Level::default();
    // The enclosing groups: their trees so far, their delimiter and span.
    let mut open: Vec<(Level, Delimiter, Span)> = Vec::new();
    // Emptied vectors of closed groups, reused for the next groups.
    let mut spare: Vec<Vec<TokenTree>> = Vec::new();
    while r.pos < out.len() {
        let tag = r.byte()?;
        let tree = match tag {
            TAG_IDENT => {
                let span = r.span(spans)?;
                let text = r.text()?;
                TokenTree::Ident(if text.len() > 2 && text.starts_with("r#") {
                    Ident::new_raw(&text[2..], span)
                } else {
                    Ident::new(text, span)
                })
            }
            TAG_PUNCT_ALONE | TAG_PUNCT_JOINT => {
                let span = r.span(spans)?;
                let c = r.byte()?;
                if !is_punct_char(c) {
                    return Err("invalid punctuation in output");
                }
                let spacing = if tag == TAG_PUNCT_JOINT {
                    Spacing::Joint
                } else {
                    Spacing::Alone
                };
                let mut punct = Punct::new(c as char, spacing);
                punct.set_span(span);
                TokenTree::Punct(punct)
            }
            TAG_LITERAL => {
                let span = r.span(spans)?;
                let mut literal: Literal =
                    r.text()?.parse().map_err(|_| "invalid literal in output")?;
                literal.set_span(span);
                TokenTree::Literal(literal)
            }
            TAG_GROUP_PAREN | TAG_GROUP_BRACE | TAG_GROUP_BRACKET | TAG_GROUP_NONE => {
                let span = r.span(spans)?;
                r.span(spans)?;
                r.span(spans)?;
                let delimiter = match tag {
                    TAG_GROUP_PAREN => Delimiter::Parenthesis,
                    TAG_GROUP_BRACE => Delimiter::Brace,
                    TAG_GROUP_BRACKET => Delimiter::Bracket,
                    _ => Delimiter::None,
                };
                let inner = Level {
                    trees: spare.pop().unwrap_or_default(),
                    parts: Vec::new(),
                };
                open.push((std::mem::replace(&mut current, inner), delimiter, span));
                continue;
            }
            TAG_GROUP_CLOSE => {
                let (up, delimiter, span) = open.pop().ok_or("unbalanced group in output")?;
                let mut done = std::mem::replace(&mut current, up);
                let stream = done.take_stream();
                spare.push(done.trees);
                let mut group = Group::new(delimiter, stream);
                group.set_span(span);
                TokenTree::Group(group)
            }
            TAG_REEMIT => {
                let index = r.varint()?;
                if index >= flat.trees.len() {
                    return Err("re-emitted tree out of range in output");
                }
                flat.trees[index].clone()
            }
            TAG_REEMIT_CONTENT => {
                let index = r.varint()?;
                let stream = match flat.trees.get(index) {
                    Some(TokenTree::Group(group)) => group.stream(),
                    _ => return Err("re-emitted content of a tree that is no group"),
                };
                current.flush_trees();
                current.parts.push(stream);
                continue;
            }
            _ => return Err("unknown tag in output"),
        };
        current.trees.push(tree);
    }
    if !open.is_empty() {
        return Err("unclosed group in output");
    }
    Ok(current.take_stream())
}

/// `::core::compile_error! { "the `instrument` macro failed: REASON" }` at the call site,
/// for failures the core could not report itself.
pub fn failure(reason: &str) -> TokenStream {
    let span = Span::call_site();
    let mut message = Literal::string(&format!("the `instrument` macro failed: {}", reason));
    message.set_span(span);
    let mut tokens: Vec<TokenTree> = Vec::with_capacity(8);
    let punct = |c: char, spacing: Spacing| {
        let mut p = Punct::new(c, spacing);
        p.set_span(span);
        TokenTree::Punct(p)
    };
    tokens.push(punct(':', Spacing::Joint));
    tokens.push(punct(':', Spacing::Alone));
    tokens.push(TokenTree::Ident(Ident::new("core", span)));
    tokens.push(punct(':', Spacing::Joint));
    tokens.push(punct(':', Spacing::Alone));
    tokens.push(TokenTree::Ident(Ident::new("compile_error", span)));
    tokens.push(punct('!', Spacing::Alone));
    let mut group = Group::new(Delimiter::Brace, TokenTree::Literal(message).into());
    group.set_span(span);
    tokens.push(TokenTree::Group(group));
    tokens.into_iter().collect()
}

/// Flattens `args` and `item` (see `HollowBody` for `hollow_body`), lets `call` run the core on them (it gets the input and the
/// two out-parameters of the C entry, and returns its status), and rebuilds the result.
pub fn expand<F>(
    args: TokenStream,
    item: TokenStream,
    hollow_body: HollowBody,
    call: F,
) -> TokenStream
where
    F: FnOnce(&Flattened, *mut *mut u8, *mut usize) -> c_int,
{
    let flat = Flattened::new(args, item, hollow_body);
    let mut ptr: *mut u8 = std::ptr::null_mut();
    let mut len: usize = 0;
    let status = call(&flat, &mut ptr, &mut len);
    let out = Output { ptr, len };
    match status {
        STATUS_OK => match rebuild(out.bytes(), &flat) {
            Ok(tokens) => tokens,
            Err(reason) => failure(reason),
        },
        STATUS_NO_OUTPUT => failure("out of memory"),
        _ => failure("the core rejected the call"),
    }
}
