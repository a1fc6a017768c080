//! The runtime's macros.
//!
//! They name everything through `$crate`, standard macros included, so they work from
//! any crate in any edition. Fields are parsed in two ways: a list in which every field
//! is `name = value` (which is all that `#[instrument]` emits for parameters) is taken in
//! one expansion; any other list is taken field by field, one nested expansion per
//! field, so a single span or event can hold about a hundred fields before reaching the
//! compiler's default recursion limit.

/// Creates a span and evaluates to its [`Span`](crate::Span).
///
/// ```
/// use korvith::{span, Level};
/// # let (id, req_path, err) = (7u64, "/", std::fmt::Error);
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
/// `parent: P,` are optional; `T` is a `&str` (the module path by default), `L` a
/// [`Level`](crate::Level), `N` the name (a `&str`), `P` anything implementing
/// [`AsId`](crate::AsId): `&Span`, `Span`, `Id`, `Option<Id>`, `None` (a root span)...
/// Without `parent:`, the parent is the span current on this thread.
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
/// When `L` is above the maximum level, nothing is evaluated except `L`, and the result
/// is a disabled span.
#[macro_export]
macro_rules! span {
    (target: $target:expr, parent: $parent:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__korvith_span!(
            ($level) ($target) ($crate::__private::parent_id(&$parent)) ($name)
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
            ($crate::__private::parent_id(&$parent)) ($name)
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
        $($first:ident $(. $rest:ident)* = $value:expr),* $(,)?) => {{
        let level: $crate::Level = $level;
        if $crate::__private::enabled(level) {
            $crate::__private::new_span(
                level,
                $target,
                $name,
                $parent,
                $crate::__private::vec![$(
                    $crate::__private::field(
                        $crate::__private::concat!(
                            $crate::__private::stringify!($first)
                            $(, ".", $crate::__private::stringify!($rest))*
                        ),
                        &$value,
                    )
                ),*],
            )
        } else {
            $crate::Span::none()
        }
    }};
    (($level:expr) ($target:expr) ($parent:expr) ($name:expr) $($fields:tt)*) => {{
        let level: $crate::Level = $level;
        if $crate::__private::enabled(level) {
            let mut fields = $crate::__private::Vec::new();
            $crate::__korvith_fields!(fields; $($fields)*);
            $crate::__private::new_span(level, $target, $name, $parent, fields)
        } else {
            $crate::Span::none()
        }
    }};
}

/// Takes one field off the front of the list, pushes it onto `$out`, and goes on with
/// the rest. A string literal starts an event's message: it and everything after it are
/// the message's format arguments.
#[doc(hidden)]
#[macro_export]
macro_rules! __korvith_fields {
    ($out:ident;) => {};

    // Dotted names with a value. The sigil forms come first: `?` and `%` cannot start
    // an expression, so the plain form never tries to parse them.
    ($out:ident; $first:ident $(. $rest:ident)* = ? $value:expr $(, $($tail:tt)*)?) => {
        $out.push($crate::__private::field(
            $crate::__korvith_name!($first $(. $rest)*),
            &$crate::field::debug(&$value),
        ));
        $crate::__korvith_fields!($out; $($($tail)*)?);
    };
    ($out:ident; $first:ident $(. $rest:ident)* = % $value:expr $(, $($tail:tt)*)?) => {
        $out.push($crate::__private::field(
            $crate::__korvith_name!($first $(. $rest)*),
            &$crate::field::display(&$value),
        ));
        $crate::__korvith_fields!($out; $($($tail)*)?);
    };
    ($out:ident; $first:ident $(. $rest:ident)* = $value:expr $(, $($tail:tt)*)?) => {
        $out.push($crate::__private::field(
            $crate::__korvith_name!($first $(. $rest)*),
            &$value,
        ));
        $crate::__korvith_fields!($out; $($($tail)*)?);
    };

    // Shorthands: the name is also the expression recorded.
    ($out:ident; ? $first:ident $(. $rest:ident)* $(, $($tail:tt)*)?) => {
        $out.push($crate::__private::field(
            $crate::__korvith_name!($first $(. $rest)*),
            &$crate::field::debug(&$first $(. $rest)*),
        ));
        $crate::__korvith_fields!($out; $($($tail)*)?);
    };
    ($out:ident; % $first:ident $(. $rest:ident)* $(, $($tail:tt)*)?) => {
        $out.push($crate::__private::field(
            $crate::__korvith_name!($first $(. $rest)*),
            &$crate::field::display(&$first $(. $rest)*),
        ));
        $crate::__korvith_fields!($out; $($($tail)*)?);
    };
    ($out:ident; $first:ident $(. $rest:ident)* $(, $($tail:tt)*)?) => {
        $out.push($crate::__private::field(
            $crate::__korvith_name!($first $(. $rest)*),
            &$first $(. $rest)*,
        ));
        $crate::__korvith_fields!($out; $($($tail)*)?);
    };

    // Computed names.
    ($out:ident; { $key:expr } = ? $value:expr $(, $($tail:tt)*)?) => {
        $out.push($crate::__private::field($key, &$crate::field::debug(&$value)));
        $crate::__korvith_fields!($out; $($($tail)*)?);
    };
    ($out:ident; { $key:expr } = % $value:expr $(, $($tail:tt)*)?) => {
        $out.push($crate::__private::field($key, &$crate::field::display(&$value)));
        $crate::__korvith_fields!($out; $($($tail)*)?);
    };
    ($out:ident; { $key:expr } = $value:expr $(, $($tail:tt)*)?) => {
        $out.push($crate::__private::field($key, &$value));
        $crate::__korvith_fields!($out; $($($tail)*)?);
    };

    // An event's message.
    ($out:ident; $message:literal $($args:tt)*) => {
        $out.push($crate::__private::message(
            $crate::__private::format_args!($message $($args)*),
        ));
    };
}

/// The text of a dotted field name: `a.b` is `"a.b"`.
#[doc(hidden)]
#[macro_export]
macro_rules! __korvith_name {
    ($first:ident $(. $rest:ident)*) => {
        $crate::__private::concat!(
            $crate::__private::stringify!($first)
            $(, ".", $crate::__private::stringify!($rest))*
        )
    };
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
/// field `message`. When `L` is above the maximum level nothing but `L` is evaluated.
#[macro_export]
macro_rules! event {
    (target: $target:expr, $level:expr $(, $($fields:tt)*)?) => {{
        let level: $crate::Level = $level;
        if $crate::__private::enabled(level) {
            #[allow(unused_mut)]
            let mut fields = $crate::__private::Vec::new();
            $crate::__korvith_fields!(fields; $($($fields)*)?);
            $crate::__private::event(level, $target, fields);
        }
    }};
    ($level:expr $(, $($fields:tt)*)?) => {
        $crate::event!(target: $crate::__private::module_path!(), $level $(, $($fields)*)?)
    };
}

/// Whether spans and events at a level are enabled on this thread: a `bool`.
///
/// ```
/// assert!(korvith::level_enabled!(korvith::Level::ERROR));
/// ```
#[macro_export]
macro_rules! level_enabled {
    ($level:expr $(,)?) => {
        $crate::__private::enabled($level)
    };
}

/// Expands to the first block when the `log` compatibility flag is on (see
/// [`set_log_compat`](crate::set_log_compat); off by default), otherwise to the second.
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
