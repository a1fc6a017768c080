// The same C++ core build as the shim's (crates/korvith-macros/build.rs), whose code stays
// within the shim's older minimum Rust.
#![allow(clippy::unnecessary_map_or)]
include!("../korvith-macros/build.rs");
