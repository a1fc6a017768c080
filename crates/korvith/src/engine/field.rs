//! Field values: what a span or event field can record, and how a collector reads them.
//!
//! A field records a value in one of four ways ([`FieldKind`]):
//!
//! * by value: `bool`, the integer and float types, `str`/`String`, the `NonZero*` and
//!   `Wrapping` types implement [`Value`] directly, and so does any reference to a
//!   [`Value`] (`&&str`, `&mut String`, ...);
//! * with `Debug` formatting, through [`debug`] (the `?` sigil of the macros);
//! * with `Display` formatting, through [`display`] (the `%` sigil);
//! * not at all: [`Empty`] declares the field without a value.
//!
//! Values are not rendered when they are recorded: a collector receives [`Fields`], a
//! borrowed list of names and values, and reads them with a [`Visit`]or, which gets each
//! value in its own type (`record_u64`, `record_str`, `record_debug`...). Nothing is
//! allocated or formatted unless the collector does it.
//!
//! ```
//! use korvith::field::{Fields, Visit};
//! use std::fmt;
//!
//! /// Sums the unsigned fields and counts the others.
//! #[derive(Default)]
//! struct Sum(u64, usize);
//!
//! impl Visit for Sum {
//!     fn record_u64(&mut self, _name: &str, value: u64) {
//!         self.0 += value;
//!     }
//!     fn record_debug(&mut self, _name: &str, _value: &dyn fmt::Debug) {
//!         self.1 += 1;
//!     }
//! }
//!
//! let (a, b, text) = (2u64, 3u8, "x");
//! let entries = [Fields::entry("a", &a), Fields::entry("b", &b), Fields::entry("t", &text)];
//! let mut sum = Sum::default();
//! Fields::new(&entries).visit(&mut sum);
//! assert_eq!((sum.0, sum.1), (5, 1));
//! ```

use std::fmt;
use std::num::{
    NonZeroI128, NonZeroI16, NonZeroI32, NonZeroI64, NonZeroI8, NonZeroIsize, NonZeroU128,
    NonZeroU16, NonZeroU32, NonZeroU64, NonZeroU8, NonZeroUsize, Wrapping,
};

/// Reads field values, each in its own type. Only [`Visit::record_debug`] must be
/// written: every other method falls back, in the end, to it (`record_u64` to
/// `record_value` to `record_debug`), so a visitor overrides just the types it treats
/// specially.
///
/// ```
/// use korvith::field::Visit;
/// use std::fmt::{self, Write};
///
/// struct Text(String);
/// impl Visit for Text {
///     fn record_debug(&mut self, name: &str, value: &dyn fmt::Debug) {
///         let _ = write!(self.0, "{}={:?} ", name, value);
///     }
/// }
/// let mut t = Text(String::new());
/// t.record_u64("n", 3);
/// t.record_str("s", "q");
/// assert_eq!(t.0, "n=3 s=q ");
/// ```
pub trait Visit {
    /// A value recorded with `Debug` formatting (`?v`), and the fallback of every other
    /// method.
    ///
    /// ```
    /// use korvith::field::Visit;
    /// struct Text(String);
    /// impl Visit for Text {
    ///     fn record_debug(&mut self, name: &str, value: &dyn std::fmt::Debug) {
    ///         self.0 = format!("{}={:?}", name, value);
    ///     }
    /// }
    /// let mut t = Text(String::new());
    /// t.record_debug("v", &vec![1]);
    /// assert_eq!(t.0, "v=[1]");
    /// ```
    fn record_debug(&mut self, name: &str, value: &dyn fmt::Debug);

    /// A value recorded with `Display` formatting (`%v`).
    ///
    /// ```
    /// use korvith::field::Visit;
    /// struct Text(String);
    /// impl Visit for Text {
    ///     fn record_debug(&mut self, name: &str, value: &dyn std::fmt::Debug) {
    ///         self.0 = format!("{}={:?}", name, value);
    ///     }
    /// }
    /// let mut t = Text(String::new());
    /// t.record_display("v", &"d");
    /// assert_eq!(t.0, "v=d");
    /// ```
    fn record_display(&mut self, name: &str, value: &dyn fmt::Display) {
        self.record_debug(name, &AsDebug(value))
    }

    /// A by-value field of a type with no method of its own (a user's [`Value`], a
    /// 128-bit integer, `Wrapping`), given as its rendering; the fallback of the typed
    /// methods below.
    ///
    /// ```
    /// use korvith::field::Visit;
    /// struct Text(String);
    /// impl Visit for Text {
    ///     fn record_debug(&mut self, name: &str, value: &dyn std::fmt::Debug) {
    ///         self.0 = format!("{}={:?}", name, value);
    ///     }
    /// }
    /// let mut t = Text(String::new());
    /// t.record_value("v", &7);
    /// assert_eq!(t.0, "v=7");
    /// ```
    fn record_value(&mut self, name: &str, value: &dyn fmt::Display) {
        self.record_debug(name, &AsDebug(value))
    }

    /// A `bool`.
    ///
    /// ```
    /// use korvith::field::Visit;
    /// struct Text(String);
    /// impl Visit for Text {
    ///     fn record_debug(&mut self, name: &str, value: &dyn std::fmt::Debug) {
    ///         self.0 = format!("{}={:?}", name, value);
    ///     }
    /// }
    /// let mut t = Text(String::new());
    /// t.record_bool("v", true);
    /// assert_eq!(t.0, "v=true");
    /// ```
    fn record_bool(&mut self, name: &str, value: bool) {
        self.record_value(name, &value)
    }

    /// A signed integer of at most 64 bits.
    ///
    /// ```
    /// use korvith::field::Visit;
    /// struct Text(String);
    /// impl Visit for Text {
    ///     fn record_debug(&mut self, name: &str, value: &dyn std::fmt::Debug) {
    ///         self.0 = format!("{}={:?}", name, value);
    ///     }
    /// }
    /// let mut t = Text(String::new());
    /// t.record_i64("v", -2);
    /// assert_eq!(t.0, "v=-2");
    /// ```
    fn record_i64(&mut self, name: &str, value: i64) {
        self.record_value(name, &value)
    }

    /// An unsigned integer of at most 64 bits.
    ///
    /// ```
    /// use korvith::field::Visit;
    /// struct Text(String);
    /// impl Visit for Text {
    ///     fn record_debug(&mut self, name: &str, value: &dyn std::fmt::Debug) {
    ///         self.0 = format!("{}={:?}", name, value);
    ///     }
    /// }
    /// let mut t = Text(String::new());
    /// t.record_u64("v", 2);
    /// assert_eq!(t.0, "v=2");
    /// ```
    fn record_u64(&mut self, name: &str, value: u64) {
        self.record_value(name, &value)
    }

    /// An `i128`.
    ///
    /// ```
    /// use korvith::field::Visit;
    /// struct Text(String);
    /// impl Visit for Text {
    ///     fn record_debug(&mut self, name: &str, value: &dyn std::fmt::Debug) {
    ///         self.0 = format!("{}={:?}", name, value);
    ///     }
    /// }
    /// let mut t = Text(String::new());
    /// t.record_i128("v", -3);
    /// assert_eq!(t.0, "v=-3");
    /// ```
    fn record_i128(&mut self, name: &str, value: i128) {
        self.record_value(name, &value)
    }

    /// A `u128`.
    ///
    /// ```
    /// use korvith::field::Visit;
    /// struct Text(String);
    /// impl Visit for Text {
    ///     fn record_debug(&mut self, name: &str, value: &dyn std::fmt::Debug) {
    ///         self.0 = format!("{}={:?}", name, value);
    ///     }
    /// }
    /// let mut t = Text(String::new());
    /// t.record_u128("v", 3);
    /// assert_eq!(t.0, "v=3");
    /// ```
    fn record_u128(&mut self, name: &str, value: u128) {
        self.record_value(name, &value)
    }

    /// An `f64` (rendered by default as `{:?}`, so `1.0` keeps its point).
    ///
    /// ```
    /// use korvith::field::Visit;
    /// struct Text(String);
    /// impl Visit for Text {
    ///     fn record_debug(&mut self, name: &str, value: &dyn std::fmt::Debug) {
    ///         self.0 = format!("{}={:?}", name, value);
    ///     }
    /// }
    /// let mut t = Text(String::new());
    /// t.record_f64("v", 1.0);
    /// assert_eq!(t.0, "v=1.0");
    /// ```
    fn record_f64(&mut self, name: &str, value: f64) {
        self.record_value(name, &AsDisplay(value))
    }

    /// An `f32` (rendered by default as `{:?}`).
    ///
    /// ```
    /// use korvith::field::Visit;
    /// struct Text(String);
    /// impl Visit for Text {
    ///     fn record_debug(&mut self, name: &str, value: &dyn std::fmt::Debug) {
    ///         self.0 = format!("{}={:?}", name, value);
    ///     }
    /// }
    /// let mut t = Text(String::new());
    /// t.record_f32("v", 0.5);
    /// assert_eq!(t.0, "v=0.5");
    /// ```
    fn record_f32(&mut self, name: &str, value: f32) {
        self.record_value(name, &AsDisplay(value))
    }

    /// A string.
    ///
    /// ```
    /// use korvith::field::Visit;
    /// struct Text(String);
    /// impl Visit for Text {
    ///     fn record_debug(&mut self, name: &str, value: &dyn std::fmt::Debug) {
    ///         self.0 = format!("{}={:?}", name, value);
    ///     }
    /// }
    /// let mut t = Text(String::new());
    /// t.record_str("v", "s");
    /// assert_eq!(t.0, "v=s");
    /// ```
    fn record_str(&mut self, name: &str, value: &str) {
        self.record_value(name, &value)
    }

    /// A field declared without a value ([`Empty`]); ignored by default.
    ///
    /// ```
    /// use korvith::field::Visit;
    /// struct Text(String);
    /// impl Visit for Text {
    ///     fn record_debug(&mut self, name: &str, value: &dyn std::fmt::Debug) {
    ///         self.0 = format!("{}={:?}", name, value);
    ///     }
    /// }
    /// let mut t = Text(String::new());
    /// t.record_empty("v");
    /// assert_eq!(t.0, "");
    /// ```
    fn record_empty(&mut self, name: &str) {
        let _ = name;
    }
}

/// Shows a `Display` value through `Debug`.
struct AsDebug<'a>(&'a dyn fmt::Display);

impl fmt::Debug for AsDebug<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(self.0, f)
    }
}

/// Shows a `Debug` value through `Display`.
struct AsDisplay<T>(T);

impl<T: fmt::Debug> fmt::Display for AsDisplay<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(&self.0, f)
    }
}

/// A value that a field can record.
///
/// Implemented for the by-value types (`bool`, `str`, `String`, the integer and float
/// types, the `NonZero*` integers and `Wrapping<T>`), for references to any `Value`, for
/// the [`debug`] and [`display`] wrappers and for [`Empty`]. A type of your own can
/// implement it to be recorded by value: write [`Value::render`]; write
/// [`Value::record`] too to hand visitors a typed value instead of the rendering.
///
/// ```
/// use std::fmt;
/// struct Meters(u32);
/// impl korvith::Value for Meters {
///     fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
///         write!(f, "{}m", self.0)
///     }
/// }
/// let f = korvith::field::Field::new("d", &Meters(3));
/// assert_eq!(f.value, "3m");
/// ```
pub trait Value {
    /// Hands the value, named `name`, to `visitor`; by default as its rendering through
    /// [`Visit::record_value`].
    ///
    /// ```
    /// use korvith::{field::Visit, Value};
    /// struct Last(u64);
    /// impl Visit for Last {
    ///     fn record_u64(&mut self, _: &str, value: u64) {
    ///         self.0 = value;
    ///     }
    ///     fn record_debug(&mut self, _: &str, _: &dyn std::fmt::Debug) {}
    /// }
    /// let mut last = Last(0);
    /// 9u8.record("n", &mut last);
    /// assert_eq!(last.0, 9);
    /// ```
    fn record(&self, name: &str, visitor: &mut dyn Visit) {
        visitor.record_value(name, &Rendered(self))
    }

    /// Writes the value's text form.
    ///
    /// ```
    /// let f = korvith::field::Field::new("x", &2.5f32);
    /// assert_eq!(f.value, "2.5");
    /// ```
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result;
}

struct Rendered<'a, V: ?Sized>(&'a V);

impl<V: Value + ?Sized> fmt::Display for Rendered<'_, V> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        self.0.render(f)
    }
}

impl<T: Value + ?Sized> Value for &T {
    fn record(&self, name: &str, visitor: &mut dyn Visit) {
        (**self).record(name, visitor)
    }
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        (**self).render(f)
    }
}

impl<T: Value + ?Sized> Value for &mut T {
    fn record(&self, name: &str, visitor: &mut dyn Visit) {
        (**self).record(name, visitor)
    }
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        (**self).render(f)
    }
}

macro_rules! typed {
    ($method:ident as $wide:ty: $($ty:ty),* $(,)?) => {
        $(
            impl Value for $ty {
                fn record(&self, name: &str, visitor: &mut dyn Visit) {
                    visitor.$method(name, <$wide>::from(*self))
                }
                fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
                    fmt::Display::fmt(self, f)
                }
            }
        )*
    };
}

typed!(record_bool as bool: bool);
typed!(record_u64 as u64: u8, u16, u32, u64);
typed!(record_i64 as i64: i8, i16, i32, i64);
typed!(record_u128 as u128: u128);
typed!(record_i128 as i128: i128);

// `usize`/`isize` have no lossless `From` into 64 bits on every platform, but are at most
// 64 bits wide on every platform Rust supports.
impl Value for usize {
    fn record(&self, name: &str, visitor: &mut dyn Visit) {
        visitor.record_u64(name, *self as u64)
    }
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(self, f)
    }
}

impl Value for isize {
    fn record(&self, name: &str, visitor: &mut dyn Visit) {
        visitor.record_i64(name, *self as i64)
    }
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(self, f)
    }
}

macro_rules! non_zero {
    ($($ty:ty),* $(,)?) => {
        $(
            impl Value for $ty {
                fn record(&self, name: &str, visitor: &mut dyn Visit) {
                    self.get().record(name, visitor)
                }
                fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
                    fmt::Display::fmt(self, f)
                }
            }
        )*
    };
}

non_zero!(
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

impl Value for str {
    fn record(&self, name: &str, visitor: &mut dyn Visit) {
        visitor.record_str(name, self)
    }
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self)
    }
}

impl Value for String {
    fn record(&self, name: &str, visitor: &mut dyn Visit) {
        visitor.record_str(name, self)
    }
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self)
    }
}

// Floats render through Debug so that a whole number keeps its point (`1.0`, not `1`).
impl Value for f32 {
    fn record(&self, name: &str, visitor: &mut dyn Visit) {
        visitor.record_f32(name, *self)
    }
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(self, f)
    }
}

impl Value for f64 {
    fn record(&self, name: &str, visitor: &mut dyn Visit) {
        visitor.record_f64(name, *self)
    }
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
///
/// ```
/// let v = korvith::field::debug(vec![1]);
/// assert_eq!(format!("{:?}", v), "[1]");
/// ```
#[derive(Clone, Copy)]
pub struct DebugValue<T>(T);

/// A field value recorded with `Display` formatting; made by [`display`].
///
/// ```
/// let v = korvith::field::display("x");
/// assert_eq!(v.to_string(), "x");
/// ```
#[derive(Clone, Copy)]
pub struct DisplayValue<T>(T);

/// Records `value` with its `Debug` formatting: `field::debug(&v)` is what `?v` means
/// in the macros.
///
/// ```
/// let s = korvith::span!(korvith::Level::INFO, "s", v = korvith::field::debug(&[1, 2]));
/// # drop(s);
/// ```
pub fn debug<T: fmt::Debug>(value: T) -> DebugValue<T> {
    DebugValue(value)
}

/// Records `value` with its `Display` formatting: `field::display(&v)` is what `%v`
/// means in the macros.
///
/// ```
/// let s = korvith::span!(korvith::Level::INFO, "s", v = korvith::field::display(&1.5));
/// # drop(s);
/// ```
pub fn display<T: fmt::Display>(value: T) -> DisplayValue<T> {
    DisplayValue(value)
}

impl<T: fmt::Debug> Value for DebugValue<T> {
    fn record(&self, name: &str, visitor: &mut dyn Visit) {
        visitor.record_debug(name, &self.0)
    }
    fn render(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(&self.0, f)
    }
}

impl<T: fmt::Display> Value for DisplayValue<T> {
    fn record(&self, name: &str, visitor: &mut dyn Visit) {
        visitor.record_display(name, &self.0)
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
///
/// ```
/// let s = korvith::span!(korvith::Level::INFO, "s", result = korvith::field::Empty);
/// s.record("result", 5u8);
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash, Default)]
pub struct Empty;

impl Value for Empty {
    fn record(&self, name: &str, visitor: &mut dyn Visit) {
        visitor.record_empty(name)
    }
    fn render(&self, _: &mut fmt::Formatter<'_>) -> fmt::Result {
        Ok(())
    }
}

/// A field's name as written, which may hold raw identifiers (`r#type`, `a.r#match`):
/// visitors get it without the `r#` prefixes.
///
/// ```
/// use korvith::field::Name;
/// assert!(Name::new("r#type").is_raw());
/// assert!(!Name::new("a.b").is_raw());
/// ```
#[doc(hidden)]
#[derive(Clone, Copy, Debug)]
pub struct Name<'a> {
    text: &'a str,
    raw: bool,
}

impl<'a> Name<'a> {
    /// The name `text`; a `const fn`, so the macros decide at compile time whether it
    /// needs the `r#` prefixes removed.
    ///
    /// ```
    /// const N: korvith::field::Name = korvith::field::Name::new("x");
    /// assert_eq!(N.as_written(), "x");
    /// ```
    pub const fn new(text: &'a str) -> Name<'a> {
        let bytes = text.as_bytes();
        let mut i = 0;
        let mut raw = false;
        while i + 1 < bytes.len() {
            if bytes[i] == b'r' && bytes[i + 1] == b'#' {
                raw = true;
            }
            i += 1;
        }
        Name { text, raw }
    }

    /// Whether the name holds `r#`.
    ///
    /// ```
    /// assert!(korvith::field::Name::new("a.r#b").is_raw());
    /// ```
    pub fn is_raw(&self) -> bool {
        self.raw
    }

    /// The name as written, `r#` included.
    ///
    /// ```
    /// assert_eq!(korvith::field::Name::new("r#in").as_written(), "r#in");
    /// ```
    pub fn as_written(&self) -> &'a str {
        self.text
    }

    /// Calls `f` with the name as the user means it: each dot-separated part without
    /// its `r#`. Only a raw name costs an allocation.
    fn with_plain<R>(&self, f: impl FnOnce(&str) -> R) -> R {
        if !self.raw {
            return f(self.text);
        }
        let plain: Vec<&str> = self
            .text
            .split('.')
            .map(|part| part.strip_prefix("r#").unwrap_or(part))
            .collect();
        f(&plain.join("."))
    }
}

/// One name and value of a [`Fields`] list.
///
/// ```
/// let e = korvith::field::Fields::entry("n", &1u8);
/// # drop(e);
/// ```
#[derive(Clone, Copy)]
pub struct Entry<'a> {
    name: Name<'a>,
    value: &'a dyn Value,
}

impl<'a> Entry<'a> {
    /// The field's name, without `r#` prefixes, borrowed when it has none.
    ///
    /// ```
    /// let e = korvith::field::Fields::entry("r#type", &1u8);
    /// assert_eq!(e.name(), "type");
    /// ```
    pub fn name(&self) -> std::borrow::Cow<'a, str> {
        if self.name.is_raw() {
            std::borrow::Cow::Owned(self.name.with_plain(str::to_owned))
        } else {
            std::borrow::Cow::Borrowed(self.name.as_written())
        }
    }

    /// The field's value.
    ///
    /// ```
    /// let e = korvith::field::Fields::entry("n", &7u8);
    /// assert_eq!(korvith::field::Field::new("n", e.value()).value, "7");
    /// ```
    pub fn value(&self) -> &'a dyn Value {
        self.value
    }
}

impl fmt::Debug for Entry<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let field = Field::new(&self.name(), self.value);
        f.debug_struct("Entry")
            .field("name", &field.name)
            .field("value", &field.value)
            .finish()
    }
}

/// The fields of a span (at creation, or one recorded later) or of an event: a borrowed
/// list of names and values, in the order written; names may repeat.
///
/// ```
/// use korvith::field::{Field, Fields};
/// let entries = [Fields::entry("a", &1u8), Fields::entry("r#type", &"t")];
/// let fields = Fields::new(&entries);
/// assert_eq!(fields.len(), 2);
/// assert_eq!(fields.to_vec()[1], Field::new("type", &"t"));
/// ```
#[derive(Clone, Copy)]
pub struct Fields<'a> {
    entries: &'a [Entry<'a>],
}

impl<'a> Fields<'a> {
    /// The fields `entries`.
    ///
    /// ```
    /// assert!(korvith::field::Fields::new(&[]).is_empty());
    /// ```
    pub fn new(entries: &'a [Entry<'a>]) -> Fields<'a> {
        Fields { entries }
    }

    /// An entry named `name` (raw identifiers allowed) recording `value`: what the
    /// macros build, and tests of collectors.
    ///
    /// ```
    /// let e = [korvith::field::Fields::entry("x", &"v")];
    /// assert_eq!(korvith::field::Fields::new(&e).len(), 1);
    /// ```
    #[doc(hidden)]
    pub fn entry(name: &'a str, value: &'a dyn Value) -> Entry<'a> {
        Entry {
            name: Name::new(name),
            value,
        }
    }

    /// An entry with a name already checked for raw identifiers (what the macros use).
    ///
    /// ```
    /// use korvith::field::{Fields, Name};
    /// const N: Name = Name::new("x");
    /// let e = [Fields::named(N, &1u8)];
    /// assert_eq!(Fields::new(&e).len(), 1);
    /// ```
    #[doc(hidden)]
    pub fn named(name: Name<'a>, value: &'a dyn Value) -> Entry<'a> {
        Entry { name, value }
    }

    /// How many fields.
    ///
    /// ```
    /// assert_eq!(korvith::field::Fields::new(&[]).len(), 0);
    /// ```
    pub fn len(&self) -> usize {
        self.entries.len()
    }

    /// Whether there are none.
    ///
    /// ```
    /// assert!(korvith::field::Fields::new(&[]).is_empty());
    /// ```
    pub fn is_empty(&self) -> bool {
        self.entries.is_empty()
    }

    /// The entries, in order: each field's name and value.
    ///
    /// ```
    /// use korvith::field::Fields;
    /// let e = [Fields::entry("a", &1u8), Fields::entry("b", &true)];
    /// let names: Vec<_> = Fields::new(&e).iter().map(|entry| entry.name()).collect();
    /// assert_eq!(names, ["a", "b"]);
    /// ```
    pub fn iter(&self) -> std::slice::Iter<'a, Entry<'a>> {
        self.entries.iter()
    }

    /// The value of the first field named `name` (written without `r#`), if any.
    ///
    /// ```
    /// use korvith::field::{Field, Fields};
    /// let e = [Fields::entry("r#type", &"t"), Fields::entry("n", &3u8)];
    /// let n = Fields::new(&e).get("n").unwrap();
    /// assert_eq!(Field::new("n", n).value, "3");
    /// assert!(Fields::new(&e).get("type").is_some());
    /// assert!(Fields::new(&e).get("m").is_none());
    /// ```
    pub fn get(&self, name: &str) -> Option<&'a dyn Value> {
        self.iter()
            .find(|entry| entry.name() == name)
            .map(|entry| entry.value)
    }

    /// Hands every field, in order, to `visitor`.
    ///
    /// ```
    /// use korvith::field::{Fields, Visit};
    /// struct Names(Vec<String>);
    /// impl Visit for Names {
    ///     fn record_debug(&mut self, name: &str, _: &dyn std::fmt::Debug) {
    ///         self.0.push(name.to_owned());
    ///     }
    /// }
    /// let e = [Fields::entry("a", &1u8), Fields::entry("b", &true)];
    /// let mut names = Names(Vec::new());
    /// Fields::new(&e).visit(&mut names);
    /// assert_eq!(names.0, ["a", "b"]);
    /// ```
    pub fn visit(&self, visitor: &mut dyn Visit) {
        for entry in self.entries {
            entry
                .name
                .with_plain(|name| entry.value.record(name, visitor));
        }
    }

    /// The fields rendered as [`Field`]s, the way the recorder and printer keep them.
    ///
    /// ```
    /// let e = [korvith::field::Fields::entry("n", &7u8)];
    /// assert_eq!(korvith::field::Fields::new(&e).to_vec()[0].value, "7");
    /// ```
    pub fn to_vec(&self) -> Vec<Field> {
        let mut out = Render(Vec::with_capacity(self.entries.len()));
        self.visit(&mut out);
        out.0
    }
}

impl fmt::Debug for Fields<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_list().entries(self.to_vec()).finish()
    }
}

/// How a field's value was recorded.
///
/// ```
/// use korvith::field::{debug, Field, FieldKind};
/// assert_eq!(Field::new("a", &debug(1)).kind, FieldKind::Debug);
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
#[non_exhaustive]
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

/// One field rendered to text: its name, how it was recorded, and the value's rendering.
///
/// The rendering of a [`FieldKind::Value`] field is the value as it is (strings without
/// quotes, integers in decimal, floats as `{:?}` so that `1.0` keeps its point); a
/// [`FieldKind::Debug`] field holds `{:?}`, a [`FieldKind::Display`] field `{}`, and an
/// [`FieldKind::Empty`] field the empty string.
///
/// ```
/// use korvith::field::{Field, FieldKind};
/// let f = Field::new("v", &korvith::field::debug("q"));
/// assert_eq!((f.kind, f.value.as_str()), (FieldKind::Debug, "\"q\""));
/// ```
#[derive(Clone, Debug, PartialEq, Eq, Hash)]
pub struct Field {
    /// The field's name, dotted names joined by `.` (`self.name`), without `r#`.
    pub name: String,
    /// How the value was recorded.
    pub kind: FieldKind,
    /// The value's rendering.
    pub value: String,
}

impl Field {
    /// Renders `value` as a field named `name`.
    ///
    /// ```
    /// let f = korvith::field::Field::new("n", &1.0f64);
    /// assert_eq!(f.value, "1.0");
    /// ```
    pub fn new<V: Value + ?Sized>(name: &str, value: &V) -> Field {
        let mut out = Render(Vec::with_capacity(1));
        Name::new(name).with_plain(|name| value.record(name, &mut out));
        out.0.pop().unwrap_or(Field {
            name: name.to_owned(),
            kind: FieldKind::Empty,
            value: String::new(),
        })
    }
}

/// The visitor that renders fields to text.
struct Render(Vec<Field>);

impl Render {
    fn push(&mut self, name: &str, kind: FieldKind, value: String) {
        self.0.push(Field {
            name: name.to_owned(),
            kind,
            value,
        });
    }
}

impl Visit for Render {
    fn record_debug(&mut self, name: &str, value: &dyn fmt::Debug) {
        self.push(name, FieldKind::Debug, format!("{:?}", value));
    }
    fn record_display(&mut self, name: &str, value: &dyn fmt::Display) {
        self.push(name, FieldKind::Display, value.to_string());
    }
    fn record_value(&mut self, name: &str, value: &dyn fmt::Display) {
        self.push(name, FieldKind::Value, value.to_string());
    }
    fn record_empty(&mut self, name: &str) {
        self.push(name, FieldKind::Empty, String::new());
    }
}
