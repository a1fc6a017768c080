//! Instrumented code compiles without a single warning in the editions 2018, 2021 and
//! 2024, rustc's and clippy's alike: `tests/support/clean_fixture.rs` is compiled by
//! `clippy-driver` once per edition, against the korvith crate this test was built with.

use std::path::Path;
use std::process::Command;

use korvith_tests::toolchain::{beside_cargo, deps_dir, korvith_rlib};

fn check_edition(edition: &str) {
    let deps = deps_dir();
    let out_dir = std::env::temp_dir().join(format!(
        "korvith-clean-output-{}-{}",
        edition,
        std::process::id()
    ));
    std::fs::create_dir_all(&out_dir).unwrap();
    let fixture = Path::new(env!("CARGO_MANIFEST_DIR")).join("tests/support/clean_fixture.rs");
    let output = Command::new(beside_cargo("clippy-driver"))
        .arg("--edition")
        .arg(edition)
        .args([
            "--crate-type",
            "lib",
            "--crate-name",
            "clean_fixture",
            "--emit",
            "metadata",
        ])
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
