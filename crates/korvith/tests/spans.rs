//! Span creation forms, parents, follows-from links, enter/exit and the current span.

use korvith::recorder::{Entry, Recorder};
use korvith::{event, span, Id, Level, Span};

#[test]
fn creation_records_name_target_level_and_fields() {
    let rec = Recorder::install();
    let a = span!(target: "app::db", Level::DEBUG, "query", n = 1u8,);
    let b = span!(Level::WARN, "plain");
    let c = span!(Level::TRACE, "with_fields", n = 2u8);
    let d = span!(target: module_path!(), Level::ERROR, "last",);
    let spans = rec.spans();
    let got: Vec<(&str, &str, Level, usize)> = spans
        .iter()
        .map(|s| (s.name.as_str(), s.target.as_str(), s.level, s.fields.len()))
        .collect();
    assert_eq!(
        got,
        vec![
            ("query", "app::db", Level::DEBUG, 1),
            ("plain", module_path!(), Level::WARN, 0),
            ("with_fields", module_path!(), Level::TRACE, 1),
            ("last", "spans", Level::ERROR, 0),
        ]
    );
    let ids: Vec<Option<Id>> = spans.iter().map(|s| Some(s.id)).collect();
    assert_eq!(ids, vec![a.id(), b.id(), c.id(), d.id()]);
    assert_eq!(a.name(), Some("query"));
    assert_eq!(a.target(), Some("app::db"));
    assert_eq!(a.level(), Some(Level::DEBUG));
}

#[test]
fn ids_are_unique_across_threads() {
    let rec = Recorder::new();
    let handles: Vec<_> = (0..4)
        .map(|_| {
            let collector = rec.collector();
            std::thread::spawn(move || {
                korvith::with_default(collector, || {
                    (0..100)
                        .map(|_| span!(Level::INFO, "t").id().unwrap().into_u64())
                        .collect::<Vec<u64>>()
                })
            })
        })
        .collect();
    let mut all: Vec<u64> = handles
        .into_iter()
        .flat_map(|h| h.join().unwrap())
        .collect();
    let count = all.len();
    all.sort_unstable();
    all.dedup();
    assert_eq!(all.len(), count);
    assert_eq!(Id::from_u64(all[0]).into_u64(), all[0]);
}

#[test]
fn parent_accepts_spans_ids_options_and_none() {
    let rec = Recorder::install();
    let outer = span!(Level::INFO, "outer");
    let outer_id = outer.id();
    let id = outer_id.unwrap();
    let opt: Option<Id> = outer_id;
    let mut by_mut = outer.clone();
    let children = vec![
        (span!(parent: &outer, Level::INFO, "ref_span"), outer_id),
        (span!(parent: outer.clone(), Level::INFO, "span"), outer_id),
        (span!(parent: id, Level::INFO, "id"), outer_id),
        (span!(parent: &id, Level::INFO, "ref_id"), outer_id),
        (span!(parent: outer.id(), Level::INFO, "option"), outer_id),
        (span!(parent: &opt, Level::INFO, "ref_option"), outer_id),
        (
            span!(parent: &mut by_mut, Level::INFO, "mut_span"),
            outer_id,
        ),
        (span!(parent: None, Level::INFO, "none"), None),
        (span!(parent: Span::none(), Level::INFO, "disabled"), None),
        (
            span!(target: "t", parent: &outer, Level::INFO, "target_and_parent", k = 1u8),
            outer_id,
        ),
        (
            span!(target: "t", parent: None, Level::INFO, "target_none",),
            None,
        ),
    ];
    for (child, want) in &children {
        let name = child.name().unwrap();
        assert_eq!(rec.span(name).parent, *want, "{name}");
    }
}

#[test]
fn without_parent_the_current_span_is_the_parent() {
    let rec = Recorder::install();
    let root = span!(Level::INFO, "root");
    let entered = root.enter();
    let child = span!(Level::INFO, "child");
    let explicit_root = span!(parent: None, Level::INFO, "explicit_root");
    drop(entered);
    let after = span!(Level::INFO, "after");
    assert_eq!(rec.span("root").parent, None);
    assert_eq!(rec.span("child").parent, root.id());
    assert_eq!(rec.span("explicit_root").parent, None);
    assert_eq!(rec.span("after").parent, None);
    drop((child, explicit_root, after));
}

#[test]
#[allow(clippy::needless_borrows_for_generic_args)] // the borrowed forms are under test
fn follows_from_accepts_the_same_forms_as_parent() {
    let rec = Recorder::install();
    let span = span!(Level::INFO, "effect");
    let c = span!(Level::INFO, "cause");
    let cause = c.id().unwrap();
    let opt = Some(cause);
    span.follows_from(&c)
        .follows_from(c.clone())
        .follows_from(cause)
        .follows_from(Some(cause))
        .follows_from(&opt)
        .follows_from(None)
        .follows_from(Span::none());
    let me = span.id().unwrap();
    assert_eq!(rec.follows_from(), vec![(me, cause); 5]);
}

#[test]
fn follows_from_in_the_loop_the_attribute_emits() {
    let rec = Recorder::install();
    let a = span!(Level::INFO, "a");
    let b = span!(Level::INFO, "b");
    let span = span!(Level::INFO, "effect");
    let me = span.id().unwrap();
    let (a_id, b_id) = (a.id().unwrap(), b.id().unwrap());
    for cause in [a.id(), b.id()] {
        span.follows_from(cause);
    }
    for cause in &[a.clone(), b.clone()] {
        span.follows_from(cause);
    }
    let ids: Vec<Id> = vec![a_id, b_id];
    for cause in ids {
        span.follows_from(cause);
    }
    assert_eq!(
        rec.follows_from(),
        vec![
            (me, a_id),
            (me, b_id),
            (me, a_id),
            (me, b_id),
            (me, a_id),
            (me, b_id)
        ]
    );
    // A disabled span links nothing.
    Span::none().follows_from(&a);
    assert_eq!(rec.follows_from().len(), 6);
}

#[test]
fn enter_and_exit_pair_up_and_nest() {
    let rec = Recorder::install();
    let outer = span!(Level::INFO, "outer");
    let inner = span!(Level::INFO, "inner");
    let (o, i) = (outer.id().unwrap(), inner.id().unwrap());
    rec.clear();
    {
        let _o = outer.enter();
        {
            let _i = inner.enter();
        }
        let _again = inner.enter();
    }
    assert_eq!(
        rec.log(),
        vec![
            Entry::Enter(o),
            Entry::Enter(i),
            Entry::Exit(i),
            Entry::Enter(i),
            Entry::Exit(i),
            Entry::Exit(o),
        ]
    );
    assert_eq!(Span::current().id(), None);
}

#[test]
fn events_belong_to_the_innermost_entered_span() {
    let rec = Recorder::install();
    let outer = span!(Level::INFO, "outer");
    let inner = span!(Level::INFO, "inner");
    event!(Level::INFO, "before");
    {
        let _o = outer.enter();
        event!(Level::INFO, "in outer");
        {
            let _i = inner.enter();
            event!(Level::INFO, "in inner");
            assert_eq!(Span::current().id(), inner.id());
        }
        event!(Level::INFO, "outer again");
    }
    event!(Level::INFO, "after");
    let got: Vec<(String, Option<Id>)> = rec
        .events()
        .into_iter()
        .map(|e| (e.message().unwrap().to_owned(), e.span))
        .collect();
    let want = vec![
        ("before".to_owned(), None),
        ("in outer".to_owned(), outer.id()),
        ("in inner".to_owned(), inner.id()),
        ("outer again".to_owned(), outer.id()),
        ("after".to_owned(), None),
    ];
    assert_eq!(got, want);
}

#[test]
fn guards_dropped_out_of_order_leave_the_stack_right() {
    let _rec = Recorder::install();
    let a = span!(Level::INFO, "a");
    let b = span!(Level::INFO, "b");
    let ga = a.enter();
    let gb = b.enter();
    drop(ga);
    assert_eq!(Span::current().id(), b.id());
    drop(gb);
    assert_eq!(Span::current().id(), None);
}

#[test]
fn a_span_closes_when_its_last_handle_drops() {
    let rec = Recorder::install();
    let span = span!(Level::INFO, "closing");
    let id = span.id().unwrap();
    let copy = span.clone();
    drop(span);
    assert!(!rec.is_closed(id));
    drop(copy);
    assert!(rec.is_closed(id));
    assert_eq!(rec.log().last(), Some(&Entry::Close(id)));
}

#[test]
fn span_none_is_disabled_and_inert() {
    let rec = Recorder::install();
    let none = Span::none();
    assert!(none.is_disabled());
    assert!(none.is_none());
    assert_eq!(none.id(), None);
    assert_eq!(none.name(), None);
    {
        let _g = none.enter();
        assert_eq!(Span::current().id(), None);
    }
    none.record("x", 1u8);
    assert_eq!(none.in_scope(|| 5), 5);
    assert!(rec.log().is_empty());
    assert!(Span::default().is_disabled());
}

#[test]
fn the_recorder_sees_only_its_own_thread_and_nests() {
    let rec = Recorder::install();
    std::thread::spawn(|| {
        let _s = span!(Level::INFO, "elsewhere");
    })
    .join()
    .unwrap();
    {
        let inner = Recorder::install();
        let _s = span!(Level::INFO, "nested");
        assert_eq!(inner.spans().len(), 1);
    }
    let _s = span!(Level::INFO, "mine");
    let names: Vec<String> = rec.spans().into_iter().map(|s| s.name).collect();
    assert_eq!(names, vec!["mine".to_owned()]);
    drop(rec);
    // Uninstalled: nothing is recorded any more, and nothing fails.
    let _s = span!(Level::INFO, "unrecorded");
}

#[test]
fn a_span_made_under_a_recorder_reports_there_from_other_threads() {
    let rec = Recorder::install();
    let span = span!(Level::INFO, "travelling");
    let id = span.id().unwrap();
    std::thread::spawn(move || {
        let _g = span.enter();
    })
    .join()
    .unwrap();
    assert_eq!(
        rec.log()[1..],
        [Entry::Enter(id), Entry::Exit(id), Entry::Close(id)]
    );
}

fn assert_handle_traits<
    T: Send + Sync + Unpin + std::panic::UnwindSafe + std::panic::RefUnwindSafe,
>() {
}

#[test]
fn spans_are_send_sync_and_unwind_safe() {
    assert_handle_traits::<Span>();
    // So a span can be used inside `catch_unwind`, as before.
    let rec = Recorder::install();
    let span = span!(Level::INFO, "caught");
    let result = std::panic::catch_unwind(|| span.in_scope(|| panic!("inside")));
    assert!(result.is_err());
    assert!(
        Span::current().is_disabled(),
        "the guard exited the span while unwinding"
    );
    drop(span);
    let id = rec.span("caught").id;
    assert_eq!(
        rec.log().iter().filter(|e| **e == Entry::Exit(id)).count(),
        1
    );
    assert!(rec.is_closed(id));
}
