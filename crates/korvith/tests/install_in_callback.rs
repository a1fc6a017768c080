//! Installing the global collector from inside a collector's callback installs it fully:
//! its level hint and timing are asked then, as anywhere else. A global collector is
//! installed for good, so this binary holds a single test.

use korvith::recorder::{Recorder, RecordingCollector};
use korvith::{Collector, Event, Level};
use std::sync::Mutex;

/// Installs `global` from its `on_event`, and keeps what `set_global` answered.
struct Installer {
    global: RecordingCollector,
    result: Mutex<Option<Result<(), String>>>,
}

impl Collector for Installer {
    fn on_event(&self, _: &Event<'_>) {
        let result = korvith::set_global(self.global.clone()).map_err(|e| e.to_string());
        *self.result.lock().unwrap() = Some(result);
    }
}

#[korvith::instrument(ret)]
fn work(n: u32) -> u32 {
    n + 1
}

#[test]
fn set_global_inside_a_callback_installs_the_collector_fully() {
    let global = Recorder::new();
    let installer = std::sync::Arc::new(Installer {
        global: global.collector(),
        result: Mutex::new(None),
    });
    korvith::with_default(std::sync::Arc::clone(&installer), || {
        korvith::event!(Level::INFO, "install now")
    });
    assert_eq!(*installer.result.lock().unwrap(), Some(Ok(())));
    assert!(korvith::has_global());
    assert!(korvith::level_enabled!(Level::TRACE));
    assert_eq!(work(1), 2);
    assert_eq!(
        global.spans().len(),
        1,
        "the global collector gets the span"
    );
    assert_eq!(global.events().len(), 1, "and its `ret` event");
    let from_thread = std::thread::spawn(|| work(2)).join().unwrap();
    assert_eq!(from_thread, 3);
    assert_eq!(global.spans().len(), 2, "on every thread");
    let timing = global.timing(global.spans()[0].id);
    assert!(timing.is_some(), "its spans are timed, as it asked");
}
