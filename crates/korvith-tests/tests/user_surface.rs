//! What a user of the macro crate can reach: one attribute macro, `instrument`, and none of
//! the bridge's test-only entry points (they belong to the separate probe crate).

use std::path::Path;

use korvith_tests::toolchain::{deps_dir, newest};

#[test]
fn the_macro_crate_declares_only_the_instrument_attribute() {
    let lib = Path::new(env!("CARGO_MANIFEST_DIR")).join("../korvith-macros/src/lib.rs");
    let source = std::fs::read_to_string(&lib).expect("the macro crate's source");
    let declarations: Vec<&str> = source
        .lines()
        .map(str::trim)
        .filter(|line| line.starts_with("#[proc_macro"))
        .collect();
    assert_eq!(declarations, ["#[proc_macro_attribute]"]);
    assert!(source.contains("pub fn instrument(args: TokenStream, item: TokenStream)"));
    assert!(!source.contains("korvith_probe"));
}

#[test]
fn the_loaded_macro_library_holds_no_test_only_entry() {
    let deps = deps_dir();
    let library = newest(&deps, "libkorvith_macros-", std::env::consts::DLL_SUFFIX)
        .unwrap_or_else(|| panic!("no libkorvith_macros-* library in {}", deps.display()));
    let bytes = std::fs::read(&library).expect("the macro library");
    let contains = |needle: &[u8]| bytes.windows(needle.len()).any(|w| w == needle);
    assert!(contains(b"korvith_instrument"), "{}", library.display());
    assert!(
        !contains(b"korvith_probe"),
        "{} exposes the probe entry",
        library.display()
    );
}
