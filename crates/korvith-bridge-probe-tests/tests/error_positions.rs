// Errors the core places on a token reach the user at that token's line and column, as
// rustc reports them; a failure inside the core is a compile error, not a crash.
use korvith_bridge_probe_tests::{compile, diagnostics, Diagnostic};

// Every case annotates the same function, alone on its line:
//
//   fn a(x: u8) -> u8 { let t = (x, [x, { x }]); t.0 }
//   1   5 7 9 11  16 19  25  29  33  37  41     46 50
//
// Tokens in depth-first order: fn(0) a(1) ((2) x(3) :(4) u8(5) -(6) >(7) u8(8) {(9) let(10)
// t(11) =(12) ((13) x(14) ,(15) [(16) x(17) ,(18) {(19) x(20) ;(21) t(22) .(23) 0(24).
// Groups: (x: u8)(0), the body(1), (x, ...)(2), [...](3), { x }(4).
const FUNCTION: &str = "fn a(x: u8) -> u8 { let t = (x, [x, { x }]); t.0 }";

// (attribute, expected column)
const CASES: &[(&str, u32)] = &[
    ("error_at(0)", 1),        // the first token
    ("error_at(2)", 5),        // a group: its opening delimiter
    ("error_at(9)", 19),       // the body's brace
    ("error_at(14)", 30),      // inside a group inside the body
    ("error_at(20)", 39),      // three groups deep
    ("error_at(24)", 48),      // a literal
    ("error_at_close(0)", 11), // closing delimiters
    ("error_at_close(1)", 50),
    ("error_at_close(3)", 42),
    ("error_at_close(4)", 41),
];

#[test]
fn errors_land_on_the_chosen_token() {
    let mut source = String::new();
    let mut expected = Vec::new();
    for (i, (attr, column)) in CASES.iter().enumerate() {
        // Three lines per case: module, attribute, function; then the closing brace.
        source.push_str(&format!(
            "mod m{} {{\n#[korvith_bridge_probe::{}]\n{}\n}}\n",
            i, attr, FUNCTION
        ));
        expected.push(Diagnostic {
            line: 4 * i as u32 + 3,
            column: *column,
            level: "error".to_string(),
            message: attr.to_string(),
        });
    }
    let compiled = compile("error_positions", &source, false);
    assert_eq!(compiled.code, Some(1), "{}", compiled.stderr);
    assert_eq!(
        diagnostics(&compiled.stderr, "fixture.rs"),
        expected,
        "{}",
        compiled.stderr
    );
}

fn assert_clean_failure(stderr: &str) {
    for bad in [
        "panicked",
        "internal compiler error",
        "SIGSEGV",
        "SIGABRT",
        "core dumped",
        "aborted",
    ] {
        assert!(
            !stderr.contains(bad),
            "`{}` in rustc's output:\n{}",
            bad,
            stderr
        );
    }
    assert!(
        stderr.contains("aborting due to 1 previous error"),
        "{}",
        stderr
    );
}

#[test]
fn an_exception_in_the_core_is_a_compile_error() {
    let source = "#[korvith_bridge_probe::throw_inside]\nfn f() {}\n\npub fn g() -> u8 { 1 }\n";
    let compiled = compile("throw_inside", source, false);
    assert_eq!(compiled.code, Some(1), "{}", compiled.stderr);
    let expected = vec![Diagnostic {
        line: 1,
        column: 1,
        level: "error".to_string(),
        message: "the `instrument` macro failed: deliberate failure inside the expansion"
            .to_string(),
    }];
    assert_eq!(
        diagnostics(&compiled.stderr, "fixture.rs"),
        expected,
        "{}",
        compiled.stderr
    );
    assert_clean_failure(&compiled.stderr);
}

#[test]
fn a_failed_lookup_in_the_core_is_a_compile_error() {
    // std::out_of_range from the probe: the item has only four tokens.
    let source = "#[korvith_bridge_probe::error_at(99)]\nfn f() {}\n";
    let compiled = compile("error_out_of_range", source, false);
    assert_eq!(compiled.code, Some(1), "{}", compiled.stderr);
    let found = diagnostics(&compiled.stderr, "fixture.rs");
    assert_eq!(found.len(), 1, "{}", compiled.stderr);
    assert_eq!(
        found[0].message,
        "the `instrument` macro failed: the item has no token 99"
    );
    assert_clean_failure(&compiled.stderr);
}

#[test]
fn the_fixture_compiles_without_the_probe_errors() {
    // The same item through the round trip: no error at all, so every error above comes from
    // the probe's own tokens.
    let source = format!("#[korvith_bridge_probe::roundtrip]\n{}\n", FUNCTION);
    let compiled = compile("error_free", &source, false);
    assert_eq!(compiled.code, Some(0), "{}", compiled.stderr);
}
