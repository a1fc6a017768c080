//! `Instrument` over futures, driven by a tiny executor.

use korvith::recorder::{Entry, Recorder};
use korvith::{event, span, Instrument, Instrumented, Level, Span};
use std::future::Future;
use std::marker::PhantomPinned;
use std::pin::Pin;
use std::task::{Context, Poll};

mod support;
use support::{block_on, poll_once, YieldOnce};

#[test]
fn the_span_is_entered_around_every_poll_and_closed_at_the_end() {
    let rec = Recorder::install();
    let span = span!(Level::INFO, "task");
    let id = span.id().unwrap();
    let future = async {
        event!(Level::INFO, "first poll");
        YieldOnce(false).await;
        event!(Level::INFO, "second poll");
        7
    };
    let out = block_on(::korvith::Instrument::instrument(future, span));
    assert_eq!(out, 7);
    let log = rec.log();
    let shape: Vec<String> = log
        .iter()
        .map(|entry| match entry {
            Entry::NewSpan(s) => format!("new {}", s.name),
            Entry::Enter(i) if *i == id => "enter".to_owned(),
            Entry::Exit(i) if *i == id => "exit".to_owned(),
            Entry::Close(i) if *i == id => "close".to_owned(),
            Entry::Event(e) if e.span == Some(id) => {
                format!("event {}", e.message().unwrap())
            }
            other => panic!("unexpected {other:?}"),
        })
        .collect();
    assert_eq!(
        shape,
        [
            "new task",
            "enter",
            "event first poll",
            "exit",
            "enter",
            "event second poll",
            "exit",
            "close"
        ]
    );
    assert_eq!(Span::current().id(), None);
}

#[test]
fn between_polls_the_span_is_not_current() {
    let rec = Recorder::install();
    let span = span!(Level::INFO, "task");
    let mut future = Box::pin(
        async {
            YieldOnce(false).await;
            event!(Level::INFO, "inside");
        }
        .instrument(span),
    );
    assert!(poll_once(&mut future).is_pending());
    event!(Level::INFO, "between");
    assert!(poll_once(&mut future).is_ready());
    let spans: Vec<_> = rec.events().into_iter().map(|e| e.span).collect();
    assert_eq!(spans, vec![None, future.span().id()]);
}

#[test]
fn nested_instrumented_futures_see_their_own_span() {
    let rec = Recorder::install();
    let outer = span!(Level::INFO, "outer");
    let outer_id = outer.id();
    let future = async move {
        let inner = span!(Level::INFO, "inner");
        let inner_id = inner.id();
        async {
            YieldOnce(false).await;
            event!(Level::INFO, "deep");
        }
        .instrument(inner)
        .await;
        event!(Level::INFO, "shallow");
        inner_id
    }
    .instrument(outer);
    let inner_id = block_on(future);
    assert_eq!(rec.span("inner").parent, outer_id);
    let spans: Vec<_> = rec.events().into_iter().map(|e| e.span).collect();
    assert_eq!(spans, vec![inner_id, outer_id]);
}

#[test]
fn a_cancelled_future_is_dropped_inside_its_span() {
    struct OnDrop;
    impl Drop for OnDrop {
        fn drop(&mut self) {
            event!(Level::INFO, "dropped");
        }
    }
    let rec = Recorder::install();
    let span = span!(Level::INFO, "cancelled");
    let id = span.id();
    let mut future = Box::pin(
        async {
            let _guard = OnDrop;
            YieldOnce(false).await;
        }
        .instrument(span),
    );
    assert!(poll_once(&mut future).is_pending());
    assert_eq!(future.span().id(), id);
    drop(future);
    let events = rec.events();
    assert_eq!(events[0].message(), Some("dropped"));
    assert_eq!(events[0].span, id);
    assert!(rec.is_closed(id.unwrap()));
}

#[test]
fn in_current_span_uses_the_span_entered_now() {
    let rec = Recorder::install();
    let span = span!(Level::INFO, "here");
    let future = {
        let _g = span.enter();
        async { event!(Level::INFO, "run") }.in_current_span()
    };
    block_on(future);
    assert_eq!(rec.events()[0].span, span.id());
}

#[test]
fn a_disabled_span_runs_the_future_unchanged() {
    let rec = Recorder::install();
    assert_eq!(block_on(async { 3 }.instrument(Span::none())), 3);
    assert!(rec.log().is_empty());
}

fn assert_send<T: Send>(_: &T) {}
fn assert_unpin<T: Unpin>(_: &T) {}

/// A future that must stay pinned.
struct Pinned(PhantomPinned);

impl Future for Pinned {
    type Output = u8;
    fn poll(self: Pin<&mut Self>, _: &mut Context<'_>) -> Poll<u8> {
        Poll::Ready(1)
    }
}

#[test]
fn instrumented_is_send_and_unpin_exactly_when_its_future_is() {
    let future = async {
        YieldOnce(false).await;
        let _ = 1;
    }
    .instrument(span!(Level::INFO, "s"));
    assert_send(&future);
    // A boxed `Send` future, as async-trait methods return, stays `Send`.
    let boxed: Pin<Box<dyn Future<Output = ()> + Send>> = Box::pin(future);
    assert_send(&boxed);
    let ready = std::future::ready(2u8).instrument(span!(Level::INFO, "ready"));
    assert_unpin(&ready);
    assert_eq!(block_on(ready), 2);
    // A future that must stay pinned is polled in place (`block_on` pins it).
    let pinned: Instrumented<Pinned> = Pinned(PhantomPinned).instrument(Span::none());
    assert_eq!(block_on(pinned), 1);
    // Sent to another thread and completed there.
    let future = async { 5 }.instrument(span!(Level::INFO, "sent"));
    assert_eq!(
        std::thread::spawn(move || block_on(future)).join().unwrap(),
        5
    );
}
