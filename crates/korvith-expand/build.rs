// Builds the CLI of tools/ with cargo: the core exactly as the macro's build script builds it
// (the same code, crates/korvith-macros/build.rs), then tools/*.cpp and src/entry.cpp. The
// tool's `main` is renamed (-Dmain=korvith_expand_main) so that the Rust `main` calls it.
#[path = "../korvith-macros/build.rs"]
mod core_build;

use std::path::PathBuf;

fn main() {
    let manifest_dir =
        PathBuf::from(std::env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let compiler = core_build::build_core(
        &manifest_dir.join("../korvith-macros/cpp"),
        &["bridge/probe.cpp"],
    );
    let tools = manifest_dir.join("../../tools");
    let mut sources: Vec<PathBuf> = std::fs::read_dir(&tools)
        .unwrap_or_else(|e| panic!("cannot read {}: {}", tools.display(), e))
        .filter_map(|entry| entry.ok().map(|e| e.path()))
        .filter(|path| path.extension().map_or(false, |e| e == "cpp"))
        .collect();
    sources.sort();
    sources.push(manifest_dir.join("src/entry.cpp"));
    println!("cargo:rerun-if-changed={}", tools.display());
    core_build::build_library(
        &compiler,
        "korvith_expand_cli",
        &sources,
        &["-Dmain=korvith_expand_main".to_string()],
    );
    core_build::link(&["korvith_expand_cli", "korvith_core"]);
}
