//! A small JSON reader for what backends answer: a value parsed whole (objects,
//! arrays, strings with every escape, numbers, literals), nesting bounded, so that a
//! field can be looked up by its path. Nothing it reads can make it panic or recurse
//! without bound.

/// A parsed value. Numbers keep their text (OTLP's JSON writes 64-bit integers as
/// strings or numbers).
#[derive(Clone, Debug, PartialEq)]
pub(crate) enum Json {
    Null,
    Bool(bool),
    Number(String),
    Str(String),
    Array(Vec<Json>),
    Object(Vec<(String, Json)>),
}

/// Deeper nesting is refused.
const MAX_DEPTH: usize = 32;

impl Json {
    /// The whole of `text` as one value (blanks around it allowed).
    pub(crate) fn parse(text: &[u8]) -> Option<Json> {
        let mut p = Parser { text, at: 0 };
        let value = p.value(0)?;
        p.blanks();
        (p.at == text.len()).then_some(value)
    }

    /// The member `key` of an object.
    pub(crate) fn get(&self, key: &str) -> Option<&Json> {
        match self {
            Json::Object(members) => members.iter().find(|(k, _)| k == key).map(|(_, v)| v),
            _ => None,
        }
    }

    /// An integer, written as a number or as a string of digits.
    pub(crate) fn as_i64(&self) -> Option<i64> {
        match self {
            Json::Number(text) | Json::Str(text) => text.parse().ok(),
            _ => None,
        }
    }

    pub(crate) fn as_str(&self) -> Option<&str> {
        match self {
            Json::Str(text) => Some(text),
            _ => None,
        }
    }
}

struct Parser<'a> {
    text: &'a [u8],
    at: usize,
}

impl Parser<'_> {
    fn peek(&self) -> Option<u8> {
        self.text.get(self.at).copied()
    }

    fn bump(&mut self) -> Option<u8> {
        let b = self.peek()?;
        self.at += 1;
        Some(b)
    }

    fn blanks(&mut self) {
        while matches!(self.peek(), Some(b' ' | b'\t' | b'\n' | b'\r')) {
            self.at += 1;
        }
    }

    fn literal(&mut self, word: &[u8], value: Json) -> Option<Json> {
        let end = self.at.checked_add(word.len())?;
        (self.text.get(self.at..end)? == word).then(|| {
            self.at = end;
            value
        })
    }

    fn value(&mut self, depth: usize) -> Option<Json> {
        if depth > MAX_DEPTH {
            return None;
        }
        self.blanks();
        match self.peek()? {
            b'{' => self.object(depth),
            b'[' => self.array(depth),
            b'"' => self.string().map(Json::Str),
            b't' => self.literal(b"true", Json::Bool(true)),
            b'f' => self.literal(b"false", Json::Bool(false)),
            b'n' => self.literal(b"null", Json::Null),
            b'-' | b'0'..=b'9' => self.number(),
            _ => None,
        }
    }

    fn object(&mut self, depth: usize) -> Option<Json> {
        self.bump();
        let mut members = Vec::new();
        self.blanks();
        if self.peek()? == b'}' {
            self.bump();
            return Some(Json::Object(members));
        }
        loop {
            self.blanks();
            if self.peek()? != b'"' {
                return None;
            }
            let key = self.string()?;
            self.blanks();
            if self.bump()? != b':' {
                return None;
            }
            members.push((key, self.value(depth + 1)?));
            self.blanks();
            match self.bump()? {
                b',' => {}
                b'}' => return Some(Json::Object(members)),
                _ => return None,
            }
        }
    }

    fn array(&mut self, depth: usize) -> Option<Json> {
        self.bump();
        let mut items = Vec::new();
        self.blanks();
        if self.peek()? == b']' {
            self.bump();
            return Some(Json::Array(items));
        }
        loop {
            items.push(self.value(depth + 1)?);
            self.blanks();
            match self.bump()? {
                b',' => {}
                b']' => return Some(Json::Array(items)),
                _ => return None,
            }
        }
    }

    fn number(&mut self) -> Option<Json> {
        let start = self.at;
        if self.peek() == Some(b'-') {
            self.at += 1;
        }
        let digits = |p: &mut Parser<'_>| {
            let from = p.at;
            while matches!(p.peek(), Some(b'0'..=b'9')) {
                p.at += 1;
            }
            p.at > from
        };
        if !digits(self) {
            return None;
        }
        if self.peek() == Some(b'.') {
            self.at += 1;
            if !digits(self) {
                return None;
            }
        }
        if matches!(self.peek(), Some(b'e' | b'E')) {
            self.at += 1;
            if matches!(self.peek(), Some(b'+' | b'-')) {
                self.at += 1;
            }
            if !digits(self) {
                return None;
            }
        }
        let text = std::str::from_utf8(&self.text[start..self.at]).ok()?;
        Some(Json::Number(text.to_owned()))
    }

    fn hex4(&mut self) -> Option<u32> {
        let end = self.at.checked_add(4)?;
        let digits = std::str::from_utf8(self.text.get(self.at..end)?).ok()?;
        if !digits.bytes().all(|b| b.is_ascii_hexdigit()) {
            return None;
        }
        self.at = end;
        u32::from_str_radix(digits, 16).ok()
    }

    fn string(&mut self) -> Option<String> {
        self.bump();
        let mut out = Vec::new();
        loop {
            match self.bump()? {
                b'"' => return String::from_utf8(out).ok(),
                b'\\' => {
                    let c = match self.bump()? {
                        b'"' => '"',
                        b'\\' => '\\',
                        b'/' => '/',
                        b'b' => '\u{8}',
                        b'f' => '\u{c}',
                        b'n' => '\n',
                        b'r' => '\r',
                        b't' => '\t',
                        b'u' => {
                            let first = self.hex4()?;
                            let code = if (0xd800..0xdc00).contains(&first) {
                                // A surrogate pair: the low half must follow.
                                if self.bump()? != b'\\' || self.bump()? != b'u' {
                                    return None;
                                }
                                let low = self.hex4()?;
                                if !(0xdc00..0xe000).contains(&low) {
                                    return None;
                                }
                                0x10000 + ((first - 0xd800) << 10) + (low - 0xdc00)
                            } else {
                                first
                            };
                            char::from_u32(code)?
                        }
                        _ => return None,
                    };
                    let mut utf8 = [0u8; 4];
                    out.extend_from_slice(c.encode_utf8(&mut utf8).as_bytes());
                }
                b if b < 0x20 => return None,
                b => out.push(b),
            }
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn s(text: &str) -> Json {
        Json::Str(text.to_owned())
    }

    #[test]
    fn values() {
        let cases: &[(&str, Option<Json>)] = &[
            ("null", Some(Json::Null)),
            (" true ", Some(Json::Bool(true))),
            ("-12.5e+3", Some(Json::Number("-12.5e+3".to_owned()))),
            (
                r#""a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00""#,
                Some(s("a\"\\/\u{8}\u{c}\n\r\t\u{e9}\u{1f600}")),
            ),
            (
                r#"{"a": [1, {}], "b": "x"}"#,
                Some(Json::Object(vec![
                    (
                        "a".to_owned(),
                        Json::Array(vec![Json::Number("1".to_owned()), Json::Object(vec![])]),
                    ),
                    ("b".to_owned(), s("x")),
                ])),
            ),
            ("[]", Some(Json::Array(vec![]))),
            // Not JSON.
            ("", None),
            ("{", None),
            ("{\"a\" 1}", None),
            ("{\"a\":1,}", None),
            ("[1 2]", None),
            ("01x", None),
            ("1.", None),
            ("-", None),
            ("tru", None),
            ("\"\\ud83d\"", None),
            ("\"\\ud83dx\"", None),
            ("\"\\u12\"", None),
            ("\"\\q\"", None),
            ("\"a\nb\"", None),
            ("\"abc", None),
            ("1 2", None),
        ];
        for (text, want) in cases {
            assert_eq!(Json::parse(text.as_bytes()), *want, "{text:?}");
        }
    }

    #[test]
    fn nesting_is_bounded() {
        let deep = |n: usize| format!("{}{}", "[".repeat(n), "]".repeat(n));
        assert!(Json::parse(deep(MAX_DEPTH + 1).as_bytes()).is_some());
        assert!(Json::parse(deep(MAX_DEPTH + 2).as_bytes()).is_none());
        assert!(Json::parse(deep(1_000_000).as_bytes()).is_none());
    }

    #[test]
    fn lookups() {
        let v = Json::parse(br#"{"n": "-7", "m": 9, "t": "x"}"#).unwrap();
        assert_eq!(v.get("n").and_then(Json::as_i64), Some(-7));
        assert_eq!(v.get("m").and_then(Json::as_i64), Some(9));
        assert_eq!(v.get("t").and_then(Json::as_str), Some("x"));
        assert_eq!(v.get("t").and_then(Json::as_i64), None);
        assert_eq!(v.get("missing"), None);
        assert_eq!(s("x").get("n"), None);
    }
}
