//! JSON lines, read back by Python's `json` module: typed fields, escaped strings, span
//! context, timestamps and timings.

use korvith::field;
use korvith::filter::{Filter, Filtered};
use korvith::json_lines::JsonLines;
use korvith::{event, span, Level};
use std::fmt;
use std::fs::File;

mod check;
use check::{python, Scratch};

/// Every character class JSON strings must escape, and some that they must not.
const TRICKY: &str =
    "quote \" backslash \\ newline \n tab \t cr \r bell \u{7} nul \u{0} esc \u{1b} del \u{7f} é ünï 中文 😀 \u{2028}";
/// `TRICKY` as a JSON string, written by hand.
const TRICKY_JSON: &str = r#""quote \" backslash \\ newline \n tab \t cr \r bell \u0007 nul \u0000 esc \u001b del \u007f é ünï 中文 😀 \u2028""#;

/// Recorded with `?`: only its `Debug` rendering is read.
#[derive(Debug)]
#[allow(dead_code)]
struct Point {
    x: i32,
}

struct Shown;

impl fmt::Display for Shown {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("shown \"here\"")
    }
}

#[test]
fn records_parse_back_with_their_types_escapes_and_context() {
    let out = Scratch::new("lines.jsonl");
    let lines = JsonLines::new(File::create(out.path()).unwrap());
    korvith::with_default(lines.clone(), || {
        let outer = span!(target: "app", Level::INFO, "outer", path = "/");
        let _outer = outer.enter();
        let child = span!(
            target: "app::db",
            Level::DEBUG,
            "child",
            count = 3u64,
            neg = -2i64,
            ratio = 0.5f64,
            flag = true,
            big = u128::MAX,
            text = TRICKY,
            point = ?Point { x: 1 },
            quoted = ?"a\"b",
            shown = %Shown,
            pending = field::Empty,
        );
        child.in_scope(|| {
            event!(target: "app::db", Level::WARN, n = 3u8, inf = f64::INFINITY, "msg {}", TRICKY);
        });
        child.record("pending", 1.25f32);
        drop(child);
        event!(target: "app", Level::ERROR, "after");
    });
    lines.flush().unwrap();
    let child_fields = format!(
        r#"{{"count":3,"neg":-2,"ratio":0.5,"flag":true,"big":340282366920938463463374607431768211455,"text":{},"point":"Point {{ x: 1 }}","quoted":"\"a\\\"b\"","shown":"shown \"here\""}}"#,
        TRICKY_JSON
    );
    let outer = r#"{"name":"outer","fields":{"path":"/"}}"#;
    let message = format!("\"msg {}", &TRICKY_JSON[1..]);
    let patterns = [
        format!(
            r#"{{"kind":"event","level":"WARN","target":"app::db","fields":{{"n":3,"inf":"inf","message":{}}},"spans":[{},{{"name":"child","fields":{}}}]}}"#,
            message, outer, child_fields
        ),
        format!(
            r#"{{"kind":"span","level":"DEBUG","target":"app::db","name":"child","fields":{},"spans":[{}]}}"#,
            child_fields.replace(r#"shown \"here\"""#, r#"shown \"here\"","pending":1.25"#),
            outer
        ),
        format!(
            r#"{{"kind":"event","level":"ERROR","fields":{{"message":"after"}},"spans":[{}]}}"#,
            outer
        ),
        r#"{"kind":"span","name":"outer","fields":{"path":"/"},"spans":[]}"#.to_owned(),
    ];
    python("json_lines.py", out.path(), &patterns);
}

#[test]
fn the_filter_decides_what_is_written() {
    let out = Scratch::new("filtered.jsonl");
    let lines = JsonLines::new(File::create(out.path()).unwrap());
    let filter = Filter::parse("warn,app=debug").unwrap();
    korvith::with_default(Filtered::new(lines.clone(), filter), || {
        event!(target: "app", Level::DEBUG, "kept");
        event!(target: "app", Level::TRACE, "too verbose");
        event!(target: "other", Level::INFO, "other target");
        event!(target: "other", Level::WARN, "kept too");
    });
    lines.flush().unwrap();
    python(
        "json_lines.py",
        out.path(),
        &[
            r#"{"target":"app","fields":{"message":"kept"}}"#,
            r#"{"target":"other","fields":{"message":"kept too"}}"#,
        ],
    );
}
