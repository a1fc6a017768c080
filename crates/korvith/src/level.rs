//! Levels and the level settings: the global maximum level, the `log` compatibility
//! flag, and their per-thread overrides (used by the recorder so that tests can change
//! them without disturbing tests running on other threads).

use crate::ceiling;
use std::cell::Cell;
use std::fmt;
use std::sync::atomic::{AtomicU8, AtomicUsize, Ordering};

/// How verbose a span or event is.
///
/// Levels are ordered from the least to the most verbose:
/// `ERROR < WARN < INFO < DEBUG < TRACE`. A span or event is enabled when its level is
/// at most the maximum level, so a maximum of `INFO` enables `ERROR`, `WARN` and `INFO`.
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Level(u8);

// Each level is its rank, 1 (ERROR) to 5 (TRACE); 0 stands for "everything off" in the
// stored maximum and `NO_OVERRIDE` for "no per-thread override".
const OFF: u8 = 0;
const NO_OVERRIDE: u8 = u8::MAX;

impl Level {
    /// The most verbose level: fine-grained tracing.
    pub const TRACE: Level = Level(5);
    /// Information useful when debugging.
    pub const DEBUG: Level = Level(4);
    /// Ordinary operational information; the level of `#[instrument]` spans by default.
    pub const INFO: Level = Level(3);
    /// Something unexpected that the program recovered from.
    pub const WARN: Level = Level(2);
    /// The least verbose level: a failure.
    pub const ERROR: Level = Level(1);

    /// The level's name in capitals: `"TRACE"`, `"DEBUG"`, `"INFO"`, `"WARN"` or `"ERROR"`.
    pub fn as_str(self) -> &'static str {
        match self.0 {
            5 => "TRACE",
            4 => "DEBUG",
            3 => "INFO",
            2 => "WARN",
            _ => "ERROR",
        }
    }

    /// The level named `name`, ignoring ASCII case: `"trace"`, `"debug"`, `"info"`,
    /// `"warn"` or `"error"`.
    ///
    /// ```
    /// use korvith::Level;
    /// assert_eq!(Level::from_name("Warn"), Some(Level::WARN));
    /// assert_eq!(Level::from_name("verbose"), None);
    /// ```
    pub fn from_name(name: &str) -> Option<Level> {
        [
            Level::TRACE,
            Level::DEBUG,
            Level::INFO,
            Level::WARN,
            Level::ERROR,
        ]
        .into_iter()
        .find(|level| level.as_str().eq_ignore_ascii_case(name))
    }

    /// 0 for ERROR up to 4 for TRACE.
    #[inline]
    pub(crate) fn index(self) -> usize {
        self.0 as usize - 1
    }

    #[inline]
    pub(crate) const fn rank(self) -> u8 {
        self.0
    }

    fn from_rank(rank: u8) -> Option<Level> {
        match rank {
            1..=5 => Some(Level(rank)),
            _ => None,
        }
    }
}

impl fmt::Display for Level {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.pad(self.as_str())
    }
}

/// The error of parsing a [`Level`] from a name that is none of the five.
///
/// ```
/// let err = "loud".parse::<korvith::Level>().unwrap_err();
/// assert_eq!(err.to_string(), "unknown level \"loud\" (expected trace, debug, info, warn or error)");
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct ParseLevelError {
    name: String,
}

impl fmt::Display for ParseLevelError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(
            f,
            "unknown level {:?} (expected trace, debug, info, warn or error)",
            self.name
        )
    }
}

impl std::error::Error for ParseLevelError {}

impl std::str::FromStr for Level {
    type Err = ParseLevelError;

    /// The level named `name`, as [`Level::from_name`] reads it; its `Display`
    /// form parses back.
    ///
    /// # Errors
    ///
    /// [`ParseLevelError`] when `name` names no level.
    ///
    /// ```
    /// use korvith::Level;
    /// assert_eq!("info".parse::<Level>(), Ok(Level::INFO));
    /// assert_eq!(Level::WARN.to_string().parse::<Level>(), Ok(Level::WARN));
    /// assert!("off".parse::<Level>().is_err());
    /// ```
    fn from_str(name: &str) -> Result<Level, ParseLevelError> {
        Level::from_name(name).ok_or_else(|| ParseLevelError {
            name: name.to_owned(),
        })
    }
}

impl fmt::Debug for Level {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self.as_str())
    }
}

pub(crate) fn rank_of(max: Option<Level>) -> u8 {
    match max {
        Some(level) => level.0,
        None => OFF,
    }
}

// Never above the compile-time ceiling.
static MAX_LEVEL: AtomicU8 = AtomicU8::new(ceiling::RANK);
// The process-wide flag (bit 0) and twice the number of threads with an override: zero,
// the usual value, answers `effective_log_compat` with one load.
static LOG_COMPAT: AtomicUsize = AtomicUsize::new(0);
const OVERRIDE_STEP: usize = 2;

thread_local! {
    static MAX_LEVEL_OVERRIDE: Cell<u8> = const { Cell::new(NO_OVERRIDE) };
    // 0 = off, 1 = on, anything else = no override.
    static LOG_COMPAT_OVERRIDE: Cell<u8> = const { Cell::new(NO_OVERRIDE) };
}

/// Sets the process-wide maximum level: `Some(level)` enables `level` and everything less
/// verbose, `None` disables everything. The default is `Some(Level::TRACE)`.
///
/// A thread whose recorder overrides the maximum (see
/// [`Recorder::set_max_level`](crate::recorder::Recorder::set_max_level)) ignores this
/// setting while the override is in place. Tests that change the process-wide maximum
/// affect every other test of the same process, so they belong in a test binary of
/// their own, or should use the recorder's per-thread override instead.
///
/// It narrows what collectors are asked about: a span above it is disabled whatever the
/// collector would say. It can only narrow the ceiling the build's cargo features set
/// ([`STATIC_MAX_LEVEL`](crate::STATIC_MAX_LEVEL)): a level above that ceiling is stored
/// as the ceiling.
///
/// ```
/// korvith::set_max_level(Some(korvith::Level::INFO));
/// assert_eq!(korvith::max_level(), Some(korvith::Level::INFO));
/// ```
pub fn set_max_level(max: Option<Level>) {
    MAX_LEVEL.store(ceiling::clamp(rank_of(max)), Ordering::Relaxed);
    crate::dispatch::rebuild();
}

pub(crate) fn level_of_rank(rank: u8) -> Option<Level> {
    Level::from_rank(rank)
}

pub(crate) fn global_rank() -> u8 {
    MAX_LEVEL.load(Ordering::Relaxed)
}

/// The process-wide maximum level set by [`set_max_level`] (`None`: everything off).
pub fn max_level() -> Option<Level> {
    Level::from_rank(MAX_LEVEL.load(Ordering::Relaxed))
}

/// The maximum level in force on this thread: the thread's override if one is set,
/// otherwise the process-wide [`max_level`].
pub fn effective_max_level() -> Option<Level> {
    Level::from_rank(effective_rank())
}

pub(crate) fn effective_rank() -> u8 {
    let local = MAX_LEVEL_OVERRIDE
        .try_with(Cell::get)
        .unwrap_or(NO_OVERRIDE);
    if local == NO_OVERRIDE {
        MAX_LEVEL.load(Ordering::Relaxed)
    } else {
        local
    }
}

/// Replaces this thread's maximum-level override (`None`: no override, `Some(max)`: use
/// `max`) and returns the previous one.
pub(crate) fn swap_thread_max_level(value: Option<Option<Level>>) -> Option<Option<Level>> {
    let new = match value {
        Some(max) => ceiling::clamp(rank_of(max)),
        None => NO_OVERRIDE,
    };
    let old = MAX_LEVEL_OVERRIDE
        .try_with(|cell| cell.replace(new))
        .unwrap_or(NO_OVERRIDE);
    if old == NO_OVERRIDE {
        None
    } else {
        Some(Level::from_rank(old))
    }
}

/// Turns the `log` compatibility flag on or off for the whole process (default off).
///
/// When it is on, [`if_log_enabled!`](crate::if_log_enabled) expands to its first block:
/// instrumented code then creates its spans even at levels this runtime has disabled,
/// as it would for a `log`-style consumer listening beside it. Such spans are still
/// disabled spans here.
///
/// ```
/// korvith::set_log_compat(true);
/// assert!(korvith::log_compat());
/// ```
pub fn set_log_compat(on: bool) {
    if on {
        LOG_COMPAT.fetch_or(1, Ordering::Relaxed);
    } else {
        LOG_COMPAT.fetch_and(!1, Ordering::Relaxed);
    }
}

/// The process-wide `log` compatibility flag set by [`set_log_compat`].
///
/// ```
/// assert!(!korvith::log_compat());
/// ```
pub fn log_compat() -> bool {
    LOG_COMPAT.load(Ordering::Relaxed) & 1 == 1
}

/// The `log` compatibility flag in force on this thread: the thread's override if one is
/// set, otherwise the process-wide [`log_compat`].
///
/// ```
/// assert!(!korvith::effective_log_compat());
/// ```
#[inline]
pub fn effective_log_compat() -> bool {
    match LOG_COMPAT.load(Ordering::Relaxed) {
        0 => false,
        1 => true,
        _ => thread_log_compat(),
    }
}

#[cold]
fn thread_log_compat() -> bool {
    match LOG_COMPAT_OVERRIDE
        .try_with(Cell::get)
        .unwrap_or(NO_OVERRIDE)
    {
        0 => false,
        1 => true,
        _ => log_compat(),
    }
}

/// Replaces this thread's `log` compatibility override and returns the previous one.
pub(crate) fn swap_thread_log_compat(value: Option<bool>) -> Option<bool> {
    let new = match value {
        Some(false) => 0,
        Some(true) => 1,
        None => NO_OVERRIDE,
    };
    let old = LOG_COMPAT_OVERRIDE
        .try_with(|cell| cell.replace(new))
        .unwrap_or(NO_OVERRIDE);
    match (old == NO_OVERRIDE, new == NO_OVERRIDE) {
        (true, false) => {
            LOG_COMPAT.fetch_add(OVERRIDE_STEP, Ordering::Relaxed);
        }
        (false, true) => {
            LOG_COMPAT.fetch_sub(OVERRIDE_STEP, Ordering::Relaxed);
        }
        _ => {}
    }
    match old {
        0 => Some(false),
        1 => Some(true),
        _ => None,
    }
}
