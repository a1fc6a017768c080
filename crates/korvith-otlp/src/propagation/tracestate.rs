//! The `tracestate` list: which members are passed on, and how a long list is cut.

/// The most members a list may have; a longer one is not a valid list.
const MAX_MEMBERS: usize = 32;
/// The longest list passed on, commas included.
const MAX_LEN: usize = 512;
/// Members longer than this go first when a list must be cut.
const LONG_MEMBER: usize = 128;

/// The list to pass on from `raw` (one header value, or repeated headers joined with
/// commas), members joined by single commas.
///
/// Blank members and the blanks around members are left out. A member off the key or
/// value grammar is left out alone, the other members kept: a vendor may delete a member,
/// and one vendor's bad entry should not cost the others theirs. A key already seen is
/// left out (the leftmost entry is its latest position). More than 32 members is not a
/// list: nothing is kept. A list longer than 512 characters loses whole members, those
/// over 128 characters first, then from the right.
pub(crate) fn clean(raw: &str) -> String {
    let members: Vec<&str> = raw
        .split(',')
        .map(|m| m.trim_matches(|c| c == ' ' || c == '\t'))
        .filter(|m| !m.is_empty())
        .collect();
    if members.len() > MAX_MEMBERS {
        return String::new();
    }
    let mut kept: Vec<&str> = Vec::with_capacity(members.len());
    for member in members {
        if let Some(key) = valid_member(member) {
            if !kept.iter().any(|k| k.split('=').next() == Some(key)) {
                kept.push(member);
            }
        }
    }
    let len =
        |kept: &[&str]| kept.iter().map(|m| m.len()).sum::<usize>() + kept.len().saturating_sub(1);
    while len(&kept) > MAX_LEN {
        match kept.iter().rposition(|m| m.len() > LONG_MEMBER) {
            Some(i) => kept.remove(i),
            None => kept.pop().unwrap_or_default(),
        };
    }
    kept.join(",")
}

/// The key of `key=value` when both follow the grammar.
fn valid_member(member: &str) -> Option<&str> {
    let (key, value) = member.split_once('=')?;
    if valid_key(key.as_bytes()) && valid_value(value.as_bytes()) {
        Some(key)
    } else {
        None
    }
}

// key = ( lcalpha / DIGIT ) 0*255 ( keychar ), where keychar is lcalpha, a digit or one of
// `_-*/@`: `@` anywhere after the first character, any number of times.
fn valid_key(key: &[u8]) -> bool {
    let first = |c: &u8| c.is_ascii_lowercase() || c.is_ascii_digit();
    let keychar = |c: &u8| first(c) || matches!(c, b'_' | b'-' | b'*' | b'/' | b'@');
    key.len() <= 256 && key.first().map_or(false, first) && key.iter().all(keychar)
}

// value = up to 256 printable ASCII characters except `,` and `=`, the last one not a
// space; leading spaces are part of the value.
fn valid_value(value: &[u8]) -> bool {
    let printable = |c: &u8| (0x20..=0x7e).contains(c) && *c != b',' && *c != b'=';
    value.len() <= 256 && value.last().map_or(false, |&c| c != b' ') && value.iter().all(printable)
}

#[cfg(test)]
mod tests {
    use super::clean;

    fn repeat(c: char, n: usize) -> String {
        std::iter::repeat(c).take(n).collect()
    }

    #[test]
    fn keys_values_and_members_are_judged_one_by_one() {
        let key_256 = format!("a{}", repeat('z', 255));
        let key_257 = format!("a{}", repeat('z', 256));
        let tenant_242 = format!("{}@v", repeat('t', 240));
        let value_256 = repeat('v', 256);
        let value_257 = repeat('v', 257);
        let cases: Vec<(String, String)> = vec![
            (
                "congo=t61rcWkgMzE,rojo=00f067aa0ba902b7".into(),
                "congo=t61rcWkgMzE,rojo=00f067aa0ba902b7".into(),
            ),
            // Blanks around members, empty members.
            (
                " congo=t61 ,\t, ,rojo=1 \t".into(),
                "congo=t61,rojo=1".into(),
            ),
            (",,".into(), "".into()),
            ("".into(), "".into()),
            // Every key form: `@` anywhere after the first character, a digit first.
            ("foo@=1,bar=2".into(), "foo@=1,bar=2".into()),
            ("foo@@bar=1".into(), "foo@@bar=1".into()),
            ("tenant1@vendor=x".into(), "tenant1@vendor=x".into()),
            ("1a=x,0=y".into(), "1a=x,0=y".into()),
            ("a_-*/@9=x".into(), "a_-*/@9=x".into()),
            (format!("{tenant_242}=1"), format!("{tenant_242}=1")),
            (format!("{key_256}=1"), format!("{key_256}=1")),
            // A bad member goes alone.
            (format!("{key_257}=1,b=2"), "b=2".into()),
            ("@a=1,b=2".into(), "b=2".into()),
            ("_a=1,b=2".into(), "b=2".into()),
            ("Upper=x,b=2".into(), "b=2".into()),
            ("foo.bar=x,b=2".into(), "b=2".into()),
            ("foo =1,b=2".into(), "b=2".into()),
            ("novalue,b=2".into(), "b=2".into()),
            ("a=,b=2".into(), "b=2".into()),
            ("=x,b=2".into(), "b=2".into()),
            ("a=b=c,b=2".into(), "b=2".into()),
            ("a=x\u{7f},b=2".into(), "b=2".into()),
            ("a=b\r\nX-Injected: 1,b=2".into(), "b=2".into()),
            ("a=\u{e9},b=2".into(), "b=2".into()),
            // Values: leading spaces kept, trailing ones are blanks; 256 characters at most.
            ("a= x ,b=2".into(), "a= x,b=2".into()),
            (format!("a={value_256}"), format!("a={value_256}")),
            (format!("a={value_257},b=2"), "b=2".into()),
            // One entry per key: the leftmost stays.
            ("foo=1,bar=2,foo=3".into(), "foo=1,bar=2".into()),
        ];
        for (input, want) in &cases {
            assert_eq!(&clean(input), want, "{input:?}");
        }
    }

    #[test]
    fn member_count_and_length_limits() {
        let list = |n: usize| {
            (0..n)
                .map(|i| format!("k{i}=v"))
                .collect::<Vec<_>>()
                .join(",")
        };
        assert_eq!(clean(&list(32)), list(32));
        assert_eq!(clean(&list(33)), "");
        // Blank members do not count.
        assert_eq!(clean(&format!("{},,, ", list(32))), list(32));
        // Bad members count: 33 members is no list, whatever they hold.
        assert_eq!(clean(&format!("{},BAD=1", list(32))), "");
        // 512 characters pass whole; past that, long members go first, then from the right.
        let member =
            |k: usize, len: usize| format!("k{k}={}", repeat('v', len - 3 - (k >= 10) as usize));
        let exact: Vec<String> = (0..4).map(|k| member(k, 125)).collect();
        let exact = format!("{},{}", exact.join(","), member(4, 8));
        assert_eq!(exact.len(), 512);
        assert_eq!(clean(&exact), exact);
        let with_long = format!("a=1,{},b=2,{}", member(5, 200), member(6, 310));
        assert_eq!(clean(&with_long), format!("a=1,{},b=2", member(5, 200)));
        let many: Vec<String> = (10..20).map(|k| member(k, 60)).collect();
        let cut = clean(&many.join(","));
        assert_eq!(cut, many[..8].join(","));
    }
}
