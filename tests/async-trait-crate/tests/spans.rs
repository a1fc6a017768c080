//! The methods of `MemStore`, rewritten by `#[async_trait]` and then instrumented: calling
//! a method only builds its boxed future (no span is made or entered); polling it makes
//! the span, enters it around every poll, and the events happen inside it.

use korvith::recorder::{Entry, EventRecord, FieldKind, Recorder, SpanRecord};
use korvith::Level;
use korvith_async_trait_check::{MemStore, Store, StoreError};
use korvith_tests::block_on;

/// Runs `future` to completion and returns its output, the one span its polls made and the
/// events they emitted, after checking that the span was entered around each poll only.
fn run<F: std::future::Future>(
    rec: &Recorder,
    future: F,
) -> (F::Output, SpanRecord, Vec<EventRecord>) {
    let start = rec.log().len();
    let out = block_on(future);
    let log: Vec<Entry> = rec.log().split_off(start);
    let spans: Vec<SpanRecord> = log
        .iter()
        .filter_map(|e| match e {
            Entry::NewSpan(s) => Some(s.clone()),
            _ => None,
        })
        .collect();
    assert_eq!(spans.len(), 1, "{log:?}");
    let span = spans[0].clone();
    // Entered on each of the two polls (the method pauses once), left after each, closed.
    let enters = log.iter().filter(|e| **e == Entry::Enter(span.id)).count();
    let exits = log.iter().filter(|e| **e == Entry::Exit(span.id)).count();
    assert_eq!((enters, exits), (2, 2), "{log:?}");
    assert_eq!(log.last(), Some(&Entry::Close(span.id)), "{log:?}");
    let events: Vec<EventRecord> = log
        .iter()
        .filter_map(|e| match e {
            Entry::Event(ev) => Some(ev.clone()),
            _ => None,
        })
        .collect();
    assert!(events.iter().all(|e| e.span == Some(span.id)), "{events:?}");
    assert!(korvith::Span::current().is_disabled());
    (out, span, events)
}

fn filled() -> MemStore {
    let mut store = MemStore::named("main");
    let _quiet = Recorder::install();
    block_on(store.put("a".to_string(), 1));
    block_on(store.put("b".to_string(), 2));
    store
}

#[test]
fn building_the_future_makes_and_enters_no_span() {
    let store = filled();
    let rec = Recorder::install();
    let future = store.get("a");
    assert_eq!(rec.log(), []);
    drop(future);
    assert_eq!(rec.log(), []);
}

#[test]
fn get_records_its_parameters_and_the_store_field_and_its_error() {
    let store = filled();
    let rec = Recorder::install();
    let future = store.get("a");
    assert_eq!(rec.log(), []);
    let (out, span, events) = run(&rec, future);
    assert_eq!(out, Ok(1));
    assert_eq!(span.name, "get");
    assert_eq!(span.level, Level::INFO);
    assert_eq!(span.target, "korvith_async_trait_check");
    assert_eq!(span.field_names(), ["self", "key", "store"]);
    assert_eq!(span.field("self").unwrap().kind, FieldKind::Debug);
    assert!(span
        .value("self")
        .unwrap()
        .starts_with("MemStore { name: \"main\""));
    assert_eq!(span.value("key"), Some("a"));
    assert_eq!(span.value("store"), Some("main"));
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].message(), Some("looked up"));

    let (out, span, events) = run(&rec, store.get("zz"));
    assert_eq!(out, Err(StoreError::Missing("zz".to_string())));
    assert_eq!(span.value("key"), Some("zz"));
    assert_eq!(events.len(), 2, "{events:?}");
    assert_eq!(events[1].level, Level::ERROR);
    assert_eq!(events[1].value("error"), Some("no key `zz`"));
    assert_eq!(events[1].field("error").unwrap().kind, FieldKind::Display);
}

#[test]
fn put_skips_the_value_and_returns_through_ret() {
    let mut store = filled();
    let rec = Recorder::install();
    let (out, span, events) = run(&rec, store.put("a".to_string(), 10));
    assert_eq!(out, Some(1));
    assert_eq!(span.field_names(), ["self", "key", "len"]);
    // A String is recorded as a value; `value` is skipped and `len` is a field of its own.
    assert_eq!(span.value("key"), Some("a"));
    assert_eq!(span.field("key").unwrap().kind, FieldKind::Value);
    assert_eq!(span.value("len"), Some("1"));
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].level, Level::INFO);
    assert_eq!(events[0].value("return"), Some("Some(1)"));
    assert_eq!(events[0].field("return").unwrap().kind, FieldKind::Debug);
}

#[test]
fn total_skips_self_at_debug_level_with_a_displayed_result() {
    let store = filled();
    let rec = Recorder::install();
    let (out, span, events) = run(&rec, store.total());
    assert_eq!(out, 3);
    assert_eq!(span.level, Level::DEBUG);
    assert_eq!(span.field_names(), Vec::<&str>::new());
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].level, Level::DEBUG);
    assert_eq!(events[0].value("return"), Some("3"));
    assert_eq!(events[0].field("return").unwrap().kind, FieldKind::Display);
}

#[test]
fn rename_records_the_positional_argument_self_type_and_both_outcomes() {
    let mut store = filled();
    let rec = Recorder::install();
    let names = ("a".to_string(), "c".to_string());
    let (out, span, events) = run(&rec, store.rename(names));
    assert_eq!(out, Ok(()));
    // async-trait binds the tuple pattern to a parameter of its own naming.
    assert_eq!(span.field_names(), ["self", "__arg1", "kind"]);
    assert_eq!(span.value("__arg1"), Some("(\"a\", \"c\")"));
    assert_eq!(
        span.value("kind"),
        Some("korvith_async_trait_check::MemStore")
    );
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].value("return"), Some("()"));

    let (out, _, events) = run(&rec, store.rename(("a".to_string(), "d".to_string())));
    assert_eq!(out, Err(StoreError::Missing("a".to_string())));
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].level, Level::ERROR);
    assert_eq!(events[0].value("error"), Some("Missing(\"a\")"));
    assert_eq!(events[0].field("error").unwrap().kind, FieldKind::Debug);
}

#[test]
fn describe_takes_self_by_value_with_a_name_and_target() {
    let store = filled();
    let rec = Recorder::install();
    let future = store.describe();
    assert_eq!(rec.log(), []);
    let (out, span, events) = run(&rec, future);
    assert_eq!(out, "main holds 2");
    assert_eq!(span.name, "describe_store");
    assert_eq!(span.target, "store");
    assert_eq!(span.field_names(), Vec::<&str>::new());
    assert!(events.is_empty());
}
