//! The macros in every edition, and the cost of many uses: small programs compiled with
//! `rustc` against the library this test was built with, then run.

use std::path::{Path, PathBuf};
use std::process::Command;
use std::time::{Duration, Instant};

/// `target/<profile>/deps`, where cargo put this test and the libraries it links.
fn deps_dir() -> PathBuf {
    let exe = std::env::current_exe().unwrap();
    exe.parent().unwrap().to_path_buf()
}

/// The most recently built `korvith` rlib.
fn korvith_rlib() -> PathBuf {
    let mut found: Vec<(std::time::SystemTime, PathBuf)> = std::fs::read_dir(deps_dir())
        .unwrap()
        .filter_map(|entry| {
            let path = entry.ok()?.path();
            let name = path.file_name()?.to_str()?.to_owned();
            if name.starts_with("libkorvith-") && name.ends_with(".rlib") {
                Some((path.metadata().ok()?.modified().ok()?, path))
            } else {
                None
            }
        })
        .collect();
    found.sort();
    found.pop().expect("libkorvith-*.rlib beside the test").1
}

fn rustc() -> Command {
    Command::new(std::env::var_os("RUSTC").unwrap_or_else(|| "rustc".into()))
}

fn work_dir(name: &str) -> PathBuf {
    let dir = Path::new(env!("CARGO_TARGET_TMPDIR")).join(name);
    std::fs::create_dir_all(&dir).unwrap();
    dir
}

/// Compiles `source` in `edition` with warnings denied; `run` also runs the program.
fn compile(name: &str, edition: &str, source: &str, run: bool) {
    let dir = work_dir(name);
    let src = dir.join("main.rs");
    std::fs::write(&src, source).unwrap();
    let mut cmd = rustc();
    cmd.arg("--edition")
        .arg(edition)
        .arg("--crate-name")
        .arg(name)
        .arg("-D")
        .arg("warnings")
        .arg("-L")
        .arg(format!("dependency={}", deps_dir().display()))
        .arg("--extern")
        .arg(format!("korvith={}", korvith_rlib().display()))
        .arg("-o")
        .arg(dir.join("main"));
    if run {
        cmd.arg("--crate-type").arg("bin");
    } else {
        cmd.arg("--crate-type")
            .arg("lib")
            .arg("--emit")
            .arg("metadata");
    }
    let out = cmd.arg(&src).output().expect("rustc runs");
    assert!(
        out.status.success(),
        "{name} ({edition}) does not compile:\n{}",
        String::from_utf8_lossy(&out.stderr)
    );
    if run {
        let out = Command::new(dir.join("main")).output().unwrap();
        assert!(
            out.status.success(),
            "{name} ({edition}) failed:\n{}",
            String::from_utf8_lossy(&out.stderr)
        );
    }
}

/// Every macro form, named the way emitted code names them.
const PROGRAM: &str = r#"
extern crate korvith;

use korvith::recorder::Recorder;

struct S {
    name: String,
}

impl S {
    fn go(&self, n: u8) -> u8 {
        let __korvith_attr_span;
        let __korvith_attr_guard;
        if ::korvith::level_enabled!(::korvith::Level::INFO)
            || ::korvith::if_log_enabled!(::korvith::Level::INFO, { true } else { false })
        {
            __korvith_attr_span = ::korvith::span!(
                target: module_path!(),
                parent: None,
                ::korvith::Level::INFO,
                "go",
                self = ::korvith::field::debug(&self.name),
                n = n,
                ?self.name,
                self.name.len = %self.name.len(),
                { "computed" } = ::korvith::field::Empty,
            );
            for cause in vec![Some(::korvith::Id::from_u64(1))] {
                __korvith_attr_span.follows_from(cause);
            }
            __korvith_attr_guard = __korvith_attr_span.enter();
        }
        let x = n + 1;
        ::korvith::event!(target: module_path!(), ::korvith::Level::INFO, return = ?x);
        ::korvith::event!(target: module_path!(), ::korvith::Level::ERROR, error = %x);
        ::korvith::event!(::korvith::Level::WARN, k = 1, "message {}", x);
        x
    }
}

fn main() {
    let rec = Recorder::install();
    let s = S { name: "a".to_string() };
    assert_eq!(s.go(1), 2);
    let span = rec.span("go");
    assert_eq!(span.field_names(), vec!["self", "n", "self.name", "self.name.len", "computed"]);
    assert_eq!(rec.events().len(), 3);
    assert_eq!(rec.events()[0].span, Some(span.id));
    assert_eq!(rec.follows_from().len(), 1);
    let plain = korvith::span!(korvith::Level::DEBUG, "plain", a = 1, b.c = "x");
    assert!(!plain.is_disabled());
}
"#;

/// Whether the compiler under test knows `edition` (1.63 knows 2015 to 2021): it compiles
/// an empty library in it. Any failure that is not about the edition fails the test.
fn knows_edition(edition: &str) -> bool {
    let dir = work_dir("edition_probe");
    let src = dir.join("empty.rs");
    std::fs::write(&src, "").unwrap();
    let out = rustc()
        .args([
            "--edition",
            edition,
            "--crate-type",
            "lib",
            "--emit",
            "metadata",
        ])
        .arg("--out-dir")
        .arg(&dir)
        .arg(&src)
        .output()
        .expect("rustc runs");
    let stderr = String::from_utf8_lossy(&out.stderr);
    assert!(
        out.status.success() || stderr.contains("edition"),
        "rustc fails on an empty library in edition {edition}:\n{stderr}"
    );
    out.status.success()
}

#[test]
fn the_macros_work_in_every_edition() {
    for edition in ["2015", "2018", "2021", "2024"] {
        if !knows_edition(edition) {
            eprintln!("edition {edition} skipped: this rustc does not know it");
            continue;
        }
        compile(&format!("edition_{edition}"), edition, PROGRAM, true);
    }
}

/// A library with `count` functions shaped like instrumented ones, half of them with
/// custom fields that take the field-by-field path.
fn many_spans(count: usize) -> String {
    let mut src = String::from("extern crate korvith;\n");
    for i in 0..count {
        let custom = if i % 2 == 0 {
            " ?a, b.len = %b.len(), result = ::korvith::field::Empty"
        } else {
            ""
        };
        src.push_str(&format!(
            r#"
pub fn f{i}(a: u32, b: &str, c: Vec<u8>) -> u32 {{
    let __korvith_attr_span;
    let __korvith_attr_guard;
    if ::korvith::level_enabled!(::korvith::Level::INFO)
        || ::korvith::if_log_enabled!(::korvith::Level::INFO, {{ true }} else {{ false }})
    {{
        __korvith_attr_span = ::korvith::span!(target: module_path!(), ::korvith::Level::INFO, "f{i}",
            a = a, b = b, c = ::korvith::field::debug(&c),{custom});
        __korvith_attr_guard = __korvith_attr_span.enter();
    }}
    let x = a + c.len() as u32;
    ::korvith::event!(target: module_path!(), ::korvith::Level::INFO, return = ?x);
    x
}}
"#
        ));
    }
    src
}

#[test]
fn a_thousand_instrumented_functions_compile_quickly() {
    let start = Instant::now();
    compile("many_spans", "2021", &many_spans(1000), false);
    let took = start.elapsed();
    eprintln!("1000 functions: {took:?}");
    // Generous: type-checking 1000 such functions takes a few seconds; deep or
    // quadratic macro expansion would take far longer.
    assert!(took < Duration::from_secs(60), "took {took:?}");
}

#[test]
fn a_span_with_a_hundred_custom_fields_compiles() {
    let fields: Vec<String> = (0..100).map(|i| format!("?f{i}.x")).collect();
    let src = format!(
        "extern crate korvith;\npub struct P {{ pub x: u8 }}\npub fn f({}) {{ let _s = ::korvith::span!(::korvith::Level::INFO, \"wide\", {}); }}\n",
        (0..100).map(|i| format!("f{i}: P")).collect::<Vec<_>>().join(", "),
        fields.join(", ")
    );
    compile("wide_span", "2021", &src, false);
}
