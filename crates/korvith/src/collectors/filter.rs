//! Filters by target and level: the `KORVITH_LOG` directives.
//!
//! A filter is a comma-separated list of directives, each either `LEVEL` (the level for
//! every target no other directive names) or `TARGET=LEVEL`, where `TARGET` is a module
//! path prefix matched at `::` boundaries (`app::db` matches `app::db` and
//! `app::db::pool`, not `app::dbx`). The most specific (longest) matching prefix wins.
//! `LEVEL` is `trace`, `debug`, `info`, `warn` or `error` (any case) and enables that
//! level and everything less verbose; `off` enables nothing. Without a bare `LEVEL`,
//! targets that no directive names are off.
//!
//! ```
//! use korvith::filter::Filter;
//! use korvith::Level;
//!
//! let filter = Filter::parse("warn,app=info,app::db=trace,app::db::noisy=off").unwrap();
//! assert_eq!(filter.level_for("other"), Some(Level::WARN));
//! assert_eq!(filter.level_for("app::http"), Some(Level::INFO));
//! assert_eq!(filter.level_for("app::db::pool"), Some(Level::TRACE));
//! assert_eq!(filter.level_for("app::db::noisy"), None);
//! assert_eq!(filter.level_for("application"), Some(Level::WARN));
//! ```

use crate::field::Fields;
use crate::{Collector, Event, NewSpan, SpanRef};
use crate::{Id, Level, Metadata, Timestamp, Timing};
use std::fmt;
use std::sync::atomic::{AtomicBool, Ordering};

/// The environment variable the built-in collectors read their filter from.
///
/// ```
/// assert_eq!(korvith::filter::ENV_VAR, "KORVITH_LOG");
/// ```
pub const ENV_VAR: &str = "KORVITH_LOG";

/// A parsed filter (see the [module documentation](self)).
///
/// ```
/// let f = korvith::filter::Filter::parse("debug").unwrap();
/// assert_eq!(f.max_level_hint(), Some(korvith::Level::DEBUG));
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Filter {
    // The most verbose level enabled; `None`: off (below every level).
    default: Option<Level>,
    // Longest target first, so the first match is the most specific.
    directives: Vec<(String, Option<Level>)>,
}

impl Default for Filter {
    /// Everything enabled, at every level.
    ///
    /// ```
    /// use korvith::filter::Filter;
    /// assert_eq!(Filter::default(), Filter::everything());
    /// ```
    fn default() -> Filter {
        Filter::everything()
    }
}

impl fmt::Display for Filter {
    /// The filter as directives that [`Filter::parse`] reads back to the same filter:
    /// the level for other targets first (`off` when they are off), then one
    /// `TARGET=LEVEL` per target.
    ///
    /// ```
    /// use korvith::filter::Filter;
    /// let filter: Filter = "app::db=trace, warn,app=off".parse().unwrap();
    /// assert_eq!(filter.to_string(), "warn,app::db=trace,app=off");
    /// assert_eq!(filter.to_string().parse::<Filter>().unwrap(), filter);
    /// assert_eq!(Filter::everything().to_string(), "trace");
    /// ```
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(max_name(self.default))?;
        for (target, max) in &self.directives {
            write!(f, ",{}={}", target, max_name(*max))?;
        }
        Ok(())
    }
}

fn max_name(max: Option<Level>) -> &'static str {
    match max {
        Some(level) => level_name(level),
        None => "off",
    }
}

fn level_name(level: Level) -> &'static str {
    match level {
        Level::TRACE => "trace",
        Level::DEBUG => "debug",
        Level::INFO => "info",
        Level::WARN => "warn",
        _ => "error",
    }
}

impl std::str::FromStr for Filter {
    type Err = FilterError;

    /// [`Filter::parse`].
    ///
    /// # Errors
    ///
    /// The first invalid directive.
    ///
    /// ```
    /// let filter: korvith::filter::Filter = "info".parse().unwrap();
    /// assert_eq!(filter.level_for("x"), Some(korvith::Level::INFO));
    /// ```
    fn from_str(spec: &str) -> Result<Filter, FilterError> {
        Filter::parse(spec)
    }
}

/// An invalid directive, named in the message.
///
/// ```
/// let err = korvith::filter::Filter::parse("info,app=loud").unwrap_err();
/// assert_eq!(err.directive(), "app=loud");
/// assert_eq!(
///     err.to_string(),
///     "invalid filter directive \"app=loud\": unknown level \"loud\" (expected trace, debug, info, warn, error or off)"
/// );
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct FilterError {
    directive: String,
    reason: String,
}

impl FilterError {
    /// The directive as written.
    ///
    /// ```
    /// assert_eq!(korvith::filter::Filter::parse("=info").unwrap_err().directive(), "=info");
    /// ```
    pub fn directive(&self) -> &str {
        &self.directive
    }
}

impl fmt::Display for FilterError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(
            f,
            "invalid filter directive {:?}: {}",
            self.directive, self.reason
        )
    }
}

impl std::error::Error for FilterError {}

fn parse_level(text: &str) -> Result<Option<Level>, String> {
    if text.eq_ignore_ascii_case("off") {
        return Ok(None);
    }
    match Level::from_name(text) {
        Some(level) => Ok(Some(level)),
        None => Err(format!(
            "unknown level {:?} (expected trace, debug, info, warn, error or off)",
            text
        )),
    }
}

fn bad_target(target: &str) -> Option<String> {
    if target.is_empty() {
        return Some("the target before `=` is empty".to_owned());
    }
    if target.chars().any(|c| c.is_whitespace() || c == '=') {
        return Some(format!("the target {:?} holds a space or `=`", target));
    }
    None
}

enum Directive {
    Default(Option<Level>),
    Target(String, Option<Level>),
}

fn parse_directive(text: &str) -> Result<Directive, String> {
    match text.split_once('=') {
        None => parse_level(text).map(Directive::Default),
        Some((target, level)) => {
            let target = target.trim();
            if let Some(reason) = bad_target(target) {
                return Err(reason);
            }
            parse_level(level.trim()).map(|rank| Directive::Target(target.to_owned(), rank))
        }
    }
}

impl Filter {
    /// Everything enabled, at every level (the filter of a built-in collector when
    /// `KORVITH_LOG` is unset or empty).
    ///
    /// ```
    /// assert_eq!(korvith::filter::Filter::everything().level_for("x"), Some(korvith::Level::TRACE));
    /// ```
    pub fn everything() -> Filter {
        Filter {
            default: Some(Level::TRACE),
            directives: Vec::new(),
        }
    }

    /// Parses `spec`; the first invalid directive is the error. Empty directives (`a,,b`,
    /// a trailing comma) are ignored; an empty `spec` enables nothing.
    ///
    /// # Errors
    ///
    /// [`FilterError`] naming the first invalid directive.
    ///
    /// ```
    /// use korvith::filter::Filter;
    /// assert!(Filter::parse("info, app::db=trace").is_ok());
    /// assert_eq!(Filter::parse("info,verbose").unwrap_err().directive(), "verbose");
    /// ```
    pub fn parse(spec: &str) -> Result<Filter, FilterError> {
        let (filter, mut errors) = Filter::parse_lossy(spec);
        if errors.is_empty() {
            Ok(filter)
        } else {
            Err(errors.remove(0))
        }
    }

    /// Parses `spec`, keeping the valid directives: the filter they make, and an error
    /// for each invalid one.
    ///
    /// ```
    /// use korvith::{filter::Filter, Level};
    /// let (filter, errors) = Filter::parse_lossy("warn,app=nope,db=debug");
    /// assert_eq!(errors.len(), 1);
    /// assert_eq!(filter.level_for("db"), Some(Level::DEBUG));
    /// assert_eq!(filter.level_for("app"), Some(Level::WARN));
    /// ```
    pub fn parse_lossy(spec: &str) -> (Filter, Vec<FilterError>) {
        let mut filter = Filter {
            default: None,
            directives: Vec::new(),
        };
        let mut errors = Vec::new();
        for text in spec.split(',').map(str::trim).filter(|t| !t.is_empty()) {
            match parse_directive(text) {
                Ok(Directive::Default(rank)) => filter.default = rank,
                Ok(Directive::Target(target, rank)) => {
                    // A later directive for the same target replaces the earlier one.
                    filter.directives.retain(|(t, _)| *t != target);
                    filter.directives.push((target, rank));
                }
                Err(reason) => errors.push(FilterError {
                    directive: text.to_owned(),
                    reason,
                }),
            }
        }
        filter
            .directives
            .sort_by(|a, b| b.0.len().cmp(&a.0.len()).then_with(|| a.0.cmp(&b.0)));
        (filter, errors)
    }

    /// The filter in `KORVITH_LOG`: [`Filter::everything`] when it is unset or empty;
    /// otherwise its valid directives, with one warning on stderr per process for the
    /// invalid ones ([`Filter::from_env_lossy`] returns them instead).
    ///
    /// ```
    /// let _ = korvith::filter::Filter::from_env();
    /// ```
    pub fn from_env() -> Filter {
        let (filter, errors) = Filter::from_env_lossy();
        if !errors.is_empty() {
            static WARNED: AtomicBool = AtomicBool::new(false);
            if !WARNED.swap(true, Ordering::Relaxed) {
                let list: Vec<String> = errors.iter().map(ToString::to_string).collect();
                eprintln!(
                    "korvith: {}: {}; using the valid directives",
                    ENV_VAR,
                    list.join("; ")
                );
            }
        }
        filter
    }

    /// The filter in `KORVITH_LOG`, as [`Filter::from_env`] reads it, and an error for
    /// each invalid directive, for a program to report as it likes; prints nothing.
    ///
    /// ```
    /// let (_filter, errors) = korvith::filter::Filter::from_env_lossy();
    /// for error in errors {
    ///     eprintln!("ignored: {}", error);
    /// }
    /// ```
    pub fn from_env_lossy() -> (Filter, Vec<FilterError>) {
        let spec = std::env::var(ENV_VAR).unwrap_or_default();
        Filter::from_spec_or_everything(&spec)
    }

    /// What [`Filter::from_env`] makes of the text `spec`: the filter and the errors it
    /// would warn about.
    ///
    /// ```
    /// use korvith::filter::Filter;
    /// assert_eq!(Filter::from_spec_or_everything("  ").0, Filter::everything());
    /// assert_eq!(Filter::from_spec_or_everything("x").1.len(), 1);
    /// ```
    pub fn from_spec_or_everything(spec: &str) -> (Filter, Vec<FilterError>) {
        if spec.trim().is_empty() {
            (Filter::everything(), Vec::new())
        } else {
            Filter::parse_lossy(spec)
        }
    }

    /// The most verbose level enabled for `target` (`None`: off).
    ///
    /// ```
    /// let f = korvith::filter::Filter::parse("a=debug").unwrap();
    /// assert_eq!(f.level_for("a::b"), Some(korvith::Level::DEBUG));
    /// assert_eq!(f.level_for("b"), None);
    /// ```
    pub fn level_for(&self, target: &str) -> Option<Level> {
        self.max_for(target)
    }

    fn max_for(&self, target: &str) -> Option<Level> {
        for (prefix, max) in &self.directives {
            if target.starts_with(prefix.as_str())
                && (target.len() == prefix.len() || target[prefix.len()..].starts_with("::"))
            {
                return *max;
            }
        }
        self.default
    }

    /// Whether a span or event with `metadata` passes.
    ///
    /// ```
    /// use korvith::{filter::Filter, Kind, Level, Metadata};
    /// let m = Metadata::new("s", "app", Level::DEBUG, "app", "f.rs", 1, Kind::Span);
    /// assert!(!Filter::parse("info").unwrap().enabled(&m));
    /// assert!(Filter::parse("info,app=debug").unwrap().enabled(&m));
    /// ```
    pub fn enabled(&self, metadata: &Metadata) -> bool {
        // `None` (off) is below every level.
        Some(metadata.level()) <= self.max_for(metadata.target())
    }

    /// The most verbose level any target may have (`None`: everything is off).
    ///
    /// ```
    /// let f = korvith::filter::Filter::parse("off,a=warn").unwrap();
    /// assert_eq!(f.max_level_hint(), Some(korvith::Level::WARN));
    /// ```
    pub fn max_level_hint(&self) -> Option<Level> {
        self.directives
            .iter()
            .map(|(_, max)| *max)
            .fold(self.default, Option::max)
    }
}

/// A collector behind a filter: only what the filter passes reaches it.
///
/// ```
/// use korvith::filter::{Filter, Filtered};
/// use korvith::recorder::Recorder;
/// let rec = Recorder::install();
/// let filtered = Filtered::new(rec.collector(), Filter::parse("app=info").unwrap());
/// korvith::with_default(filtered, || {
///     korvith::event!(target: "app", korvith::Level::INFO, "kept");
///     korvith::event!(target: "app", korvith::Level::DEBUG, "too verbose");
///     korvith::event!(target: "other", korvith::Level::ERROR, "other target");
/// });
/// assert_eq!(rec.events().len(), 1);
/// ```
#[derive(Debug)]
pub struct Filtered<C> {
    inner: C,
    filter: Filter,
}

impl<C: Collector> Filtered<C> {
    /// `inner` behind `filter`.
    ///
    /// ```
    /// struct Quiet;
    /// impl korvith::Collector for Quiet {}
    /// let _ = korvith::filter::Filtered::new(Quiet, korvith::filter::Filter::everything());
    /// ```
    pub fn new(inner: C, filter: Filter) -> Filtered<C> {
        Filtered { inner, filter }
    }

    /// The filter.
    ///
    /// ```
    /// # struct Quiet;
    /// # impl korvith::Collector for Quiet {}
    /// let f = korvith::filter::Filtered::new(Quiet, korvith::filter::Filter::everything());
    /// assert_eq!(f.filter(), &korvith::filter::Filter::everything());
    /// ```
    pub fn filter(&self) -> &Filter {
        &self.filter
    }
}

impl<C: Collector> Collector for Filtered<C> {
    fn enabled(&self, metadata: &Metadata) -> bool {
        self.filter.enabled(metadata) && self.inner.enabled(metadata)
    }
    fn max_level_hint(&self) -> Option<Level> {
        self.filter
            .max_level_hint()
            .min(self.inner.max_level_hint())
    }
    fn wants_timing(&self) -> bool {
        self.inner.wants_timing()
    }
    fn on_new_span(&self, span: &NewSpan<'_>) {
        self.inner.on_new_span(span)
    }
    fn on_record(&self, span: SpanRef, fields: &Fields<'_>) {
        self.inner.on_record(span, fields)
    }
    fn on_follows_from(&self, span: SpanRef, cause: Id) {
        self.inner.on_follows_from(span, cause)
    }
    fn on_enter(&self, span: SpanRef, at: Option<Timestamp>) {
        self.inner.on_enter(span, at)
    }
    fn on_exit(&self, span: SpanRef, at: Option<Timestamp>) {
        self.inner.on_exit(span, at)
    }
    fn on_close(&self, span: SpanRef, timing: Option<Timing>) {
        self.inner.on_close(span, timing)
    }
    fn on_event(&self, event: &Event<'_>) {
        self.inner.on_event(event)
    }
}
