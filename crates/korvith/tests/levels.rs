//! Levels and filtering, through the recorder's per-thread overrides (the process-wide
//! settings are tested in a binary of their own, `global_settings.rs`).

use korvith::recorder::Recorder;
use korvith::{event, if_log_enabled, level_enabled, span, Level};
use std::cell::Cell;

const ALL: [Level; 5] = [
    Level::ERROR,
    Level::WARN,
    Level::INFO,
    Level::DEBUG,
    Level::TRACE,
];

#[test]
fn levels_are_ordered_from_error_to_trace_and_display_in_capitals() {
    for pair in ALL.windows(2) {
        assert!(pair[0] < pair[1], "{} < {}", pair[0], pair[1]);
    }
    let names: Vec<String> = ALL.iter().map(|l| l.to_string()).collect();
    assert_eq!(names, ["ERROR", "WARN", "INFO", "DEBUG", "TRACE"]);
    assert_eq!(format!("{:?}", Level::WARN), "WARN");
    assert_eq!(format!("[{:>5}]", Level::INFO), "[ INFO]");
}

#[test]
fn level_enabled_follows_the_maximum_level() {
    let rec = Recorder::install();
    let cases: [(Option<Level>, [bool; 5]); 6] = [
        (None, [false; 5]),
        (Some(Level::ERROR), [true, false, false, false, false]),
        (Some(Level::WARN), [true, true, false, false, false]),
        (Some(Level::INFO), [true, true, true, false, false]),
        (Some(Level::DEBUG), [true, true, true, true, false]),
        (Some(Level::TRACE), [true; 5]),
    ];
    for (max, want) in cases {
        rec.set_max_level(max);
        assert_eq!(korvith::effective_max_level(), max);
        let got = [
            level_enabled!(Level::ERROR),
            level_enabled!(Level::WARN),
            level_enabled!(Level::INFO),
            level_enabled!(Level::DEBUG),
            level_enabled!(::korvith::Level::TRACE),
        ];
        assert_eq!(got, want, "max {max:?}");
        for (level, enabled) in ALL.iter().zip(want) {
            assert_eq!(korvith::level_enabled(*level), enabled);
        }
    }
}

#[test]
fn spans_above_the_maximum_are_disabled_and_record_nothing() {
    let rec = Recorder::install();
    rec.set_max_level(Some(Level::INFO));
    let evaluated = Cell::new(0);
    let count = || {
        evaluated.set(evaluated.get() + 1);
        1u8
    };
    let parent = span!(Level::INFO, "parent");
    rec.clear();

    let off = span!(target: "t", parent: &parent, Level::DEBUG, "off", a = count(), b = ?count());
    assert!(off.is_disabled());
    assert_eq!(off.id(), None);
    {
        let _g = off.enter();
        event!(Level::INFO, "inside a disabled span");
    }
    off.follows_from(&parent);
    event!(Level::DEBUG, n = count(), "too verbose {}", count());
    let trace = span!(Level::TRACE, "trace");
    assert!(trace.is_disabled());

    assert_eq!(
        evaluated.get(),
        0,
        "fields of disabled spans and events are not evaluated"
    );
    // Only the INFO event remains, outside any span (the disabled span was not entered).
    let events = rec.events();
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].span, None);
    assert_eq!(rec.log().len(), 1);

    let on = span!(Level::WARN, "on", a = count());
    assert!(!on.is_disabled());
    assert_eq!(evaluated.get(), 1);
    assert_eq!(rec.spans().len(), 1);
}

#[test]
fn max_level_none_disables_everything() {
    let rec = Recorder::install();
    rec.set_max_level(None);
    for level in ALL {
        assert!(span!(level, "s").is_disabled());
        event!(level, "e");
    }
    assert!(rec.log().is_empty());
}

#[test]
fn dropping_the_recorder_restores_the_thread_settings() {
    let before = korvith::effective_max_level();
    let before_compat = korvith::effective_log_compat();
    {
        let rec = Recorder::install();
        rec.set_max_level(Some(Level::ERROR));
        rec.set_log_compat(!before_compat);
        {
            let inner = Recorder::install();
            inner.set_max_level(None);
            assert_eq!(korvith::effective_max_level(), None);
        }
        assert_eq!(korvith::effective_max_level(), Some(Level::ERROR));
        assert_eq!(korvith::effective_log_compat(), !before_compat);
    }
    assert_eq!(korvith::effective_max_level(), before);
    assert_eq!(korvith::effective_log_compat(), before_compat);
}

#[test]
fn overrides_stay_on_their_thread() {
    let rec = Recorder::install();
    rec.set_max_level(None);
    let elsewhere = rec.collector();
    let elsewhere = std::thread::spawn(move || {
        korvith::with_default(elsewhere, || level_enabled!(Level::ERROR))
    })
    .join()
    .unwrap();
    assert!(elsewhere, "another thread keeps the process-wide maximum");
    assert!(!level_enabled!(Level::ERROR));
}

#[test]
fn if_log_enabled_picks_a_block_by_the_compatibility_flag() {
    let rec = Recorder::install();
    assert!(!if_log_enabled!(Level::INFO, { true } else { false }));
    rec.set_log_compat(true);
    assert!(if_log_enabled!(Level::INFO, { true } else { false }));
    let picked: &str = ::korvith::if_log_enabled!(::korvith::Level::TRACE, {
        let a = ["fi"];
        a[0]
    } else {
        "rst"
    });
    assert_eq!(picked, "fi");
    rec.set_log_compat(false);
    assert_eq!(if_log_enabled!(Level::ERROR, { 1 } else { 2 }), 2);
}
