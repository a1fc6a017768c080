//! The level ceiling chosen at compile time by cargo features.
//!
//! `max_level_*` caps every build, `release_max_level_*` builds without
//! `debug_assertions` as well; of all that are enabled anywhere in the build (cargo unites
//! the features every crate asks of `korvith`), the most restrictive wins. Above the
//! ceiling the enabled checks of the macros are a comparison of two constants, so the
//! optimiser removes the span or event and everything only it uses.

use crate::engine::level::Level;

// Each feature family as a rank: 0 is off, 1 (ERROR) to 5 (TRACE); the first match is the
// most restrictive one enabled.
const MAX_RANK: u8 = if cfg!(feature = "max_level_off") {
    0
} else if cfg!(feature = "max_level_error") {
    1
} else if cfg!(feature = "max_level_warn") {
    2
} else if cfg!(feature = "max_level_info") {
    3
} else if cfg!(feature = "max_level_debug") {
    4
} else {
    5
};

const RELEASE_MAX_RANK: u8 = if cfg!(debug_assertions) {
    5
} else if cfg!(feature = "release_max_level_off") {
    0
} else if cfg!(feature = "release_max_level_error") {
    1
} else if cfg!(feature = "release_max_level_warn") {
    2
} else if cfg!(feature = "release_max_level_info") {
    3
} else if cfg!(feature = "release_max_level_debug") {
    4
} else {
    5
};

/// The ceiling's rank (0: everything off).
pub(crate) const RANK: u8 = if MAX_RANK < RELEASE_MAX_RANK {
    MAX_RANK
} else {
    RELEASE_MAX_RANK
};

/// The most verbose level compiled in (`None`: every level is compiled out), set by the
/// cargo features `max_level_off`, `max_level_error`, `max_level_warn`,
/// `max_level_info`, `max_level_debug`, `max_level_trace` and, for builds without
/// `debug_assertions`, `release_max_level_*`; the most restrictive one enabled anywhere in
/// the build wins, and with none it is [`Level::TRACE`].
///
/// Spans and events above it are never enabled, whatever the collector or
/// [`set_max_level`](crate::set_max_level) says, and cost nothing: their code is removed.
///
/// ```
/// use korvith::Level;
/// // Whatever the features, the maximum set at run time stays at or below the ceiling.
/// korvith::set_max_level(Some(Level::TRACE));
/// assert_eq!(korvith::max_level(), korvith::STATIC_MAX_LEVEL);
/// ```
pub const STATIC_MAX_LEVEL: Option<Level> = match RANK {
    1 => Some(Level::ERROR),
    2 => Some(Level::WARN),
    3 => Some(Level::INFO),
    4 => Some(Level::DEBUG),
    5 => Some(Level::TRACE),
    _ => None,
};

/// Whether `level` is at or below the ceiling; a constant for a constant level.
#[inline(always)]
pub(crate) const fn allows(level: Level) -> bool {
    level.rank() <= RANK
}

/// `rank` lowered to the ceiling: what a maximum level set at run time becomes.
#[inline]
pub(crate) fn clamp(rank: u8) -> u8 {
    rank.min(RANK)
}
