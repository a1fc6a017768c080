//! Support for the runtime's macros. Not a public interface: the macros name these items
//! through `$crate`, and they may change at any time.

pub use crate::engine::callsite::Callsite;
pub use crate::engine::collector::{AsParent, Parent};
pub use crate::engine::field::{Fields, Name};
pub use crate::engine::metadata::Kind;
pub use core::{concat, file, format_args, line, module_path, stringify};

use crate::engine::ceiling;
use crate::engine::dispatch;
use crate::engine::interest;
use crate::engine::max_level;
use crate::engine::span;
use crate::{Level, Metadata, Span};
use std::fmt;

/// Whether the call site is enabled at `level`: one load and a comparison when nothing
/// could be, otherwise the call site's cached answer.
#[inline(always)]
pub fn enabled(callsite: &'static Callsite, level: Level) -> bool {
    // Above the build's ceiling: false before anything is loaded, a constant for a
    // constant level.
    if !ceiling::allows(level) {
        return false;
    }
    // One load of the fast-path word answers both the level and whether the call site's
    // cached answer is current.
    let word = interest::fast_word();
    level.rank() <= interest::fast_rank(word)
        && callsite.is_enabled_in(level, interest::word_generation(word))
}

#[inline(always)]
pub fn level_enabled(level: Level) -> bool {
    if !ceiling::allows(level) {
        return false;
    }
    // Without scoped collectors anywhere, the fast comparison is the whole answer; with
    // them, the byte is above every rank and the thread's collector decides.
    let fast = interest::fast_max();
    level.rank() <= fast && (fast < interest::FAST_SCOPED || dispatch::level_enabled_slow(level))
}

#[inline(always)]
pub fn log_enabled(level: Level) -> bool {
    ceiling::allows(level) && max_level::effective_log_compat()
}

#[inline]
pub fn entry<'a>(name: Name<'a>, value: &'a dyn crate::Value) -> crate::engine::field::Entry<'a> {
    Fields::named(name, value)
}

/// A computed field name (`{ EXPR } = v`).
#[inline]
pub fn computed_name(name: &str) -> Name<'_> {
    Name::new(name)
}

/// The message of an event, recorded as a `Display` field named `message`.
#[inline]
pub fn message(args: fmt::Arguments<'_>) -> crate::engine::field::DisplayValue<fmt::Arguments<'_>> {
    crate::engine::field::display(args)
}

#[inline]
pub fn parent_of<P: AsParent + ?Sized>(parent: &P) -> Parent {
    parent.as_parent()
}

#[inline]
pub fn contextual_parent() -> Parent {
    Parent::Current
}

/// The call site of a `span!`.
pub const fn span_site(
    name: &'static str,
    target: &'static str,
    module_path: &'static str,
    file: &'static str,
    line: u32,
) -> Callsite {
    Callsite::new(name, target, module_path, file, line, Kind::Span)
}

/// The call site of a `span!` whose target is its module path.
pub const fn span_site_here(
    name: &'static str,
    module_path: &'static str,
    file: &'static str,
    line: u32,
) -> Callsite {
    Callsite::new(name, module_path, module_path, file, line, Kind::Span)
}

/// The call site of an `event!` whose target is its module path.
pub const fn event_site_here(
    name: &'static str,
    module_path: &'static str,
    file: &'static str,
    line: u32,
) -> Callsite {
    Callsite::new(name, module_path, module_path, file, line, Kind::Event)
}

/// The call site of an `event!`.
pub const fn event_site(
    name: &'static str,
    target: &'static str,
    module_path: &'static str,
    file: &'static str,
    line: u32,
) -> Callsite {
    Callsite::new(name, target, module_path, file, line, Kind::Event)
}

#[inline(never)]
pub fn new_span(
    metadata: &'static Metadata,
    parent: Parent,
    entries: &[crate::field::Entry<'_>],
) -> Span {
    span::new_span(metadata, parent, &Fields::new(entries))
}

#[inline(never)]
pub fn event(metadata: &'static Metadata, entries: &[crate::field::Entry<'_>]) {
    span::dispatch_event(metadata, &Fields::new(entries))
}

/// Which clock `Timestamp::now` reads: `"tsc"`, `"os"`, or `"calibrating"` (the OS clock
/// until the time-stamp counter is calibrated). For the runtime's own tests.
pub fn clock_source() -> &'static str {
    crate::engine::clock::source()
}
