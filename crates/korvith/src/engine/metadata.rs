//! What a span or event is, known when the program is compiled: its [`Metadata`] (kept in
//! one call site per `span!`/`event!` invocation, with the cached answer to "is this
//! enabled?": `callsite`).

use crate::engine::level::Level;
use std::fmt;

/// Whether a call site makes spans or events.
///
/// ```
/// assert_ne!(korvith::Kind::Span, korvith::Kind::Event);
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum Kind {
    /// `span!` (and `#[instrument]`).
    Span,
    /// `event!`.
    Event,
}

/// The static description of a span or event: name, target, level and where in the source
/// it is. Every span and event made by one macro invocation at one level shares the same
/// `&'static Metadata`, so a collector may keep the reference and compare addresses.
///
/// ```
/// use korvith::{Kind, Level, Metadata};
/// static META: Metadata = Metadata::new("fetch", "app::db", Level::DEBUG, "app::db", "src/db.rs", 7, Kind::Span);
/// assert_eq!((META.name(), META.target(), META.level()), ("fetch", "app::db", Level::DEBUG));
/// assert_eq!((META.file(), META.line(), META.kind()), ("src/db.rs", 7, Kind::Span));
/// ```
#[derive(Clone, Copy, PartialEq, Eq, Hash)]
pub struct Metadata {
    name: &'static str,
    target: &'static str,
    level: Level,
    module_path: &'static str,
    file: &'static str,
    line: u32,
    kind: Kind,
}

impl Metadata {
    /// Describes a span or event.
    ///
    /// ```
    /// use korvith::{Kind, Level, Metadata};
    /// let m = Metadata::new("e", "t", Level::INFO, "m", "f.rs", 1, Kind::Event);
    /// assert_eq!(m.module_path(), "m");
    /// ```
    #[doc(hidden)]
    pub const fn new(
        name: &'static str,
        target: &'static str,
        level: Level,
        module_path: &'static str,
        file: &'static str,
        line: u32,
        kind: Kind,
    ) -> Metadata {
        Metadata {
            name,
            target,
            level,
            module_path,
            file,
            line,
            kind,
        }
    }

    /// The span's name (for an event, `"event"`).
    ///
    /// ```
    /// # use korvith::{Kind, Level, Metadata};
    /// assert_eq!(Metadata::new("n", "t", Level::INFO, "m", "f", 1, Kind::Span).name(), "n");
    /// ```
    pub fn name(&self) -> &'static str {
        self.name
    }

    /// The target: the module path unless the call gave another; what filters match.
    ///
    /// ```
    /// # use korvith::{Kind, Level, Metadata};
    /// assert_eq!(Metadata::new("n", "t", Level::INFO, "m", "f", 1, Kind::Span).target(), "t");
    /// ```
    pub fn target(&self) -> &'static str {
        self.target
    }

    /// The level.
    ///
    /// ```
    /// # use korvith::{Kind, Level, Metadata};
    /// assert_eq!(Metadata::new("n", "t", Level::WARN, "m", "f", 1, Kind::Span).level(), Level::WARN);
    /// ```
    pub fn level(&self) -> Level {
        self.level
    }

    /// The module the macro was invoked in.
    ///
    /// ```
    /// # use korvith::{Kind, Level, Metadata};
    /// assert_eq!(Metadata::new("n", "t", Level::INFO, "a::b", "f", 1, Kind::Span).module_path(), "a::b");
    /// ```
    pub fn module_path(&self) -> &'static str {
        self.module_path
    }

    /// The source file of the invocation.
    ///
    /// ```
    /// # use korvith::{Kind, Level, Metadata};
    /// assert_eq!(Metadata::new("n", "t", Level::INFO, "m", "src/x.rs", 1, Kind::Span).file(), "src/x.rs");
    /// ```
    pub fn file(&self) -> &'static str {
        self.file
    }

    /// The source line of the invocation.
    ///
    /// ```
    /// # use korvith::{Kind, Level, Metadata};
    /// assert_eq!(Metadata::new("n", "t", Level::INFO, "m", "f", 42, Kind::Span).line(), 42);
    /// ```
    pub fn line(&self) -> u32 {
        self.line
    }

    /// Span or event.
    ///
    /// ```
    /// # use korvith::{Kind, Level, Metadata};
    /// assert_eq!(Metadata::new("n", "t", Level::INFO, "m", "f", 1, Kind::Event).kind(), Kind::Event);
    /// ```
    pub fn kind(&self) -> Kind {
        self.kind
    }
}

impl fmt::Debug for Metadata {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Metadata")
            .field("name", &self.name)
            .field("target", &self.target)
            .field("level", &self.level)
            .field("module_path", &self.module_path)
            .field("file", &self.file)
            .field("line", &self.line)
            .field("kind", &self.kind)
            .finish()
    }
}
