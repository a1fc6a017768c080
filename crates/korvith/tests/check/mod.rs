//! Reading outputs back with an independent parser: the Python checkers beside this file
//! (`json_lines.py`, `chrome_trace.py`) decode what a collector wrote with Python's `json`
//! module and check it; these helpers run them and make scratch files for them to read.

#![allow(dead_code)]

use std::path::{Path, PathBuf};
use std::process::Command;
use std::sync::atomic::{AtomicUsize, Ordering};

/// A file path in the temporary directory, unique to this process and call, removed on
/// drop.
pub struct Scratch(pub PathBuf);

impl Scratch {
    pub fn new(name: &str) -> Scratch {
        static NEXT: AtomicUsize = AtomicUsize::new(0);
        let n = NEXT.fetch_add(1, Ordering::Relaxed);
        let file = format!("korvith-{}-{}-{}", std::process::id(), n, name);
        Scratch(std::env::temp_dir().join(file))
    }

    pub fn path(&self) -> &Path {
        &self.0
    }

    pub fn text(&self) -> String {
        std::fs::read_to_string(&self.0).expect("the output file exists")
    }
}

impl Drop for Scratch {
    fn drop(&mut self) {
        let _ = std::fs::remove_file(&self.0);
    }
}

/// Runs `python3 tests/check/SCRIPT FILE ARGS...` and fails the test with the script's
/// output when it does not pass.
pub fn python<S: AsRef<str>>(script: &str, file: &Path, args: &[S]) {
    let dir = Path::new(env!("CARGO_MANIFEST_DIR")).join("tests/check");
    let output = Command::new("python3")
        .arg(dir.join(script))
        .arg(file)
        .args(args.iter().map(AsRef::as_ref))
        .output()
        .expect("python3 runs (scripts/test.sh installs it)");
    let stdout = String::from_utf8_lossy(&output.stdout);
    let stderr = String::from_utf8_lossy(&output.stderr);
    assert!(
        output.status.success(),
        "{} rejected {}:\n{}{}",
        script,
        file.display(),
        stdout,
        stderr
    );
}
