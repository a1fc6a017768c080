//! JSON lines: one JSON object per line for every event and every closed span, for log
//! pipelines.
//!
//! ```text
//! {"timestamp":"2026-12-26T08:04:12.123456Z","level":"INFO","target":"app","kind":"event","name":"event src/main.rs:12","fields":{"attempt":2,"message":"retrying"},"span":2,"spans":[{"id":1,"name":"request","fields":{"path":"/"}},{"id":2,"name":"fetch","fields":{"id":7}}]}
//! {"timestamp":"2026-12-26T08:04:12.123470Z","level":"DEBUG","target":"app","kind":"span","name":"fetch","id":2,"parent":1,"fields":{"id":7},"spans":[{"id":1,"name":"request","fields":{"path":"/"}}],"created":"2026-12-26T08:04:12.123401Z","time.busy_ns":52000,"time.idle_ns":17000}
//! ```
//!
//! Every record has `timestamp` (RFC 3339, UTC, microseconds: when the event happened or
//! the span closed), `level`, `target`, `kind` (`"event"` or `"span"`), `name` (for an event,
//! its metadata's: `event` and where in the source it is), `fields` and `spans`: the spans it
//! happened in, outermost first, each with its `id`, `name` and `fields` as they are at
//! that moment. An event also has `span`, the id of the innermost of them, when there is
//! one; a span record has its `id`, `parent` (when it has one), `created`, and
//! `time.busy_ns` / `time.idle_ns`: nanoseconds entered and alive but not entered.
//!
//! Fields keep their types: integers and floats are JSON numbers (NaN and the infinities,
//! which JSON has no numbers for, are the strings `"NaN"`, `"inf"`, `"-inf"`), `bool`s are
//! booleans, strings and `?`/`%` fields are strings; a field declared
//! [`Empty`](crate::field::Empty) and never recorded is left out. Every string is escaped
//! as JSON requires (quotes, backslashes, control characters); other characters are
//! written as UTF-8.
//!
//! ```
//! use korvith::json_lines::JsonLines;
//! use korvith::Level;
//! use std::io::Write;
//! use std::sync::{Arc, Mutex};
//!
//! /// A writer the example can read back.
//! #[derive(Clone, Default)]
//! struct Shared(Arc<Mutex<Vec<u8>>>);
//! impl Write for Shared {
//!     fn write(&mut self, b: &[u8]) -> std::io::Result<usize> {
//!         self.0.lock().unwrap().write(b)
//!     }
//!     fn flush(&mut self) -> std::io::Result<()> {
//!         Ok(())
//!     }
//! }
//!
//! let out = Shared::default();
//! korvith::with_default(JsonLines::new(out.clone()), || {
//!     let span = korvith::span!(target: "app", Level::INFO, "fetch", id = 7u64);
//!     span.in_scope(|| korvith::event!(target: "app", Level::WARN, "slow"));
//! });
//! let text = String::from_utf8(out.0.lock().unwrap().clone()).unwrap();
//! let lines: Vec<&str> = text.lines().collect();
//! assert_eq!(lines.len(), 2);
//! assert!(lines[0].contains(r#""kind":"event","#));
//! assert!(lines[0].contains(r#""fields":{"message":"slow"},"span":"#));
//! assert!(lines[1].contains(r#""kind":"span","name":"fetch","id":"#));
//! assert!(lines[1].contains(r#""fields":{"id":7}"#));
//! ```

use crate::collectors::support::callsite_text::{self, Kind, JSON_EVENT, JSON_SPAN};
use crate::collectors::support::json::{self, Object};
use crate::collectors::support::json_fields::{FieldList, Json};
use crate::collectors::support::shared_writer::SharedWriter;
use crate::collectors::support::span_store::SpanStore;
use crate::collectors::support::time_text::Rfc3339;
use crate::field::Fields;
use crate::{Collector, Event, NewSpan, SpanRef};
use crate::{Id, Metadata, Timestamp, Timing};
use std::cell::RefCell;
use std::fmt;
use std::io::{self, Write};
use std::sync::Arc;
use std::time::SystemTime;

/// A collector that writes JSON lines (see the [module](self)) to a writer.
///
/// Each record reaches the writer whole, so lines from different threads never mix. A
/// record is written before the callback returns when the writer is free; a thread that
/// finds it taken (threads recording at once) holds its next records back and writes them
/// in batches, so that no thread waits for another: held records are written within
/// 10 ms, at the thread's end, on [`JsonLines::flush`], when the last clone drops and at
/// the process's exit (`main` returning or `std::process::exit`, which also flushes the
/// writer). One thread's records keep their order. Clones share the writer; the last one
/// to drop flushes it.
///
/// ```
/// let lines = korvith::json_lines::JsonLines::new(std::io::sink());
/// korvith::with_default(lines.clone(), || korvith::event!(korvith::Level::INFO, "x"));
/// lines.flush().unwrap();
/// ```
#[derive(Clone)]
pub struct JsonLines {
    inner: Arc<Inner>,
}

struct Inner {
    out: Arc<SharedWriter>,
    spans: SpanStore<SpanData>,
}

struct SpanData {
    metadata: &'static Metadata,
    parent: Option<Id>,
    fields: FieldList,
}

// The deepest chain of enclosing spans written; deeper ancestors are left out.
const MAX_DEPTH: usize = 256;

thread_local! {
    // Each record is built here first, so writing it allocates nothing once warm.
    static LINE: RefCell<String> = const { RefCell::new(String::new()) };
}

impl fmt::Debug for JsonLines {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("JsonLines").finish_non_exhaustive()
    }
}

impl JsonLines {
    /// Writes to `out`; wrap a file in a `BufWriter` and call [`JsonLines::flush`] at the
    /// end to write fewer, larger pieces.
    ///
    /// ```
    /// let lines = korvith::json_lines::JsonLines::new(std::io::stdout());
    /// # drop(lines);
    /// ```
    pub fn new<W: Write + Send + 'static>(out: W) -> JsonLines {
        JsonLines {
            inner: Arc::new(Inner {
                out: SharedWriter::new(Box::new(out)),
                spans: SpanStore::new(),
            }),
        }
    }

    /// Flushes the writer.
    ///
    /// # Errors
    ///
    /// The writer's error. (A failed write of a record is not reported: an output never
    /// disturbs the program.)
    ///
    /// ```
    /// assert!(korvith::json_lines::JsonLines::new(Vec::new()).flush().is_ok());
    /// ```
    pub fn flush(&self) -> io::Result<()> {
        self.inner.out.flush()
    }
}

/// A time as a JSON string, RFC 3339.
fn push_time(out: &mut String, at: Rfc3339) {
    out.push('"');
    at.push_to(out);
    out.push('"');
}

/// The wall-clock time of `at`, or now.
fn wall(at: Option<Timestamp>) -> Rfc3339 {
    match at {
        Some(at) => Rfc3339::at_unix_nanos(at.unix_nanos()),
        None => Rfc3339::of(SystemTime::now()),
    }
}

impl Inner {
    /// Builds one record with `write` and writes it as a line. Write errors are
    /// ignored: output must never disturb the program.
    fn line(&self, write: impl FnOnce(&mut String)) {
        let mut write = Some(write);
        let mut emit = |line: &mut String| {
            if let Some(write) = write.take() {
                line.clear();
                write(line);
                line.push('\n');
                self.out.write(line.as_bytes());
            }
        };
        let reused = LINE
            .try_with(|cell| match cell.try_borrow_mut() {
                Ok(mut line) => {
                    emit(&mut line);
                    true
                }
                Err(_) => false,
            })
            .unwrap_or(false);
        if !reused {
            emit(&mut String::new());
        }
    }

    /// The head every record starts with, the object opened:
    /// `{"timestamp":..,"level":..,"target":..,"kind":..,"name":..`; all but the time
    /// rendered once per call site.
    fn head(out: &mut String, at: Rfc3339, metadata: &'static Metadata, kind: Kind) {
        out.push_str("{\"timestamp\":");
        push_time(out, at);
        callsite_text::push(out, metadata, kind, |out, metadata| {
            out.push_str(",\"level\":\"");
            out.push_str(metadata.level().as_str());
            out.push_str("\",\"target\":");
            json::push_str(out, metadata.target());
            out.push_str(",\"kind\":\"");
            out.push_str(if kind == JSON_SPAN { "span" } else { "event" });
            out.push_str("\",\"name\":");
            json::push_str(out, metadata.name());
        });
    }

    /// `,"spans":[..]`: `innermost` and the spans it lies in, outermost first.
    fn context(&self, out: &mut String, innermost: Option<Id>) {
        if innermost.is_none() {
            // A root: no chain to look up (and none to build and copy).
            out.push_str(",\"spans\":[]");
            return;
        }
        let chain = self.spans.chain(innermost, MAX_DEPTH, |data| data.parent);
        out.push_str(",\"spans\":[");
        let mut first = true;
        for id in chain.outermost_first() {
            self.spans.with(id, |data| {
                if !first {
                    out.push(',');
                }
                first = false;
                out.push_str("{\"id\":");
                json::push_u64(out, id.into_u64());
                out.push_str(",\"name\":");
                json::push_str(out, data.metadata.name());
                out.push_str(",\"fields\":");
                data.fields.write_object(out);
                out.push('}');
            });
        }
        out.push(']');
    }
}

impl Collector for JsonLines {
    fn on_new_span(&self, span: &NewSpan<'_>) {
        let data = SpanData {
            metadata: span.metadata(),
            parent: span.parent(),
            fields: FieldList::of(span.fields()),
        };
        self.inner.spans.insert(span.id(), data);
    }

    fn on_record(&self, span: SpanRef, fields: &Fields<'_>) {
        self.inner
            .spans
            .with(span.id(), |data| data.fields.update(fields));
    }

    fn on_close(&self, span: SpanRef, timing: Option<Timing>) {
        let inner = &self.inner;
        let data = match inner.spans.remove(span.id()) {
            Some(data) => data,
            None => return,
        };
        inner.line(|out| {
            Inner::head(
                out,
                wall(timing.map(|t| t.closed())),
                data.metadata,
                JSON_SPAN,
            );
            out.push_str(",\"id\":");
            json::push_u64(out, span.id().into_u64());
            if let Some(parent) = data.parent {
                out.push_str(",\"parent\":");
                json::push_u64(out, parent.into_u64());
            }
            out.push_str(",\"fields\":");
            data.fields.write_object(out);
            inner.context(out, data.parent);
            if let Some(timing) = timing {
                out.push_str(",\"created\":");
                push_time(out, wall(Some(timing.created())));
                out.push_str(",\"time.busy_ns\":");
                json::push_u64(out, timing.busy().as_nanos() as u64);
                out.push_str(",\"time.idle_ns\":");
                json::push_u64(out, timing.idle().as_nanos() as u64);
            }
            out.push('}');
        });
    }

    fn on_event(&self, event: &Event<'_>) {
        let inner = &self.inner;
        inner.line(|out| {
            Inner::head(out, wall(event.timestamp()), event.metadata(), JSON_EVENT);
            out.push_str(",\"fields\":");
            let mut fields = Object::open(out);
            event.fields().visit(&mut Json(&mut fields));
            fields.close();
            if let Some(span) = event.span() {
                out.push_str(",\"span\":");
                json::push_u64(out, span.into_u64());
            }
            inner.context(out, event.span());
            out.push('}');
        });
    }
}
