//! Writing JSON text, shared by the JSON-lines and Chrome-trace collectors: strings with
//! every character escaped that must be, numbers that stay numbers, and objects whose
//! commas take care of themselves.

use std::fmt::{self, Write as _};

/// Appends `s` as a JSON string: quotes, backslashes, every control character (U+0000 to
/// U+001F) and the line and paragraph separators (U+2028, U+2029) are escaped;
/// everything else, non-ASCII included, is written as its UTF-8, which JSON allows.
pub(crate) fn push_str(out: &mut String, s: &str) {
    out.push('"');
    push_escaped(out, s);
    out.push('"');
}

/// Appends the escaped content of `s` without the surrounding quotes. Besides what JSON
/// requires, U+2028 and U+2029 are escaped too: JSON allows them raw, but some readers
/// split lines on them.
fn push_escaped(out: &mut String, s: &str) {
    let bytes = s.as_bytes();
    // Most text needs no escape at all: eight bytes at a time find that out.
    let first = match first_to_escape(bytes) {
        Some(first) => first,
        None => {
            out.push_str(s);
            return;
        }
    };
    let mut start = 0;
    // Every sequence that needs an escape starts with an ASCII byte or 0xE2, so slicing
    // around it stays on character boundaries.
    for (i, &byte) in bytes.iter().enumerate().skip(first) {
        if !MAY_ESCAPE[byte as usize] {
            continue;
        }
        let short = match byte {
            b'"' => "\\\"",
            b'\\' => "\\\\",
            b'\n' => "\\n",
            b'\r' => "\\r",
            b'\t' => "\\t",
            0x08 => "\\b",
            0x0c => "\\f",
            0xe2 => match (bytes.get(i + 1), bytes.get(i + 2)) {
                (Some(0x80), Some(0xa8)) => "\\u2028",
                (Some(0x80), Some(0xa9)) => "\\u2029",
                _ => continue,
            },
            _ => "",
        };
        out.push_str(&s[start..i]);
        if short.is_empty() {
            let _ = write!(out, "\\u{:04x}", byte);
        } else {
            out.push_str(short);
        }
        start = i + if byte == 0xe2 { 3 } else { 1 };
    }
    out.push_str(&s[start..]);
}

/// The first byte of `bytes` that may start something to escape (see [`MAY_ESCAPE`]).
fn first_to_escape(bytes: &[u8]) -> Option<usize> {
    const ONES: u64 = 0x0101_0101_0101_0101;
    const HIGHS: u64 = 0x8080_8080_8080_8080;
    // The high bit of each byte of `v` that is zero (and maybe of bytes after one that
    // is, which the exact look below sorts out).
    let zero = |v: u64| v.wrapping_sub(ONES) & !v & HIGHS;
    let mut at = 0;
    let mut chunks = bytes.chunks_exact(8);
    for chunk in &mut chunks {
        let mut word = [0u8; 8];
        word.copy_from_slice(chunk);
        let w = u64::from_le_bytes(word);
        // Below 0x20 (high bit clear, and 0x20 subtracted borrows), `"`, `\`, 0xE2.
        let control = w.wrapping_sub(0x20 * ONES) & !w & HIGHS;
        let any = control | zero(w ^ (b'"' as u64 * ONES)) | zero(w ^ (b'\\' as u64 * ONES));
        if any | zero(w ^ (0xe2 * ONES)) != 0 {
            break;
        }
        at += 8;
    }
    bytes[at..]
        .iter()
        .position(|&b| MAY_ESCAPE[b as usize])
        .map(|i| at + i)
}

/// The bytes that start something to escape: control characters, `"`, `\\`, and 0xE2
/// (the first byte of U+2028 and U+2029). A table keeps the common case, a byte that
/// needs nothing, to one load and a branch.
const MAY_ESCAPE: [bool; 256] = {
    let mut table = [false; 256];
    let mut b = 0;
    while b < 0x20 {
        table[b] = true;
        b += 1;
    }
    table[b'"' as usize] = true;
    table[b'\\' as usize] = true;
    table[0xe2] = true;
    table
};

/// The two-digit numbers 00 to 99, one after the other.
pub(crate) const PAIRS: &[u8; 200] = b"\
0001020304050607080910111213141516171819\
2021222324252627282930313233343536373839\
4041424344454647484950515253545556575859\
6061626364656667686970717273747576777879\
8081828384858687888990919293949596979899";

/// Appends `value` in decimal, two digits at a time.
pub(crate) fn push_u64(out: &mut String, value: u64) {
    let mut digits = [0u8; 20];
    let at = put_u64(&mut digits, value);
    push_ascii(out, &digits[at..]);
}

/// Writes `value` in decimal at the end of `digits`; returns where it starts.
fn put_u64(digits: &mut [u8; 20], mut value: u64) -> usize {
    let mut at = digits.len();
    while value >= 100 {
        let pair = (value % 100) as usize * 2;
        value /= 100;
        at -= 2;
        digits[at..at + 2].copy_from_slice(&PAIRS[pair..pair + 2]);
    }
    if value >= 10 {
        let pair = value as usize * 2;
        at -= 2;
        digits[at..at + 2].copy_from_slice(&PAIRS[pair..pair + 2]);
    } else {
        at -= 1;
        digits[at] = b'0' + value as u8;
    }
    at
}

/// Appends `bytes`, which are ASCII (digits and punctuation the caller wrote).
pub(crate) fn push_ascii(out: &mut String, bytes: &[u8]) {
    debug_assert!(bytes.is_ascii());
    // SAFETY: ASCII is UTF-8. Checking a few digits as UTF-8, or pushing them one char
    // at a time, costs more than writing the number.
    out.push_str(unsafe { std::str::from_utf8_unchecked(bytes) });
}

/// A `fmt::Write` that escapes what is written into it, so a `Debug` or `Display`
/// rendering goes into a JSON string without an intermediate `String`.
struct Escaping<'a>(&'a mut String);

impl fmt::Write for Escaping<'_> {
    fn write_str(&mut self, s: &str) -> fmt::Result {
        push_escaped(self.0, s);
        Ok(())
    }
}

/// Appends the rendering of `args` as a JSON string.
pub(crate) fn push_fmt(out: &mut String, args: fmt::Arguments<'_>) {
    out.push('"');
    let _ = Escaping(out).write_fmt(args);
    out.push('"');
}

/// Appends `value` in decimal.
pub(crate) fn push_i64(out: &mut String, value: i64) {
    if value < 0 {
        out.push('-');
    }
    push_u64(out, value.unsigned_abs());
}

/// Appends a float as a JSON number; NaN and the infinities, which JSON cannot hold as
/// numbers, become the strings `"NaN"`, `"inf"` and `"-inf"`.
pub(crate) fn push_f64(out: &mut String, value: f64) {
    if value.is_finite() {
        // `Debug` keeps the point of whole numbers (`1.0`) and writes exponents as
        // `1e300` / `1e-7`: both are JSON number syntax.
        let _ = write!(out, "{:?}", value);
    } else if value.is_nan() {
        out.push_str("\"NaN\"");
    } else if value > 0.0 {
        out.push_str("\"inf\"");
    } else {
        out.push_str("\"-inf\"");
    }
}

/// Appends a count of nanoseconds as microseconds with three decimals (`12.345`): the
/// Chrome trace format's unit, without losing precision to a float.
pub(crate) fn push_micros(out: &mut String, nanos: u64) {
    // The whole microseconds, then the point and three digits, written in one go.
    let mut text = [0u8; 24];
    let mut digits = [0u8; 20];
    let at = put_u64(&mut digits, nanos / 1000);
    let whole = digits.len() - at;
    text[..whole].copy_from_slice(&digits[at..]);
    let frac = (nanos % 1000) as u16;
    text[whole] = b'.';
    text[whole + 1] = b'0' + (frac / 100) as u8;
    text[whole + 2] = b'0' + (frac / 10 % 10) as u8;
    text[whole + 3] = b'0' + (frac % 10) as u8;
    push_ascii(out, &text[..whole + 4]);
}

/// Writes the members of one JSON object, adding the commas between them.
pub(crate) struct Object<'a> {
    out: &'a mut String,
    empty: bool,
}

impl<'a> Object<'a> {
    /// Opens an object (`{`) at the end of `out`.
    pub(crate) fn open(out: &'a mut String) -> Object<'a> {
        out.push('{');
        Object { out, empty: true }
    }

    /// Starts the member `name` and returns the text to append its value to.
    pub(crate) fn key(&mut self, name: &str) -> &mut String {
        if !self.empty {
            self.out.push(',');
        }
        self.empty = false;
        push_str(self.out, name);
        self.out.push(':');
        self.out
    }

    /// Starts the member `name`, which needs no escaping (one of the collectors' own
    /// names), and returns the text to append its value to.
    pub(crate) fn plain_key(&mut self, name: &str) -> &mut String {
        debug_assert!(!name.bytes().any(|b| MAY_ESCAPE[b as usize]));
        if !self.empty {
            self.out.push(',');
        }
        self.empty = false;
        self.out.push('"');
        self.out.push_str(name);
        self.out.push_str("\":");
        self.out
    }

    /// Members already written as JSON text (`"a":1,"b":2`; nothing when empty).
    pub(crate) fn raw_members(&mut self, members: &str) {
        if members.is_empty() {
            return;
        }
        if !self.empty {
            self.out.push(',');
        }
        self.empty = false;
        self.out.push_str(members);
    }

    /// A string member.
    pub(crate) fn str(&mut self, name: &str, value: &str) {
        let out = self.key(name);
        push_str(out, value);
    }

    /// An unsigned integer member.
    pub(crate) fn u64(&mut self, name: &str, value: u64) {
        let out = self.key(name);
        push_u64(out, value);
    }

    /// A member whose value is already JSON text.
    pub(crate) fn raw(&mut self, name: &str, json: &str) {
        self.key(name).push_str(json);
    }

    /// Closes the object (`}`).
    pub(crate) fn close(self) {
        self.out.push('}');
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn string(s: &str) -> String {
        let mut out = String::new();
        push_str(&mut out, s);
        out
    }

    #[test]
    fn strings_escape_quotes_backslashes_and_control_characters() {
        let cases: &[(&str, &str)] = &[
            ("plain", "\"plain\""),
            ("a\"b", "\"a\\\"b\""),
            ("back\\slash", "\"back\\\\slash\""),
            ("line\nfeed\r\t", "\"line\\nfeed\\r\\t\""),
            ("\u{8}\u{c}", "\"\\b\\f\""),
            ("\u{0}\u{1}\u{1f}", "\"\\u0000\\u0001\\u001f\""),
            ("\u{7f}é€😀", "\"\u{7f}é€😀\""),
            ("a\u{2028}b\u{2029}\u{2027}", "\"a\\u2028b\\u2029\u{2027}\""),
            ("", "\"\""),
            // Past the first eight bytes, and across the eight-byte steps.
            ("sixteen bytes ok", "\"sixteen bytes ok\""),
            ("0123456789\"abcdef", "\"0123456789\\\"abcdef\""),
            ("01234567\\", "\"01234567\\\\\""),
            ("0123456789abcde\n", "\"0123456789abcde\\n\""),
            ("0123456789 € not \u{2028}", "\"0123456789 € not \\u2028\""),
            ("éééééééé\u{1f}", "\"éééééééé\\u001f\""),
        ];
        for (input, expected) in cases {
            assert_eq!(string(input), *expected, "input {:?}", input);
        }
    }

    #[test]
    fn formatted_text_is_escaped_as_it_is_written() {
        let mut out = String::new();
        push_fmt(&mut out, format_args!("{:?}", "q\"\n"));
        assert_eq!(out, r#""\"q\\\"\\n\"""#);
    }

    #[test]
    fn floats_stay_numbers_and_non_finite_ones_become_strings() {
        let cases: &[(f64, &str)] = &[
            (1.0, "1.0"),
            (-0.5, "-0.5"),
            (1e300, "1e300"),
            (1e-7, "1e-7"),
            (f64::NAN, "\"NaN\""),
            (f64::INFINITY, "\"inf\""),
            (f64::NEG_INFINITY, "\"-inf\""),
        ];
        for (value, expected) in cases {
            let mut out = String::new();
            push_f64(&mut out, *value);
            assert_eq!(out, *expected);
        }
    }

    #[test]
    fn integers_are_written_in_decimal() {
        for value in [0, 7, 10, 1_234_567_890, u64::MAX] {
            let mut out = String::new();
            push_u64(&mut out, value);
            assert_eq!(out, value.to_string());
        }
        for value in [0, -1, 42, i64::MIN, i64::MAX] {
            let mut out = String::new();
            push_i64(&mut out, value);
            assert_eq!(out, value.to_string());
        }
    }

    #[test]
    fn micros_keep_every_nanosecond() {
        let cases: &[(u64, &str)] = &[
            (0, "0.000"),
            (999, "0.999"),
            (1_005, "1.005"),
            (1_234_567, "1234.567"),
        ];
        for (nanos, expected) in cases {
            let mut out = String::new();
            push_micros(&mut out, *nanos);
            assert_eq!(out, *expected);
        }
    }

    #[test]
    fn objects_separate_members_with_commas() {
        let mut out = String::new();
        let mut object = Object::open(&mut out);
        object.str("a", "x");
        object.u64("b", 2);
        object.raw("c", "[]");
        object.close();
        assert_eq!(out, r#"{"a":"x","b":2,"c":[]}"#);
        let mut empty = String::new();
        Object::open(&mut empty).close();
        assert_eq!(empty, "{}");
    }
}
