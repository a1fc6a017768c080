//! Functions written out by hand in the shape `#[instrument]` gives them, so that the
//! runtime is checked against exactly the tokens the attribute emits (all runtime items
//! named by absolute paths).

use korvith::recorder::{Entry, Recorder};
use korvith::{Id, Level};
use std::fmt;

mod support;
use support::block_on;

#[derive(Debug)]
struct DbError;

impl fmt::Display for DbError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("db down")
    }
}

struct Conn;

// #[instrument(level = "debug", skip(conn), err)]
// fn fetch(conn: &Conn, id: u64, name: &str, tags: Vec<u8>) -> Result<u64, DbError>
fn fetch(conn: &Conn, id: u64, name: &str, tags: Vec<u8>) -> Result<u64, DbError> {
    #[allow(clippy::suspicious_else_formatting)]
    {
        let __korvith_attr_span;
        let __korvith_attr_guard;
        if ::korvith::level_enabled!(::korvith::Level::DEBUG)
            || ::korvith::if_log_enabled!(::korvith::Level::DEBUG, { true } else { false })
        {
            __korvith_attr_span = ::korvith::span!(
                target: module_path!(),
                ::korvith::Level::DEBUG,
                "fetch",
                id = id,
                name = name,
                tags = ::korvith::field::debug(&tags),
            );
            __korvith_attr_guard = __korvith_attr_span.enter();
        }
        #[allow(clippy::redundant_closure_call)]
        match (move || {
            let _ = conn;
            if id == 0 {
                return Err(DbError);
            }
            Ok(id + tags.len() as u64)
        })() {
            #[allow(clippy::unit_arg)]
            Ok(x) => Ok(x),
            Err(e) => {
                ::korvith::event!(target: module_path!(), ::korvith::Level::ERROR, error = %e);
                Err(e)
            }
        }
    }
}

// #[instrument(ret, fields(result, ?req, req.len = %req.len()))]
fn double(req: &str, n: u32) -> u32 {
    #[allow(clippy::suspicious_else_formatting)]
    {
        let __korvith_attr_span;
        let __korvith_attr_guard;
        if ::korvith::level_enabled!(::korvith::Level::INFO)
            || ::korvith::if_log_enabled!(::korvith::Level::INFO, { true } else { false })
        {
            __korvith_attr_span = ::korvith::span!(
                target: module_path!(),
                ::korvith::Level::INFO,
                "double",
                n = n,
                result = ::korvith::field::Empty,
                ?req,
                req.len = %req.len()
            );
            __korvith_attr_guard = __korvith_attr_span.enter();
        }
        #[allow(clippy::redundant_closure_call)]
        let x = (move || n * 2)();
        ::korvith::event!(target: module_path!(), ::korvith::Level::INFO, return = ?x);
        x
    }
}

// #[instrument(parent = parent, follows_from = causes)] async fn job(k: u8) -> u8
async fn job(parent: Option<Id>, causes: Vec<Option<Id>>, k: u8) -> u8 {
    let __korvith_attr_span = ::korvith::span!(
        target: module_path!(),
        parent: parent,
        ::korvith::Level::INFO,
        "job",
        k = k,
    );
    let __korvith_instrument_future = async move {
        ::korvith::event!(target: module_path!(), ::korvith::Level::INFO, return = %k);
        k + 1
    };
    if !__korvith_attr_span.is_disabled() {
        for cause in causes {
            __korvith_attr_span.follows_from(cause);
        }
        ::korvith::Instrument::instrument(__korvith_instrument_future, __korvith_attr_span).await
    } else {
        __korvith_instrument_future.await
    }
}

// #[instrument(parent = None)] fn detached()
fn detached() {
    #[allow(clippy::suspicious_else_formatting)]
    {
        let __korvith_attr_span;
        let __korvith_attr_guard;
        if ::korvith::level_enabled!(::korvith::Level::TRACE)
            || ::korvith::if_log_enabled!(::korvith::Level::TRACE, { true } else { false })
        {
            __korvith_attr_span = ::korvith::span!(
                target: module_path!(),
                parent: None,
                ::korvith::Level::TRACE,
                "detached",
            );
            __korvith_attr_guard = __korvith_attr_span.enter();
        }
        ::korvith::event!(target: "inside", ::korvith::Level::TRACE, return = ?());
    }
}

#[test]
fn a_synchronous_body_runs_inside_its_span_and_reports_its_error() {
    let rec = Recorder::install();
    assert_eq!(fetch(&Conn, 3, "n", vec![1, 2]).unwrap(), 5);
    assert!(fetch(&Conn, 0, "m", vec![]).is_err());
    let spans = rec.spans();
    assert_eq!(spans.len(), 2);
    let first = &spans[0];
    assert_eq!(
        (first.name.as_str(), first.level, first.target.as_str()),
        ("fetch", Level::DEBUG, "emitted_shapes")
    );
    assert_eq!(first.field_names(), ["id", "name", "tags"]);
    assert_eq!(first.value("tags"), Some("[1, 2]"));
    let events = rec.events();
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].span, Some(spans[1].id));
    assert_eq!(events[0].value("error"), Some("db down"));
    let id = first.id;
    assert_eq!(
        rec.log()[..4],
        [
            Entry::NewSpan(first.clone()),
            Entry::Enter(id),
            Entry::Exit(id),
            Entry::Close(id)
        ]
    );
}

#[test]
fn a_disabled_level_leaves_the_prologue_variables_unassigned() {
    let rec = Recorder::install();
    rec.set_max_level(Some(Level::INFO));
    assert_eq!(fetch(&Conn, 1, "n", vec![]).unwrap(), 1);
    assert!(fetch(&Conn, 0, "n", vec![]).is_err());
    assert!(rec.spans().is_empty());
    // The error event is at ERROR, still enabled, and belongs to no span.
    assert_eq!(rec.events().len(), 1);
    assert_eq!(rec.events()[0].span, None);
    // With the log bridge on, the span branch runs but the span stays disabled.
    rec.set_log_compat(true);
    assert_eq!(fetch(&Conn, 1, "n", vec![]).unwrap(), 1);
    assert!(rec.spans().is_empty());
}

#[test]
fn custom_fields_and_the_return_event() {
    let rec = Recorder::install();
    assert_eq!(double("abc", 4), 8);
    let span = rec.span("double");
    assert_eq!(span.field_names(), ["n", "result", "req", "req.len"]);
    assert_eq!(span.value("req"), Some("\"abc\""));
    assert_eq!(span.value("req.len"), Some("3"));
    assert_eq!(rec.events()[0].value("return"), Some("8"));
    assert_eq!(rec.events()[0].span, Some(span.id));
}

#[test]
fn an_async_body_is_instrumented_with_its_parent_and_causes() {
    let rec = Recorder::install();
    let parent = ::korvith::span!(::korvith::Level::INFO, "parent");
    let cause = ::korvith::span!(::korvith::Level::INFO, "cause");
    let out = block_on(job(parent.id(), vec![cause.id(), None], 4));
    assert_eq!(out, 5);
    let job_span = rec.span("job");
    assert_eq!(job_span.parent, parent.id());
    assert_eq!(rec.follows_from(), [(job_span.id, cause.id().unwrap())]);
    assert_eq!(rec.events()[0].span, Some(job_span.id));
    assert!(rec.is_closed(job_span.id));

    // Disabled: the future runs without the span, the causes are never looked at.
    rec.clear();
    rec.set_max_level(Some(Level::WARN));
    assert_eq!(block_on(job(None, vec![cause.id()], 1)), 2);
    assert!(rec.log().is_empty());
}

#[test]
fn parent_none_in_the_prologue_makes_a_root_span() {
    let rec = Recorder::install();
    let outer = ::korvith::span!(::korvith::Level::INFO, "outer");
    outer.in_scope(detached);
    let span = rec.span("detached");
    assert_eq!(span.parent, None);
    assert_eq!(rec.events()[0].span, Some(span.id));
    assert_eq!(rec.events()[0].target, "inside");
}
