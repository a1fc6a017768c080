//! The cargo-built `korvith-expand` is the same program as the CMake-built one: on every
//! `.rs` file under tests/ui, in the default and `--verbose` modes, both print the same
//! output and exit with the same status. The CMake binary is `KORVITH_EXPAND` (the test
//! command sets it) or build/default/korvith-expand.

use std::path::{Path, PathBuf};
use std::process::{Command, Output};

fn rs_files(dir: &Path, out: &mut Vec<PathBuf>) {
    for entry in std::fs::read_dir(dir).expect("read tests/ui") {
        let path = entry.expect("directory entry").path();
        if path.is_dir() {
            rs_files(&path, out);
        } else if path.extension().map_or(false, |e| e == "rs") {
            out.push(path);
        }
    }
}

fn run(program: &Path, mode: Option<&str>, file: &Path) -> Output {
    let mut command = Command::new(program);
    command.args(mode).arg(file);
    command
        .output()
        .unwrap_or_else(|e| panic!("cannot run {}: {}", program.display(), e))
}

#[test]
fn prints_what_the_cmake_build_prints() {
    let root = Path::new(env!("CARGO_MANIFEST_DIR")).join("../..");
    let cmake = std::env::var_os("KORVITH_EXPAND")
        .map(PathBuf::from)
        .unwrap_or_else(|| root.join("build/default/korvith-expand"));
    assert!(
        cmake.is_file(),
        "no CMake-built korvith-expand at {} (build it: cmake --preset default && cmake --build --preset default)",
        cmake.display()
    );
    let cargo = Path::new(env!("CARGO_BIN_EXE_korvith-expand"));
    let mut files = Vec::new();
    rs_files(&root.join("tests/ui"), &mut files);
    files.sort();
    assert!(files.len() > 10, "too few inputs under tests/ui");
    let mut expanded = 0;
    for file in &files {
        for mode in [None, Some("--verbose")] {
            let ours = run(cargo, mode, file);
            let theirs = run(&cmake, mode, file);
            assert_eq!(
                ours.status.code(),
                theirs.status.code(),
                "{:?} {}",
                mode,
                file.display()
            );
            assert!(
                ours.stdout == theirs.stdout,
                "stdout differs: {:?} {}",
                mode,
                file.display()
            );
            assert!(
                ours.stderr == theirs.stderr,
                "stderr differs: {:?} {}",
                mode,
                file.display()
            );
            if ours.status.success() && !ours.stdout.is_empty() {
                expanded += 1;
            }
        }
    }
    assert!(expanded > 10, "only {} runs printed an expansion", expanded);
}
