//! `#[instrument]` feeding collectors: nothing without one, the recorder as a collector
//! installed on a thread or shared with others, a collector that makes spans and events
//! inside its own callbacks, and collectors whose callbacks panic.

use korvith::recorder::{Entry, Recorder};
use korvith::{instrument, Collector, Event, Level, NewSpan, SpanRef, Timestamp};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};

#[instrument(ret)]
fn add(a: u64, b: u64) -> u64 {
    a + b
}

#[instrument]
fn outer(n: u64) -> u64 {
    korvith::event!(Level::WARN, "inside outer");
    add(n, 1)
}

#[test]
fn nothing_is_collected_or_enabled_without_a_collector() {
    assert!(!korvith::level_enabled!(Level::ERROR));
    assert_eq!(outer(1), 2);
    let rec = Recorder::install();
    assert_eq!(outer(1), 2);
    assert_eq!(rec.spans().len(), 2);
    drop(rec);
    assert!(!korvith::level_enabled!(Level::ERROR));
    assert!(korvith::Span::current().is_disabled());
}

#[test]
fn the_recorder_sees_creation_parents_events_enter_exit_and_close_in_order() {
    let rec = Recorder::install();
    outer(4);
    let spans = rec.spans();
    let (o, a) = (&spans[0], &spans[1]);
    assert_eq!((o.name.as_str(), a.name.as_str()), ("outer", "add"));
    assert_eq!(a.parent, Some(o.id));
    assert_eq!(o.location.module_path, module_path!());
    assert!(o.location.file.ends_with("collectors.rs"));
    let ret = &rec.events()[1];
    assert_eq!((ret.span, ret.value("return")), (Some(a.id), Some("5")));
    let order: Vec<Entry> = rec
        .log()
        .into_iter()
        .filter(|e| !matches!(e, Entry::NewSpan(_) | Entry::Event(_)))
        .collect();
    assert_eq!(
        order,
        [
            Entry::Enter(o.id),
            Entry::Enter(a.id),
            Entry::Exit(a.id),
            Entry::Close(a.id),
            Entry::Exit(o.id),
            Entry::Close(o.id),
        ]
    );
}

#[test]
fn one_recording_can_collect_on_several_threads() {
    let rec = Recorder::install();
    let collector = rec.collector();
    std::thread::spawn(move || korvith::with_default(collector, || outer(1)))
        .join()
        .unwrap();
    // The other thread's spans reached this recorder; this thread's own span too.
    outer(2);
    let names: Vec<String> = rec.spans().into_iter().map(|s| s.name).collect();
    assert_eq!(names, ["outer", "add", "outer", "add"]);
}

/// Makes a span and an event inside each of its callbacks, and calls an instrumented
/// function there too; counts what came back enabled.
#[derive(Default)]
struct Reentrant {
    callbacks: AtomicUsize,
    enabled_inside: AtomicUsize,
    inner: Mutex<()>,
}

impl Reentrant {
    fn reenter(&self) {
        // Holding its own lock: were the runtime to call back into this collector on this
        // thread, this would deadlock.
        let _held = self.inner.lock().unwrap();
        self.callbacks.fetch_add(1, Ordering::SeqCst);
        let span = korvith::span!(Level::ERROR, "from a callback");
        korvith::event!(Level::ERROR, "from a callback");
        add(1, 2);
        if !span.is_disabled() {
            self.enabled_inside.fetch_add(1, Ordering::SeqCst);
        }
    }
}

impl Collector for Reentrant {
    fn on_new_span(&self, _: &NewSpan<'_>) {
        self.reenter();
    }
    fn on_enter(&self, _: SpanRef, _: Option<Timestamp>) {
        self.reenter();
    }
    fn on_event(&self, _: &Event<'_>) {
        self.reenter();
    }
}

#[test]
fn spans_and_events_made_inside_a_callback_are_dropped_not_deadlocked() {
    let collector = Arc::new(Reentrant::default());
    korvith::with_default(Arc::clone(&collector), || assert_eq!(outer(1), 2));
    // outer: new + enter; add: new + enter; the WARN event and the `ret` event: six
    // callbacks, and nothing they made inside reached the collector again.
    assert_eq!(collector.callbacks.load(Ordering::SeqCst), 6);
    assert_eq!(collector.enabled_inside.load(Ordering::SeqCst), 0);
    // Outside callbacks the same thread is back to normal.
    let rec = Recorder::install();
    add(1, 1);
    assert_eq!(rec.spans().len(), 1);
}

/// Panics in the callbacks named by `panics`, records the others.
struct Panicky {
    panics: &'static [&'static str],
    seen: Arc<Mutex<Vec<String>>>,
}

impl Panicky {
    fn callback(&self, what: &str, name: &str) {
        if self.panics.contains(&what) {
            panic!("collector fails in {what}");
        }
        self.seen.lock().unwrap().push(format!("{what} {name}"));
    }
}

impl Collector for Panicky {
    fn enabled(&self, metadata: &korvith::Metadata) -> bool {
        if self.panics.contains(&"enabled") && metadata.name() == "add" {
            panic!("collector fails in enabled");
        }
        true
    }
    fn on_new_span(&self, span: &NewSpan<'_>) {
        self.callback("new", span.metadata().name());
    }
    fn on_enter(&self, span: SpanRef, _: Option<Timestamp>) {
        self.callback("enter", span.metadata().name());
    }
    fn on_exit(&self, span: SpanRef, _: Option<Timestamp>) {
        self.callback("exit", span.metadata().name());
    }
    fn on_close(&self, span: SpanRef, _: Option<korvith::Timing>) {
        self.callback("close", span.metadata().name());
    }
    fn on_event(&self, _: &Event<'_>) {
        self.callback("event", "");
    }
}

#[test]
fn a_panicking_callback_reaches_neither_the_program_nor_the_runtime() {
    let cases: &[(&[&str], &[&str])] = &[
        (
            &["new"],
            &[
                "enter outer",
                "event ",
                "enter add",
                "event ",
                "exit add",
                "close add",
                "exit outer",
                "close outer",
            ],
        ),
        (
            &["enter", "exit"],
            &[
                "new outer",
                "event ",
                "new add",
                "event ",
                "close add",
                "close outer",
            ],
        ),
        (
            &["close", "event"],
            &[
                "new outer",
                "enter outer",
                "new add",
                "enter add",
                "exit add",
                "exit outer",
            ],
        ),
        // A panic in `enabled` counts as "not enabled": `add` gets no span (its `ret`
        // event, enabled, lands in `outer`).
        (
            &["enabled"],
            &[
                "new outer",
                "enter outer",
                "event ",
                "event ",
                "exit outer",
                "close outer",
            ],
        ),
    ];
    for (panics, want) in cases {
        let seen = Arc::new(Mutex::new(Vec::new()));
        let collector = Panicky {
            panics,
            seen: Arc::clone(&seen),
        };
        let out = korvith::with_default(collector, || outer(1));
        assert_eq!(out, 2, "panics {panics:?}");
        assert_eq!(*seen.lock().unwrap(), *want, "panics {panics:?}");
        // The runtime still works on this thread: callbacks are not left suppressed.
        let rec = Recorder::install();
        outer(1);
        assert_eq!(rec.spans().len(), 2, "after panics {panics:?}");
        assert_eq!(rec.events().len(), 2, "after panics {panics:?}");
    }
}
