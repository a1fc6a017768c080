//! Support for the runtime's macros. Not a public interface: the macros name these items
//! through `$crate`, and they may change at any time.

pub use core::{concat, format_args, module_path, stringify};
pub use std::vec;

use crate::field::{Field, FieldKind, Value};
use crate::span::{self, AsId, Parent};
use crate::{level, Level, Span};
use std::fmt;

pub use std::vec::Vec;

#[inline]
pub fn enabled(level: Level) -> bool {
    level::enabled(level)
}

#[inline]
pub fn log_enabled(_level: Level) -> bool {
    level::effective_log_compat()
}

/// One field. Dotted names may hold raw identifiers (`r#type`); the field is named
/// without the `r#` prefix, as the user means it.
pub fn field<V: Value + ?Sized>(name: &str, value: &V) -> Field {
    if name.contains("r#") {
        let plain: Vec<&str> = name
            .split('.')
            .map(|part| part.strip_prefix("r#").unwrap_or(part))
            .collect();
        Field::new(&plain.join("."), value)
    } else {
        Field::new(name, value)
    }
}

/// The message of an event, recorded as a `Display` field named `message`.
pub fn message(args: fmt::Arguments<'_>) -> Field {
    Field {
        name: "message".to_owned(),
        kind: FieldKind::Display,
        value: args.to_string(),
    }
}

#[inline]
pub fn parent_id<P: AsId>(parent: P) -> Parent {
    Parent::Explicit(parent.as_id())
}

#[inline]
pub fn contextual_parent() -> Parent {
    Parent::Current
}

pub fn new_span<T: AsRef<str>, N: AsRef<str>>(
    level: Level,
    target: T,
    name: N,
    parent: Parent,
    fields: Vec<Field>,
) -> Span {
    span::new_span(level, target.as_ref(), name.as_ref(), parent, fields)
}

pub fn event<T: AsRef<str>>(level: Level, target: T, fields: Vec<Field>) {
    span::dispatch_event(level, target.as_ref(), fields)
}
