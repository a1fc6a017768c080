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
//! Three things are off unless asked for, on a [`Printer`]:
//!
//! * [`Printer::with_timestamps`]: each line starts with the time, RFC 3339 in UTC with
//!   microseconds (`2026-12-26T08:04:12.123456Z INFO ...`);
//! * [`Printer::with_close_lines`]: when a span closes, a line with its context (its
//!   parents' and its own name and fields), its target, and how its life was spent:
//!   `INFO fetch{id=7}: app: close time.busy=12.30µs time.idle=1.05ms` (busy: entered on
//!   some thread; idle: alive but not entered, such as an async function between polls);
//! * colour ([`Printer::with_colour`]): levels in colour, span names in bold, targets
//!   dimmed. By default ([`Colour::Auto`]) a printer to stderr uses colour when stderr is
//!   a terminal and the `NO_COLOR` variable is unset or empty; a printer to any other
//!   writer never does.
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
use crate::time_text::{Human, Rfc3339};
use crate::{ansi, span, terminal, Id, Level, Metadata, Timing};
use std::collections::HashMap;
use std::fmt::Write as _;
use std::io::{self, Write};
use std::sync::{Mutex, MutexGuard};
use std::time::SystemTime;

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
    metadata: &'static Metadata,
    parent: Option<Id>,
    fields: Vec<Field>,
}

/// Whether a [`Printer`] writes in colour.
///
/// ```
/// use korvith::printer::{Colour, Printer};
/// let _always = Printer::to_writer(Vec::new()).with_colour(Colour::Always);
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum Colour {
    /// For a printer to stderr, when stderr is a terminal and `NO_COLOR` is unset or
    /// empty; never for other writers.
    Auto,
    /// Always.
    Always,
    /// Never.
    Never,
}

// The deepest chain of parents a close line shows.
const MAX_DEPTH: usize = 256;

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
    to_stderr: bool,
    timestamps: bool,
    close_lines: bool,
    colour: bool,
}

impl Printer {
    /// A printer to stderr.
    ///
    /// ```
    /// let _ = korvith::printer::Printer::stderr();
    /// ```
    pub fn stderr() -> Printer {
        let mut printer = Printer::to_writer(io::stderr());
        printer.to_stderr = true;
        printer.with_colour(Colour::Auto)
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
            to_stderr: false,
            timestamps: false,
            close_lines: false,
            colour: false,
        }
    }

    /// Starts every line with the time (RFC 3339, UTC, microseconds) when `on`.
    ///
    /// ```
    /// let _ = korvith::printer::Printer::stderr().with_timestamps(true);
    /// ```
    pub fn with_timestamps(mut self, on: bool) -> Printer {
        self.timestamps = on;
        self
    }

    /// Writes a line when a span closes, with `time.busy` and `time.idle`, when `on`.
    ///
    /// ```
    /// let _ = korvith::printer::Printer::stderr().with_close_lines(true);
    /// ```
    pub fn with_close_lines(mut self, on: bool) -> Printer {
        self.close_lines = on;
        self
    }

    /// Chooses whether lines are coloured (see [`Colour`]).
    ///
    /// ```
    /// use korvith::printer::{Colour, Printer};
    /// let _ = Printer::stderr().with_colour(Colour::Never);
    /// ```
    pub fn with_colour(mut self, colour: Colour) -> Printer {
        self.colour = match colour {
            Colour::Always => true,
            Colour::Never => false,
            Colour::Auto => self.to_stderr && terminal::stderr_is_terminal() && !no_colour(),
        };
        self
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

    fn style(&self) -> Style {
        Style {
            colour: self.colour,
        }
    }

    fn state(&self) -> MutexGuard<'_, State> {
        self.state
            .lock()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
    }
}

/// `NO_COLOR` set to anything but the empty string turns colour off (no-color.org).
fn no_colour() -> bool {
    std::env::var_os("NO_COLOR").map_or(false, |v| !v.is_empty())
}

impl Collector for Printer {
    fn wants_timing(&self) -> bool {
        // Timestamps alone read the wall clock; only close lines need span timing.
        self.close_lines
    }

    fn on_new_span(&self, span: &NewSpan<'_>) {
        let text = SpanText {
            metadata: span.metadata(),
            parent: span.parent(),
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

    fn on_close(&self, span: SpanRef, timing: Option<Timing>) {
        let mut state = self.state();
        let timing = match (self.close_lines, timing) {
            (true, Some(timing)) => timing,
            _ => {
                state.spans.remove(&span.id());
                return;
            }
        };
        let State {
            writer,
            spans,
            line,
        } = &mut *state;
        // The span and its parents, innermost first while walking up.
        let mut chain: Vec<&SpanText> = Vec::new();
        let mut next = Some(span.id());
        while let Some(id) = next {
            match spans.get(&id) {
                Some(text) if chain.len() < MAX_DEPTH => {
                    chain.push(text);
                    next = text.parent;
                }
                _ => break,
            }
        }
        let context: Vec<(&str, &[Field])> = chain
            .iter()
            .rev()
            .map(|text| (text.metadata.name(), text.fields.as_slice()))
            .collect();
        line.clear();
        let style = self.style();
        if self.timestamps {
            style.timestamp(line, timing.closed.to_system_time());
        }
        let metadata = span.metadata();
        style.head(line, metadata.level(), metadata.target(), &context);
        let _ = write!(
            line,
            " close time.busy={} time.idle={}",
            Human(timing.busy),
            Human(timing.idle)
        );
        line.push('\n');
        let _ = writer.write_all(line.as_bytes());
        spans.remove(&span.id());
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
            .map(|text| (text.metadata.name(), text.fields.as_slice()))
            .collect();
        let metadata = event.metadata();
        let style = self.style();
        if self.timestamps {
            let at = event.timestamp().map(|t| t.to_system_time());
            style.timestamp(line, at.unwrap_or_else(SystemTime::now));
        }
        style.line(line, metadata.level(), metadata.target(), &context, &fields);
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

/// How a line is written: with colour or without.
#[derive(Clone, Copy)]
struct Style {
    colour: bool,
}

impl Style {
    fn timestamp(self, out: &mut String, at: SystemTime) {
        let text = Rfc3339(at).to_string();
        ansi::push_styled(out, self.colour, ansi::DIM, &text);
        out.push(' ');
    }

    /// `LEVEL outer{a=1}:inner: target:`, what every line starts with.
    fn head(self, out: &mut String, level: Level, target: &str, spans: &[(&str, &[Field])]) {
        ansi::push_styled(out, self.colour, ansi::level(level), level.as_str());
        out.push(' ');
        for (i, (name, span_fields)) in spans.iter().enumerate() {
            if i > 0 {
                out.push(':');
            }
            ansi::push_styled(out, self.colour, ansi::BOLD, name);
            if span_fields.iter().any(|f| f.kind != FieldKind::Empty) {
                out.push('{');
                push_fields(out, span_fields);
                out.push('}');
            }
        }
        if !spans.is_empty() {
            out.push_str(": ");
        }
        ansi::push_styled(out, self.colour, ansi::DIM, target);
        out.push(':');
    }

    /// An event's line: the head, then its message and other fields.
    fn line(
        self,
        out: &mut String,
        level: Level,
        target: &str,
        spans: &[(&str, &[Field])],
        fields: &[Field],
    ) {
        self.head(out, level, target, spans);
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
    let plain = Style { colour: false };
    plain.line(
        &mut out,
        event.level,
        &event.target,
        &context,
        &event.fields,
    );
    out
}
