//! `#[instrument]` on async functions: the span is created when the future is made, and it
//! is entered exactly while the body is polled, across `.await` points.

use korvith::instrument;
use korvith::recorder::{Entry, FieldKind, Recorder};
use korvith::Level;
use korvith_tests::block_on;
use std::future::Future;
use std::pin::Pin;
use std::task::{Context, Poll};

/// A future that is pending once, then ready: an `.await` point that yields.
struct YieldOnce(bool);

impl Future for YieldOnce {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 {
            Poll::Ready(())
        } else {
            self.0 = true;
            korvith::event!(Level::INFO, "yielding");
            cx.waker().wake_by_ref();
            Poll::Pending
        }
    }
}

#[instrument]
async fn two_steps(n: u32, label: &str) -> u32 {
    korvith::event!(Level::INFO, "before");
    YieldOnce(false).await;
    korvith::event!(Level::INFO, "after");
    n + label.len() as u32
}

#[test]
fn the_span_is_entered_around_every_poll() {
    let rec = Recorder::install();
    let future = two_steps(1, "ab");
    // An async function runs nothing until it is polled.
    assert!(rec.log().is_empty());
    assert_eq!(block_on(future), 3);
    let span = rec.span("two_steps");
    assert_eq!(span.field_names(), ["n", "label"]);
    assert_eq!(span.field("label").unwrap().kind, FieldKind::Value);
    let events = rec.events();
    assert_eq!(events.len(), 3);
    assert!(events.iter().all(|e| e.span == Some(span.id)));
    // Created, then entered for each of the two polls, the body's events inside.
    let shape: Vec<String> = rec
        .log()
        .iter()
        .map(|e| match e {
            Entry::NewSpan(s) => format!("new {}", s.name),
            Entry::Enter(_) => "enter".to_string(),
            Entry::Exit(_) => "exit".to_string(),
            Entry::Event(e) => format!("event {}", e.message().unwrap_or("")),
            Entry::Close(_) => "close".to_string(),
            other => format!("{other:?}"),
        })
        .collect();
    assert_eq!(
        shape,
        [
            "new two_steps",
            "enter",
            "event before",
            "event yielding",
            "exit",
            "enter",
            "event after",
            "exit",
            "close"
        ]
    );
    assert!(korvith::Span::current().is_disabled());
}

#[instrument(err, ret(level = "debug"))]
async fn fallible(fail: bool) -> Result<u8, String> {
    YieldOnce(false).await;
    if fail {
        return Err("bad".to_string());
    }
    let n: u8 = "7".parse().map_err(|_| "unreachable".to_string())?;
    Ok(n)
}

#[instrument(err(Debug))]
async fn fails_with_question_mark() -> Result<(), std::num::ParseIntError> {
    let _n: u8 = "x".parse()?;
    Ok(())
}

#[instrument(ret)]
async fn returns_early(n: u8) -> u8 {
    if n > 1 {
        return n * 2;
    }
    n
}

#[test]
fn async_err_and_ret_events() {
    let rec = Recorder::install();
    assert_eq!(block_on(fallible(false)), Ok(7));
    assert!(block_on(fallible(true)).is_err());
    let spans = rec.spans();
    let events = rec.events();
    let results: Vec<_> = events.iter().filter(|e| e.message().is_none()).collect();
    assert_eq!(results.len(), 2);
    assert_eq!(results[0].level, Level::DEBUG);
    assert_eq!(results[0].value("return"), Some("7"));
    assert_eq!(results[0].span, Some(spans[0].id));
    assert_eq!(results[1].level, Level::ERROR);
    assert_eq!(results[1].field("error").unwrap().kind, FieldKind::Display);
    assert_eq!(results[1].value("error"), Some("bad"));
    assert_eq!(results[1].span, Some(spans[1].id));
    rec.clear();

    assert!(block_on(fails_with_question_mark()).is_err());
    let events = rec.events();
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].field("error").unwrap().kind, FieldKind::Debug);
    rec.clear();

    assert_eq!(block_on(returns_early(3)), 6);
    assert_eq!(rec.events()[0].value("return"), Some("6"));
}

#[instrument(level = "trace", follows_from = causes, ret)]
async fn disabled(causes: Vec<korvith::Span>) -> u8 {
    korvith::event!(Level::ERROR, "body");
    YieldOnce(false).await;
    1
}

#[test]
fn a_disabled_span_awaits_the_body_without_it() {
    let rec = Recorder::install();
    let cause = korvith::span!(Level::ERROR, "cause");
    rec.set_max_level(Some(Level::INFO));
    assert_eq!(block_on(disabled(vec![cause.clone()])), 1);
    assert_eq!(rec.spans().len(), 1); // only `cause`
    assert!(rec.follows_from().is_empty());
    let events = rec.events();
    assert!(events.iter().all(|e| e.span.is_none()));
    assert_eq!(
        events
            .iter()
            .filter(|e| e.message() == Some("body"))
            .count(),
        1
    );
    rec.set_max_level(Some(Level::TRACE));
    assert_eq!(block_on(disabled(vec![cause.clone()])), 1);
    let span = rec.span("disabled");
    assert_eq!(rec.follows_from(), [(span.id, cause.id().unwrap())]);
}

#[derive(Debug)]
struct Service {
    name: String,
}

impl Service {
    #[instrument(skip(self), fields(service = %self.name))]
    async fn call(&self, req: u32) -> u32 {
        YieldOnce(false).await;
        req + 1
    }
}

#[instrument]
async fn caller(s: &Service) -> u32 {
    s.call(1).await + s.call(2).await
}

#[test]
fn async_methods_and_nesting() {
    let rec = Recorder::install();
    let s = Service {
        name: "db".to_string(),
    };
    assert_eq!(block_on(caller(&s)), 5);
    let spans = rec.spans();
    assert_eq!(spans.len(), 3);
    assert_eq!(spans[1].name, "call");
    assert_eq!(spans[1].parent, Some(spans[0].id));
    assert_eq!(spans[1].field_names(), ["req", "service"]);
    assert_eq!(spans[1].value("service"), Some("db"));
    assert_eq!(spans[2].parent, Some(spans[0].id));
}
