//! The level ceiling of the cargo features, as this build of the runtime has it.
//! `KORVITH_EXPECT_CEILING` names the level the build's features must give (`off`,
//! `error` ... `trace`); without it, a build with none of them: `trace`.
//! scripts/checks/54-level-ceiling.sh builds this test with each combination of features
//! and profile of its table.

use korvith::recorder::Recorder;
use korvith::{event, if_log_enabled, level_enabled, span, Level};

const LEVELS: [Level; 5] = [
    Level::ERROR,
    Level::WARN,
    Level::INFO,
    Level::DEBUG,
    Level::TRACE,
];

fn expected() -> Option<Level> {
    match std::env::var("KORVITH_EXPECT_CEILING") {
        Ok(name) if name == "off" => None,
        Ok(name) => Some(Level::from_name(&name).expect("KORVITH_EXPECT_CEILING names a level")),
        Err(_) => Some(Level::TRACE),
    }
}

#[korvith::instrument(level = "debug")]
fn at_debug(n: u8) -> u8 {
    n + 1
}

// One test: it changes the process-wide maximum level.
#[test]
fn the_ceiling_disables_every_level_above_it_and_set_max_level_only_narrows_it() {
    let ceiling = expected();
    assert_eq!(korvith::STATIC_MAX_LEVEL, ceiling);
    assert_eq!(
        korvith::max_level(),
        ceiling,
        "the default maximum is the ceiling"
    );
    korvith::set_max_level(Some(Level::TRACE));
    assert_eq!(
        korvith::max_level(),
        ceiling,
        "set_max_level cannot raise it"
    );
    korvith::set_max_level(Some(Level::ERROR));
    assert_eq!(
        korvith::max_level(),
        Some(Level::ERROR).min(ceiling),
        "but narrows it"
    );
    korvith::set_max_level(Some(Level::TRACE));

    // Everything enabled at run time, as far as the ceiling lets it.
    let rec = Recorder::install();
    rec.set_max_level(Some(Level::TRACE));
    assert_eq!(
        korvith::effective_max_level(),
        ceiling,
        "nor can the recorder's override"
    );
    rec.set_log_compat(true);
    macro_rules! at {
        ($level:expr) => {{
            let s = span!($level, "s");
            event!($level, "e");
            [
                level_enabled!($level),
                if_log_enabled!($level, { true } else { false }),
                !s.is_disabled(),
            ]
        }};
    }
    let got = [
        at!(Level::ERROR),
        at!(Level::WARN),
        at!(Level::INFO),
        at!(Level::DEBUG),
        at!(Level::TRACE),
    ];
    for (level, got) in LEVELS.iter().zip(got) {
        let allowed = Some(*level) <= ceiling;
        assert_eq!(
            got, [allowed; 3],
            "level_enabled!, if_log_enabled!, span! at {level}"
        );
    }
    let allowed = LEVELS.iter().filter(|l| Some(**l) <= ceiling).count();
    assert_eq!(
        rec.events().len(),
        allowed,
        "one event per level at or below the ceiling"
    );

    assert_eq!(at_debug(1), 2);
    assert_eq!(
        rec.find_span("at_debug").is_some(),
        Some(Level::DEBUG) <= ceiling,
        "an instrumented function at the debug level"
    );
}
