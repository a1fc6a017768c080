//! The runtime's macros.
//!
//! They name everything through `$crate`, standard macros included, so they work from
//! any crate in any edition. Fields are parsed in two ways: a list in which every field
//! is `name = value` (which is all that `#[instrument]` emits for parameters) is taken in
//! one expansion; any other list is taken field by field, one nested expansion per
//! field, so a single span or event can hold about a hundred fields before reaching the
//! compiler's default recursion limit.
//!
//! What they cost the compiler is mostly one price per macro invocation (resolving the
//! macro, matching, parsing what it gives back), a nested `macro_rules!` call as much as
//! several thousand tokens, and each `file!()`, `line!()` or `module_path!()` about a
//! third of that. So the form `#[instrument]` writes by default,
//! `span!(target: module_path!(), L, N, a = v, ...)`, is expanded by `span!` itself in one
//! step, with the module path expanded once for both target and module; and the call
//! site is declared with few paths (`__private::span_site` and the like).

/// Creates a span and evaluates to its [`Span`](crate::Span).
///
/// ```
/// use korvith::{span, Level};
/// # let (id, req_path, err) = (7u64, "/", std::fmt::Error);
/// let _rec = korvith::recorder::Recorder::install(); // spans need a collector
/// let outer = span!(Level::INFO, "request", id = id);
/// let s = span!(
///     target: "app::db",
///     parent: &outer,
///     Level::DEBUG,
///     "query",
///     req.path = %req_path,    // dotted name, Display
///     ?err,                    // shorthand for `err = ?err`, Debug
///     result = korvith::field::Empty,
/// );
/// assert!(!s.is_disabled());
/// ```
///
/// Forms: `span!(target: T, parent: P, L, N, fields...)`, where `target: T,` and
/// `parent: P,` are optional; `T` is a constant `&'static str` (the module path by
/// default), `L` a [`Level`](crate::Level) (any expression), `N` the name (a constant
/// `&'static str`: a literal or a `const`), `P` anything implementing
/// [`AsParent`](crate::AsParent): `&Span`, `Span`, `Id`, `Option<Id>`, `None` (a root
/// span), a remote context... Without `parent:`, the parent is the span current on this
/// thread. `T` and `N` must be constants because they are part of the call site's
/// static [`Metadata`](crate::Metadata).
///
/// Fields, separated by commas, with an optional trailing comma:
///
/// | field | records |
/// |---|---|
/// | `a = v` | `v` by value ([`Value`](crate::Value)) |
/// | `a = ?v` | `v` with `Debug` |
/// | `a = %v` | `v` with `Display` |
/// | `?a`, `%a`, `a` | the variable (or place) `a` under its own name |
/// | `a = korvith::field::Empty` | nothing yet: the field is declared |
///
/// A name is one identifier or several joined by dots (`self.name`, `req.path`); any
/// identifier is allowed, keywords included (`self`, `type`, `return`). A name may
/// also be computed: `{ EXPR } = v`, where `EXPR` is a `&str`.
///
/// When the span is not enabled (no collector is installed, `L` is above the maximum
/// level, or the collector's filter rejects it), nothing is evaluated except `L`, and
/// the result is a disabled span. Whether it is enabled is cached per call site, so the
/// check is a couple of loads and a branch. Above the build's ceiling
/// ([`STATIC_MAX_LEVEL`](crate::STATIC_MAX_LEVEL)) it is never enabled, and for a
/// constant `L` the optimiser removes the span.
#[macro_export]
macro_rules! span {
    // `#[instrument]`'s two forms come first, tried by their leading tokens alone (a
    // failed arm that parsed an expression first costs as much as a short expansion).
    (target: module_path!(), parent: $parent:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__korvith_span!(
            ($level) ($crate::__private::module_path!())
            ($crate::__private::parent_of(&$parent)) ($name)
            $($($fields)*)?
        )
    };
    // Without `parent`: expanded here in one step.
    (target: module_path!(), $level:expr, $name:expr
        $(, $($first:ident $(. $rest:ident)* = $value:expr),* $(,)?)?) => {{
        static __KORVITH_CALLSITE: $crate::__private::Callsite =
            $crate::__private::span_site_here(
                $name,
                $crate::__private::module_path!(),
                $crate::__private::file!(),
                $crate::__private::line!(),
            );
        let level = $level;
        if $crate::__private::enabled(&__KORVITH_CALLSITE, level) {
            $crate::__private::new_span(
                __KORVITH_CALLSITE.metadata(level),
                $crate::__private::contextual_parent(),
                &[$($($crate::__private::entry(
                    {
                        const NAME: $crate::__private::Name<'static> =
                            $crate::__private::Name::new($crate::__private::concat!(
                                $crate::__private::stringify!($first)
                                $(, ".", $crate::__private::stringify!($rest))*
                            ));
                        NAME
                    },
                    &$value,
                )),*)?],
            )
        } else {
            $crate::Span::none()
        }
    }};
    (target: $target:expr, parent: $parent:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__korvith_span!(
            ($level) ($target) ($crate::__private::parent_of(&$parent)) ($name)
            $($($fields)*)?
        )
    };
    (target: $target:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__korvith_span!(
            ($level) ($target) ($crate::__private::contextual_parent()) ($name)
            $($($fields)*)?
        )
    };
    (parent: $parent:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__korvith_span!(
            ($level) ($crate::__private::module_path!())
            ($crate::__private::parent_of(&$parent)) ($name)
            $($($fields)*)?
        )
    };
    ($level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__korvith_span!(
            ($level) ($crate::__private::module_path!())
            ($crate::__private::contextual_parent()) ($name)
            $($($fields)*)?
        )
    };
}

#[doc(hidden)]
#[macro_export]
macro_rules! __korvith_span {
    // Every field is `name = value`: all of them in this one expansion.
    (($level:expr) ($target:expr) ($parent:expr) ($name:expr)
        $($first:ident $(. $rest:ident)* = $value:expr),* $(,)?) => {
        $crate::__korvith_new_span!(($level) ($target) ($parent) ($name) [$(
            $crate::__private::entry(
                {
                    const NAME: $crate::__private::Name<'static> =
                        $crate::__private::Name::new($crate::__private::concat!(
                            $crate::__private::stringify!($first)
                            $(, ".", $crate::__private::stringify!($rest))*
                        ));
                    NAME
                },
                &$value,
            )
        ),*])
    };
    (($level:expr) ($target:expr) ($parent:expr) ($name:expr) $($fields:tt)*) => {
        $crate::__korvith_new_span!(($level) ($target) ($parent) ($name)
            $crate::__korvith_fields!([] $($fields)*))
    };
}

/// The span of one call site: its static metadata, the enabled check, and the array of
/// field entries, which is evaluated only when the span is enabled.
#[doc(hidden)]
#[macro_export]
macro_rules! __korvith_new_span {
    (($level:expr) ($target:expr) ($parent:expr) ($name:expr) $entries:expr) => {{
        static __KORVITH_CALLSITE: $crate::__private::Callsite = $crate::__private::span_site(
            $name,
            $target,
            $crate::__private::module_path!(),
            $crate::__private::file!(),
            $crate::__private::line!(),
        );
        let level = $level;
        if $crate::__private::enabled(&__KORVITH_CALLSITE, level) {
            $crate::__private::new_span(__KORVITH_CALLSITE.metadata(level), $parent, &$entries)
        } else {
            $crate::Span::none()
        }
    }};
}

/// Takes one field off the front of the list, appends its entry to the bracketed list
/// of entries made so far, and goes on with the rest; at the end, the list is the array
/// of entries. A string literal starts an event's message: it and everything after it
/// are the message's format arguments.
#[doc(hidden)]
#[macro_export]
macro_rules! __korvith_fields {
    ([$($done:tt)*]) => { [$($done)*] };

    // Dotted names with a value. The sigil forms come first: `?` and `%` cannot start
    // an expression, so the plain form never tries to parse them.
    ([$($done:tt)*] $first:ident $(. $rest:ident)* = ? $value:expr $(, $($tail:tt)*)?) => {
        $crate::__korvith_fields!([$($done)* $crate::__private::entry(
            $crate::__korvith_name!($first $(. $rest)*),
            &$crate::field::debug(&$value),
        ),] $($($tail)*)?)
    };
    ([$($done:tt)*] $first:ident $(. $rest:ident)* = % $value:expr $(, $($tail:tt)*)?) => {
        $crate::__korvith_fields!([$($done)* $crate::__private::entry(
            $crate::__korvith_name!($first $(. $rest)*),
            &$crate::field::display(&$value),
        ),] $($($tail)*)?)
    };
    ([$($done:tt)*] $first:ident $(. $rest:ident)* = $value:expr $(, $($tail:tt)*)?) => {
        $crate::__korvith_fields!([$($done)* $crate::__private::entry(
            $crate::__korvith_name!($first $(. $rest)*),
            &$value,
        ),] $($($tail)*)?)
    };

    // Shorthands: the name is also the expression recorded.
    ([$($done:tt)*] ? $first:ident $(. $rest:ident)* $(, $($tail:tt)*)?) => {
        $crate::__korvith_fields!([$($done)* $crate::__private::entry(
            $crate::__korvith_name!($first $(. $rest)*),
            &$crate::field::debug(&$first $(. $rest)*),
        ),] $($($tail)*)?)
    };
    ([$($done:tt)*] % $first:ident $(. $rest:ident)* $(, $($tail:tt)*)?) => {
        $crate::__korvith_fields!([$($done)* $crate::__private::entry(
            $crate::__korvith_name!($first $(. $rest)*),
            &$crate::field::display(&$first $(. $rest)*),
        ),] $($($tail)*)?)
    };
    ([$($done:tt)*] $first:ident $(. $rest:ident)* $(, $($tail:tt)*)?) => {
        $crate::__korvith_fields!([$($done)* $crate::__private::entry(
            $crate::__korvith_name!($first $(. $rest)*),
            &$first $(. $rest)*,
        ),] $($($tail)*)?)
    };

    // Computed names.
    ([$($done:tt)*] { $key:expr } = ? $value:expr $(, $($tail:tt)*)?) => {
        $crate::__korvith_fields!([$($done)* $crate::__private::entry(
            $crate::__private::computed_name($key),
            &$crate::field::debug(&$value),
        ),] $($($tail)*)?)
    };
    ([$($done:tt)*] { $key:expr } = % $value:expr $(, $($tail:tt)*)?) => {
        $crate::__korvith_fields!([$($done)* $crate::__private::entry(
            $crate::__private::computed_name($key),
            &$crate::field::display(&$value),
        ),] $($($tail)*)?)
    };
    ([$($done:tt)*] { $key:expr } = $value:expr $(, $($tail:tt)*)?) => {
        $crate::__korvith_fields!([$($done)* $crate::__private::entry(
            $crate::__private::computed_name($key),
            &$value,
        ),] $($($tail)*)?)
    };

    // An event's message.
    ([$($done:tt)*] $message:literal $($args:tt)*) => {
        [$($done)* $crate::__private::entry(
            $crate::__korvith_name!(message),
            &$crate::__private::message($crate::__private::format_args!($message $($args)*)),
        ),]
    };
}

/// The name of a field written as an identifier or a dotted path of them (`a.b` is
/// `"a.b"`), checked for raw identifiers when the program is compiled.
#[doc(hidden)]
#[macro_export]
macro_rules! __korvith_name {
    ($first:ident $(. $rest:ident)*) => {{
        const NAME: $crate::__private::Name<'static> = $crate::__private::Name::new(
            $crate::__private::concat!(
                $crate::__private::stringify!($first)
                $(, ".", $crate::__private::stringify!($rest))*
            ),
        );
        NAME
    }};
}

/// Records an event, inside the span current on this thread.
///
/// ```
/// use korvith::{event, Level};
/// # let (e, x, n) = (std::fmt::Error, 5, 3);
/// event!(target: "app", Level::ERROR, error = %e);
/// event!(Level::DEBUG, return = ?x);
/// event!(Level::INFO, "processed {} items", n);
/// event!(Level::WARN, attempt = n, "retrying {}", "soon");
/// ```
///
/// Forms: `event!(target: T, L, fields...)` with `target: T,` optional (the module path
/// by default). Fields are written as in [`span!`](crate::span); after them, a string
/// literal with format arguments is the event's message, recorded as the `Display`
/// field `message`. When the event is not enabled nothing but `L` is evaluated.
#[macro_export]
macro_rules! event {
    // What `#[instrument]` writes for `err` and `ret`: one field, `%` or `?`, its target
    // the module path (expanded once for target and module). Expanded here in one step,
    // as `span!` does; the two arms differ in the one function the value goes through.
    (target: module_path!(), $level:expr, $first:ident = % $value:expr $(,)?) => {{
        static __KORVITH_CALLSITE: $crate::__private::Callsite =
            $crate::__private::event_site_here(
                $crate::__private::concat!(
                    "event ",
                    $crate::__private::file!(),
                    ":",
                    $crate::__private::line!()
                ),
                $crate::__private::module_path!(),
                $crate::__private::file!(),
                $crate::__private::line!(),
            );
        let level = $level;
        if $crate::__private::enabled(&__KORVITH_CALLSITE, level) {
            let name = {
                const NAME: $crate::__private::Name<'static> =
                    $crate::__private::Name::new($crate::__private::stringify!($first));
                NAME
            };
            $crate::__private::event(
                __KORVITH_CALLSITE.metadata(level),
                &[$crate::__private::entry(name, &$crate::field::display(&$value))],
            );
        }
    }};
    (target: module_path!(), $level:expr, $first:ident = ? $value:expr $(,)?) => {{
        static __KORVITH_CALLSITE: $crate::__private::Callsite =
            $crate::__private::event_site_here(
                $crate::__private::concat!(
                    "event ",
                    $crate::__private::file!(),
                    ":",
                    $crate::__private::line!()
                ),
                $crate::__private::module_path!(),
                $crate::__private::file!(),
                $crate::__private::line!(),
            );
        let level = $level;
        if $crate::__private::enabled(&__KORVITH_CALLSITE, level) {
            let name = {
                const NAME: $crate::__private::Name<'static> =
                    $crate::__private::Name::new($crate::__private::stringify!($first));
                NAME
            };
            $crate::__private::event(
                __KORVITH_CALLSITE.metadata(level),
                &[$crate::__private::entry(name, &$crate::field::debug(&$value))],
            );
        }
    }};
    (target: $target:expr, $level:expr $(, $($fields:tt)*)?) => {
        $crate::__korvith_event!(($level) ($target) $crate::__korvith_fields!([] $($($fields)*)?))
    };
    ($level:expr $(, $($fields:tt)*)?) => {
        $crate::event!(target: $crate::__private::module_path!(), $level $(, $($fields)*)?)
    };
}

/// The event of one call site: its static metadata, the enabled check, and the entries,
/// evaluated only when the event is enabled.
#[doc(hidden)]
#[macro_export]
macro_rules! __korvith_event {
    (($level:expr) ($target:expr) $entries:expr) => {{
        static __KORVITH_CALLSITE: $crate::__private::Callsite = $crate::__private::event_site(
            $crate::__private::concat!(
                "event ",
                $crate::__private::file!(),
                ":",
                $crate::__private::line!()
            ),
            $target,
            $crate::__private::module_path!(),
            $crate::__private::file!(),
            $crate::__private::line!(),
        );
        let level = $level;
        if $crate::__private::enabled(&__KORVITH_CALLSITE, level) {
            $crate::__private::event(__KORVITH_CALLSITE.metadata(level), &$entries);
        }
    }};
}

/// Whether spans and events at a level may be enabled on this thread: a `bool`. False
/// when no collector is installed, or the level is above the maximum level, the
/// collector's hint ([`Collector::max_level_hint`](crate::Collector::max_level_hint)) or
/// the build's ceiling ([`STATIC_MAX_LEVEL`](crate::STATIC_MAX_LEVEL), a constant test).
///
/// ```
/// assert!(!korvith::level_enabled!(korvith::Level::ERROR));
/// let _rec = korvith::recorder::Recorder::install();
/// assert!(korvith::level_enabled!(korvith::Level::ERROR));
/// ```
#[macro_export]
macro_rules! level_enabled {
    ($level:expr $(,)?) => {
        $crate::__private::level_enabled($level)
    };
}

/// Expands to the first block when the `log` compatibility flag is on (see
/// [`set_log_compat`](crate::set_log_compat); off by default) and the level is within the
/// build's ceiling ([`STATIC_MAX_LEVEL`](crate::STATIC_MAX_LEVEL)), otherwise to the
/// second.
///
/// ```
/// let on = korvith::if_log_enabled!(korvith::Level::INFO, { true } else { false });
/// assert!(!on);
/// ```
#[macro_export]
macro_rules! if_log_enabled {
    ($level:expr, { $($then:tt)* } else { $($otherwise:tt)* }) => {
        if $crate::__private::log_enabled($level) {
            $($then)*
        } else {
            $($otherwise)*
        }
    };
}
