// The core's lexer against rustc's: the tokens of a fixture file as rustc hands them to a
// proc macro (listed by the probe from the shim's flattening) must equal what
// `korvith-expand --tokens` lists for the same file. Needs KORVITH_EXPAND, the path of a
// built korvith-expand; without it the test says so and passes.
use korvith_bridge_probe_tests::{compile, repo_root};
use std::fs;
use std::process::Command;

const FIXTURES: &[&str] = &["tests/lexer/tricky.rs", "tests/lexer/bridge_fixture.rs"];

#[test]
fn probe_listing_equals_korvith_expand() {
    let expand = match std::env::var_os("KORVITH_EXPAND") {
        Some(path) => path,
        None => {
            eprintln!("skipped: set KORVITH_EXPAND to a korvith-expand binary to compare the lexer with rustc");
            return;
        }
    };
    let mut compared = 0;
    for fixture in FIXTURES {
        let path = repo_root().join(fixture);
        let text = match fs::read_to_string(&path) {
            Ok(text) => text,
            Err(_) => continue,
        };
        // Line 1 is a comment; the macro's opening takes its place so that every token keeps
        // its line and column.
        let (first, rest) = text.split_once('\n').unwrap_or((&text, ""));
        assert!(
            first.starts_with("//") && !first.starts_with("///") && !first.starts_with("//!"),
            "{}: the first line must be a plain comment",
            fixture
        );
        let source = format!(
            "const LISTING: &str = korvith_bridge_probe::dump_tokens! {{\n{}\n}};\nfn main() {{ print!(\"{{}}\", LISTING); }}\n",
            rest
        );
        let name = format!("lexer_{}", path.file_stem().unwrap().to_string_lossy());
        let compiled = compile(&name, &source, true);
        assert_eq!(compiled.code, Some(0), "{}: {}", fixture, compiled.stderr);
        let probe = Command::new(compiled.dir.join("fixture"))
            .output()
            .expect("run the fixture");
        assert!(probe.status.success());
        let ours = Command::new(&expand)
            .arg("--tokens")
            .arg(&path)
            .output()
            .expect("run korvith-expand");
        assert!(
            ours.status.success(),
            "korvith-expand --tokens {}: {}",
            fixture,
            String::from_utf8_lossy(&ours.stderr)
        );
        let rustc_listing = String::from_utf8_lossy(&probe.stdout).into_owned();
        let our_listing = String::from_utf8_lossy(&ours.stdout).into_owned();
        if rustc_listing != our_listing {
            let first_difference = rustc_listing
                .lines()
                .zip(our_listing.lines())
                .position(|(a, b)| a != b)
                .unwrap_or_else(|| {
                    rustc_listing
                        .lines()
                        .count()
                        .min(our_listing.lines().count())
                });
            panic!(
                "{}: listings differ from line {} on\n  rustc:          {:?}\n  korvith-expand: {:?}",
                fixture,
                first_difference + 1,
                rustc_listing.lines().nth(first_difference),
                our_listing.lines().nth(first_difference)
            );
        }
        compared += 1;
    }
    assert!(compared > 0, "no fixture found among {:?}", FIXTURES);
}
