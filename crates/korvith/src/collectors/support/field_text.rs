//! A span's fields kept between callbacks as the text an output writes for them (a JSON
//! value, a printed rendering), in one byte buffer per span. Buffers come from a
//! per-thread pool and go back to it when the span's entry is dropped, so keeping the
//! fields of a span allocates nothing once the pool is warm.

use std::cell::RefCell;

/// The members of a span's fields, in the order first set; setting a name again replaces
/// its value where it stands (the later value is the one a reader wants).
///
/// Each member is stored as its kind, its name and its value, each of the two with its
/// length before it, the numbers as ASCII digits of 6 bits (so the whole stays a `str`
/// and reading a member back needs no check of its text): one digit for a length below
/// 63, six for a longer one.
pub(crate) struct FieldText {
    bytes: String,
}

/// One member, borrowed from a [`FieldText`].
pub(crate) struct Member<'a> {
    pub(crate) name: &'a str,
    /// What the output made of the value's kind.
    pub(crate) kind: u8,
    pub(crate) value: &'a str,
}

// Buffers kept per thread for the next span, and how large one may be to be kept.
const POOL: usize = 256;
const KEPT_CAPACITY: usize = 4096;

thread_local! {
    static BUFFERS: RefCell<Vec<String>> = const { RefCell::new(Vec::new()) };
    static SCRATCH: RefCell<String> = const { RefCell::new(String::new()) };
}

// A length below `LONG` takes one digit of 6 bits; a longer one the digit `LONG`, then
// five digits: up to 2^30 - 1 bytes.
const LONG: usize = 63;
const LEN_DIGITS: usize = 5;
const MAX_LEN: usize = (1 << (6 * LEN_DIGITS)) - 1;

fn put_len(bytes: &mut String, len: usize) {
    let digit = |n: usize| char::from(b'0' + (n & 63) as u8);
    if len < LONG {
        bytes.push(digit(len));
        return;
    }
    bytes.push(digit(LONG));
    for i in (0..LEN_DIGITS).rev() {
        bytes.push(digit(len >> (6 * i)));
    }
}

/// The length at `at` and the text after it, and where the text ends.
fn text_at(bytes: &str, at: usize) -> (&str, usize) {
    let digits = bytes.as_bytes();
    let first = usize::from(digits[at] - b'0');
    let (len, start) = if first < LONG {
        (first, at + 1)
    } else {
        let long = digits[at + 1..at + 1 + LEN_DIGITS]
            .iter()
            .fold(0, |len, &d| (len << 6) | usize::from(d - b'0'));
        (long, at + 1 + LEN_DIGITS)
    };
    let end = start + len;
    (&bytes[start..end], end)
}

impl FieldText {
    /// No members, in a buffer from this thread's pool.
    pub(crate) fn new() -> FieldText {
        let bytes = BUFFERS
            .try_with(|pool| pool.try_borrow_mut().ok().and_then(|mut p| p.pop()))
            .ok()
            .flatten()
            .unwrap_or_default();
        FieldText { bytes }
    }

    /// The member at `at`, and where the next one starts.
    fn member_at(&self, at: usize) -> (Member<'_>, usize) {
        let kind = self.bytes.as_bytes()[at] - b'0';
        let (name, after_name) = text_at(&self.bytes, at + 1);
        let (value, end) = text_at(&self.bytes, after_name);
        (Member { name, kind, value }, end)
    }

    /// The members, in order.
    pub(crate) fn iter(&self) -> impl Iterator<Item = Member<'_>> + Clone {
        let mut at = 0;
        std::iter::from_fn(move || {
            if at >= self.bytes.len() {
                return None;
            }
            let (member, next) = self.member_at(at);
            at = next;
            Some(member)
        })
    }

    /// Sets the member `name` to `value` (`kind` below 64; a value longer than a length
    /// can say is cut at a character boundary).
    pub(crate) fn set(&mut self, name: &str, kind: u8, value: &str) {
        let name = cut(name);
        let value = cut(value);
        let mut found = None;
        let mut at = 0;
        while at < self.bytes.len() {
            let (member, next) = self.member_at(at);
            if member.name == name {
                found = Some((at, next));
            }
            at = next;
        }
        match found {
            Some((old, old_end)) => {
                // A value recorded again: rare, so building it apart is fine.
                let mut member = String::new();
                put_member(&mut member, name, kind, value);
                self.bytes.replace_range(old..old_end, &member);
            }
            None => put_member(&mut self.bytes, name, kind, value),
        }
    }

    /// Appends the member `name`, even when one of that name is there already.
    pub(crate) fn push(&mut self, name: &str, kind: u8, value: &str) {
        put_member(&mut self.bytes, cut(name), kind, cut(value));
    }

    /// Empties the text, keeping its buffer.
    pub(crate) fn clear(&mut self) {
        self.bytes.clear();
    }

    /// Writes members through `fill`, which gets a [`Filler`] to add them with; a name
    /// that is there already has its value replaced.
    pub(crate) fn fill(&mut self, fill: impl FnOnce(&mut Filler<'_>)) {
        self.fill_as(true, fill)
    }

    /// [`FieldText::fill`], but every member is appended, names already there included.
    pub(crate) fn fill_appending(&mut self, fill: impl FnOnce(&mut Filler<'_>)) {
        self.fill_as(false, fill)
    }

    fn fill_as(&mut self, replace: bool, fill: impl FnOnce(&mut Filler<'_>)) {
        let scratch = SCRATCH
            .try_with(|s| s.try_borrow_mut().map(|mut s| std::mem::take(&mut *s)).ok())
            .ok()
            .flatten()
            .unwrap_or_default();
        let mut filler = Filler {
            text: self,
            scratch,
            pending: None,
            replace,
        };
        fill(&mut filler);
        filler.commit();
        let mut scratch = filler.scratch;
        scratch.clear();
        let _ = SCRATCH.try_with(|s| {
            if let Ok(mut s) = s.try_borrow_mut() {
                *s = scratch;
            }
        });
    }
}

fn put_member(out: &mut String, name: &str, kind: u8, value: &str) {
    out.push(char::from(b'0' + (kind & 63)));
    put_len(out, name.len());
    out.push_str(name);
    put_len(out, value.len());
    out.push_str(value);
}

/// `text`, cut to at most [`MAX_LEN`] bytes at a character boundary.
fn cut(text: &str) -> &str {
    if text.len() <= MAX_LEN {
        return text;
    }
    let mut end = MAX_LEN;
    while !text.is_char_boundary(end) {
        end -= 1;
    }
    &text[..end]
}

impl Drop for FieldText {
    fn drop(&mut self) {
        let mut bytes = std::mem::take(&mut self.bytes);
        if bytes.capacity() == 0 || bytes.capacity() > KEPT_CAPACITY {
            return;
        }
        bytes.clear();
        let _ = BUFFERS.try_with(|pool| {
            if let Ok(mut pool) = pool.try_borrow_mut() {
                if pool.len() < POOL {
                    pool.push(bytes);
                }
            }
        });
    }
}

/// Adds members to a [`FieldText`]: [`Filler::member`] gives the text to write a member's
/// value into; the member is stored when the next one starts, or at the end.
pub(crate) struct Filler<'t> {
    text: &'t mut FieldText,
    // The pending member's name, then its value as it is being written.
    scratch: String,
    // The pending member's name length and kind.
    pending: Option<(usize, u8)>,
    // Whether a member replaces one of the same name.
    replace: bool,
}

impl Filler<'_> {
    fn commit(&mut self) {
        if let Some((name_len, kind)) = self.pending.take() {
            let (name, value) = self.scratch.split_at(name_len);
            if self.replace {
                self.text.set(name, kind, value);
            } else {
                self.text.push(name, kind, value);
            }
        }
    }

    /// Starts the member `name` of `kind` and returns the text to append its value to
    /// (the member's name is before it: append only).
    pub(crate) fn member(&mut self, name: &str, kind: u8) -> &mut String {
        self.commit();
        self.scratch.clear();
        self.scratch.push_str(name);
        self.pending = Some((name.len(), kind));
        &mut self.scratch
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn members(text: &FieldText) -> Vec<(String, u8, String)> {
        text.iter()
            .map(|m| (m.name.to_owned(), m.kind, m.value.to_owned()))
            .collect()
    }

    #[test]
    fn setting_a_name_again_replaces_its_value_in_place() {
        let mut text = FieldText::new();
        text.set("a", 0, "1");
        text.set("bb", 1, "two");
        text.set("c", 0, "");
        text.set("bb", 2, "a longer value");
        text.set("a", 0, "");
        text.set("d", 3, "4");
        let long = "x".repeat(70);
        text.set(&long, 5, &long);
        let expected = [
            ("a", 0, ""),
            ("bb", 2, "a longer value"),
            ("c", 0, ""),
            ("d", 3, "4"),
        ];
        let mut expected: Vec<_> = expected
            .iter()
            .map(|(n, k, v)| (n.to_string(), *k, v.to_string()))
            .collect();
        // A name and value too long for a one-digit length.
        expected.push((long.clone(), 5, long));
        assert_eq!(members(&text), expected);
    }

    #[test]
    fn a_filler_stores_each_member_when_the_next_starts() {
        let mut text = FieldText::new();
        text.fill(|f| {
            f.member("x", 1).push_str("10");
            f.member("y", 2).push_str("é \"q\"");
            f.member("x", 4).push_str("11");
        });
        let expected = vec![
            ("x".to_owned(), 4, "11".to_owned()),
            ("y".to_owned(), 2, "é \"q\"".to_owned()),
        ];
        assert_eq!(members(&text), expected);
    }
}
