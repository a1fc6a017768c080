//! A collector whose callbacks panic costs only that collector: its neighbours in a
//! fan-out, the collectors installed after it and every later span get what they would
//! have got without it.

use korvith::fanout::Fanout;
use korvith::recorder::{Entry, Recorder};
use korvith::{Collector, Event, Id, Level, Metadata, NewSpan, SpanRef, Timestamp, Timing};

mod support;
use support::{quiet_planned_panics, PLANNED_PANIC};

/// The callbacks a collector has.
#[derive(Clone, Copy, Debug, PartialEq)]
enum Callback {
    Enabled,
    MaxLevelHint,
    WantsTiming,
    NewSpan,
    Record,
    FollowsFrom,
    Enter,
    Exit,
    Close,
    Event,
}

const ALL: [Callback; 10] = [
    Callback::Enabled,
    Callback::MaxLevelHint,
    Callback::WantsTiming,
    Callback::NewSpan,
    Callback::Record,
    Callback::FollowsFrom,
    Callback::Enter,
    Callback::Exit,
    Callback::Close,
    Callback::Event,
];

/// Panics in one callback, does nothing in the others.
struct PanicsIn(Callback);

impl PanicsIn {
    fn at(&self, callback: Callback) {
        if self.0 == callback {
            panic!("{}", PLANNED_PANIC);
        }
    }
}

impl Collector for PanicsIn {
    fn enabled(&self, _: &Metadata) -> bool {
        self.at(Callback::Enabled);
        true
    }
    fn max_level_hint(&self) -> Option<Level> {
        self.at(Callback::MaxLevelHint);
        Some(Level::TRACE)
    }
    fn wants_timing(&self) -> bool {
        self.at(Callback::WantsTiming);
        true
    }
    fn on_new_span(&self, _: &NewSpan<'_>) {
        self.at(Callback::NewSpan)
    }
    fn on_record(&self, _: SpanRef, _: &korvith::field::Fields<'_>) {
        self.at(Callback::Record)
    }
    fn on_follows_from(&self, _: SpanRef, _: Id) {
        self.at(Callback::FollowsFrom)
    }
    fn on_enter(&self, _: SpanRef, _: Option<Timestamp>) {
        self.at(Callback::Enter)
    }
    fn on_exit(&self, _: SpanRef, _: Option<Timestamp>) {
        self.at(Callback::Exit)
    }
    fn on_close(&self, _: SpanRef, _: Option<Timing>) {
        self.at(Callback::Close)
    }
    fn on_event(&self, _: &Event<'_>) {
        self.at(Callback::Event)
    }
}

#[korvith::instrument(ret)]
fn child(n: u32) -> u32 {
    n * 2
}

#[korvith::instrument(fields(later = korvith::field::Empty))]
fn parent(n: u32) -> u32 {
    korvith::Span::current().record("later", n);
    korvith::Span::current().follows_from(korvith::Id::from_u64(1));
    korvith::event!(Level::INFO, "inside");
    child(n) + child(n + 1)
}

/// A recording with ids replaced by the order the spans were made in.
fn shape(rec: &Recorder) -> Vec<String> {
    let mut ids = Vec::new();
    let mut number = |id: Id| match ids.iter().position(|&i| i == id) {
        Some(at) => at,
        None => {
            ids.push(id);
            ids.len() - 1
        }
    };
    rec.log()
        .into_iter()
        .map(|entry| match entry {
            Entry::NewSpan(s) => format!(
                "new {} {} parent {:?}",
                number(s.id),
                s.name,
                s.parent.map(&mut number)
            ),
            Entry::Enter(id) => format!("enter {}", number(id)),
            Entry::Exit(id) => format!("exit {}", number(id)),
            Entry::Close(id) => format!("close {}", number(id)),
            Entry::Record { span, field } => format!("record {} {}", number(span), field.name),
            Entry::FollowsFrom { span, .. } => format!("follows {}", number(span)),
            Entry::Event(e) => format!("event {:?} in {:?}", e.fields, e.span.map(&mut number)),
            other => format!("{:?}", other),
        })
        .collect()
}

fn run(collector: impl Collector) {
    korvith::with_default(collector, || assert_eq!(parent(3), 14));
}

fn expected() -> Vec<String> {
    let rec = Recorder::new();
    run(rec.collector());
    shape(&rec)
}

#[test]
fn a_panicking_member_of_a_fanout_costs_only_itself() {
    quiet_planned_panics();
    let want = expected();
    assert!(want.len() > 10, "{want:?}");
    for callback in ALL {
        for first in [true, false] {
            let rec = Recorder::new();
            let fanout = if first {
                Fanout::new().with(PanicsIn(callback)).with(rec.collector())
            } else {
                Fanout::new().with(rec.collector()).with(PanicsIn(callback))
            };
            run(fanout);
            assert_eq!(
                shape(&rec),
                want,
                "{callback:?}, panicking member first: {first}"
            );
        }
    }
}

#[test]
fn after_a_collector_panicked_later_collectors_get_everything() {
    quiet_planned_panics();
    let want = expected();
    for callback in ALL {
        run(PanicsIn(callback));
        assert!(
            korvith::Span::current().is_disabled(),
            "{callback:?}: nothing left entered"
        );
        assert!(korvith::entered_spans().is_empty(), "{callback:?}");
        let rec = Recorder::new();
        run(rec.collector());
        assert_eq!(shape(&rec), want, "after {callback:?} panicked");
    }
}

/// A value whose formatting panics: the output's callback that formats it panics.
struct PanicsWhenFormatted;

impl std::fmt::Debug for PanicsWhenFormatted {
    fn fmt(&self, _: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        panic!("{}", PLANNED_PANIC);
    }
}

#[test]
fn an_output_that_panicked_on_a_value_writes_later_lines_whole() {
    use korvith::json_lines::JsonLines;
    use korvith::printer::Printer;
    use support::Buffer;
    quiet_planned_panics();
    type Output = fn(Buffer) -> Box<dyn Collector>;
    let outputs: [(&str, Output, &str); 2] = [
        (
            "printer",
            |out| Box::new(Printer::to_writer(out).with_close_lines(true)),
            "good{n=1}",
        ),
        (
            "JSON lines",
            |out| Box::new(JsonLines::new(out)),
            r#""n":1"#,
        ),
    ];
    for (name, output, good_fields) in outputs {
        let out = Buffer::default();
        korvith::with_default(output(out.clone()), || {
            korvith::span!(Level::INFO, "bad", v = ?PanicsWhenFormatted)
                .in_scope(|| korvith::event!(Level::INFO, "in bad"));
            korvith::event!(Level::INFO, v = ?PanicsWhenFormatted, "bad event");
            korvith::span!(Level::INFO, "good", n = 1u8)
                .in_scope(|| korvith::event!(Level::INFO, "in good"));
        });
        let lines = out.lines();
        let good: Vec<_> = lines.iter().filter(|l| l.contains("in good")).collect();
        assert_eq!(good.len(), 1, "{name}: {lines:#?}");
        assert!(good[0].contains(good_fields), "{name}: {}", good[0]);
        if name == "JSON lines" {
            for line in &lines {
                assert!(
                    line.starts_with('{') && line.ends_with('}'),
                    "{name}: a broken line {line:?}"
                );
            }
        }
    }
}
