//! Field values: what a span or event field can record, and how.
//!
//! A field records a value in one of four ways ([`FieldKind`]):
//!
//! * by value: the primitive, string, `NonZero*` and `Wrapping` types implement [`Value`]
//!   directly, and so does any reference to a [`Value`] (`&&str`, `&mut String`, ...);
//! * with `Debug` formatting, through [`debug`] (the `?` sigil of the macros);
//! * with `Display` formatting, through [`display`] (the `%` sigil);
//! * not at all: [`Empty`] declares the field without a value.
//!
//! Other types have no by-value form and are recorded through [`debug`] or [`display`];
//! a type of your own can implement [`Value`] to be recorded as it is.
//!
//! Values are rendered to text when the field is recorded: the rendering is what
//! [`Field::value`] holds and what the [printer](crate::printer) writes.

use std::fmt;
use std::num::{
    NonZeroI128, NonZeroI16, NonZeroI32, NonZeroI64, NonZeroI8, NonZeroIsize, NonZeroU128,
    NonZeroU16, NonZeroU32, NonZeroU64, NonZeroU8, NonZeroUsize, Wrapping,
};

/// How a field's value was recorded.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum FieldKind {
    /// The value itself (a [`Value`] type recorded without a sigil).
    Value,
    /// Through its `Debug` formatting ([`debug`], the `?` sigil).
    Debug,
    /// Through its `Display` formatting ([`display`], the `%` sigil).
    Display,
    /// Declared without a value ([`Empty`]).
    Empty,
}

/// One recorded field: its name, how it was recorded, and the value's rendering.
///
/// The rendering of a [`FieldKind::Value`] field is the value as it is (strings without
/// quotes, integers in decimal, floats as `{:?}` so that `1.0` keeps its point); a
/// [`FieldKind::Debug`] field holds `{:?}`, a [`FieldKind::Display`] field `{}`, and an
/// [`FieldKind::Empty`] field the empty string.
#[derive(Clone, Debug, PartialEq, Eq, Hash)]
pub struct Field {
    /// The field's name as written, dotted names joined by `.` (`self.name`).
    pub name: String,
    /// How the value was recorded.
    pub kind: FieldKind,
    /// The value's rendering.
    pub value: String,
}

impl Field {
    /// Renders `value` as a field named `name`.
    pub fn new<V: Value + ?Sized>(name: &str, value: &V) -> Field {
        Field {
            name: name.to_owned(),
            kind: value.kind(),
            value: Rendered(value).to_string(),
        }
    }
}

/// A value that a field can record.
///
/// Implemented for the by-value types (`bool`, `str`, `String`, the integer and float
/// types, the `NonZero*` integers and `Wrapping<T>`), for references to any `Value`, for
/// the [`debug`] and [`display`] wrappers and for [`Empty`].
pub trait Value {
    /// How this value is recorded; [`FieldKind::Value`] unless overridden.
    fn kind(&self) -> FieldKind {
        FieldKind::Value
    }

    /// Writes the value's rendering.
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result;
}

struct Rendered<'a, V: ?Sized>(&'a V);

impl<V: Value + ?Sized> fmt::Display for Rendered<'_, V> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        self.0.render(f)
    }
}

impl<T: Value + ?Sized> Value for &T {
    fn kind(&self) -> FieldKind {
        (**self).kind()
    }
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        (**self).render(f)
    }
}

impl<T: Value + ?Sized> Value for &mut T {
    fn kind(&self) -> FieldKind {
        (**self).kind()
    }
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        (**self).render(f)
    }
}

macro_rules! by_display {
    ($($ty:ty),* $(,)?) => {
        $(
            impl Value for $ty {
                fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
                    fmt::Display::fmt(self, f)
                }
            }
        )*
    };
}

by_display!(
    bool,
    str,
    String,
    u8,
    i8,
    u16,
    i16,
    u32,
    i32,
    u64,
    i64,
    u128,
    i128,
    usize,
    isize,
    NonZeroU8,
    NonZeroI8,
    NonZeroU16,
    NonZeroI16,
    NonZeroU32,
    NonZeroI32,
    NonZeroU64,
    NonZeroI64,
    NonZeroU128,
    NonZeroI128,
    NonZeroUsize,
    NonZeroIsize,
);

// Floats render through Debug so that a whole number keeps its point (`1.0`, not `1`).
impl Value for f32 {
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(self, f)
    }
}

impl Value for f64 {
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(self, f)
    }
}

/// `Wrapping<T>` counts as a by-value type whatever `T` is, so it only asks `T` for
/// `Debug`; `Wrapping`'s `Debug` shows the inner value alone (`Wrapping(5u8)` is `5`).
impl<T: fmt::Debug> Value for Wrapping<T> {
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(&self.0, f)
    }
}

/// A field value recorded with `Debug` formatting; made by [`debug`].
#[derive(Clone, Copy)]
pub struct DebugValue<T>(T);

/// A field value recorded with `Display` formatting; made by [`display`].
#[derive(Clone, Copy)]
pub struct DisplayValue<T>(T);

/// Records `value` with its `Debug` formatting: `field::debug(&v)` is what `?v` means
/// in the macros.
pub fn debug<T: fmt::Debug>(value: T) -> DebugValue<T> {
    DebugValue(value)
}

/// Records `value` with its `Display` formatting: `field::display(&v)` is what `%v`
/// means in the macros.
pub fn display<T: fmt::Display>(value: T) -> DisplayValue<T> {
    DisplayValue(value)
}

impl<T: fmt::Debug> Value for DebugValue<T> {
    fn kind(&self) -> FieldKind {
        FieldKind::Debug
    }
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(&self.0, f)
    }
}

impl<T: fmt::Display> Value for DisplayValue<T> {
    fn kind(&self) -> FieldKind {
        FieldKind::Display
    }
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(&self.0, f)
    }
}

impl<T: fmt::Debug> fmt::Debug for DebugValue<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(&self.0, f)
    }
}

impl<T: fmt::Display> fmt::Debug for DisplayValue<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(&self.0, f)
    }
}

impl<T: fmt::Display> fmt::Display for DisplayValue<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(&self.0, f)
    }
}

/// A field declared without a value (`fields(result)` in `#[instrument]`); a later
/// [`Span::record`](crate::Span::record) can give it one.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash, Default)]
pub struct Empty;

impl Value for Empty {
    fn kind(&self) -> FieldKind {
        FieldKind::Empty
    }
    fn render(&self, _: &mut fmt::Formatter<'_>) -> fmt::Result {
        Ok(())
    }
}
