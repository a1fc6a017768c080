//! `#[instrument]` on functions written the way an async-trait rewriting macro writes them:
//! a body ending in `Box::pin(async move { ... })`, in a bare `async move { ... }`, or in
//! `Box::pin` of a call of an inner `async fn`. The span must cover the future's execution
//! (entered while it is polled, never while the outer function merely builds it) and
//! record the right fields.

use korvith::instrument;
use korvith::recorder::{Entry, FieldKind, Recorder};
use korvith::{Id, Level};
use korvith_tests::{block_on, yield_now};
use std::future::Future;
use std::pin::Pin;

type BoxFuture<'a, T> = Pin<Box<dyn Future<Output = T> + Send + 'a>>;

#[derive(Debug)]
struct Imp(u32);

impl Imp {
    #[instrument(fields(extra = 1))]
    fn pinned(&self, x: u32) -> BoxFuture<'_, u32> {
        Box::pin(async move {
            korvith::event!(Level::INFO, "before");
            yield_now().await;
            korvith::event!(Level::INFO, "after");
            self.0 + x
        })
    }

    #[instrument]
    fn bare(&self, x: u32) -> impl Future<Output = u32> + '_ {
        async move {
            korvith::event!(Level::INFO, "before");
            yield_now().await;
            korvith::event!(Level::INFO, "after");
            self.0 * x
        }
    }

    // `self` is `_self` inside the inner function, and `Self` cannot be named there: both are
    // rewritten in the field values.
    #[instrument(skip(self), fields(x = self.0, ty = std::any::type_name::<Self>()))]
    fn inner(&self, y: u32) -> BoxFuture<'_, u32> {
        async fn __inner(_self: &Imp, y: u32) -> u32 {
            korvith::event!(Level::INFO, "before");
            yield_now().await;
            korvith::event!(Level::INFO, "after");
            _self.0 - y
        }
        Box::pin(__inner(self, y))
    }

    #[instrument]
    fn inner_recorded(&self, label: &'static str) -> BoxFuture<'_, usize> {
        async fn __inner_recorded(_self: &Imp, label: &'static str) -> usize {
            yield_now().await;
            _self.0 as usize + label.len()
        }
        Box::pin(__inner_recorded(self, label))
    }

    #[instrument(err, ret)]
    fn checked(&self, fail: bool) -> BoxFuture<'_, Result<u32, String>> {
        Box::pin(async move {
            yield_now().await;
            if fail {
                Err(format!("failed at {}", self.0))
            } else {
                Ok(self.0)
            }
        })
    }

    // Not a shape (the tail is a variable): instrumented as an ordinary function, so the
    // span covers only the building of the future.
    #[instrument]
    fn not_a_shape(&self) -> BoxFuture<'_, u32> {
        let future = Box::pin(async move {
            korvith::event!(Level::INFO, "inside");
            self.0
        });
        future
    }
}

// An async fn is never a shape, whatever its body holds at the top level: a `pin!`, an
// async block, a `Box::pin(async ...)`. It is instrumented as an async fn, so the span
// covers every poll of its own future.
#[instrument]
async fn async_fn_with_shape_like_body(x: u32) -> u32 {
    let inner = async move {
        korvith::event!(Level::INFO, "before");
        yield_now().await;
        x + 1
    };
    let pinned = std::pin::pin!(inner);
    let y = pinned.await;
    korvith::event!(Level::INFO, "after");
    Box::pin(async move { y * 2 }).await
}

fn enters(rec: &Recorder, id: Id) -> usize {
    rec.log().iter().filter(|e| **e == Entry::Enter(id)).count()
}

fn any_enter(rec: &Recorder) -> bool {
    rec.log().iter().any(|e| matches!(e, Entry::Enter(_)))
}

/// Runs `future` and checks that the span named `name` was entered only while it was polled
/// (twice, around the yield), that both events happened inside it, and that it closed.
fn check_polled_inside<F: Future>(rec: &Recorder, name: &str, future: F) -> F::Output {
    // Building the future entered nothing.
    assert!(!any_enter(rec), "{:?}", rec.log());
    let out = block_on(future);
    let span = rec.span(name);
    assert_eq!(enters(rec, span.id), 2, "{:?}", rec.log());
    let events = rec.events();
    assert_eq!(events.len(), 2, "{events:?}");
    assert!(events.iter().all(|e| e.span == Some(span.id)), "{events:?}");
    assert_eq!(events[0].message(), Some("before"));
    assert!(rec.is_closed(span.id));
    assert!(korvith::Span::current().is_disabled());
    out
}

#[test]
fn pinned_block_span_covers_the_polls_and_records_the_outer_parameters() {
    let imp = Imp(40);
    let rec = Recorder::install();
    let future = imp.pinned(2);
    // The span is made inside the block: building the future makes nothing.
    assert!(rec.spans().is_empty(), "{:?}", rec.log());
    assert_eq!(check_polled_inside(&rec, "pinned", future), 42);
    let span = rec.span("pinned");
    assert_eq!(span.field_names(), ["self", "x", "extra"]);
    assert_eq!(span.value("self"), Some("Imp(40)"));
    assert_eq!(span.field("self").unwrap().kind, FieldKind::Debug);
    assert_eq!(span.value("x"), Some("2"));
    assert_eq!(span.target, module_path!());
}

#[test]
fn bare_block_span_covers_the_polls_and_records_the_outer_parameters() {
    let imp = Imp(5);
    let rec = Recorder::install();
    let future = imp.bare(3);
    assert!(rec.spans().is_empty(), "{:?}", rec.log());
    assert_eq!(check_polled_inside(&rec, "bare", future), 15);
    assert_eq!(rec.span("bare").field_names(), ["self", "x"]);
    assert_eq!(rec.span("bare").value("x"), Some("3"));
}

#[test]
fn inner_function_span_covers_the_polls_with_rewritten_fields() {
    let imp = Imp(7);
    let rec = Recorder::install();
    let future = imp.inner(2);
    // The inner function's body, where the span is made, has not run yet.
    assert!(rec.spans().is_empty(), "{:?}", rec.log());
    assert_eq!(check_polled_inside(&rec, "inner", future), 5);
    // Named after the outer function.
    let span = rec.span("inner");
    // `skip(self)` dropped `_self`; `self.0` read `_self.0`; `Self` became `Imp`.
    assert_eq!(span.field_names(), ["y", "x", "ty"]);
    assert_eq!(span.value("y"), Some("2"));
    assert_eq!(span.value("x"), Some("7"));
    assert_eq!(span.field("x").unwrap().kind, FieldKind::Value);
    assert_eq!(span.value("ty"), Some(std::any::type_name::<Imp>()));
    assert!(rec.find_span("__inner").is_none());
}

#[test]
fn inner_function_records_its_self_parameter_as_self() {
    let imp = Imp(1);
    let rec = Recorder::install();
    let future = imp.inner_recorded("abc");
    assert!(!any_enter(&rec));
    assert_eq!(block_on(future), 4);
    let span = rec.span("inner_recorded");
    assert_eq!(span.field_names(), ["self", "label"]);
    assert_eq!(span.value("self"), Some("Imp(1)"));
    assert_eq!(span.value("label"), Some("abc"));
    assert_eq!(enters(&rec, span.id), 2);
}

#[test]
fn err_and_ret_events_happen_inside_the_future_span() {
    let imp = Imp(9);
    let rec = Recorder::install();
    assert_eq!(block_on(imp.checked(false)), Ok(9));
    assert_eq!(block_on(imp.checked(true)), Err("failed at 9".to_string()));
    let spans = rec.spans();
    assert_eq!(spans.len(), 2);
    assert_eq!(spans[0].value("fail"), Some("false"));
    assert_eq!(spans[1].value("fail"), Some("true"));
    let events = rec.events();
    assert_eq!(events.len(), 2, "{events:?}");
    assert_eq!(events[0].span, Some(spans[0].id));
    assert_eq!(events[0].level, Level::INFO);
    assert_eq!(events[0].value("return"), Some("9"));
    assert_eq!(events[1].span, Some(spans[1].id));
    assert_eq!(events[1].level, Level::ERROR);
    assert_eq!(events[1].value("error"), Some("failed at 9"));
}

#[test]
fn a_function_that_is_no_shape_only_covers_building_the_future() {
    let imp = Imp(3);
    let rec = Recorder::install();
    let future = imp.not_a_shape();
    let span = rec.span("not_a_shape");
    // Entered and left while the future was built...
    assert_eq!(enters(&rec, span.id), 1);
    assert_eq!(block_on(future), 3);
    // ...so the body's event happens outside it.
    assert_eq!(enters(&rec, span.id), 1);
    assert_eq!(rec.events()[0].span, None);
}

#[test]
fn an_async_fn_whose_body_looks_like_a_shape_is_instrumented_as_an_async_fn() {
    let rec = Recorder::install();
    let out = check_polled_inside(
        &rec,
        "async_fn_with_shape_like_body",
        async_fn_with_shape_like_body(4),
    );
    assert_eq!(out, 10);
    let span = rec.span("async_fn_with_shape_like_body");
    assert_eq!(span.field_names(), ["x"]);
    assert_eq!(span.value("x"), Some("4"));
}
