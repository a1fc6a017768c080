// The same C++ core build as the shim's (crates/korvith-macros/build.rs), with the test-only
// probe entry (src/bridge/probe.cpp) that the shim leaves out.
#![allow(clippy::unnecessary_map_or)]

#[path = "../korvith-macros/build.rs"]
mod core_build;

fn main() {
    let manifest_dir = std::path::PathBuf::from(
        std::env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"),
    );
    core_build::build_core(&manifest_dir.join("../korvith-macros/cpp"), &[]);
    core_build::link(&["korvith_core"]);
}
