//! Chrome traces, read back by Python's `json` module: complete events nested on their
//! threads, async spans as their busy slices, events as instant events, and files that
//! stay valid however the program ends.

use korvith::chrome_trace::ChromeTrace;
use korvith::filter::{Filter, Filtered};
use korvith::{event, span, Instrument, Level};
use std::process::Command;

mod check;
mod support;
use check::{python, Scratch};
use support::{block_on, YieldOnce};

#[test]
fn spans_nest_as_complete_events_and_polls_are_busy_slices() {
    let out = Scratch::new("nest.json");
    let (trace, guard) = ChromeTrace::to_file(out.path()).unwrap();
    korvith::with_default(trace, || {
        let outer = span!(target: "app", Level::INFO, "outer", n = 1u64);
        let _outer = outer.enter();
        let inner = span!(target: "app::db", Level::DEBUG, "inner", text = "a\"b\\c\n", ok = true);
        inner.in_scope(|| {
            span!(Level::TRACE, "leaf", ratio = 0.25).in_scope(|| {
                event!(target: "app::db", Level::INFO, k = 1.5, "hello \"there\"");
            });
        });
        let task = span!(target: "app", Level::INFO, "task", id = 9u8);
        let future = async {
            event!(target: "app", Level::DEBUG, "first poll");
            YieldOnce(false).await;
            YieldOnce(false).await;
        };
        block_on(future.instrument(task));
        drop(span!(target: "app", Level::WARN, "never entered"));
        event!(target: "app", Level::WARN, code = -7i64);
    });
    drop(guard);
    python(
        "chrome_trace.py",
        out.path(),
        &[
            "spans=5",
            "threads=1",
            "slices:outer=1",
            "slices:inner=1",
            "slices:leaf=1",
            "slices:task=3",
            "slices:never entered=1",
            "within:inner=outer",
            "within:leaf=inner",
            "within:task=outer",
            "within:never entered=outer",
            r#"args:outer={"n":1}"#,
            r#"args:inner={"text":"a\"b\\c\n","ok":true}"#,
            r#"args:leaf={"ratio":0.25}"#,
            r#"args:task={"id":9}"#,
            "instants:hello \"there\"=1",
            "instants:first poll=1",
            r#"iargs:hello "there"={"level":"INFO","k":1.5}"#,
        ],
    );
    let text = out.text();
    let warn = text.lines().find(|l| l.contains(r#""code":-7"#)).unwrap();
    assert!(
        warn.contains(r#""name":"event "#),
        "named by its metadata: {warn}"
    );
}

#[test]
fn the_filter_decides_what_is_traced() {
    let out = Scratch::new("filtered.json");
    let (trace, guard) = ChromeTrace::to_file(out.path()).unwrap();
    let filter = Filter::parse("app=info").unwrap();
    korvith::with_default(Filtered::new(trace, filter), || {
        span!(target: "app", Level::INFO, "kept").in_scope(|| {
            span!(target: "app", Level::DEBUG, "too verbose").in_scope(|| ());
            span!(target: "other", Level::ERROR, "other target").in_scope(|| ());
            event!(target: "app", Level::DEBUG, "hidden");
        });
    });
    drop(guard);
    python(
        "chrome_trace.py",
        out.path(),
        &["spans=1", "slices:kept=1", "instants:hidden=0"],
    );
}

const CHILD_MODE: &str = "KORVITH_TRACE_CHILD_MODE";
const CHILD_PATH: &str = "KORVITH_TRACE_CHILD_PATH";
const THREADS: usize = 4;
const ROUNDS: usize = 500;

/// Runs in a child process (see `many_spans_from_several_threads_stay_valid_json`):
/// `THREADS` threads make `ROUNDS` pairs of nested spans each, then the process ends with
/// `process::exit`, which runs no destructors, after dropping the guard (`guard`) or
/// after an explicit flush followed by more spans that are never written (`flush`).
#[test]
fn child_traces_threads_then_exits() {
    let mode = match std::env::var(CHILD_MODE) {
        Ok(mode) => mode,
        Err(_) => return, // only meaningful as the child
    };
    let (trace, guard) = ChromeTrace::to_file(std::env::var(CHILD_PATH).unwrap()).unwrap();
    korvith::set_global(trace).unwrap();
    let workers: Vec<_> = (0..THREADS)
        .map(|t| {
            std::thread::Builder::new()
                .name(format!("worker {t}"))
                .spawn(move || {
                    for round in 0..ROUNDS {
                        span!(Level::INFO, "round", t = t, round = round).in_scope(|| {
                            span!(Level::DEBUG, "step").in_scope(|| {
                                if round % 100 == 0 {
                                    event!(Level::INFO, "progress");
                                }
                            });
                        });
                    }
                })
                .unwrap()
        })
        .collect();
    for worker in workers {
        worker.join().unwrap();
    }
    if mode == "flush" {
        guard.flush().unwrap();
        span!(Level::INFO, "after the flush").in_scope(|| ());
    } else {
        drop(guard);
    }
    std::process::exit(0);
}

#[test]
fn many_spans_from_several_threads_stay_valid_json() {
    for mode in ["guard", "flush"] {
        let out = Scratch::new(&format!("{mode}.json"));
        let status = Command::new(std::env::current_exe().unwrap())
            .args([
                "--exact",
                "child_traces_threads_then_exits",
                "--test-threads=1",
            ])
            .env(CHILD_MODE, mode)
            .env(CHILD_PATH, out.path())
            .status()
            .unwrap();
        assert!(status.success(), "{mode}: the child failed");
        let spans = format!("spans={}", THREADS * ROUNDS * 2);
        let rounds = format!("slices:round={}", THREADS * ROUNDS);
        let instants = format!("instants:progress={}", THREADS * ROUNDS / 100);
        python(
            "chrome_trace.py",
            out.path(),
            &[
                spans.as_str(),
                rounds.as_str(),
                &format!("threads={THREADS}"),
                "within:step=round",
                instants.as_str(),
                "slices:after the flush=0",
            ],
        );
    }
}

#[test]
fn spans_still_entered_at_the_last_flush_end_there() {
    let out = Scratch::new("entered.json");
    let (trace, guard) = ChromeTrace::to_file(out.path()).unwrap();
    let installed = korvith::set_default(trace);
    let root = span!(Level::INFO, "root", n = 3u8);
    let _root = root.enter();
    let inner = span!(Level::INFO, "inner");
    let _inner = inner.enter();
    span!(Level::INFO, "done").in_scope(|| ());
    // A flush before the end leaves entered spans for a later one.
    guard.flush().unwrap();
    span!(Level::INFO, "later").in_scope(|| ());
    drop(guard);
    python(
        "chrome_trace.py",
        out.path(),
        &[
            "slices:root=1",
            "slices:inner=1",
            "within:inner=root",
            "within:done=inner",
            "within:later=inner",
            r#"args:root={"n":3,"span.unfinished":true}"#,
            r#"args:inner={"span.unfinished":true}"#,
        ],
    );
    let text = out.text();
    let done = text
        .lines()
        .find(|l| l.contains(r#""name":"done""#))
        .unwrap();
    assert!(!done.contains("span.unfinished"), "done was exited: {done}");
    drop(installed);
}

/// A trace file that takes its header, then fails every write, counting the attempts.
#[derive(Clone, Default)]
struct FailsAfterHeader(std::sync::Arc<std::sync::atomic::AtomicUsize>);

impl std::io::Write for FailsAfterHeader {
    fn write(&mut self, bytes: &[u8]) -> std::io::Result<usize> {
        let writes = self.0.fetch_add(1, std::sync::atomic::Ordering::Relaxed);
        if writes < 3 {
            return Ok(bytes.len()); // the header, the process record, the trailer
        }
        Err(std::io::Error::new(std::io::ErrorKind::Other, "disk full"))
    }
    fn flush(&mut self) -> std::io::Result<()> {
        Ok(())
    }
}

impl std::io::Seek for FailsAfterHeader {
    fn seek(&mut self, _: std::io::SeekFrom) -> std::io::Result<u64> {
        Ok(0)
    }
}

/// A thread writes its full buffers itself, while it records; a write that fails there is
/// told by the next flush, whose own write went well.
#[test]
fn a_batch_that_failed_to_write_fails_the_next_flush() {
    let out = FailsAfterHeader::default();
    let (trace, guard) = ChromeTrace::to_writer(out.clone()).unwrap();
    korvith::with_default(trace, || {
        // Well over one buffer's 64 KiB of events.
        for i in 0..2_000u64 {
            span!(Level::INFO, "filler", i = i).in_scope(|| ());
        }
    });
    let before_flush = out.0.load(std::sync::atomic::Ordering::Relaxed);
    assert!(before_flush > 3, "no batch was written while recording");
    out.0.store(0, std::sync::atomic::Ordering::Relaxed); // the flush's own writes succeed
    let error = guard.flush().unwrap_err();
    assert_eq!(error.to_string(), "disk full");
    assert!(guard.flush().is_ok(), "told once");
}
