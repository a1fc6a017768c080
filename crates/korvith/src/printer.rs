//! A plain-text printer of events, for people.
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
//! [`Empty`](crate::field::Empty) are left out.
//!
//! [`install`] prints to stderr from every thread; [`to_writer`] prints to any writer
//! from the current thread (which is how the format is tested), and takes precedence on
//! that thread while installed.

use crate::field::{Field, FieldKind};
use crate::recorder::{EventRecord, SpanRecord};
use std::cell::RefCell;
use std::fmt::Write as _;
use std::io::{self, Write};
use std::marker::PhantomData;
use std::sync::atomic::{AtomicBool, Ordering};

static STDERR: AtomicBool = AtomicBool::new(false);

thread_local! {
    static WRITER: RefCell<Option<Box<dyn Write>>> = const { RefCell::new(None) };
}

/// Prints every event, from any thread, to stderr (until [`uninstall`]).
pub fn install() {
    STDERR.store(true, Ordering::Relaxed);
}

/// Stops printing to stderr.
pub fn uninstall() {
    STDERR.store(false, Ordering::Relaxed);
}

/// Prints the events of the current thread to `writer` until the returned guard drops
/// (the writer it replaced, if any, then comes back).
pub fn to_writer<W: Write + 'static>(writer: W) -> WriterGuard {
    let previous = WRITER
        .try_with(|slot| slot.replace(Some(Box::new(writer))))
        .ok()
        .flatten();
    WriterGuard {
        previous,
        _not_send: PhantomData,
    }
}

/// Keeps a writer installed by [`to_writer`]; uninstalls it when dropped.
#[must_use = "the writer is uninstalled as soon as the guard drops"]
pub struct WriterGuard {
    previous: Option<Box<dyn Write>>,
    _not_send: PhantomData<*const ()>,
}

impl Drop for WriterGuard {
    fn drop(&mut self) {
        let previous = self.previous.take();
        let _ = WRITER.try_with(|slot| slot.replace(previous));
    }
}

fn has_writer() -> bool {
    WRITER
        .try_with(|slot| slot.try_borrow().map(|w| w.is_some()).unwrap_or(false))
        .unwrap_or(false)
}

pub(crate) fn active() -> bool {
    STDERR.load(Ordering::Relaxed) || has_writer()
}

/// Writes `event` with its span context to this thread's writer, or else to stderr.
/// Write errors are ignored: printing must never disturb the program.
pub(crate) fn print(event: &EventRecord, spans: &[SpanRecord]) {
    let line = format_event(event, spans);
    let written = WRITER
        .try_with(|slot| match slot.try_borrow_mut() {
            Ok(mut slot) => match slot.as_mut() {
                Some(writer) => {
                    let _ = writeln!(writer, "{line}");
                    true
                }
                None => false,
            },
            // The writer itself emitted an event while printing: drop that one.
            Err(_) => true,
        })
        .unwrap_or(false);
    if !written && STDERR.load(Ordering::Relaxed) {
        let _ = writeln!(io::stderr().lock(), "{line}");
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

/// The line printed for `event` inside `spans` (outermost first), without a newline:
/// `LEVEL span{a=1}:inner: target: message k=v`.
pub fn format_event(event: &EventRecord, spans: &[SpanRecord]) -> String {
    let mut out = String::new();
    out.push_str(event.level.as_str());
    out.push(' ');
    for (i, span) in spans.iter().enumerate() {
        if i > 0 {
            out.push(':');
        }
        out.push_str(&span.name);
        if span.fields.iter().any(|f| f.kind != FieldKind::Empty) {
            out.push('{');
            push_fields(&mut out, &span.fields);
            out.push('}');
        }
    }
    if !spans.is_empty() {
        out.push_str(": ");
    }
    out.push_str(&event.target);
    out.push(':');

    let message = event.fields.iter().find(|f| f.name == "message");
    let others: Vec<Field> = event
        .fields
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
        push_fields(&mut out, &others);
    }
    out
}
