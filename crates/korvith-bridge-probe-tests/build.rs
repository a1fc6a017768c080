// Records the rustc that cargo uses, so the tests compile their fixtures with the same one
// (the probe's proc-macro library only loads into the compiler that built it).
fn main() {
    let rustc = std::env::var("RUSTC").unwrap_or_else(|_| "rustc".to_string());
    println!("cargo:rustc-env=KORVITH_TESTS_RUSTC={}", rustc);
    println!("cargo:rerun-if-env-changed=RUSTC");
}
