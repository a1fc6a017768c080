//! Argument values and signatures written by `macro_rules!`: rustc hands an `expr`,
//! `literal`, `path` or `ty` fragment over inside an invisible group, of however many
//! tokens; `ident` and `tt` fragments come as plain tokens. Every value-taking argument,
//! fed by every fragment kind that can hold a valid value for it, compiles and behaves as
//! the value written out.
#![deny(warnings)]

use korvith::recorder::{Recorder, SpanRecord};
use korvith::{instrument, AsId, Id, Level};

const NAME: &str = "from_const";
const TARGET: &str = "target_const";
const WARN: Level = Level::WARN;
const SEVEN: u8 = 7;

/// A parent that is one value, so it can be written as an identifier, a path or a type.
struct Parent;
impl AsId for Parent {
    fn as_id(&self) -> Option<Id> {
        Some(Id::from_u64(PARENT_ID))
    }
}
const PARENT_ID: u64 = 4242;

/// Causes for `follows_from`, likewise one value.
struct Causes;
impl IntoIterator for Causes {
    type Item = Id;
    type IntoIter = std::vec::IntoIter<Id>;
    fn into_iter(self) -> Self::IntoIter {
        vec![Id::from_u64(CAUSE_ID)].into_iter()
    }
}
const CAUSE_ID: u64 = 4343;

// One function per (argument, fragment kind): `via_KIND!` captures the value as that kind
// and hands it on to `instrumented!`, which writes it into the attribute.
macro_rules! instrumented {
    (level $f:ident $v:tt) => {
        #[instrument(level = $v)]
        fn $f() {}
    };
    (name $f:ident $v:tt) => {
        #[instrument(name = $v)]
        fn $f() {}
    };
    (bare_name $f:ident $v:tt) => {
        #[instrument($v)]
        fn $f() {}
    };
    (target $f:ident $v:tt) => {
        #[instrument(target = $v)]
        fn $f() {}
    };
    (parent $f:ident $v:tt) => {
        #[instrument(parent = $v)]
        fn $f() {}
    };
    (follows_from $f:ident $v:tt) => {
        #[instrument(follows_from = $v)]
        fn $f() {}
    };
    (field_value $f:ident $v:tt) => {
        #[instrument(fields(value = $v))]
        fn $f() {}
    };
    (field_name $f:ident $v:tt) => {
        #[instrument(fields($v = 1))]
        fn $f() {}
    };
    (skip $f:ident $v:tt) => {
        fn $f() {
            #[instrument(skip($v))]
            fn inner(skipped: u8, kept: u8) {
                let _ = (skipped, kept);
            }
            inner(1, 2)
        }
    };
    (err_level $f:ident $v:tt) => {
        fn $f() {
            #[instrument(err(level = $v))]
            fn inner() -> Result<(), &'static str> {
                Err("failed")
            }
            let _ = inner();
        }
    };
    (ret_level $f:ident $v:tt) => {
        fn $f() {
            #[instrument(ret(level = $v))]
            fn inner() -> u8 {
                7
            }
            inner();
        }
    };
}

macro_rules! via_expr {
    ($arg:ident $f:ident $v:expr) => {
        instrumented!($arg $f $v);
    };
}
macro_rules! via_literal {
    ($arg:ident $f:ident $v:literal) => {
        instrumented!($arg $f $v);
    };
}
macro_rules! via_path {
    ($arg:ident $f:ident $v:path) => {
        instrumented!($arg $f $v);
    };
}
macro_rules! via_ident {
    ($arg:ident $f:ident $v:ident) => {
        instrumented!($arg $f $v);
    };
}
macro_rules! via_ty {
    ($arg:ident $f:ident $v:ty) => {
        instrumented!($arg $f $v);
    };
}
macro_rules! via_tt {
    ($arg:ident $f:ident $v:tt) => {
        instrumented!($arg $f $v);
    };
}

via_expr!(level level_expr korvith::Level::WARN);
via_expr!(level level_expr_str "warn");
via_literal!(level level_literal "Debug");
via_literal!(level level_literal_int 5);
via_path!(level level_path korvith::Level::TRACE);
via_ident!(level level_ident WARN);
via_ty!(level level_ty korvith::Level::ERROR);
via_tt!(level level_tt "error");

via_expr!(name name_expr "from_expr");
via_expr!(name name_expr_ident NAME);
via_literal!(name name_literal "from_literal");
via_path!(name name_path NAME);
via_ident!(name name_ident NAME);
via_ty!(name name_ty NAME);
via_tt!(name name_tt "from_tt");

via_expr!(bare_name bare_name_expr "bare_expr");
via_literal!(bare_name bare_name_literal "bare_literal");
via_tt!(bare_name bare_name_tt "bare_tt");

via_expr!(target target_expr "target::expr");
via_literal!(target target_literal "target::literal");
via_path!(target target_path TARGET);
via_ident!(target target_ident TARGET);
via_ty!(target target_ty TARGET);
via_tt!(target target_tt "target::tt");

via_expr!(parent parent_expr Some(korvith::Id::from_u64(PARENT_ID)));
via_path!(parent parent_path self::Parent);
via_ident!(parent parent_ident Parent);
via_ty!(parent parent_ty self::Parent);
via_tt!(parent parent_tt Parent);

via_expr!(follows_from follows_expr [korvith::Id::from_u64(CAUSE_ID)]);
via_path!(follows_from follows_path self::Causes);
via_ident!(follows_from follows_ident Causes);
via_ty!(follows_from follows_ty Causes);
via_tt!(follows_from follows_tt Causes);

via_expr!(field_value value_expr SEVEN - 1);
via_literal!(field_value value_literal -1);
via_path!(field_value value_path self::SEVEN);
via_ident!(field_value value_ident SEVEN);
via_ty!(field_value value_ty SEVEN);
via_tt!(field_value value_tt 7);

via_expr!(field_name field_name_expr dotted.name);
via_path!(field_name field_name_path plain);
via_ident!(field_name field_name_ident plain);
via_ty!(field_name field_name_ty plain);
via_tt!(field_name field_name_tt plain);

via_expr!(skip skip_expr skipped);
via_path!(skip skip_path skipped);
via_ident!(skip skip_ident skipped);
via_ty!(skip skip_ty skipped);
via_tt!(skip skip_tt skipped);

via_expr!(err_level err_level_expr korvith::Level::WARN);
via_literal!(err_level err_level_literal 2);
via_path!(err_level err_level_path korvith::Level::INFO);
via_ident!(err_level err_level_ident WARN);
via_ty!(err_level err_level_ty korvith::Level::DEBUG);
via_tt!(err_level err_level_tt "warn");

via_expr!(ret_level ret_level_expr korvith::Level::WARN);
via_literal!(ret_level ret_level_literal "error");
via_path!(ret_level ret_level_path korvith::Level::ERROR);
via_ident!(ret_level ret_level_ident WARN);
via_ty!(ret_level ret_level_ty korvith::Level::TRACE);
via_tt!(ret_level ret_level_tt 1);

/// What one instrumented call must have recorded.
#[derive(Debug)]
enum Expect {
    SpanLevel(Level),
    Name(&'static str),
    Target(&'static str),
    Parent(u64),
    FollowsFrom(u64),
    Field(&'static str, &'static str),
    Fields(&'static [&'static str]),
    ErrLevel(Level),
    RetLevel(Level),
}

fn only_span(rec: &Recorder) -> SpanRecord {
    let spans = rec.spans();
    assert_eq!(spans.len(), 1, "{spans:?}");
    spans[0].clone()
}

#[test]
fn every_value_argument_takes_every_fragment_kind() {
    use Expect::*;
    #[rustfmt::skip]
    let cases: &[(&str, fn(), Expect)] = &[
        ("level expr", level_expr, SpanLevel(Level::WARN)),
        ("level expr string", level_expr_str, SpanLevel(Level::WARN)),
        ("level literal", level_literal, SpanLevel(Level::DEBUG)),
        ("level literal integer", level_literal_int, SpanLevel(Level::ERROR)),
        ("level path", level_path, SpanLevel(Level::TRACE)),
        ("level ident", level_ident, SpanLevel(Level::WARN)),
        ("level ty", level_ty, SpanLevel(Level::ERROR)),
        ("level tt", level_tt, SpanLevel(Level::ERROR)),
        ("name expr", name_expr, Name("from_expr")),
        ("name expr ident", name_expr_ident, Name("from_const")),
        ("name literal", name_literal, Name("from_literal")),
        ("name path", name_path, Name("from_const")),
        ("name ident", name_ident, Name("from_const")),
        ("name ty", name_ty, Name("from_const")),
        ("name tt", name_tt, Name("from_tt")),
        ("bare name expr", bare_name_expr, Name("bare_expr")),
        ("bare name literal", bare_name_literal, Name("bare_literal")),
        ("bare name tt", bare_name_tt, Name("bare_tt")),
        ("target expr", target_expr, Target("target::expr")),
        ("target literal", target_literal, Target("target::literal")),
        ("target path", target_path, Target("target_const")),
        ("target ident", target_ident, Target("target_const")),
        ("target ty", target_ty, Target("target_const")),
        ("target tt", target_tt, Target("target::tt")),
        ("parent expr", parent_expr, Parent(PARENT_ID)),
        ("parent path", parent_path, Parent(PARENT_ID)),
        ("parent ident", parent_ident, Parent(PARENT_ID)),
        ("parent ty", parent_ty, Parent(PARENT_ID)),
        ("parent tt", parent_tt, Parent(PARENT_ID)),
        ("follows_from expr", follows_expr, FollowsFrom(CAUSE_ID)),
        ("follows_from path", follows_path, FollowsFrom(CAUSE_ID)),
        ("follows_from ident", follows_ident, FollowsFrom(CAUSE_ID)),
        ("follows_from ty", follows_ty, FollowsFrom(CAUSE_ID)),
        ("follows_from tt", follows_tt, FollowsFrom(CAUSE_ID)),
        ("field value expr", value_expr, Field("value", "6")),
        ("field value literal -1", value_literal, Field("value", "-1")),
        ("field value path", value_path, Field("value", "7")),
        ("field value ident", value_ident, Field("value", "7")),
        ("field value ty", value_ty, Field("value", "7")),
        ("field value tt", value_tt, Field("value", "7")),
        ("field name expr", field_name_expr, Field("dotted.name", "1")),
        ("field name path", field_name_path, Field("plain", "1")),
        ("field name ident", field_name_ident, Field("plain", "1")),
        ("field name ty", field_name_ty, Field("plain", "1")),
        ("field name tt", field_name_tt, Field("plain", "1")),
        ("skip expr", skip_expr, Fields(&["kept"])),
        ("skip path", skip_path, Fields(&["kept"])),
        ("skip ident", skip_ident, Fields(&["kept"])),
        ("skip ty", skip_ty, Fields(&["kept"])),
        ("skip tt", skip_tt, Fields(&["kept"])),
        ("err level expr", err_level_expr, ErrLevel(Level::WARN)),
        ("err level literal", err_level_literal, ErrLevel(Level::DEBUG)),
        ("err level path", err_level_path, ErrLevel(Level::INFO)),
        ("err level ident", err_level_ident, ErrLevel(Level::WARN)),
        ("err level ty", err_level_ty, ErrLevel(Level::DEBUG)),
        ("err level tt", err_level_tt, ErrLevel(Level::WARN)),
        ("ret level expr", ret_level_expr, RetLevel(Level::WARN)),
        ("ret level literal", ret_level_literal, RetLevel(Level::ERROR)),
        ("ret level path", ret_level_path, RetLevel(Level::ERROR)),
        ("ret level ident", ret_level_ident, RetLevel(Level::WARN)),
        ("ret level ty", ret_level_ty, RetLevel(Level::TRACE)),
        ("ret level tt", ret_level_tt, RetLevel(Level::TRACE)),
    ];
    for (what, f, expect) in cases {
        let rec = Recorder::install();
        f();
        let span = only_span(&rec);
        match *expect {
            SpanLevel(level) => assert_eq!(span.level, level, "{what}"),
            Name(name) => assert_eq!(span.name, name, "{what}"),
            Target(target) => assert_eq!(span.target, target, "{what}"),
            Parent(id) => assert_eq!(span.parent, Some(Id::from_u64(id)), "{what}"),
            FollowsFrom(id) => {
                assert_eq!(rec.follows_from(), [(span.id, Id::from_u64(id))], "{what}")
            }
            Field(name, value) => assert_eq!(span.value(name), Some(value), "{what}: {span:?}"),
            Fields(names) => assert_eq!(span.field_names(), names, "{what}"),
            ErrLevel(level) | RetLevel(level) => {
                let events = rec.events();
                assert_eq!(events.len(), 1, "{what}: {events:?}");
                assert_eq!(events[0].level, level, "{what}");
                let field = if matches!(expect, ErrLevel(_)) {
                    "error"
                } else {
                    "return"
                };
                assert!(events[0].field(field).is_some(), "{what}: {events:?}");
            }
        }
    }
}

// Signatures written from fragments: visibility, name, lifetime, a bound, patterns, types,
// the return type and the body each come in as the fragment kind that writes them. A type
// that comes in as a `ty` fragment is recorded through `Debug`, as its name cannot be seen.
macro_rules! destructuring {
    ($v:vis fn $name:ident($p:pat, $pt:ty, $x:ident: $xt:ty) -> $ret:ty { $s:stmt; $body:expr }) => {
        #[instrument(ret)]
        $v fn $name($p: $pt, $x: $xt) -> $ret {
            $s
            $body
        }
    };
}
destructuring!(pub(crate) fn destructured((a, b), (u8, u8), c: &str) -> usize {
    let sum = a as usize + b as usize;
    sum + c.len()
});

#[derive(Debug)]
struct Point {
    x: i32,
    y: i32,
}

macro_rules! generic {
    ($name:ident<$lt:lifetime, $g:ident: $bound:path>($p:pat, $s:ident: &$lt2:lifetime str, $t:ident: $tt:ty) -> $ret:ty $body:block) => {
        #[instrument(fields(extra = $s.len()))]
        fn $name<$lt, $g: $bound>($p: Point, $s: &$lt2 str, $t: $tt) -> $ret $body
    };
}
generic!(generic_from_fragments<'a, T: std::fmt::Debug>(Point { x, y }, s: &'a str, t: T) -> i32 {
    let _ = t;
    x + y
});

macro_rules! asynchronous {
    ($name:ident($x:ident: $t:ty) -> $ret:ty $body:block) => {
        #[instrument(level = "debug")]
        async fn $name($x: $t) -> $ret $body
    };
}
asynchronous!(async_from_fragments(n: u8) -> u8 {
    korvith_tests::yield_now().await;
    korvith::event!(Level::INFO, "inside");
    n + 1
});

#[test]
fn signatures_written_from_fragments_are_instrumented() {
    let rec = Recorder::install();
    assert_eq!(destructured((1, 2), "xy"), 5);
    let span = only_span(&rec);
    assert_eq!(span.name, "destructured");
    assert_eq!(span.field_names(), ["a", "b", "c"]);
    assert_eq!(span.value("c"), Some("\"xy\""));
    assert_eq!(rec.events()[0].value("return"), Some("5"));
    drop(rec);

    let rec = Recorder::install();
    assert_eq!(generic_from_fragments(Point { x: 3, y: 4 }, "abc", 9u8), 7);
    let span = only_span(&rec);
    assert_eq!(span.field_names(), ["x", "y", "s", "t", "extra"]);
    assert_eq!(span.value("s"), Some("abc"));
    assert_eq!(span.value("extra"), Some("3"));
    drop(rec);

    let rec = Recorder::install();
    assert_eq!(korvith_tests::block_on(async_from_fragments(1)), 2);
    let span = only_span(&rec);
    assert_eq!(
        (span.name.as_str(), span.level),
        ("async_from_fragments", Level::DEBUG)
    );
    assert_eq!(span.value("n"), Some("1"));
    let events = rec.events();
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].span, Some(span.id));
}
