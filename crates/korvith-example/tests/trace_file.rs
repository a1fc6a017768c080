//! The example program end to end: its span timings on stderr, and its trace file read
//! back by the runtime's Python checker of Chrome traces.

use std::path::Path;
use std::process::Command;

#[test]
fn the_example_prints_span_timings_and_writes_a_valid_trace() {
    let path =
        std::env::temp_dir().join(format!("korvith-example-test-{}.json", std::process::id()));
    let output = Command::new(env!("CARGO_BIN_EXE_korvith-example"))
        .arg(&path)
        .env_remove("KORVITH_LOG")
        .output()
        .unwrap();
    assert!(output.status.success(), "{output:?}");
    let stderr = String::from_utf8(output.stderr).unwrap();
    let closes: Vec<&str> = stderr
        .lines()
        .filter(|l| l.contains(": close time.busy="))
        .collect();
    // report x3, fetch x4, greeting: every span closes with its timing.
    assert_eq!(closes.len(), 8, "{stderr}");
    assert!(closes.iter().all(|l| l.contains(" time.idle=")), "{stderr}");
    assert!(closes[0]
        .starts_with("DEBUG report{ids=[7, 8] rows=2}:fetch{id=7}: korvith_example: close"));
    assert!(closes[7].starts_with("INFO greeting{name=korvith}: example::async: close"));
    let stdout = String::from_utf8(output.stdout).unwrap();
    assert!(
        stdout.contains(&format!("trace written to {}", path.display())),
        "{stdout}"
    );

    let checker =
        Path::new(env!("CARGO_MANIFEST_DIR")).join("../korvith/tests/check/chrome_trace.py");
    let check = Command::new("python3")
        .arg(checker)
        .arg(&path)
        .args([
            "spans=8",
            "threads=3",
            "slices:report=3",
            "slices:fetch=4",
            "slices:greeting=3",
            "within:fetch=report",
            "instants:looking up the row=4",
            r#"args:greeting={"name":"korvith"}"#,
            r#"args:fetch={}"#,
        ])
        .output()
        .unwrap();
    let _ = std::fs::remove_file(&path);
    assert!(
        check.status.success(),
        "{}{}",
        String::from_utf8_lossy(&check.stdout),
        String::from_utf8_lossy(&check.stderr)
    );
}
