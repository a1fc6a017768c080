//! Where cargo put the libraries a test was linked with, and the compilers that go with
//! them: for the tests that run rustc or clippy-driver themselves on programs using
//! `korvith`.

use std::fs;
use std::path::{Path, PathBuf};
use std::time::SystemTime;

/// `target/<profile>/deps`: the directory of the running test and the rlibs it links.
pub fn deps_dir() -> PathBuf {
    let exe = std::env::current_exe().expect("the test's own path");
    exe.parent().expect("the deps directory").to_path_buf()
}

/// The newest `PREFIX*SUFFIX` file in `dir`: cargo leaves artifacts of older builds (other
/// hashes) beside the current one, and the one it built or checked last is the newest.
pub fn newest(dir: &Path, prefix: &str, suffix: &str) -> Option<PathBuf> {
    let mut best: Option<(SystemTime, PathBuf)> = None;
    for entry in fs::read_dir(dir).ok()?.flatten() {
        let name = entry.file_name().to_string_lossy().into_owned();
        if !(name.starts_with(prefix) && name.ends_with(suffix)) {
            continue;
        }
        let modified = entry
            .metadata()
            .and_then(|m| m.modified())
            .unwrap_or(SystemTime::UNIX_EPOCH);
        if best.as_ref().is_none_or(|(t, _)| modified > *t) {
            best = Some((modified, entry.path()));
        }
    }
    best.map(|(_, p)| p)
}

/// The `korvith` rlib in `deps` that the running test was linked with.
pub fn korvith_rlib(deps: &Path) -> PathBuf {
    newest(deps, "libkorvith-", ".rlib").unwrap_or_else(|| {
        panic!(
            "no libkorvith-*.rlib in {}: is this run by cargo test?",
            deps.display()
        )
    })
}

/// The program `name` beside the cargo that runs the tests (so it matches the toolchain
/// that built them), else `name` from PATH.
pub fn beside_cargo(name: &str) -> PathBuf {
    if let Some(cargo) = std::env::var_os("CARGO") {
        let beside =
            Path::new(&cargo).with_file_name(format!("{name}{}", std::env::consts::EXE_SUFFIX));
        if beside.is_file() {
            return beside;
        }
    }
    PathBuf::from(name)
}

/// The rustc that built the tests, unless RUSTC says otherwise.
pub fn rustc() -> PathBuf {
    match std::env::var_os("RUSTC") {
        Some(r) => r.into(),
        None => beside_cargo("rustc"),
    }
}
