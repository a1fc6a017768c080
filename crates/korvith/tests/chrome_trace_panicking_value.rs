//! A Chrome trace whose event has a field that panics when formatted: the runtime stops
//! the panic and the program goes on, and the trace stays valid JSON (the event that
//! could not be written is left out, whole).

use korvith::chrome_trace::ChromeTrace;
use korvith::Level;
use std::process::Command;

mod check;
use check::Scratch;

struct PanicsWhenFormatted;

impl std::fmt::Debug for PanicsWhenFormatted {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.write_str("partly")?;
        panic!("a value that cannot be formatted");
    }
}

#[test]
fn a_trace_with_an_event_that_panicked_is_valid_json() {
    let out = Scratch::new("panicking-value.json");
    let (trace, guard) = ChromeTrace::to_file(out.path()).unwrap();
    korvith::with_default(trace, || {
        korvith::event!(Level::INFO, v = ?PanicsWhenFormatted, "bad event");
        korvith::event!(Level::INFO, n = 1u8, "good event");
    });
    drop(guard);
    let parsed = Command::new("python3")
        .args(["-c", "import json,sys; json.load(open(sys.argv[1]))"])
        .arg(out.path())
        .output()
        .unwrap();
    assert!(
        parsed.status.success(),
        "not JSON: {}\n{}",
        String::from_utf8_lossy(&parsed.stderr),
        out.text()
    );
    assert!(out.text().contains("good event"));
}
