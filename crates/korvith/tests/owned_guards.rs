//! The guards that own what they guard: `Span::entered` keeps its span entered and
//! alive until it drops, and `FlushGuard::finish` returns the error a drop could only
//! print.

use korvith::chrome_trace::ChromeTrace;
use korvith::recorder::{Entry, Recorder};
use korvith::{span, Level, Span};
use std::io::{self, Cursor, Seek, SeekFrom, Write};

#[test]
fn an_entered_span_made_on_the_same_line_stays_entered_until_its_guard_drops() {
    let rec = Recorder::install();
    let guard = span!(Level::INFO, "owned").entered();
    let id = guard.span().id().unwrap();
    assert_eq!(Span::current().id(), Some(id));
    assert!(!rec.is_closed(id), "the guard keeps the span alive");
    drop(guard);
    assert!(Span::current().is_none());
    assert!(rec.is_closed(id), "its last handle went with the guard");
    let log = rec.log();
    let tail = &log[log.len() - 3..];
    assert_eq!(tail, [Entry::Enter(id), Entry::Exit(id), Entry::Close(id)]);
}

#[test]
fn exit_hands_the_span_back_exited_and_open() {
    let rec = Recorder::install();
    let span = span!(Level::INFO, "again").entered().exit();
    let id = span.id().unwrap();
    assert!(Span::current().is_none());
    assert!(!rec.is_closed(id));
    span.in_scope(|| assert_eq!(Span::current().id(), Some(id)));
    drop(span);
    let exits = rec.log().iter().filter(|e| **e == Entry::Exit(id)).count();
    assert_eq!(
        exits, 2,
        "one exit per enter: exit() and the guard do not both exit"
    );
}

/// A writer whose writes fail once `broken` is set.
struct Breaks {
    inner: Cursor<Vec<u8>>,
    broken: std::sync::Arc<std::sync::atomic::AtomicBool>,
}

impl Write for Breaks {
    fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
        if self.broken.load(std::sync::atomic::Ordering::SeqCst) {
            return Err(io::Error::new(io::ErrorKind::Other, "disk full"));
        }
        self.inner.write(buf)
    }
    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

impl Seek for Breaks {
    fn seek(&mut self, to: SeekFrom) -> io::Result<u64> {
        self.inner.seek(to)
    }
}

#[test]
fn finish_returns_the_last_write_error() {
    for fail in [false, true] {
        let broken = std::sync::Arc::default();
        let writer = Breaks {
            inner: Cursor::new(Vec::new()),
            broken: std::sync::Arc::clone(&broken),
        };
        let (trace, guard) = ChromeTrace::to_writer(writer).unwrap();
        korvith::with_default(trace, || span!(Level::INFO, "s").in_scope(|| ()));
        broken.store(fail, std::sync::atomic::Ordering::SeqCst);
        let result = guard.finish();
        assert_eq!(result.is_err(), fail, "{:?}", result);
        if let Err(e) = result {
            assert_eq!(e.to_string(), "disk full");
        }
    }
}
