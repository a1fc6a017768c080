//! The process-wide state: nothing enabled before a collector is installed, the global
//! collector, the maximum level and the `log` compatibility flag with their per-thread
//! overrides. They affect every thread of the process, so this binary holds a single test
//! that changes them in sequence.

use korvith::recorder::Recorder;
use korvith::{event, if_log_enabled, level_enabled, span, Level};

#[test]
fn process_wide_settings_and_their_per_thread_overrides() {
    // Nothing installed: nothing is enabled, whatever the level.
    assert_eq!(korvith::max_level(), Some(Level::TRACE));
    assert!(!korvith::has_global());
    assert!(!level_enabled!(Level::ERROR));
    assert!(span!(Level::ERROR, "s").is_disabled());
    assert!(!korvith::log_compat());
    assert!(!if_log_enabled!(Level::INFO, { true } else { false }));

    let global = Recorder::new();
    korvith::set_global(global.collector()).unwrap();
    assert!(korvith::set_global(global.collector()).is_err());
    assert!(level_enabled!(Level::TRACE));
    event!(Level::TRACE, "to the global collector");
    let from_thread = std::thread::spawn(|| {
        event!(Level::INFO, "from another thread");
    });
    from_thread.join().unwrap();
    assert_eq!(global.events().len(), 2);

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
        // A recorder on this thread takes the place of the global collector, and its
        // override wins over the process-wide maximum on its thread.
        let rec = Recorder::install();
        assert!(!level_enabled!(Level::INFO), "no override yet");
        rec.set_max_level(Some(Level::TRACE));
        assert!(level_enabled!(Level::TRACE));
        event!(Level::TRACE, "to the thread's recorder");
        assert_eq!(rec.events().len(), 1);
        assert_eq!(korvith::max_level(), Some(Level::WARN));
    }
    assert!(!level_enabled!(Level::INFO));
    assert_eq!(global.events().len(), 2);

    korvith::set_max_level(None);
    assert_eq!(korvith::max_level(), None);
    assert!(!level_enabled!(Level::ERROR));
    assert!(span!(Level::ERROR, "s").is_disabled());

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
    assert!(!span!(Level::TRACE, "s").is_disabled());
}
