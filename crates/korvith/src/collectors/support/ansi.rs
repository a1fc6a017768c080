//! The printer's colours: ANSI escape sequences, written only when colour is on.

use crate::Level;

/// The sequence that starts `level`'s colour: red errors, yellow warnings, green info,
/// blue debug, magenta trace.
pub(crate) fn level(level: Level) -> &'static str {
    match level.as_str() {
        "ERROR" => "\x1b[31m",
        "WARN" => "\x1b[33m",
        "INFO" => "\x1b[32m",
        "DEBUG" => "\x1b[34m",
        _ => "\x1b[35m",
    }
}

/// Span names.
pub(crate) const BOLD: &str = "\x1b[1m";
/// Targets, timestamps and field names.
pub(crate) const DIM: &str = "\x1b[2m";
/// Back to plain text.
pub(crate) const RESET: &str = "\x1b[0m";

/// Appends `text` to `out`, wrapped in `style` when `on`.
pub(crate) fn push_styled(out: &mut String, on: bool, style: &str, text: &str) {
    if on {
        out.push_str(style);
        out.push_str(text);
        out.push_str(RESET);
    } else {
        out.push_str(text);
    }
}
