//! Helpers for the bridge tests: compile a fixture with rustc against the probe's
//! proc-macro library, read rustc's diagnostics.

use std::fs;
use std::path::{Path, PathBuf};
use std::process::Command;

/// The repository's root directory.
pub fn repo_root() -> PathBuf {
    Path::new(env!("CARGO_MANIFEST_DIR")).join("..").join("..")
}

/// The probe's proc-macro library that cargo built for this test run: the newest one next
/// to the test executable.
pub fn probe_library() -> PathBuf {
    let exe = std::env::current_exe().expect("current_exe");
    let deps = exe.parent().expect("deps dir");
    let prefix = format!("{}korvith_bridge_probe-", std::env::consts::DLL_PREFIX);
    let mut best: Option<(std::time::SystemTime, PathBuf)> = None;
    for entry in fs::read_dir(deps).expect("read deps dir") {
        let path = entry.expect("dir entry").path();
        let name = path.file_name().unwrap().to_string_lossy().into_owned();
        if name.starts_with(&prefix) && name.ends_with(std::env::consts::DLL_SUFFIX) {
            let modified = fs::metadata(&path)
                .and_then(|m| m.modified())
                .expect("mtime");
            if best.as_ref().is_none_or(|(t, _)| modified > *t) {
                best = Some((modified, path));
            }
        }
    }
    best.map(|(_, p)| p).unwrap_or_else(|| {
        panic!(
            "no {}*{} in {}",
            prefix,
            std::env::consts::DLL_SUFFIX,
            deps.display()
        )
    })
}

/// A fresh directory for one fixture, under the target directory.
pub fn scratch_dir(name: &str) -> PathBuf {
    let exe = std::env::current_exe().expect("current_exe");
    // target/<profile>/deps/<test> -> target/<profile>/korvith-bridge-fixtures/<name>
    let dir = exe
        .parent()
        .unwrap()
        .parent()
        .unwrap()
        .join("korvith-bridge-fixtures")
        .join(name);
    let _ = fs::remove_dir_all(&dir);
    fs::create_dir_all(&dir).expect("create scratch dir");
    dir
}

pub struct Compiled {
    pub dir: PathBuf,
    /// rustc's exit code (None when it was killed by a signal).
    pub code: Option<i32>,
    pub stderr: String,
}

/// Compiles `source` as `fixture.rs` in its own scratch directory, with the probe available
/// as `korvith_bridge_probe`, lints off, diagnostics in short form. `bin` builds an
/// executable `fixture` there; otherwise only metadata of a library is emitted.
pub fn compile(name: &str, source: &str, bin: bool) -> Compiled {
    let dir = scratch_dir(name);
    fs::write(dir.join("fixture.rs"), source).expect("write fixture");
    let probe = probe_library();
    let mut cmd = Command::new(env!("KORVITH_TESTS_RUSTC"));
    cmd.current_dir(&dir)
        .arg("--edition=2021")
        .arg("--error-format=short")
        .arg("--cap-lints=allow")
        .arg("--extern")
        .arg(format!("korvith_bridge_probe={}", probe.display()))
        .arg("-L")
        .arg(format!("dependency={}", probe.parent().unwrap().display()));
    if bin {
        cmd.args(["--crate-type=bin", "-o", "fixture"]);
    } else {
        cmd.args(["--crate-type=lib", "--emit=metadata", "--out-dir", "."]);
    }
    let output = cmd.arg("fixture.rs").output().expect("run rustc");
    Compiled {
        dir,
        code: output.status.code(),
        stderr: String::from_utf8_lossy(&output.stderr).into_owned(),
    }
}

/// One diagnostic of rustc's short format: `FILE:LINE:COL: LEVEL: MESSAGE`.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct Diagnostic {
    pub line: u32,
    pub column: u32,
    pub level: String,
    pub message: String,
}

/// The diagnostics of `file` in rustc's short-format output, in order.
pub fn diagnostics(stderr: &str, file: &str) -> Vec<Diagnostic> {
    let prefix = format!("{}:", file);
    stderr
        .lines()
        .filter_map(|line| {
            let rest = line.strip_prefix(&prefix)?;
            let mut parts = rest.splitn(4, ':');
            let line_no = parts.next()?.parse().ok()?;
            let column = parts.next()?.parse().ok()?;
            let level = parts.next()?.trim().to_string();
            let message = parts.next()?.trim().to_string();
            Some(Diagnostic {
                line: line_no,
                column,
                level,
                message,
            })
        })
        .collect()
}
