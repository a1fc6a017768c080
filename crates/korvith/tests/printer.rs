//! The printer's line format.

use korvith::field::{self, Field, FieldKind};
use korvith::printer;
use korvith::recorder::{EventRecord, Location, SpanRecord};
use korvith::{event, span, Id, Level};
use std::fmt;

mod support;
use support::Buffer;

struct Shown;

impl fmt::Display for Shown {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("shown")
    }
}

impl fmt::Debug for Shown {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("Debugged")
    }
}

#[test]
fn events_print_with_their_span_context_outer_to_inner() {
    let out = Buffer::default();
    let _printer = printer::to_writer(out.clone());
    let s = Shown;
    event!(target: "app", Level::INFO, "no span");
    let fetch = span!(Level::INFO, "fetch", id = 7u64);
    let parse = span!(
        Level::DEBUG,
        "parse",
        text = "raw",
        ?s,
        shown = %s,
        pending = field::Empty
    );
    let bare = span!(Level::TRACE, "bare", nothing = field::Empty);
    {
        let _f = fetch.enter();
        event!(target: "app", Level::INFO, "message");
        let _p = parse.enter();
        let _b = bare.enter();
        event!(target: "app", Level::WARN, n = 3u8, label = ?"q", "retry {}", 2);
    }
    event!(target: "app", Level::ERROR, error = %s);
    event!(target: "app", Level::TRACE);
    assert_eq!(
        out.lines(),
        [
            "INFO app: no span",
            "INFO fetch{id=7}: app: message",
            "WARN fetch{id=7}:parse{text=raw s=Debugged shown=shown}:bare: app: retry 2 n=3 label=\"q\"",
            "ERROR app: error=shown",
            "TRACE app:",
        ]
    );
}

#[test]
fn recorded_span_fields_show_in_later_lines() {
    let out = Buffer::default();
    let _printer = printer::to_writer(out.clone());
    let span = span!(Level::INFO, "work", result = field::Empty);
    let _g = span.enter();
    event!(target: "t", Level::INFO, "before");
    span.record("result", 5u8);
    event!(target: "t", Level::INFO, "after");
    assert_eq!(
        out.lines(),
        ["INFO work: t: before", "INFO work{result=5}: t: after"]
    );
}

#[test]
fn the_writer_is_per_thread_and_removed_with_its_guard() {
    let out = Buffer::default();
    {
        let _printer = printer::to_writer(out.clone());
        std::thread::spawn(|| event!(Level::INFO, "elsewhere"))
            .join()
            .unwrap();
        event!(target: "t", Level::INFO, "here");
    }
    event!(target: "t", Level::INFO, "after the guard");
    assert_eq!(out.lines(), ["INFO t: here"]);
}

#[test]
fn disabled_events_print_nothing() {
    let rec = korvith::recorder::Recorder::install();
    rec.set_max_level(Some(Level::WARN));
    let out = Buffer::default();
    let _printer = printer::to_writer(out.clone());
    event!(Level::INFO, "hidden");
    assert!(out.lines().is_empty());
}

#[test]
fn format_event_renders_records() {
    let field = |name: &str, kind, value: &str| Field {
        name: name.to_owned(),
        kind,
        value: value.to_owned(),
    };
    let location = Location {
        module_path: "svc",
        file: "svc.rs",
        line: 1,
    };
    let event = EventRecord {
        target: "svc".to_owned(),
        level: Level::DEBUG,
        location,
        fields: vec![
            field("k", FieldKind::Display, "v"),
            field("message", FieldKind::Display, "hello"),
            field("e", FieldKind::Empty, ""),
        ],
        span: None,
    };
    let span = SpanRecord {
        id: Id::from_u64(1),
        name: "s".to_owned(),
        target: "svc".to_owned(),
        level: Level::INFO,
        location,
        parent: None,
        fields: vec![field("a", FieldKind::Value, "1")],
    };
    assert_eq!(printer::format_event(&event, &[]), "DEBUG svc: hello k=v");
    assert_eq!(
        printer::format_event(&event, &[span.clone(), span]),
        "DEBUG s{a=1}:s{a=1}: svc: hello k=v"
    );
}
