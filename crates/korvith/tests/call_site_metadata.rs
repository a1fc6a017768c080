//! What collectors get as a call site's metadata (name, target, level, module path, file,
//! line, field names) from every form of `span!` and `event!` and from `#[instrument]`:
//! the macros take some forms in fewer steps than others, and all must describe the call
//! site alike.

use korvith::recorder::{Location, Recorder};
use korvith::{Collector, Event, Kind, Level, NewSpan};
use std::sync::{Arc, Mutex};

mod inner {
    use korvith::Level;

    // The line of each attribute, which is the line its spans and events carry.
    pub const PLAIN: u32 = line!() + 1;
    #[korvith::instrument]
    pub fn plain(n: u32) -> u32 {
        n
    }

    pub const TARGETED: u32 = line!() + 1;
    #[korvith::instrument(skip_all, target = "custom", level = "debug")]
    pub fn targeted(n: u32) -> u32 {
        n
    }

    pub const ROOTED: u32 = line!() + 1;
    #[korvith::instrument(parent = None, fields(extra = 1u8, ?dbg))]
    pub fn rooted(n: u32, dbg: &str) -> u32 {
        n + dbg.len() as u32
    }

    pub const FAILS: u32 = line!() + 1;
    #[korvith::instrument(ret, err)]
    pub fn fails(n: u32) -> Result<u32, String> {
        if n == 0 {
            Err("zero".into())
        } else {
            Ok(n)
        }
    }

    // A value with the line it was made on (the line of this macro's invocation, which
    // is also the line `span!` sees inside it).
    macro_rules! at {
        ($made:expr) => {
            ($made, line!())
        };
    }

    /// Spans of every form of `span!`, written here so that the module path is not the
    /// crate's, with the line each is on; the first is the parent of some of the others.
    #[rustfmt::skip]
    pub fn spans() -> Vec<(korvith::Span, u32)> {
        let (outer, line) = at!(korvith::span!(Level::INFO, "outer"));
        let x = 3u8;
        let mut made = vec![
            at!(korvith::span!(target: module_path!(), Level::INFO, "hot",)),
            at!(korvith::span!(target: module_path!(), Level::WARN, "hot_fields", a = 1u8, b.c = x,)),
            at!(korvith::span!(target: module_path!(), Level::INFO, "hot_mixed", a = x, ?x, %x)),
            at!(korvith::span!(target: module_path!(), parent: &outer, Level::DEBUG, "hot_parent", a = x,)),
            at!(korvith::span!(target: module_path!(), parent: None, Level::DEBUG, "hot_root", ?x)),
            at!(korvith::span!(target: "t", parent: &outer, Level::TRACE, "targeted_parent", a = x)),
            at!(korvith::span!(target: "t", Level::ERROR, "targeted", a = %x)),
            at!(korvith::span!(parent: &outer, Level::INFO, "parented", a = x)),
            at!(korvith::span!(Level::INFO, "bare", a = x, { "computed" } = x)),
        ];
        made.insert(0, (outer, line));
        made
    }

    /// Events of every form of `event!`, with the line each is on.
    pub fn events() -> Vec<u32> {
        let x = 3u8;
        let mut lines = Vec::new();
        korvith::event!(target: module_path!(), Level::INFO, error = %x);
        lines.push(line!() - 1);
        korvith::event!(target: module_path!(), Level::DEBUG, return = ?x);
        lines.push(line!() - 1);
        korvith::event!(target: "t", Level::WARN, return = ?x, "message {}", x);
        lines.push(line!() - 1);
        korvith::event!(Level::ERROR, a = x, b.c = x);
        lines.push(line!() - 1);
        lines
    }
}

const MODULE: &str = "call_site_metadata::inner";

fn fields(names: &[&str]) -> Vec<String> {
    names.iter().map(|name| name.to_string()).collect()
}

#[test]
fn every_span_form_describes_its_call_site() {
    let rec = Recorder::install();
    let made = inner::spans();
    let here = |line| Location {
        module_path: MODULE,
        file: file!(),
        line,
    };
    // (name, target, level, field names), in the order made
    let table: [(&str, &str, Level, &[&str]); 10] = [
        ("outer", MODULE, Level::INFO, &[]),
        ("hot", MODULE, Level::INFO, &[]),
        ("hot_fields", MODULE, Level::WARN, &["a", "b.c"]),
        ("hot_mixed", MODULE, Level::INFO, &["a", "x", "x"]),
        ("hot_parent", MODULE, Level::DEBUG, &["a"]),
        ("hot_root", MODULE, Level::DEBUG, &["x"]),
        ("targeted_parent", "t", Level::TRACE, &["a"]),
        ("targeted", "t", Level::ERROR, &["a"]),
        ("parented", MODULE, Level::INFO, &["a"]),
        ("bare", MODULE, Level::INFO, &["a", "computed"]),
    ];
    let expected: Vec<_> = table
        .iter()
        .zip(&made)
        .map(|((name, target, level, names), (_, line))| {
            (
                name.to_string(),
                target.to_string(),
                *level,
                here(*line),
                fields(names),
            )
        })
        .collect();
    let got: Vec<_> = rec
        .spans()
        .into_iter()
        .map(|s| {
            let names: Vec<String> = s.fields.iter().map(|f| f.name.clone()).collect();
            (s.name, s.target, s.level, s.location, names)
        })
        .collect();
    assert_eq!(got, expected);
    let parents: Vec<_> = rec.spans().iter().map(|s| s.parent).collect();
    let outer = Some(rec.spans()[0].id);
    assert_eq!(parents[5], None, "parent: None is a root");
    for i in [4, 6, 8] {
        assert_eq!(
            parents[i],
            outer,
            "{} has the explicit parent",
            rec.spans()[i].name
        );
    }
}

#[test]
fn every_event_form_describes_its_call_site() {
    let rec = Recorder::install();
    let lines = inner::events();
    let got: Vec<_> = rec
        .events()
        .into_iter()
        .map(|e| {
            let names: Vec<String> = e.fields.iter().map(|f| f.name.clone()).collect();
            (e.target, e.level, e.location, names)
        })
        .collect();
    let here = |line| Location {
        module_path: MODULE,
        file: file!(),
        line,
    };
    // (target, level, field names), in the order recorded
    let table: [(&str, Level, &[&str]); 4] = [
        (MODULE, Level::INFO, &["error"]),
        (MODULE, Level::DEBUG, &["return"]),
        ("t", Level::WARN, &["return", "message"]),
        (MODULE, Level::ERROR, &["a", "b.c"]),
    ];
    let expected: Vec<_> = table
        .iter()
        .zip(&lines)
        .map(|((target, level, names), line)| {
            (target.to_string(), *level, here(*line), fields(names))
        })
        .collect();
    assert_eq!(got, expected);
}

#[test]
fn instrumented_functions_describe_their_call_site() {
    let rec = Recorder::install();
    inner::plain(1);
    inner::targeted(2);
    inner::rooted(3, "d");
    let _ = inner::fails(0);
    let _ = inner::fails(4);
    let got: Vec<_> = rec
        .spans()
        .into_iter()
        .map(|s| {
            let names: Vec<String> = s.fields.iter().map(|f| f.name.clone()).collect();
            (
                s.name,
                s.target,
                s.level,
                s.location.module_path,
                s.location.file,
                names,
            )
        })
        .collect();
    let row = |name: &str, target: &str, level, names: &[&str]| {
        (
            name.to_string(),
            target.to_string(),
            level,
            MODULE,
            file!(),
            fields(names),
        )
    };
    assert_eq!(
        got,
        vec![
            row("plain", MODULE, Level::INFO, &["n"]),
            row("targeted", "custom", Level::DEBUG, &[]),
            row("rooted", MODULE, Level::INFO, &["n", "extra", "dbg"]),
            row("fails", MODULE, Level::INFO, &["n"]),
            row("fails", MODULE, Level::INFO, &["n"]),
        ]
    );
    let lines: Vec<u32> = rec.spans().iter().map(|s| s.location.line).collect();
    use inner::{FAILS, PLAIN, ROOTED, TARGETED};
    assert_eq!(lines, vec![PLAIN, TARGETED, ROOTED, FAILS, FAILS]);
    let lines: Vec<u32> = rec.events().iter().map(|e| e.location.line).collect();
    assert_eq!(lines, vec![FAILS, FAILS]);
    let events: Vec<_> = rec
        .events()
        .into_iter()
        .map(|e| {
            (
                e.target,
                e.location.module_path,
                e.location.file,
                e.fields[0].name.clone(),
            )
        })
        .collect();
    let event = |name: &str| (MODULE.to_string(), MODULE, file!(), name.to_string());
    assert_eq!(events, vec![event("error"), event("return")]);
}

/// The name, kind and line of every span and event, from the metadata a collector gets.
#[derive(Default)]
struct Names(Mutex<Vec<(&'static str, Kind, u32)>>);

impl Collector for Names {
    fn on_new_span(&self, span: &NewSpan<'_>) {
        let m = span.span().metadata();
        self.0.lock().unwrap().push((m.name(), m.kind(), m.line()));
    }
    fn on_event(&self, event: &Event<'_>) {
        let m = event.metadata();
        self.0.lock().unwrap().push((m.name(), m.kind(), m.line()));
    }
}

#[test]
fn events_are_named_after_their_file_and_line() {
    let names = Arc::new(Names::default());
    let lines = korvith::with_default(Arc::clone(&names), || {
        let lines = inner::events();
        let _ = inner::fails(0);
        let _ = inner::fails(4);
        lines
    });
    let event = |line: u32| (format!("event {}:{line}", file!()), Kind::Event, line);
    let mut expected: Vec<_> = lines.iter().map(|&line| event(line)).collect();
    for _ in 0..2 {
        expected.push(("fails".to_string(), Kind::Span, inner::FAILS));
        expected.push(event(inner::FAILS));
    }
    let got: Vec<_> = names
        .0
        .lock()
        .unwrap()
        .iter()
        .map(|&(name, kind, line)| (name.to_string(), kind, line))
        .collect();
    assert_eq!(got, expected);
}
