//! The `ceiling` case: a function instrumented at the debug level, in a build whose level
//! ceiling is info (korvith's `max_level_info`), against the plain function, with a
//! collector installed that enables every level. That build is bench/runtime-ceiling, a
//! workspace of its own (the feature would otherwise reach every crate of this one); the
//! case process builds it with cargo and runs it.

use crate::harness::Paired;
use std::path::{Path, PathBuf};
use std::process::Command;

/// The cases: name and what the table row says.
pub const CASES: &[(&str, &str)] = &[(
    "ceiling",
    "(g) `level = \"debug\"` built with `max_level_info`, a collector enabling every level",
)];

/// Runs case `name` if it is this module's.
pub fn run(name: &str, calls: u64, reps: usize, cpus: &[usize]) -> Option<Paired> {
    if name != "ceiling" {
        return None;
    }
    let program = build();
    let cpus: Vec<String> = cpus.iter().map(usize::to_string).collect();
    let out = Command::new(&program)
        .args(["--calls", &calls.to_string(), "--reps", &reps.to_string()])
        .args(["--cpus", &cpus.join(",")])
        .output()
        .unwrap_or_else(|e| panic!("cannot run {}: {e}", program.display()));
    let line = String::from_utf8_lossy(&out.stdout);
    assert!(
        out.status.success(),
        "{} failed: {}",
        program.display(),
        String::from_utf8_lossy(&out.stderr)
    );
    Some(Paired::parse(line.trim()).expect("the ceiling program prints one result line"))
}

/// Builds bench/runtime-ceiling for release, beside this program's own target directory.
fn build() -> PathBuf {
    let exe = std::env::current_exe().expect("own path");
    // target/release/korvith-runtime-bench: the target directory is two levels up.
    let target = exe
        .parent()
        .and_then(Path::parent)
        .expect("a target directory")
        .join("runtime-ceiling");
    let manifest = Path::new(env!("CARGO_MANIFEST_DIR")).join("../runtime-ceiling/Cargo.toml");
    let cargo = std::env::var_os("CARGO").unwrap_or_else(|| "cargo".into());
    let status = Command::new(cargo)
        .args([
            "build",
            "--release",
            "--offline",
            "--quiet",
            "--manifest-path",
        ])
        .arg(&manifest)
        .env("CARGO_TARGET_DIR", &target)
        .status()
        .expect("cargo runs");
    assert!(status.success(), "cannot build {}", manifest.display());
    target.join("release").join("korvith-runtime-ceiling")
}
