//! Instrumented code compiles without a single warning in the editions 2018, 2021 and
//! 2024, rustc's and clippy's alike: `tests/support/clean_fixture.rs` is compiled by
//! `clippy-driver` once per edition, against the korvith crate this test was built with.

use std::path::{Path, PathBuf};
use std::process::Command;

/// The directory holding this test's dependencies (`target/<profile>/deps`).
fn deps_dir() -> PathBuf {
    let exe = std::env::current_exe().expect("the test's own path");
    exe.parent().expect("the deps directory").to_path_buf()
}

/// The newest `libkorvith-*.rlib` in `deps`: the one this test was linked with.
fn korvith_rlib(deps: &Path) -> PathBuf {
    let mut found: Vec<(std::time::SystemTime, PathBuf)> = std::fs::read_dir(deps)
        .expect("readable deps directory")
        .filter_map(|entry| entry.ok())
        .map(|entry| entry.path())
        .filter(|path| {
            let name = path.file_name().and_then(|n| n.to_str()).unwrap_or("");
            name.starts_with("libkorvith-") && name.ends_with(".rlib")
        })
        .filter_map(|path| Some((path.metadata().ok()?.modified().ok()?, path)))
        .collect();
    found.sort();
    found.pop().expect("libkorvith-*.rlib next to the test").1
}

/// `clippy-driver` next to the `cargo` running the tests, else from PATH.
fn clippy_driver() -> PathBuf {
    if let Some(cargo) = std::env::var_os("CARGO") {
        let candidate = Path::new(&cargo).with_file_name("clippy-driver");
        if candidate.exists() {
            return candidate;
        }
    }
    PathBuf::from("clippy-driver")
}

fn check_edition(edition: &str) {
    let deps = deps_dir();
    let out_dir = std::env::temp_dir().join(format!(
        "korvith-clean-output-{}-{}",
        edition,
        std::process::id()
    ));
    std::fs::create_dir_all(&out_dir).unwrap();
    let fixture = Path::new(env!("CARGO_MANIFEST_DIR")).join("tests/support/clean_fixture.rs");
    let output = Command::new(clippy_driver())
        .arg("--edition")
        .arg(edition)
        .args(["--crate-type", "lib", "--crate-name", "clean_fixture", "--emit", "metadata"])
        .arg("--out-dir")
        .arg(&out_dir)
        .arg("-L")
        .arg(format!("dependency={}", deps.display()))
        .arg("--extern")
        .arg(format!("korvith={}", korvith_rlib(&deps).display()))
        .args(["-D", "warnings", "-D", "clippy::all"])
        .arg(&fixture)
        .output()
        .expect("clippy-driver runs (it comes with the Rust toolchain)");
    let _ = std::fs::remove_dir_all(&out_dir);
    let stderr = String::from_utf8_lossy(&output.stderr);
    assert!(
        output.status.success() && stderr.trim().is_empty(),
        "edition {edition}: clippy-driver reported:\n{stderr}"
    );
}

#[test]
fn edition_2018_compiles_without_warnings() {
    check_edition("2018");
}

#[test]
fn edition_2021_compiles_without_warnings() {
    check_edition("2021");
}

#[test]
fn edition_2024_compiles_without_warnings() {
    check_edition("2024");
}
