//! A timeline of the run in the Chrome trace-event format, for Perfetto
//! (<https://ui.perfetto.dev>: "Open trace file") and `chrome://tracing`.
//!
//! [`ChromeTrace`] is a collector; the [`FlushGuard`] made with it writes what was
//! collected to the file when it drops or is [flushed](FlushGuard::flush). The file is one
//! JSON object, `{"displayTimeUnit":"ns","traceEvents":[...]}`, complete after every
//! flush, so a program that ends abruptly right after a flush still leaves a file that
//! opens. In `traceEvents`:
//!
//! * every time a span is entered and exited on a thread, a complete event
//!   (`"ph":"X"`) on that thread: `name` the span's name, `cat` its target, `ts` and `dur`
//!   in microseconds, `pid` and `tid`, and in `args` the span's fields (as they are at the
//!   exit; numbers stay numbers) with `span.id` and `span.parent`. Entered spans nest on
//!   their thread, so their events nest as well. A span entered several times (an async
//!   function's span, entered around every poll) has one such slice per entry: the time
//!   it was busy, on the thread that polled it; the slices share `span.id`. A span that
//!   was never entered gets one complete event from its creation to its close, on the
//!   thread that closed it;
//! * every event, an instant event on its thread (`"ph":"i"`, `"s":"t"`) named by its
//!   message (or, without one, by its metadata's name), with its level and other fields
//!   in `args`;
//! * the process's and each thread's name (`"ph":"M"`).
//!
//! A span still entered when the trace is flushed appears in a later flush, once exited;
//! one still entered at the last flush (the guard's drop, such as a span around all of
//! `main` whose guard drops after it) is written then, as ending there, with
//! `"span.unfinished":true` in its `args`.
//! Each thread buffers its events (no thread waits for another while it records) and
//! writes them itself, appended to the file, each time they reach 64 KiB; a flush writes
//! what every thread has left. So a long run's memory stays flat, and once its buffers
//! have grown a span allocates nothing. A thread's buffer never holds more than
//! [`BUFFER_LIMIT`] bytes: events past that would be left out and counted, and the next
//! flush would write the count as an instant event named `korvith: trace events dropped`.
//!
//! ```
//! use korvith::chrome_trace::ChromeTrace;
//! use korvith::Level;
//!
//! let path = std::env::temp_dir().join(format!("korvith-doc-{}.json", std::process::id()));
//! let (trace, guard) = ChromeTrace::to_file(&path).unwrap();
//! korvith::with_default(trace, || {
//!     let span = korvith::span!(Level::INFO, "work", n = 1u8);
//!     span.in_scope(|| korvith::event!(Level::INFO, "inside"));
//! });
//! drop(guard); // writes the events
//! let text = std::fs::read_to_string(&path).unwrap();
//! let work = text.lines().find(|line| line.contains(r#""name":"work""#)).unwrap();
//! assert!(work.starts_with(r#"{"ph":"X""#) && work.contains(r#""args":{"n":1,"span.id":"#));
//! let inside = text.lines().find(|line| line.contains(r#""name":"inside""#)).unwrap();
//! assert!(inside.starts_with(r#"{"ph":"i""#));
//! # std::fs::remove_file(&path).unwrap();
//! ```

mod buffers;
mod document;

use self::buffers::{thread_number, Buffers, Text};
use self::document::Document;
use crate::collectors::support::callsite_text::{self, CHROME_SLICE};
use crate::collectors::support::json::{self, Object};
use crate::collectors::support::json_fields::{FieldList, Json, Members};
use crate::collectors::support::span_store::SpanStore;
use crate::field::Fields;
use crate::{Collector, Event, NewSpan, SpanRef};
use crate::{Id, Metadata, Timestamp, Timing};
use std::fmt;
use std::fs::File;
use std::io::{self, Seek, Write};
use std::path::Path;
use std::sync::{Arc, Mutex, MutexGuard};

/// How many bytes of events one thread's buffer holds at most: 64 MiB, about half a
/// million events (a buffer is written out long before, at 64 KiB).
///
/// ```
/// assert_eq!(korvith::chrome_trace::BUFFER_LIMIT, 64 * 1024 * 1024);
/// ```
#[doc(hidden)]
pub const BUFFER_LIMIT: usize = 64 << 20;

trait WriteSeek: Write + Seek + Send {}
impl<T: Write + Seek + Send> WriteSeek for T {}

/// A collector that turns spans and events into a Chrome trace (see the
/// [module](self)); made together with its [`FlushGuard`].
///
/// Clones share one trace, so one can be installed and another kept.
///
/// ```
/// use korvith::chrome_trace::ChromeTrace;
/// let (trace, guard) = ChromeTrace::to_writer(std::io::Cursor::new(Vec::new())).unwrap();
/// let _installed = korvith::set_default(trace);
/// korvith::span!(korvith::Level::INFO, "s").in_scope(|| ());
/// guard.flush().unwrap();
/// ```
#[derive(Clone)]
pub struct ChromeTrace {
    shared: Arc<Shared>,
}

/// Writes a [`ChromeTrace`]'s events to its file: on [`FlushGuard::flush`], on
/// [`FlushGuard::finish`], and when it drops (keep it alive until the end of `main`;
/// `let _ = ChromeTrace::to_file(..)` would drop it at once). A drop can only print the
/// last write's error to stderr; `finish` returns it.
///
/// ```
/// use korvith::chrome_trace::ChromeTrace;
/// let (_trace, guard) = ChromeTrace::to_writer(std::io::Cursor::new(Vec::new())).unwrap();
/// guard.flush().unwrap();
/// drop(guard); // flushes again
/// ```
#[must_use = "the trace is written when the guard drops"]
pub struct FlushGuard {
    shared: Arc<Shared>,
    // Set by `finish`, which has written the end already.
    finished: bool,
}

struct Shared {
    pid_text: String,
    buffers: Arc<Buffers>,
    spans: SpanStore<SpanData>,
    document: Mutex<Trace>,
}

/// The document, and the error of a batch written since the last flush, if one failed.
struct Trace {
    writer: Document<Box<dyn WriteSeek>>,
    failed: Option<io::Error>,
}

struct SpanData {
    metadata: &'static Metadata,
    parent: Option<Id>,
    fields: FieldList,
    // Whether a slice of the span has been written: a span never entered gets one
    // event for its whole life when it closes.
    sliced: bool,
}

fn lock<T>(mutex: &Mutex<T>) -> MutexGuard<'_, T> {
    mutex
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner())
}

impl ChromeTrace {
    /// A trace written to the file at `path` (created, or truncated when it exists).
    ///
    /// # Errors
    ///
    /// When the file cannot be created, or its document begun.
    ///
    /// ```
    /// use korvith::chrome_trace::ChromeTrace;
    /// let path = std::env::temp_dir().join(format!("korvith-doc-file-{}.json", std::process::id()));
    /// let (_trace, guard) = ChromeTrace::to_file(&path).unwrap();
    /// drop(guard);
    /// assert!(std::fs::read_to_string(&path).unwrap().ends_with("]}\n"));
    /// # std::fs::remove_file(&path).unwrap();
    /// ```
    pub fn to_file<P: AsRef<Path>>(path: P) -> io::Result<(ChromeTrace, FlushGuard)> {
        ChromeTrace::to_writer(File::create(path)?)
    }

    /// A trace written to `out`, which must be able to seek back: each flush overwrites
    /// the document's closing `]}` and writes it again after the new events.
    ///
    /// # Errors
    ///
    /// When the beginning of the document cannot be written.
    ///
    /// ```
    /// use korvith::chrome_trace::ChromeTrace;
    /// let (_trace, guard) = ChromeTrace::to_writer(std::io::Cursor::new(Vec::new())).unwrap();
    /// guard.flush().unwrap();
    /// ```
    pub fn to_writer<W: Write + Seek + Send + 'static>(
        out: W,
    ) -> io::Result<(ChromeTrace, FlushGuard)> {
        let pid = std::process::id();
        let mut process = String::new();
        let mut object = Object::open(&mut process);
        object.str("ph", "M");
        object.str("name", "process_name");
        object.u64("pid", u64::from(pid));
        object.u64("tid", 0);
        let mut args = String::new();
        let mut name = Object::open(&mut args);
        name.str("name", &process_name());
        name.close();
        object.raw("args", &args);
        object.close();
        let out: Box<dyn WriteSeek> = Box::new(out);
        let shared = Arc::new(Shared {
            pid_text: format!("\",\"pid\":{},\"tid\":", pid),
            buffers: Buffers::new(BUFFER_LIMIT),
            spans: SpanStore::new(),
            document: Mutex::new(Trace {
                writer: Document::start(out, &process)?,
                failed: None,
            }),
        });
        Ok((
            ChromeTrace {
                shared: Arc::clone(&shared),
            },
            FlushGuard {
                shared,
                finished: false,
            },
        ))
    }
}

fn process_name() -> String {
    std::env::current_exe()
        .ok()
        .and_then(|exe| exe.file_name().map(|n| n.to_string_lossy().into_owned()))
        .unwrap_or_else(|| "process".to_owned())
}

impl fmt::Debug for ChromeTrace {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("ChromeTrace").finish_non_exhaustive()
    }
}

impl fmt::Debug for FlushGuard {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("FlushGuard").finish_non_exhaustive()
    }
}

impl FlushGuard {
    /// Writes the rest of the trace and closes the document, as dropping the guard
    /// does, and returns what went wrong instead of printing it.
    ///
    /// # Errors
    ///
    /// The error of the last write or of a batch written since the last flush.
    ///
    /// ```
    /// use korvith::chrome_trace::ChromeTrace;
    /// let (_trace, guard) = ChromeTrace::to_writer(std::io::Cursor::new(Vec::new())).unwrap();
    /// assert!(guard.finish().is_ok());
    /// ```
    pub fn finish(mut self) -> io::Result<()> {
        self.finished = true;
        self.shared.flush_last()
    }

    /// Writes every event collected so far; the file is a complete trace afterwards.
    ///
    /// # Errors
    ///
    /// The writer's error, or that of a batch written since the last flush.
    ///
    /// ```
    /// use korvith::chrome_trace::ChromeTrace;
    /// let (_trace, guard) = ChromeTrace::to_writer(std::io::Cursor::new(Vec::new())).unwrap();
    /// assert!(guard.flush().is_ok());
    /// ```
    pub fn flush(&self) -> io::Result<()> {
        self.shared.flush()
    }
}

impl Drop for FlushGuard {
    fn drop(&mut self) {
        if self.finished {
            return;
        }
        if let Err(error) = self.shared.flush_last() {
            eprintln!("korvith: writing the trace failed: {}", error);
        }
    }
}

impl Shared {
    fn flush(&self) -> io::Result<()> {
        // Draining under the document's lock keeps two flushes from interleaving.
        let mut document = lock(&self.document);
        let (events, dropped) = self.buffers.drain();
        self.append(&mut document, events, dropped)
    }

    /// The last flush: spans still entered are written as ending now (nothing writes
    /// the trace after this, so they would be missing otherwise).
    fn flush_last(&self) -> io::Result<()> {
        let mut document = lock(&self.document);
        let end = Timestamp::now().as_nanos();
        let (events, dropped) = self.buffers.drain_ending(|text, tid| {
            for (id, start) in std::mem::take(&mut text.open) {
                let id = Id::from_u64(id);
                // Lock order: a thread's buffer, then the span store.
                self.spans.with(id, |data| {
                    data.sliced = true;
                    self.push_slice(text, data, id, tid, (start, end), true);
                });
            }
        });
        self.append(&mut document, events, dropped)
    }

    fn append(&self, document: &mut Trace, mut events: String, dropped: u64) -> io::Result<()> {
        if dropped > 0 {
            self.write_dropped(&mut events, dropped);
        }
        document.writer.append(&events)?;
        // A batch written since the last flush that failed fails this flush.
        match document.failed.take() {
            Some(error) => Err(error),
            None => Ok(()),
        }
    }

    /// Runs `f` with this thread's buffer, writing the thread's name record first if
    /// this is its first event; a buffer that is full is written to the trace here, by
    /// the thread that filled it, outside its buffer's lock.
    fn with_thread<R>(&self, f: impl FnOnce(&mut Text, u64) -> R) -> Option<R> {
        let tid = thread_number();
        let (result, full) = self
            .buffers
            .with_thread(|out| self.write_thread_name(out, tid), |text| f(text, tid))?;
        if let Some(batch) = full {
            let mut document = lock(&self.document);
            if let Err(error) = document.writer.append(&batch) {
                document.failed.get_or_insert(error);
            }
            drop(document);
            self.buffers.give_back(batch);
        }
        Some(result)
    }

    /// `,\n{"ph":PHASE,"pid":..,"tid":..`; `phase` is one of the format's letters.
    fn start_event(&self, out: &mut String, phase: &str, tid: u64) {
        out.push_str(",\n{\"ph\":\"");
        out.push_str(phase);
        // `","pid":N,"tid":`, the same for every event of the process.
        out.push_str(&self.pid_text);
        json::push_u64(out, tid);
    }

    fn write_thread_name(&self, out: &mut String, tid: u64) {
        self.start_event(out, "M", tid);
        out.push_str(",\"name\":\"thread_name\",\"args\":");
        let mut args = Object::open(out);
        let current = std::thread::current();
        match current.name() {
            Some(name) => args.str("name", name),
            None => args.str("name", &format!("thread {}", tid)),
        }
        args.close();
        out.push('}');
    }

    /// A complete event for `span`, from `start` to `end` (nanoseconds), into `text`;
    /// `unfinished` when the span was still entered at the end of the trace.
    fn push_slice(
        &self,
        text: &mut Text,
        data: &SpanData,
        id: Id,
        tid: u64,
        (start, end): (u64, u64),
        unfinished: bool,
    ) {
        // `,\n{"ph":"X","pid":..,"tid":..`, the same for every slice of the thread.
        let head = |out: &mut String| self.start_event(out, "X", tid);
        text.push_slice(head, |out| {
            callsite_text::push(out, data.metadata, CHROME_SLICE, |out, metadata| {
                out.push_str(",\"name\":");
                json::push_str(out, metadata.name());
                out.push_str(",\"cat\":");
                json::push_str(out, metadata.target());
            });
            out.push_str(",\"ts\":");
            json::push_micros(out, start);
            out.push_str(",\"dur\":");
            json::push_micros(out, end.saturating_sub(start));
            out.push_str(",\"args\":");
            let mut args = Object::open(out);
            data.fields.write_members(&mut args);
            json::push_u64(args.plain_key("span.id"), id.into_u64());
            if let Some(parent) = data.parent {
                json::push_u64(args.plain_key("span.parent"), parent.into_u64());
            }
            if unfinished {
                args.raw("span.unfinished", "true");
            }
            args.close();
            out.push('}');
        });
    }

    fn write_instant(&self, out: &mut String, event: &Event<'_>, tid: u64, at: u64) {
        let metadata = event.metadata();
        self.start_event(out, "i", tid);
        out.push_str(",\"s\":\"t\",\"cat\":");
        json::push_str(out, metadata.target());
        out.push_str(",\"ts\":");
        json::push_micros(out, at);
        out.push_str(",\"args\":");
        let mut args = EventArgs {
            object: Object::open(out),
            message: String::new(),
        };
        args.object.str("level", metadata.level().as_str());
        event.fields().visit(&mut Json(&mut args));
        let EventArgs { object, message } = args;
        object.close();
        out.push_str(",\"name\":");
        if message.is_empty() {
            json::push_str(out, metadata.name());
        } else {
            out.push_str(&message);
        }
        out.push('}');
    }

    fn write_dropped(&self, out: &mut String, dropped: u64) {
        self.start_event(out, "i", thread_number());
        out.push_str(
            ",\"s\":\"g\",\"name\":\"korvith: trace events dropped\",\"cat\":\"korvith\",\"ts\":",
        );
        json::push_micros(out, Timestamp::now().as_nanos());
        out.push_str(",\"args\":");
        let mut args = Object::open(out);
        args.u64("count", dropped);
        args.close();
        out.push('}');
    }
}

/// An event's fields as `args`, except its message, which names the event.
struct EventArgs<'a> {
    object: Object<'a>,
    // The message's JSON text, if the event has one.
    message: String,
}

impl Members for EventArgs<'_> {
    fn member(&mut self, name: &str) -> &mut String {
        if name == "message" {
            self.message.clear();
            &mut self.message
        } else {
            self.object.key(name)
        }
    }
}

fn nanos(at: Option<Timestamp>) -> u64 {
    at.unwrap_or_else(Timestamp::now).as_nanos()
}

impl Collector for ChromeTrace {
    fn on_new_span(&self, span: &NewSpan<'_>) {
        let metadata = span.metadata();
        let data = SpanData {
            metadata,
            parent: span.parent(),
            fields: FieldList::of(span.fields()),
            sliced: false,
        };
        self.shared.spans.insert(span.id(), data);
    }

    fn on_record(&self, span: SpanRef, fields: &Fields<'_>) {
        self.shared
            .spans
            .with(span.id(), |data| data.fields.update(fields));
    }

    fn on_enter(&self, span: SpanRef, at: Option<Timestamp>) {
        let start = nanos(at);
        self.shared
            .with_thread(|text, _| text.open.push((span.id().into_u64(), start)));
    }

    fn on_exit(&self, span: SpanRef, at: Option<Timestamp>) {
        let end = nanos(at);
        let id = span.id();
        let shared = &self.shared;
        shared.with_thread(|text, tid| {
            let at = text
                .open
                .iter()
                .rposition(|(open, _)| *open == id.into_u64());
            if let Some(at) = at {
                let (_, start) = text.open.remove(at);
                // Lock order: a thread's buffer, then the span store; never the reverse.
                shared.spans.with(id, |data| {
                    data.sliced = true;
                    shared.push_slice(text, data, id, tid, (start, end), false);
                });
            }
        });
    }

    fn on_close(&self, span: SpanRef, timing: Option<Timing>) {
        let shared = &self.shared;
        let data = match shared.spans.remove(span.id()) {
            Some(data) => data,
            None => return,
        };
        if let (false, Some(timing)) = (data.sliced, timing) {
            let (start, end) = (timing.created().as_nanos(), timing.closed().as_nanos());
            shared.with_thread(|text, tid| {
                shared.push_slice(text, &data, span.id(), tid, (start, end), false)
            });
        }
    }

    fn on_event(&self, event: &Event<'_>) {
        let at = nanos(event.timestamp());
        let shared = &self.shared;
        shared.with_thread(|text, tid| {
            text.push_event(|out| shared.write_instant(out, event, tid, at))
        });
    }
}
