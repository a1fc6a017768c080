//! `#[instrument]` on synchronous functions, observed through the recorder: which span is
//! created (name, target, level, parent, fields and how each is recorded), when it is
//! entered, and the `err`/`ret` events.

use korvith::instrument;
use korvith::recorder::{Entry, FieldKind, Recorder};
use korvith::Level;

#[derive(Debug)]
struct Point {
    x: i32,
    y: i32,
}

#[instrument]
fn plain(a: u8, s: &str, v: Vec<u8>) -> usize {
    a as usize + s.len() + v.len()
}

#[test]
fn span_named_after_the_function_with_parameters_recorded() {
    let rec = Recorder::install();
    assert_eq!(plain(3, "ab", vec![1, 2]), 7);
    let span = rec.span("plain");
    assert_eq!(span.level, Level::INFO);
    assert_eq!(span.target, module_path!());
    assert_eq!(span.parent, None);
    assert_eq!(span.field_names(), ["a", "s", "v"]);
    // Value types by value, everything else through Debug.
    assert_eq!(span.field("a").unwrap().kind, FieldKind::Value);
    assert_eq!(span.value("a"), Some("3"));
    assert_eq!(span.field("s").unwrap().kind, FieldKind::Value);
    assert_eq!(span.value("s"), Some("ab"));
    assert_eq!(span.field("v").unwrap().kind, FieldKind::Debug);
    assert_eq!(span.value("v"), Some("[1, 2]"));
}

#[instrument(name = "work", target = "app::db", level = "debug")]
fn renamed() {}

#[instrument("bare name", level = 5)]
fn bare_name() {}

const SPAN_NAME: &str = "from a constant";

#[instrument(name = SPAN_NAME, level = Level::WARN)]
fn constant_name() {}

#[test]
fn name_target_and_level_arguments() {
    let rec = Recorder::install();
    renamed();
    bare_name();
    constant_name();
    let spans = rec.spans();
    assert_eq!(spans.len(), 3);
    assert_eq!(
        (spans[0].name.as_str(), spans[0].target.as_str()),
        ("work", "app::db")
    );
    assert_eq!(spans[0].level, Level::DEBUG);
    assert_eq!(
        (spans[1].name.as_str(), spans[1].level),
        ("bare name", Level::ERROR)
    );
    assert_eq!(
        (spans[2].name.as_str(), spans[2].level),
        ("from a constant", Level::WARN)
    );
}

#[instrument]
fn outer() -> u32 {
    inner() + 1
}

#[instrument]
fn inner() -> u32 {
    korvith::event!(Level::INFO, "inside");
    41
}

#[test]
fn nested_calls_make_nested_spans_entered_while_the_body_runs() {
    let rec = Recorder::install();
    assert_eq!(outer(), 42);
    let o = rec.span("outer");
    let i = rec.span("inner");
    assert_eq!(i.parent, Some(o.id));
    let events = rec.events();
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].span, Some(i.id));
    let order: Vec<Entry> = rec
        .log()
        .into_iter()
        .filter(|e| !matches!(e, Entry::NewSpan(_) | Entry::Event(_) | Entry::Close(_)))
        .collect();
    assert_eq!(
        order,
        [
            Entry::Enter(o.id),
            Entry::Enter(i.id),
            Entry::Exit(i.id),
            Entry::Exit(o.id)
        ]
    );
    // Nothing stays entered after the call.
    assert!(korvith::Span::current().is_disabled());
}

#[instrument(parent = None)]
fn root_span() {}

#[instrument(parent = parent_span)]
fn explicit_parent(parent_span: &korvith::Span) {}

#[test]
fn explicit_parents() {
    let rec = Recorder::install();
    let p = korvith::span!(Level::INFO, "p");
    {
        let _entered = p.enter();
        root_span();
        explicit_parent(&p);
    }
    assert_eq!(rec.span("root_span").parent, None);
    assert_eq!(rec.span("explicit_parent").parent, p.id());
}

#[instrument(follows_from = causes)]
fn follows(causes: Vec<korvith::Span>) {}

#[instrument(follows_from = [a.id(), b.id()])]
fn follows_two(a: &korvith::Span, b: &korvith::Span) {}

#[test]
fn follows_from_links_every_cause_after_creation() {
    let rec = Recorder::install();
    let a = korvith::span!(Level::INFO, "a");
    let b = korvith::span!(Level::INFO, "b");
    follows(vec![a.clone(), b.clone()]);
    follows_two(&b, &a);
    let f = rec.span("follows").id;
    let g = rec.span("follows_two").id;
    let (a, b) = (a.id().unwrap(), b.id().unwrap());
    assert_eq!(rec.follows_from(), [(f, a), (f, b), (g, b), (g, a)]);
    // The links come before the span is entered.
    let log = rec.log();
    let link = log
        .iter()
        .position(|e| matches!(e, Entry::FollowsFrom { span, .. } if *span == f));
    let enter = log.iter().position(|e| *e == Entry::Enter(f));
    assert!(link.unwrap() < enter.unwrap());
}

#[instrument(skip(secret), fields(user = %name, len = name.len(), kind = ?Some(1), pending))]
fn custom_fields(name: &str, secret: &str) {
    let _ = (name, secret);
}

#[instrument(skip_all, fields(req.path = "/x", {SPAN_NAME} = 5u8, ?shown, %also))]
fn dotted_and_braced(shown: u8, also: &str) {}

#[test]
fn skips_and_custom_fields() {
    let rec = Recorder::install();
    custom_fields("ann", "hunter2");
    dotted_and_braced(1, "two");
    let s = rec.span("custom_fields");
    assert_eq!(s.field_names(), ["name", "user", "len", "kind", "pending"]);
    assert_eq!(s.field("user").unwrap().kind, FieldKind::Display);
    assert_eq!(s.value("user"), Some("ann"));
    assert_eq!(s.value("len"), Some("3"));
    assert_eq!(s.field("kind").unwrap().kind, FieldKind::Debug);
    assert_eq!(s.value("kind"), Some("Some(1)"));
    assert_eq!(s.field("pending").unwrap().kind, FieldKind::Empty);
    let d = rec.span("dotted_and_braced");
    assert_eq!(
        d.field_names(),
        ["req.path", "from a constant", "shown", "also"]
    );
    assert_eq!(d.field("shown").unwrap().kind, FieldKind::Debug);
    assert_eq!(d.field("also").unwrap().kind, FieldKind::Display);
}

#[instrument(fields(x = 10, x.y = 2))]
fn field_replaces_parameter(x: u8, y: u8) {
    let _ = (x, y);
}

#[test]
fn a_custom_field_named_like_a_parameter_replaces_it() {
    let rec = Recorder::install();
    field_replaces_parameter(1, 2);
    let s = rec.span("field_replaces_parameter");
    assert_eq!(s.field_names(), ["y", "x", "x.y"]);
    assert_eq!(s.value("x"), Some("10"));
}

#[instrument]
fn destructured((a, b): (u8, u8), Point { x, y: py }: Point, &c: &u8, [_d, _e]: [u8; 2]) {}

#[instrument]
#[allow(clippy::toplevel_ref_arg)]
fn patterns(mut m: u8, ref r: String, _: u8, (t,): (u64,)) {
    m += 1;
    let _ = (m, r, t);
}

#[test]
fn destructured_parameters_record_their_bindings() {
    let rec = Recorder::install();
    destructured((1, 2), Point { x: 3, y: 4 }, &5, [6, 7]);
    patterns(1, "r".to_string(), 2, (3,));
    let d = rec.span("destructured");
    assert_eq!(d.field_names(), ["a", "b", "x", "py", "c"]);
    // Inside tuples and structs: Debug; through a reference pattern: the type decides.
    assert_eq!(d.field("a").unwrap().kind, FieldKind::Debug);
    assert_eq!(d.field("py").unwrap().kind, FieldKind::Debug);
    assert_eq!(d.value("py"), Some("4"));
    assert_eq!(d.field("c").unwrap().kind, FieldKind::Value);
    let p = rec.span("patterns");
    assert_eq!(p.field_names(), ["m", "r", "t"]);
    assert_eq!(p.value("m"), Some("1"));
    assert_eq!(p.field("r").unwrap().kind, FieldKind::Value);
    assert_eq!(p.field("t").unwrap().kind, FieldKind::Debug);
}

#[derive(Debug, Clone)]
struct Counter {
    n: u32,
}

impl Counter {
    #[instrument]
    fn by_ref(&self, step: u32) -> u32 {
        self.n + step
    }

    #[instrument(fields(n = self.n))]
    fn by_mut(&mut self) {
        self.n += 1;
    }

    #[instrument(skip(self))]
    fn by_value(self) -> u32 {
        self.n
    }

    #[instrument]
    fn boxed(self: Box<Self>) -> u32 {
        self.n
    }
}

#[test]
fn receivers_are_recorded_as_self() {
    let rec = Recorder::install();
    let mut c = Counter { n: 1 };
    assert_eq!(c.by_ref(2), 3);
    c.by_mut();
    assert_eq!(c.clone().by_value(), 2);
    assert_eq!(Box::new(c).boxed(), 2);
    let r = rec.span("by_ref");
    assert_eq!(r.field_names(), ["self", "step"]);
    assert_eq!(r.field("self").unwrap().kind, FieldKind::Debug);
    assert_eq!(r.value("self"), Some("Counter { n: 1 }"));
    assert_eq!(rec.span("by_mut").field_names(), ["self", "n"]);
    assert_eq!(rec.span("by_mut").value("n"), Some("1"));
    assert!(rec.span("by_value").field_names().is_empty());
    assert_eq!(rec.span("boxed").field_names(), ["self"]);
}

#[derive(Debug)]
struct Failure;

impl std::fmt::Display for Failure {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.write_str("it failed")
    }
}

#[instrument(err)]
fn err_default(fail: bool) -> Result<u8, Failure> {
    if fail {
        return Err(Failure);
    }
    Ok(1)
}

#[instrument(err(Debug, level = "warn"), ret(Display))]
fn err_and_ret(fail: bool) -> Result<u8, Failure> {
    let value = if fail { Err(Failure) } else { Ok(2) }?;
    Ok(value)
}

#[instrument(level = "debug", ret)]
fn ret_only(n: u8) -> Option<u8> {
    if n == 0 {
        return None;
    }
    Some(n)
}

#[test]
fn err_and_ret_events() {
    let rec = Recorder::install();
    assert!(err_default(false).is_ok());
    assert!(rec.events().is_empty());
    assert!(err_default(true).is_err());
    let span = rec.spans()[1].id;
    let events = rec.events();
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].level, Level::ERROR);
    assert_eq!(events[0].span, Some(span));
    assert_eq!(events[0].target, module_path!());
    assert_eq!(events[0].field("error").unwrap().kind, FieldKind::Display);
    assert_eq!(events[0].value("error"), Some("it failed"));
    rec.clear();

    // `?` leaves the body early; the error still passes the event.
    assert!(err_and_ret(true).is_err());
    assert!(err_and_ret(false).is_ok());
    let events = rec.events();
    assert_eq!(events.len(), 2);
    assert_eq!(events[0].level, Level::WARN);
    assert_eq!(events[0].field("error").unwrap().kind, FieldKind::Debug);
    assert_eq!(events[0].value("error"), Some("Failure"));
    assert_eq!(events[1].level, Level::INFO);
    assert_eq!(events[1].field("return").unwrap().kind, FieldKind::Display);
    assert_eq!(events[1].value("return"), Some("2"));
    rec.clear();

    // An early `return` ends only the body; `ret` follows the span's level.
    assert_eq!(ret_only(0), None);
    assert_eq!(ret_only(4), Some(4));
    let events = rec.events();
    assert_eq!(events.len(), 2);
    assert_eq!(events[0].level, Level::DEBUG);
    assert_eq!(events[0].field("return").unwrap().kind, FieldKind::Debug);
    assert_eq!(events[0].value("return"), Some("None"));
    assert_eq!(events[1].value("return"), Some("Some(4)"));
    assert_eq!(events[1].span, Some(rec.spans()[1].id));
}

#[instrument(level = "trace", err, ret)]
fn quiet(n: u8) -> Result<u8, Failure> {
    korvith::event!(Level::ERROR, "still runs");
    Ok(n)
}

#[test]
fn nothing_is_created_at_a_disabled_level() {
    let rec = Recorder::install();
    rec.set_max_level(Some(Level::DEBUG));
    assert_eq!(quiet(3).unwrap(), 3);
    assert!(rec.spans().is_empty());
    // The body ran, outside any span; the trace-level ret event is disabled too.
    let events = rec.events();
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].span, None);
    rec.set_max_level(Some(Level::TRACE));
    quiet(4).unwrap();
    assert_eq!(rec.spans().len(), 1);
}

#[test]
fn spans_close_when_the_call_returns() {
    let rec = Recorder::install();
    plain(1, "", vec![]);
    assert!(rec.is_closed(rec.span("plain").id));
}
