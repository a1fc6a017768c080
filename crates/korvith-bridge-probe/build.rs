// The same C++ core build as the shim's (crates/korvith-macros/build.rs).
include!("../korvith-macros/build.rs");
