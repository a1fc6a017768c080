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
//! collector; [`set_default`] prints the current thread's events to any writer while its
//! guard lives; [`Printer`] is the collector itself, to install or combine as you like
//! ([`from_env`] builds the printer that [`install`] installs).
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
//! let _guard = korvith::printer::set_default(out.clone());
//! let span = korvith::span!(target: "app", korvith::Level::INFO, "fetch", id = 7u64);
//! span.in_scope(|| korvith::event!(target: "app", korvith::Level::WARN, "slow"));
//! assert_eq!(String::from_utf8(out.0.lock().unwrap().clone()).unwrap(), "WARN fetch{id=7}: app: slow\n");
//! ```

use crate::collectors::support::ansi;
use crate::collectors::support::field_text::{self, FieldText, Filler};
use crate::collectors::support::json;
use crate::collectors::support::shared_writer::SharedWriter;
use crate::collectors::support::span_store::SpanStore;
use crate::collectors::support::terminal;
use crate::collectors::support::time_text::{Human, Rfc3339};
use crate::field::{FieldKind, Fields, Visit};
use crate::filter::{Filter, Filtered};
use crate::{Collector, Event, NewSpan, SpanRef};
use crate::{DefaultGuard, SetGlobalError};
use crate::{Id, Level, Metadata, Timing};
use std::cell::RefCell;
use std::fmt::{self, Write as _};
use std::io::{self, Write};
use std::sync::Arc;
use std::time::SystemTime;

/// Installs a printer to stderr, behind the filter in `KORVITH_LOG` (everything when it
/// is unset), as the global collector: `korvith::set_global(printer::from_env())`.
///
/// # Errors
///
/// [`SetGlobalError`], with the printer, when a global collector is already installed
/// (nothing is installed then).
///
/// ```
/// assert!(korvith::printer::install().is_ok());
/// assert!(korvith::printer::install().is_err(), "the first stays");
/// ```
pub fn install() -> Result<(), SetGlobalError<Filtered<Printer>>> {
    crate::set_global(from_env())
}

/// Prints the events of the current thread to `writer` until the returned guard drops
/// (the collector it replaced, if any, then comes back): `korvith::set_default` with
/// `Printer::to_writer(writer)`.
///
/// ```
/// let _guard = korvith::printer::set_default(std::io::sink());
/// korvith::event!(korvith::Level::INFO, "into the sink");
/// ```
pub fn set_default<W: Write + Send + 'static>(writer: W) -> DefaultGuard {
    crate::set_default(Printer::to_writer(writer))
}

/// A printer to stderr behind the filter in `KORVITH_LOG` (see [`Filter::from_env`]).
///
/// ```
/// let _ = korvith::printer::from_env();
/// ```
pub fn from_env() -> Filtered<Printer> {
    Filtered::new(Printer::stderr(), Filter::from_env())
}

/// Whether a [`Printer`] writes in colour.
///
/// ```
/// use korvith::printer::{Colour, Printer};
/// let _always = Printer::to_writer(Vec::new()).with_colour(Colour::Always);
/// ```
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub enum Colour {
    /// For a printer to stderr, when stderr is a terminal and `NO_COLOR` is unset or
    /// empty; never for other writers. The default.
    #[default]
    Auto,
    /// Always.
    Always,
    /// Never.
    Never,
}

// The deepest chain of parents a close line shows.
const MAX_DEPTH: usize = 256;

struct SpanText {
    metadata: &'static Metadata,
    parent: Option<Id>,
    // Each field's rendering, with its `FieldKind` as the member's kind.
    fields: FieldText,
}

/// The printer collector: keeps the fields of the spans it has seen and writes one line
/// per event. Write errors are ignored: printing must never disturb the program.
///
/// Each line is formatted in a buffer of the thread's own and reaches the writer whole.
/// A printer to a terminal waits for the writer, so its lines and the program's own
/// output to the terminal stay in the order they were made. To any other writer a line
/// is written before the callback returns when the writer is free; a thread that finds it
/// taken (threads printing at once) holds its next lines back and writes them in
/// batches, so that no thread waits for another: held lines are written within 10 ms, at
/// the thread's end, when the printer drops and at the process's exit (`main` returning
/// or `std::process::exit`). One thread's lines keep their order.
///
/// ```
/// let printer = korvith::printer::Printer::to_writer(std::io::sink());
/// korvith::with_default(printer, || korvith::event!(korvith::Level::INFO, "x"));
/// ```
pub struct Printer {
    out: Arc<SharedWriter>,
    spans: SpanStore<SpanText>,
    // Whether a line waits for the writer (a terminal) instead of being left to the
    // thread writing.
    wait: bool,
    to_stderr: bool,
    timestamps: bool,
    close_lines: bool,
    colour: bool,
}

thread_local! {
    // The line being written, and an event's fields, reused from one line to the next.
    static LINE: RefCell<(String, Option<FieldText>)> = const { RefCell::new((String::new(), None)) };
}

impl fmt::Debug for Printer {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Printer")
            .field("timestamps", &self.timestamps)
            .field("close_lines", &self.close_lines)
            .field("colour", &self.colour)
            .finish_non_exhaustive()
    }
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
        printer.wait = terminal::stderr_is_terminal();
        printer.with_colour(Colour::Auto)
    }

    /// A printer to `writer`.
    ///
    /// ```
    /// let _ = korvith::printer::Printer::to_writer(Vec::new());
    /// ```
    pub fn to_writer<W: Write + Send + 'static>(writer: W) -> Printer {
        Printer {
            out: SharedWriter::new(Box::new(writer)),
            spans: SpanStore::new(),
            wait: false,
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
    #[must_use]
    pub fn with_timestamps(mut self, on: bool) -> Printer {
        self.timestamps = on;
        self
    }

    /// Writes a line when a span closes, with `time.busy` and `time.idle`, when `on`.
    ///
    /// ```
    /// let _ = korvith::printer::Printer::stderr().with_close_lines(true);
    /// ```
    #[must_use]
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
    #[must_use]
    pub fn with_colour(mut self, colour: Colour) -> Printer {
        self.colour = match colour {
            Colour::Always => true,
            Colour::Never => false,
            Colour::Auto => self.to_stderr && terminal::stderr_is_terminal() && !no_colour(),
        };
        self
    }

    fn style(&self) -> Style {
        Style {
            colour: self.colour,
        }
    }

    /// Builds one line with `write` in this thread's buffer and writes it.
    fn line(&self, write: impl FnOnce(&mut String, &mut FieldText)) {
        let mut write = Some(write);
        let mut emit = |line: &mut String, scratch: &mut FieldText| {
            if let Some(write) = write.take() {
                line.clear();
                scratch.clear();
                write(line, scratch);
                line.push('\n');
                if self.wait {
                    self.out.write_waiting(line.as_bytes());
                } else {
                    self.out.write(line.as_bytes());
                }
            }
        };
        let reused = LINE
            .try_with(|cell| match cell.try_borrow_mut() {
                Ok(mut reused) => {
                    let (line, scratch) = &mut *reused;
                    emit(
                        line,
                        scratch.get_or_insert_with(|| FieldText::new(field_text::PRINTED)),
                    );
                    true
                }
                Err(_) => false,
            })
            .unwrap_or(false);
        if !reused {
            emit(&mut String::new(), &mut FieldText::new(field_text::PRINTED));
        }
    }

    /// Writes `name{fields}` of the span `id`; `false` when it is not open.
    fn write_span(&self, out: &mut String, id: Id, first: bool) -> bool {
        let style = self.style();
        self.spans
            .with(id, |text| {
                style.span(out, first, text.metadata.name(), &text.fields)
            })
            .is_some()
    }
}

/// `NO_COLOR` set to anything but the empty string turns colour off (no-color.org).
fn no_colour() -> bool {
    std::env::var_os("NO_COLOR").map_or(false, |v| !v.is_empty())
}

/// Renders fields the way [`Fields::to_vec`] does, into a [`FieldText`] whose member
/// kinds are the [`FieldKind`]s.
struct Render<'f, 't>(&'f mut Filler<'t>);

fn kind_code(kind: FieldKind) -> u8 {
    match kind {
        FieldKind::Value => 0,
        FieldKind::Debug => 1,
        FieldKind::Display => 2,
        FieldKind::Empty => 3,
    }
}

const EMPTY: u8 = 3;

impl Visit for Render<'_, '_> {
    fn record_debug(&mut self, name: &str, value: &dyn fmt::Debug) {
        let _ = write!(
            self.0.member(name, kind_code(FieldKind::Debug)),
            "{:?}",
            value
        );
    }
    fn record_display(&mut self, name: &str, value: &dyn fmt::Display) {
        let _ = write!(
            self.0.member(name, kind_code(FieldKind::Display)),
            "{}",
            value
        );
    }
    fn record_value(&mut self, name: &str, value: &dyn fmt::Display) {
        let _ = write!(
            self.0.member(name, kind_code(FieldKind::Value)),
            "{}",
            value
        );
    }
    fn record_empty(&mut self, name: &str) {
        self.0.hidden(name, EMPTY);
    }
    // The common types written directly: the same text as their `Display`.
    fn record_u64(&mut self, name: &str, value: u64) {
        json::push_u64(self.0.member(name, kind_code(FieldKind::Value)), value);
    }
    fn record_i64(&mut self, name: &str, value: i64) {
        json::push_i64(self.0.member(name, kind_code(FieldKind::Value)), value);
    }
    fn record_bool(&mut self, name: &str, value: bool) {
        let text = if value { "true" } else { "false" };
        self.0
            .member(name, kind_code(FieldKind::Value))
            .push_str(text);
    }
    fn record_str(&mut self, name: &str, value: &str) {
        self.0
            .member(name, kind_code(FieldKind::Value))
            .push_str(value);
    }
}

impl Collector for Printer {
    fn wants_timing(&self) -> bool {
        // Timestamps alone read the wall clock; only close lines need span timing.
        self.close_lines
    }

    fn on_new_span(&self, span: &NewSpan<'_>) {
        let mut fields = FieldText::new(field_text::PRINTED);
        fields.fill_appending(|filler| span.fields().visit(&mut Render(filler)));
        let text = SpanText {
            metadata: span.metadata(),
            parent: span.parent(),
            fields,
        };
        self.spans.insert(span.id(), text);
    }

    fn on_record(&self, span: SpanRef, fields: &Fields<'_>) {
        self.spans.with(span.id(), |text| {
            text.fields.fill(|filler| fields.visit(&mut Render(filler)))
        });
    }

    fn on_close(&self, span: SpanRef, timing: Option<Timing>) {
        let text = match self.spans.remove(span.id()) {
            Some(text) => text,
            None => return,
        };
        let timing = match (self.close_lines, timing) {
            (true, Some(timing)) => timing,
            _ => return,
        };
        // The parents; the span itself is one of the chain's places.
        // (None for a root: no chain to build and copy.)
        let parents = text.parent.map(|p| {
            self.spans
                .chain(Some(p), MAX_DEPTH - 1, |parent| parent.parent)
        });
        self.line(|line, _| {
            let style = self.style();
            if self.timestamps {
                style.timestamp(line, Rfc3339::at_unix_nanos(timing.closed().unix_nanos()));
            }
            let metadata = span.metadata();
            style.level(line, metadata.level());
            let mut first = true;
            for id in parents.iter().flat_map(|chain| chain.outermost_first()) {
                if self.write_span(line, id, first) {
                    first = false;
                }
            }
            style.span(line, first, text.metadata.name(), &text.fields);
            style.target(line, true, metadata.target());
            line.push_str(" close time.busy=");
            push_human(line, timing.busy());
            line.push_str(" time.idle=");
            push_human(line, timing.idle());
        });
    }

    fn on_event(&self, event: &Event<'_>) {
        self.line(|line, fields| {
            fields.fill_appending(|filler| event.fields().visit(&mut Render(filler)));
            let metadata = event.metadata();
            let style = self.style();
            if self.timestamps {
                let at = match event.timestamp() {
                    Some(at) => Rfc3339::at_unix_nanos(at.unix_nanos()),
                    None => Rfc3339::of(SystemTime::now()),
                };
                style.timestamp(line, at);
            }
            style.level(line, metadata.level());
            let mut first = true;
            crate::for_each_entered_span(|id| {
                if self.write_span(line, id, first) {
                    first = false;
                }
            });
            style.target(line, !first, metadata.target());
            style.message_and_fields(line, fields.iter().map(|m| (m.name, m.kind, m.value)));
        });
    }
}

/// `time` as [`Human`] writes it, without formatting a float where the digits are
/// certain (every value but an exact tie of the rounding, and very long times).
fn push_human(out: &mut String, time: std::time::Duration) {
    let nanos = time.as_nanos();
    let (unit, name) = match nanos {
        0..=999 => {
            json::push_u64(out, nanos as u64);
            out.push_str("ns");
            return;
        }
        1_000..=999_999 => (1_000, "µs"),
        1_000_000..=999_999_999 => (1_000_000, "ms"),
        _ => (1_000_000_000, "s"),
    };
    // Hundredths of the unit, rounded: the float's rounding agrees unless the rest is
    // exactly half a hundredth, where the float's own error decides.
    let step = unit / 100;
    let rest = nanos % step;
    if rest * 2 == step || nanos >= 1 << 53 {
        let _ = write!(out, "{}", Human(time));
        return;
    }
    let hundredths = nanos / step + u128::from(rest * 2 > step);
    json::push_u64(out, (hundredths / 100) as u64);
    out.push('.');
    let cents = (hundredths % 100) as u8;
    out.push(char::from(b'0' + cents / 10));
    out.push(char::from(b'0' + cents % 10));
    out.push_str(name);
}

/// Appends `name=value` for each field that is not empty, separated by spaces.
fn push_fields<'a>(out: &mut String, fields: impl Iterator<Item = (&'a str, u8, &'a str)>) {
    let mut first = true;
    for (name, _, value) in fields.filter(|(_, kind, _)| *kind != EMPTY) {
        if !first {
            out.push(' ');
        }
        first = false;
        out.push_str(name);
        out.push('=');
        out.push_str(value);
    }
}

/// How a line is written: with colour or without.
#[derive(Clone, Copy)]
struct Style {
    colour: bool,
}

impl Style {
    fn timestamp(self, out: &mut String, at: Rfc3339) {
        if self.colour {
            out.push_str(ansi::DIM);
        }
        at.push_to(out);
        if self.colour {
            out.push_str(ansi::RESET);
        }
        out.push(' ');
    }

    /// `LEVEL `, what every line starts with.
    fn level(self, out: &mut String, level: Level) {
        ansi::push_styled(out, self.colour, ansi::level(level), level.as_str());
        out.push(' ');
    }

    /// One span of the line's context: `name{a=1 b=2}`, after a `:` unless `first`.
    fn span(self, out: &mut String, first: bool, name: &str, fields: &FieldText) {
        if !first {
            out.push(':');
        }
        ansi::push_styled(out, self.colour, ansi::BOLD, name);
        // The text holds the members that show, as they show.
        let shown = fields.text();
        if !shown.is_empty() {
            out.push('{');
            out.push_str(shown);
            out.push('}');
        }
    }

    /// [`Style::span`] from records, for the tests' check of the line format.
    #[cfg(test)]
    fn span_of<'a, I: Iterator<Item = (&'a str, u8, &'a str)>>(
        self,
        out: &mut String,
        first: bool,
        name: &str,
        fields: impl Fn() -> I,
    ) {
        if !first {
            out.push(':');
        }
        ansi::push_styled(out, self.colour, ansi::BOLD, name);
        if fields().any(|(_, kind, _)| kind != EMPTY) {
            out.push('{');
            push_fields(out, fields());
            out.push('}');
        }
    }

    /// `: target:` after the spans (`target:` without any).
    fn target(self, out: &mut String, after_spans: bool, target: &str) {
        if after_spans {
            out.push_str(": ");
        }
        ansi::push_styled(out, self.colour, ansi::DIM, target);
        out.push(':');
    }

    /// An event's message, then its other fields.
    fn message_and_fields<'a, I>(self, out: &mut String, fields: I)
    where
        I: Iterator<Item = (&'a str, u8, &'a str)> + Clone,
    {
        if let Some((_, _, message)) = fields.clone().find(|(name, _, _)| *name == "message") {
            out.push(' ');
            out.push_str(message);
        }
        let others = fields.filter(|(name, _, _)| *name != "message");
        if others.clone().any(|(_, kind, _)| kind != EMPTY) {
            out.push(' ');
            push_fields(out, others);
        }
    }
}

// The line printed for `event` inside `spans` (outermost first), without a newline:
// `LEVEL span{a=1}:inner: target: message k=v`. The tests' check of the line format from
// records alone.
#[cfg(test)]
fn format_event(
    event: &crate::recorder::EventRecord,
    spans: &[crate::recorder::SpanRecord],
) -> String {
    let mut out = String::new();
    let plain = Style { colour: false };
    plain.level(&mut out, event.level);
    for (i, span) in spans.iter().enumerate() {
        let fields = rendered(&span.fields);
        plain.span_of(&mut out, i == 0, &span.name, || fields.iter().copied());
    }
    plain.target(&mut out, !spans.is_empty(), &event.target);
    let fields = rendered(&event.fields);
    plain.message_and_fields(&mut out, fields.iter().copied());
    out
}

#[cfg(test)]
fn rendered(fields: &[crate::field::Field]) -> Vec<(&str, u8, &str)> {
    fields
        .iter()
        .map(|f| (f.name.as_str(), kind_code(f.kind), f.value.as_str()))
        .collect()
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::field::Field;
    use crate::recorder::{EventRecord, Location, SpanRecord};
    use std::time::Duration;

    #[test]
    fn durations_are_written_as_the_float_formatting_writes_them() {
        let mut nanos: Vec<u64> = vec![0, 999, 1_000, 1_005, 1_015, 12_345, 999_994, 999_995];
        nanos.extend([
            999_999,
            1_000_000,
            1_234_567,
            1_005_000,
            999_999_999,
            1 << 53,
        ]);
        nanos.extend([1_000_000_000, 2_005_000_000, 86_400_000_000_000, u64::MAX]);
        // Every rest of the rounding, ties included, in each unit.
        nanos.extend((0..2_000).map(|i| 1_000 + i * 7));
        nanos.extend((0..2_000).map(|i| 3_000_000 + i * 4_999));
        nanos.extend((0..2_000).map(|i| 7_000_000_000 + i * 4_999_999));
        for n in nanos {
            let time = Duration::from_nanos(n);
            let mut ours = String::new();
            push_human(&mut ours, time);
            assert_eq!(ours, Human(time).to_string(), "{} ns", n);
        }
    }

    #[test]
    fn format_event_renders_records() {
        let field = |name: &str, kind, value: &str| Field {
            name: name.to_owned(),
            kind,
            value: value.to_owned(),
        };
        let location = Location {
            module_path: "svc",
            file: "svc.rs",
            line: 1,
        };
        let event = EventRecord {
            target: "svc".to_owned(),
            level: Level::DEBUG,
            location,
            fields: vec![
                field("k", FieldKind::Display, "v"),
                field("message", FieldKind::Display, "hello"),
                field("e", FieldKind::Empty, ""),
            ],
            span: None,
        };
        let span = SpanRecord {
            id: Id::from_u64(1),
            name: "s".to_owned(),
            target: "svc".to_owned(),
            level: Level::INFO,
            location,
            parent: None,
            fields: vec![field("a", FieldKind::Value, "1")],
        };
        assert_eq!(format_event(&event, &[]), "DEBUG svc: hello k=v");
        assert_eq!(
            format_event(&event, &[span.clone(), span]),
            "DEBUG s{a=1}:s{a=1}: svc: hello k=v"
        );
    }
}
