//! Field forms of `span!` and how each one is recorded.

use korvith::field::{self, Field, FieldKind};
use korvith::recorder::Recorder;
use korvith::{span, Level};
use std::fmt;
use std::num::{
    NonZeroI128, NonZeroI16, NonZeroI32, NonZeroI64, NonZeroI8, NonZeroIsize, NonZeroU128,
    NonZeroU16, NonZeroU32, NonZeroU64, NonZeroU8, NonZeroUsize, Wrapping,
};

/// The fields of the span that the tokens create.
macro_rules! fields_of {
    ($rec:expr; $($fields:tt)*) => {{
        let _span = span!(Level::INFO, "case", $($fields)*);
        $rec.spans().pop().expect("the span was recorded").fields
    }};
}

fn f(name: &str, kind: FieldKind, value: &str) -> Field {
    Field {
        name: name.to_owned(),
        kind,
        value: value.to_owned(),
    }
}

/// Displays differently from its Debug form, so the two sigils can be told apart.
#[derive(Debug)]
struct Shown(&'static str);

impl fmt::Display for Shown {
    fn fmt(&self, out: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(out, "<{}>", self.0)
    }
}

#[test]
fn each_field_form_records_name_kind_and_rendering() {
    let rec = Recorder::install();
    let a = Shown("x");
    let n = 5u8;
    let cases: Vec<(Vec<Field>, Vec<Field>)> = vec![
        (fields_of!(rec; k = n), vec![f("k", FieldKind::Value, "5")]),
        (
            fields_of!(rec; k = n + 1),
            vec![f("k", FieldKind::Value, "6")],
        ),
        (
            fields_of!(rec; k = ?a),
            vec![f("k", FieldKind::Debug, "Shown(\"x\")")],
        ),
        (
            fields_of!(rec; k = %a),
            vec![f("k", FieldKind::Display, "<x>")],
        ),
        (
            fields_of!(rec; ?a),
            vec![f("a", FieldKind::Debug, "Shown(\"x\")")],
        ),
        (fields_of!(rec; %a), vec![f("a", FieldKind::Display, "<x>")]),
        (fields_of!(rec; n), vec![f("n", FieldKind::Value, "5")]),
        (
            fields_of!(rec; k = field::Empty),
            vec![f("k", FieldKind::Empty, "")],
        ),
        (
            fields_of!(rec; k = ::korvith::field::Empty),
            vec![f("k", FieldKind::Empty, "")],
        ),
        (
            fields_of!(rec; k = field::debug(&a)),
            vec![f("k", FieldKind::Debug, "Shown(\"x\")")],
        ),
        (
            fields_of!(rec; k = field::display(&a)),
            vec![f("k", FieldKind::Display, "<x>")],
        ),
        (
            fields_of!(rec; a.b.c = 1u8),
            vec![f("a.b.c", FieldKind::Value, "1")],
        ),
        (
            fields_of!(rec; req.path = %a, ?a),
            vec![
                f("req.path", FieldKind::Display, "<x>"),
                f("a", FieldKind::Debug, "Shown(\"x\")"),
            ],
        ),
        (
            fields_of!(rec; type = 1u8, return = ?n, r#type = 2u8),
            vec![
                f("type", FieldKind::Value, "1"),
                f("return", FieldKind::Debug, "5"),
                f("type", FieldKind::Value, "2"),
            ],
        ),
        (fields_of!(rec;), vec![]),
        (
            fields_of!(rec; k = 1u8,),
            vec![f("k", FieldKind::Value, "1")],
        ),
        (
            fields_of!(rec; ?a,),
            vec![f("a", FieldKind::Debug, "Shown(\"x\")")],
        ),
    ];
    for (i, (got, want)) in cases.iter().enumerate() {
        assert_eq!(got, want, "case {i}");
    }
}

const COMPUTED: &str = "computed.name";

#[test]
fn braced_names_take_the_value_of_a_const_expression() {
    let rec = Recorder::install();
    let a = Shown("y");
    let got = fields_of!(rec; { COMPUTED } = 1u8, { "lit" } = ?a, { COMPUTED } = %a,);
    assert_eq!(
        got,
        vec![
            f("computed.name", FieldKind::Value, "1"),
            f("lit", FieldKind::Debug, "Shown(\"y\")"),
            f("computed.name", FieldKind::Display, "<y>"),
        ]
    );
}

struct Request {
    name: String,
    port: u16,
}

impl Request {
    fn span(&self) -> korvith::Span {
        span!(
            Level::INFO,
            "method",
            self = field::debug(&self.port),
            ?self.name,
            %self.port,
            self.name = self.name.len(),
        )
    }
}

#[test]
fn shorthands_and_names_may_start_with_self() {
    let rec = Recorder::install();
    let req = Request {
        name: "index".to_owned(),
        port: 80,
    };
    let _span = req.span();
    assert_eq!(
        rec.span("method").fields,
        vec![
            f("self", FieldKind::Debug, "80"),
            f("self.name", FieldKind::Debug, "\"index\""),
            f("self.port", FieldKind::Display, "80"),
            f("self.name", FieldKind::Value, "5"),
        ]
    );
}

#[test]
fn values_of_the_by_value_types_record_as_they_are() {
    let rec = Recorder::install();
    let s = "text";
    let ss: &&str = &s;
    let mut owned = String::from("owned");
    let owned_mut: &mut String = &mut owned;
    let cases: Vec<(Vec<Field>, &str)> = vec![
        (fields_of!(rec; v = true), "true"),
        (fields_of!(rec; v = "str"), "str"),
        (fields_of!(rec; v = ss), "text"),
        (fields_of!(rec; v = owned_mut), "owned"),
        (fields_of!(rec; v = String::from("s")), "s"),
        (fields_of!(rec; v = u8::MAX), "255"),
        (fields_of!(rec; v = i8::MIN), "-128"),
        (fields_of!(rec; v = u16::MAX), "65535"),
        (fields_of!(rec; v = i16::MIN), "-32768"),
        (fields_of!(rec; v = u32::MAX), "4294967295"),
        (fields_of!(rec; v = i32::MIN), "-2147483648"),
        (fields_of!(rec; v = u64::MAX), "18446744073709551615"),
        (fields_of!(rec; v = i64::MIN), "-9223372036854775808"),
        (
            fields_of!(rec; v = u128::MAX),
            "340282366920938463463374607431768211455",
        ),
        (fields_of!(rec; v = -1i128), "-1"),
        (fields_of!(rec; v = 3usize), "3"),
        (fields_of!(rec; v = -3isize), "-3"),
        (fields_of!(rec; v = 1.0f32), "1.0"),
        (fields_of!(rec; v = 2.5f64), "2.5"),
        (fields_of!(rec; v = NonZeroU8::new(1).unwrap()), "1"),
        (fields_of!(rec; v = NonZeroI8::new(-2).unwrap()), "-2"),
        (fields_of!(rec; v = NonZeroU16::new(3).unwrap()), "3"),
        (fields_of!(rec; v = NonZeroI16::new(-4).unwrap()), "-4"),
        (fields_of!(rec; v = NonZeroU32::new(5).unwrap()), "5"),
        (fields_of!(rec; v = NonZeroI32::new(-6).unwrap()), "-6"),
        (fields_of!(rec; v = NonZeroU64::new(7).unwrap()), "7"),
        (fields_of!(rec; v = NonZeroI64::new(-8).unwrap()), "-8"),
        (fields_of!(rec; v = NonZeroU128::new(9).unwrap()), "9"),
        (fields_of!(rec; v = NonZeroI128::new(-10).unwrap()), "-10"),
        (fields_of!(rec; v = NonZeroUsize::new(11).unwrap()), "11"),
        (fields_of!(rec; v = NonZeroIsize::new(-12).unwrap()), "-12"),
        (fields_of!(rec; v = Wrapping(13u8)), "13"),
        (fields_of!(rec; v = Wrapping(vec![1u8, 2])), "[1, 2]"),
        (fields_of!(rec; v = &&&5u8), "5"),
    ];
    for (i, (got, want)) in cases.iter().enumerate() {
        assert_eq!(got, &vec![f("v", FieldKind::Value, want)], "case {i}");
    }
}

#[test]
fn recording_by_value_does_not_move_the_value() {
    let rec = Recorder::install();
    let s = String::from("kept");
    let _span = span!(Level::INFO, "borrow", s = s, t = ?s);
    // Still usable: the span only borrowed it.
    assert_eq!(s, "kept");
    assert_eq!(rec.span("borrow").value("s"), Some("kept"));
}

#[test]
fn a_list_of_plain_fields_and_a_mixed_list_record_alike() {
    let rec = Recorder::install();
    let x = 1u32;
    let plain = fields_of!(rec; a = x, b.c = "s", d = field::debug(&x),);
    let mixed = fields_of!(rec; a = x, b.c = "s", d = ?x, ?x);
    assert_eq!(plain[..], mixed[..3]);
    assert_eq!(mixed[3], f("x", FieldKind::Debug, "1"));
}

#[test]
fn fields_with_the_same_name_are_all_kept_and_lookup_finds_the_last() {
    let rec = Recorder::install();
    let _span = span!(Level::INFO, "dup", a = 1u8, a = 2u8);
    let span = rec.span("dup");
    assert_eq!(span.field_names(), vec!["a", "a"]);
    assert_eq!(span.value("a"), Some("2"));
}

#[test]
fn record_fills_an_empty_field_and_adds_a_new_one() {
    let rec = Recorder::install();
    let span = span!(Level::INFO, "later", result = field::Empty);
    span.record("result", 42u32);
    span.record("extra", field::display("shown"));
    let id = span.id().unwrap();
    let records: Vec<_> = rec
        .log()
        .into_iter()
        .filter_map(|entry| match entry {
            korvith::recorder::Entry::Record { span, field } => Some((span, field)),
            _ => None,
        })
        .collect();
    assert_eq!(
        records,
        vec![
            (id, f("result", FieldKind::Value, "42")),
            (id, f("extra", FieldKind::Display, "shown")),
        ]
    );
    // The creation record keeps the fields as they were at creation.
    assert_eq!(
        rec.span("later").fields,
        vec![f("result", FieldKind::Empty, "")]
    );
}

/// A type of the user's own can be recorded by value by implementing `Value`.
struct Meters(u32);

impl korvith::Value for Meters {
    fn render(&self, out: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(out, "{}m", self.0)
    }
}

#[test]
fn user_types_implementing_value_record_by_value() {
    let rec = Recorder::install();
    let d = Meters(3);
    let _span = span!(Level::INFO, "own", d = d, r = &d);
    assert_eq!(
        rec.span("own").fields,
        vec![
            f("d", FieldKind::Value, "3m"),
            f("r", FieldKind::Value, "3m")
        ]
    );
    assert_eq!(Recorder::field("d", &d), f("d", FieldKind::Value, "3m"));
}
