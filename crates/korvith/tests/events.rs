//! Event forms: result fields, keyword names, messages, targets.

use korvith::field::{Field, FieldKind};
use korvith::recorder::Recorder;
use korvith::{event, Level};
use std::fmt;

#[derive(Debug)]
struct Failure;

impl fmt::Display for Failure {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("it failed")
    }
}

fn f(name: &str, kind: FieldKind, value: &str) -> Field {
    Field {
        name: name.to_owned(),
        kind,
        value: value.to_owned(),
    }
}

#[test]
fn result_events_record_error_and_return_fields() {
    let rec = Recorder::install();
    let e = Failure;
    let x = vec![1u8];
    ::korvith::event!(target: module_path!(), ::korvith::Level::ERROR, error = %e);
    ::korvith::event!(target: module_path!(), ::korvith::Level::ERROR, error = ?e);
    ::korvith::event!(target: "app", ::korvith::Level::DEBUG, return = ?x);
    ::korvith::event!(target: "app", ::korvith::Level::INFO, return = %e);
    let got: Vec<(String, Level, Vec<Field>)> = rec
        .events()
        .into_iter()
        .map(|e| (e.target, e.level, e.fields))
        .collect();
    let here = module_path!().to_owned();
    assert_eq!(
        got,
        vec![
            (
                here.clone(),
                Level::ERROR,
                vec![f("error", FieldKind::Display, "it failed")]
            ),
            (
                here,
                Level::ERROR,
                vec![f("error", FieldKind::Debug, "Failure")]
            ),
            (
                "app".to_owned(),
                Level::DEBUG,
                vec![f("return", FieldKind::Debug, "[1]")]
            ),
            (
                "app".to_owned(),
                Level::INFO,
                vec![f("return", FieldKind::Display, "it failed")]
            ),
        ]
    );
}

#[test]
fn messages_are_display_fields_named_message() {
    let rec = Recorder::install();
    let n = 3;
    event!(Level::INFO, "plain");
    event!(Level::INFO, "processed {} items", n);
    event!(Level::INFO, "trailing {}", n,);
    event!(target: "app", Level::WARN, attempt = n, ?n, "retry {} of {}", n, 5);
    event!(Level::INFO, k = 1u8);
    event!(Level::TRACE);
    let events = rec.events();
    let messages: Vec<Option<&str>> = events.iter().map(|e| e.message()).collect();
    assert_eq!(
        messages,
        vec![
            Some("plain"),
            Some("processed 3 items"),
            Some("trailing 3"),
            Some("retry 3 of 5"),
            None,
            None
        ]
    );
    assert_eq!(
        events[3].fields,
        vec![
            f("attempt", FieldKind::Value, "3"),
            f("n", FieldKind::Debug, "3"),
            f("message", FieldKind::Display, "retry 3 of 5"),
        ]
    );
    assert_eq!(events[3].target, "app");
    assert_eq!(events[0].target, module_path!());
    assert!(events[5].fields.is_empty());
}

#[test]
fn an_event_is_a_statement_usable_anywhere() {
    let rec = Recorder::install();
    let e = Failure;
    let r: Result<(), Failure> = Err(e);
    let out = match r {
        Ok(x) => Ok(x),
        Err(e) => {
            ::korvith::event!(target: module_path!(), ::korvith::Level::ERROR, error = %e);
            Err(e)
        }
    };
    assert!(out.is_err());
    if out.is_err() {
        event!(Level::INFO, "in a branch")
    }
    assert_eq!(rec.events().len(), 2);
}
