//! What an installed recorder sets on its thread (the maximum level, the `log` flag) is in
//! force while it is the thread's collector: with several installed, the most recent one
//! still alive decides, whatever order they drop in, and nothing stays behind once all
//! have dropped.

use korvith::recorder::Recorder;
use korvith::{if_log_enabled, level_enabled, Level};

fn log_on() -> bool {
    if_log_enabled!(Level::INFO, { true } else { false })
}

#[test]
fn the_most_recent_live_recorder_s_settings_are_in_force() {
    // Each row: which recorder sets WARN and the `log` flag (0 or 1), which drops first.
    for (setter, first) in [(0, 0), (0, 1), (1, 0), (1, 1)] {
        let recorders = [Some(Recorder::install()), Some(Recorder::install())];
        let mut recorders = recorders;
        let set = recorders[setter].as_ref().unwrap();
        set.set_max_level(Some(Level::WARN));
        set.set_log_compat(true);
        let case = format!("recorder {setter} sets, {first} drops first");
        assert_eq!(level_enabled!(Level::INFO), setter == 0, "{case}");
        assert_eq!(log_on(), setter == 1, "{case}");
        recorders[first] = None;
        let left = 1 - first;
        assert_eq!(
            level_enabled!(Level::INFO),
            setter != left,
            "{case}: recorder {left} left"
        );
        assert_eq!(log_on(), setter == left, "{case}: recorder {left} left");
        recorders[left] = None;
        let later = Recorder::install();
        assert!(level_enabled!(Level::INFO), "{case}: nothing stays behind");
        assert!(!log_on(), "{case}: nothing stays behind");
        korvith::event!(Level::INFO, "seen");
        assert_eq!(later.events().len(), 1, "{case}");
    }
}
