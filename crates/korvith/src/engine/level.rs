//! Levels: `Level`, its names and its rank (the settings are in `max_level`).

use std::fmt;

/// How verbose a span or event is.
///
/// Levels are ordered from the least to the most verbose:
/// `ERROR < WARN < INFO < DEBUG < TRACE`. A span or event is enabled when its level is
/// at most the maximum level, so a maximum of `INFO` enables `ERROR`, `WARN` and `INFO`.
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Level(u8);

// Each level is its rank, 1 (ERROR) to 5 (TRACE); 0 stands for "everything off" in a
// stored maximum.
const OFF: u8 = 0;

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

    pub(crate) fn from_rank(rank: u8) -> Option<Level> {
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
