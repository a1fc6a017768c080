//! The process-wide maximum level and `log` compatibility flag. They affect every thread
//! of the process, so this binary holds a single test that changes them in sequence.

use korvith::recorder::Recorder;
use korvith::{if_log_enabled, level_enabled, span, Level};

#[test]
fn process_wide_settings_and_their_per_thread_overrides() {
    // Defaults: everything enabled, compatibility off.
    assert_eq!(korvith::max_level(), Some(Level::TRACE));
    assert!(level_enabled!(Level::TRACE));
    assert!(!korvith::log_compat());
    assert!(!if_log_enabled!(Level::INFO, { true } else { false }));

    korvith::set_max_level(Some(Level::WARN));
    assert_eq!(korvith::max_level(), Some(Level::WARN));
    assert_eq!(korvith::effective_max_level(), Some(Level::WARN));
    assert!(level_enabled!(Level::WARN));
    assert!(!level_enabled!(Level::INFO));
    let seen_elsewhere = std::thread::spawn(|| {
        (
            level_enabled!(Level::INFO),
            span!(Level::INFO, "s").is_disabled(),
        )
    })
    .join()
    .unwrap();
    assert_eq!(seen_elsewhere, (false, true));

    {
        // A recorder's override wins over the process-wide setting on its thread.
        let rec = Recorder::install();
        assert!(!level_enabled!(Level::INFO), "no override yet");
        rec.set_max_level(Some(Level::TRACE));
        assert!(level_enabled!(Level::TRACE));
        assert_eq!(korvith::max_level(), Some(Level::WARN));
    }
    assert!(!level_enabled!(Level::INFO));

    korvith::set_max_level(None);
    assert_eq!(korvith::max_level(), None);
    assert!(!level_enabled!(Level::ERROR));

    korvith::set_log_compat(true);
    assert!(korvith::log_compat());
    assert!(if_log_enabled!(Level::INFO, { true } else { false }));
    {
        let rec = Recorder::install();
        rec.set_log_compat(false);
        assert!(!if_log_enabled!(Level::INFO, { true } else { false }));
    }
    assert!(if_log_enabled!(Level::INFO, { true } else { false }));

    korvith::set_log_compat(false);
    korvith::set_max_level(Some(Level::TRACE));
    assert!(level_enabled!(Level::TRACE));
}
