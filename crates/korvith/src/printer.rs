//! A plain-text printer of events, for people, as a [`Collector`].
//!
//! Each enabled event becomes one line: its level, the spans entered on its thread from
//! the outermost to the innermost (each as its name followed by its fields in braces),
//! its target, then its message and fields:
//!
//! ```text
//! INFO fetch{id=7}:parse{len=12}: app: message n=3
//! ```
//!
//! Field values print as they were recorded: by-value fields as they are, `?` fields
//! with `Debug` (a string in quotes), `%` fields with `Display`; fields declared
//! [`Empty`](crate::field::Empty) are left out until a value is recorded.
//!
//! [`install`] installs a printer to stderr, filtered by `KORVITH_LOG`, as the global
//! collector; [`to_writer`] prints the current thread's events to any writer while its
//! guard lives; [`Printer`] is the collector itself, to install or combine as you like.
//!
//! ```
//! use std::io::Write;
//! use std::sync::{Arc, Mutex};
//!
//! #[derive(Clone, Default)]
//! struct Buffer(Arc<Mutex<Vec<u8>>>);
//! impl Write for Buffer {
//!     fn write(&mut self, b: &[u8]) -> std::io::Result<usize> {
//!         self.0.lock().unwrap().write(b)
//!     }
//!     fn flush(&mut self) -> std::io::Result<()> {
//!         Ok(())
//!     }
//! }
//!
//! let out = Buffer::default();
//! let _guard = korvith::printer::to_writer(out.clone());
//! let span = korvith::span!(target: "app", korvith::Level::INFO, "fetch", id = 7u64);
//! span.in_scope(|| korvith::event!(target: "app", korvith::Level::WARN, "slow"));
//! assert_eq!(String::from_utf8(out.0.lock().unwrap().clone()).unwrap(), "WARN fetch{id=7}: app: slow\n");
//! ```

use crate::collector::{Collector, Event, NewSpan, SpanRef};
use crate::dispatch::{self, DefaultGuard};
use crate::field::{Field, FieldKind, Fields};
use crate::filter::{Filter, Filtered};
use crate::recorder::{EventRecord, SpanRecord};
use crate::{span, Id, Level, Timing};
use std::collections::HashMap;
use std::fmt::Write as _;
use std::io::{self, Write};
use std::sync::{Mutex, MutexGuard};

/// Installs a printer to stderr, behind the filter in `KORVITH_LOG` (everything when it
/// is unset), as the global collector; `false` (and nothing installed) when a global
/// collector is already installed. `korvith::set_global(Printer::from_env())` does the
/// same with an error instead.
///
/// ```
/// assert!(korvith::printer::install());
/// assert!(!korvith::printer::install(), "the first stays");
/// ```
pub fn install() -> bool {
    dispatch::set_global(Printer::from_env()).is_ok()
}

/// Prints the events of the current thread to `writer` until the returned guard drops
/// (the collector it replaced, if any, then comes back).
///
/// ```
/// let _guard = korvith::printer::to_writer(std::io::sink());
/// korvith::event!(korvith::Level::INFO, "into the sink");
/// ```
pub fn to_writer<W: Write + Send + 'static>(writer: W) -> DefaultGuard {
    dispatch::set_default(Printer::to_writer(writer))
}

struct SpanText {
    name: &'static str,
    fields: Vec<Field>,
}

struct State {
    writer: Box<dyn Write + Send>,
    spans: HashMap<Id, SpanText>,
    line: String,
}

/// The printer collector: keeps the fields of the spans it has seen and writes one line
/// per event. Write errors are ignored: printing must never disturb the program.
///
/// ```
/// let printer = korvith::printer::Printer::to_writer(std::io::sink());
/// korvith::with_default(printer, || korvith::event!(korvith::Level::INFO, "x"));
/// ```
pub struct Printer {
    state: Mutex<State>,
}

impl Printer {
    /// A printer to stderr.
    ///
    /// ```
    /// let _ = korvith::printer::Printer::stderr();
    /// ```
    pub fn stderr() -> Printer {
        Printer::to_writer(io::stderr())
    }

    /// A printer to `writer`.
    ///
    /// ```
    /// let _ = korvith::printer::Printer::to_writer(Vec::new());
    /// ```
    pub fn to_writer<W: Write + Send + 'static>(writer: W) -> Printer {
        Printer {
            state: Mutex::new(State {
                writer: Box::new(writer),
                spans: HashMap::new(),
                line: String::new(),
            }),
        }
    }

    /// A printer to stderr behind the filter in `KORVITH_LOG` (see
    /// [`Filter::from_env`]).
    ///
    /// ```
    /// let _ = korvith::printer::Printer::from_env();
    /// ```
    pub fn from_env() -> Filtered<Printer> {
        Filtered::new(Printer::stderr(), Filter::from_env())
    }

    fn state(&self) -> MutexGuard<'_, State> {
        self.state
            .lock()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
    }
}

impl Collector for Printer {
    fn wants_timing(&self) -> bool {
        false
    }

    fn on_new_span(&self, span: &NewSpan<'_>) {
        let text = SpanText {
            name: span.metadata().name(),
            fields: span.fields().to_vec(),
        };
        self.state().spans.insert(span.id(), text);
    }

    fn on_record(&self, span: SpanRef, fields: &Fields<'_>) {
        let new = fields.to_vec();
        let mut state = self.state();
        if let Some(text) = state.spans.get_mut(&span.id()) {
            for field in new {
                match text.fields.iter_mut().rev().find(|f| f.name == field.name) {
                    Some(slot) => *slot = field,
                    None => text.fields.push(field),
                }
            }
        }
    }

    fn on_close(&self, span: SpanRef, _timing: Option<Timing>) {
        self.state().spans.remove(&span.id());
    }

    fn on_event(&self, event: &Event<'_>) {
        let fields = event.fields().to_vec();
        let entered = span::entered_spans();
        let mut state = self.state();
        let State {
            writer,
            spans,
            line,
        } = &mut *state;
        line.clear();
        let context: Vec<(&str, &[Field])> = entered
            .iter()
            .filter_map(|id| spans.get(id))
            .map(|text| (text.name, text.fields.as_slice()))
            .collect();
        let metadata = event.metadata();
        write_line(line, metadata.level(), metadata.target(), &context, &fields);
        line.push('\n');
        let _ = writer.write_all(line.as_bytes());
    }
}

fn push_fields(out: &mut String, fields: &[Field]) {
    let mut first = true;
    for field in fields.iter().filter(|f| f.kind != FieldKind::Empty) {
        if !first {
            out.push(' ');
        }
        first = false;
        let _ = write!(out, "{}={}", field.name, field.value);
    }
}

fn write_line(
    out: &mut String,
    level: Level,
    target: &str,
    spans: &[(&str, &[Field])],
    fields: &[Field],
) {
    out.push_str(level.as_str());
    out.push(' ');
    for (i, (name, span_fields)) in spans.iter().enumerate() {
        if i > 0 {
            out.push(':');
        }
        out.push_str(name);
        if span_fields.iter().any(|f| f.kind != FieldKind::Empty) {
            out.push('{');
            push_fields(out, span_fields);
            out.push('}');
        }
    }
    if !spans.is_empty() {
        out.push_str(": ");
    }
    out.push_str(target);
    out.push(':');

    let message = fields.iter().find(|f| f.name == "message");
    let others: Vec<Field> = fields
        .iter()
        .filter(|f| f.name != "message")
        .cloned()
        .collect();
    if let Some(message) = message {
        out.push(' ');
        out.push_str(&message.value);
    }
    if others.iter().any(|f| f.kind != FieldKind::Empty) {
        out.push(' ');
        push_fields(out, &others);
    }
}

/// The line printed for `event` inside `spans` (outermost first), without a newline:
/// `LEVEL span{a=1}:inner: target: message k=v`.
///
/// ```
/// use korvith::printer::format_event;
/// use korvith::recorder::{EventRecord, Location};
/// let event = EventRecord {
///     target: "app".to_owned(),
///     level: korvith::Level::INFO,
///     location: Location { module_path: "app", file: "f.rs", line: 1 },
///     fields: vec![korvith::field::Field::new("n", &1u8)],
///     span: None,
/// };
/// assert_eq!(format_event(&event, &[]), "INFO app: n=1");
/// ```
pub fn format_event(event: &EventRecord, spans: &[SpanRecord]) -> String {
    let mut out = String::new();
    let context: Vec<(&str, &[Field])> = spans
        .iter()
        .map(|span| (span.name.as_str(), span.fields.as_slice()))
        .collect();
    write_line(
        &mut out,
        event.level,
        &event.target,
        &context,
        &event.fields,
    );
    out
}
