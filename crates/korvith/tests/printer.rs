//! The printer's line format.

use korvith::field;
use korvith::printer;
use korvith::{event, span, Level};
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
    let _printer = printer::set_default(out.clone());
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
    let _printer = printer::set_default(out.clone());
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
        let _printer = printer::set_default(out.clone());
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
    let _printer = printer::set_default(out.clone());
    event!(Level::INFO, "hidden");
    assert!(out.lines().is_empty());
}
