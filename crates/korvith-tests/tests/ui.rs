//! Compile-fail harness: every `tests/ui/<group>/NAME.rs` at the repository root is
//! compiled by rustc against the `korvith` rlib that cargo built for this test, and its
//! diagnostics are compared with `NAME.stderr` beside it. The format, the `//@` options and
//! how to bless are described in tests/ui/README.md.
//!
//! Environment: `KORVITH_BLESS=1` rewrites the expected files from what rustc says;
//! `KORVITH_UI_FILTER=TEXT` runs only the snippets whose path contains TEXT.

use std::fmt::Write as _;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::Command;
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Mutex;

use korvith_tests::toolchain::{deps_dir, korvith_rlib, rustc};

// ---- where things are ----

/// The repository root (this crate is crates/korvith-tests).
fn workspace_root() -> PathBuf {
    Path::new(env!("CARGO_MANIFEST_DIR"))
        .join("../..")
        .canonicalize()
        .expect("repository root")
}

// ---- snippets and their options ----

#[derive(Debug, Clone, Copy, PartialEq, Eq)]
enum Mode {
    /// rustc must report at least one error (the default).
    Fail,
    /// No errors; warnings are still compared.
    CheckPass,
    /// No errors, with code generation and linking.
    BuildPass,
}

#[derive(Debug)]
struct Options {
    edition: String,
    mode: Mode,
    crate_type: String,
    flags: Vec<String>,
}

/// Reads the `//@ key` / `//@ key: value` lines at the top of a snippet.
fn parse_options(source: &str) -> Result<Options, String> {
    let has_main = source.lines().any(|l| {
        let l = l.trim_start();
        l.starts_with("fn main(") || l.starts_with("pub fn main(")
    });
    let mut opts = Options {
        edition: "2021".to_string(),
        mode: Mode::Fail,
        crate_type: if has_main { "bin" } else { "lib" }.to_string(),
        flags: Vec::new(),
    };
    for line in source.lines() {
        let Some(directive) = line.trim_start().strip_prefix("//@") else {
            break;
        };
        let directive = directive.trim();
        let (key, value) = match directive.split_once(':') {
            Some((k, v)) => (k.trim(), v.trim()),
            None => (directive, ""),
        };
        match (key, value) {
            ("edition", "2015" | "2018" | "2021" | "2024") => opts.edition = value.to_string(),
            ("check-pass", "") => opts.mode = Mode::CheckPass,
            ("build-pass", "") => opts.mode = Mode::BuildPass,
            ("crate-type", "lib" | "bin") => opts.crate_type = value.to_string(),
            ("compile-flags", v) if !v.is_empty() => {
                opts.flags.extend(v.split_whitespace().map(str::to_string))
            }
            _ => return Err(format!("unknown or malformed option `//@ {directive}`")),
        }
    }
    Ok(opts)
}

/// Every tests/ui/**/*.rs, sorted.
fn find_snippets(dir: &Path, out: &mut Vec<PathBuf>) {
    let Ok(entries) = fs::read_dir(dir) else {
        return;
    };
    let mut paths: Vec<PathBuf> = entries.flatten().map(|e| e.path()).collect();
    paths.sort();
    for p in paths {
        if p.is_dir() {
            find_snippets(&p, out);
        } else if p.extension().is_some_and(|e| e == "rs") {
            out.push(p);
        }
    }
}

// ---- running rustc ----

struct Context {
    root: PathBuf,
    deps: PathBuf,
    korvith: PathBuf,
    rustc: PathBuf,
    scratch: PathBuf,
}

struct Outcome {
    /// Relative to the repository root, for messages.
    name: String,
    expected_path: PathBuf,
    expected: String,
    actual: String,
    /// A problem beyond the text: wrong exit status, bad options, rustc not starting.
    problem: Option<String>,
}

fn run_snippet(cx: &Context, path: &Path) -> Outcome {
    let name = path
        .strip_prefix(&cx.root)
        .unwrap_or(path)
        .display()
        .to_string();
    let expected_path = path.with_extension("stderr");
    let expected = fs::read_to_string(&expected_path).unwrap_or_default();
    let mut outcome = Outcome {
        name,
        expected_path,
        expected,
        actual: String::new(),
        problem: None,
    };
    let source = match fs::read_to_string(path) {
        Ok(s) => s,
        Err(e) => {
            outcome.problem = Some(format!("cannot read the snippet: {e}"));
            return outcome;
        }
    };
    let opts = match parse_options(&source) {
        Ok(o) => o,
        Err(e) => {
            outcome.problem = Some(e);
            return outcome;
        }
    };
    let file_name = path.file_name().unwrap().to_string_lossy().into_owned();
    let stem = path.file_stem().unwrap().to_string_lossy().into_owned();
    let crate_name: String = stem
        .chars()
        .map(|c| if c.is_ascii_alphanumeric() { c } else { '_' })
        .collect();
    let group = path
        .parent()
        .and_then(|p| p.file_name())
        .map(|g| g.to_string_lossy().into_owned())
        .unwrap_or_default();
    let out_dir = cx.scratch.join(&group).join(&stem);
    let _ = fs::remove_dir_all(&out_dir);
    if let Err(e) = fs::create_dir_all(&out_dir) {
        outcome.problem = Some(format!("cannot create {}: {e}", out_dir.display()));
        return outcome;
    }

    let mut cmd = Command::new(&cx.rustc);
    cmd.current_dir(path.parent().unwrap())
        .arg(&file_name)
        .arg(format!("--edition={}", opts.edition))
        .arg(format!("--crate-type={}", opts.crate_type))
        .arg(format!("--crate-name={crate_name}"))
        .arg("--error-format=json")
        .arg(if opts.mode == Mode::BuildPass {
            "--emit=link"
        } else {
            "--emit=metadata"
        })
        .arg("--out-dir")
        .arg(&out_dir)
        .arg("-L")
        .arg(format!("dependency={}", cx.deps.display()))
        .arg("--extern")
        .arg(format!("korvith={}", cx.korvith.display()))
        // Snippets define functions to see their diagnostics, not to call them.
        .arg("-Adead_code")
        .args(&opts.flags)
        .env_remove("RUSTC_LOG")
        .env("RUST_BACKTRACE", "0");
    let output = match cmd.output() {
        Ok(o) => o,
        Err(e) => {
            outcome.problem = Some(format!("cannot run {}: {e}", cx.rustc.display()));
            return outcome;
        }
    };
    let stderr = String::from_utf8_lossy(&output.stderr);
    let norm = Normaliser {
        snippet: &file_name,
        root: &cx.root,
    };
    let (text, errors) = render_stderr(&stderr, &norm);
    outcome.actual = text;

    let code = output.status.code();
    outcome.problem = match (opts.mode, code) {
        (Mode::Fail, Some(1)) if errors > 0 => None,
        (Mode::Fail, Some(0)) => Some(
            "rustc accepted the snippet, but it expects errors (mark it `//@ check-pass` if that is right)"
                .to_string(),
        ),
        (Mode::CheckPass | Mode::BuildPass, Some(0)) => None,
        (Mode::CheckPass | Mode::BuildPass, Some(1)) => {
            Some("rustc reported errors, but the snippet is marked to pass".to_string())
        }
        (_, code) => Some(format!(
            "rustc ended abnormally ({}); its stderr:\n{stderr}",
            code.map_or("killed by a signal".to_string(), |c| format!("exit status {c}"))
        )),
    };
    outcome
}

// ---- rendering rustc's JSON diagnostics ----

struct Normaliser<'a> {
    snippet: &'a str,
    root: &'a Path,
}

impl Normaliser<'_> {
    fn is_snippet(&self, file: &str) -> bool {
        file == self.snippet
    }

    /// A file name that does not depend on the machine: the workspace as `$WORKSPACE`,
    /// the standard library as `$RUST`.
    fn file(&self, file: &str) -> String {
        let root = self.root.to_string_lossy();
        if let Some(rest) = file.strip_prefix(&*root) {
            return format!("$WORKSPACE{rest}");
        }
        if let Some(i) = file.find("/library/") {
            if file.starts_with("/rustc/") || file.contains("/rustlib/") {
                return format!("$RUST{}", &file[i..]);
            }
        }
        file.to_string()
    }
}

/// `--> NAME.rs:LINE:COL` for a span in the snippet; for a span elsewhere (a macro's own
/// source), the snippet position it was expanded from, and the file without line numbers.
fn location(span: &Json, norm: &Normaliser) -> String {
    let file = span.get("file_name").and_then(Json::as_str).unwrap_or("?");
    let pos = |s: &Json| {
        format!(
            "{}:{}:{}",
            s.get("file_name").and_then(Json::as_str).unwrap_or("?"),
            s.get("line_start").and_then(Json::as_u64).unwrap_or(0),
            s.get("column_start").and_then(Json::as_u64).unwrap_or(0)
        )
    };
    if norm.is_snippet(file) {
        return format!(" --> {}", pos(span));
    }
    let mut at = span;
    while let Some(parent) = at.get("expansion").and_then(|e| e.get("span")) {
        if norm.is_snippet(parent.get("file_name").and_then(Json::as_str).unwrap_or("")) {
            return format!(" --> {} (in a macro from {})", pos(parent), norm.file(file));
        }
        at = parent;
    }
    format!(" --> {}", norm.file(file))
}

fn primary_span(d: &Json) -> Option<&Json> {
    d.get("spans")?
        .as_array()?
        .iter()
        .find(|s| s.get("is_primary").and_then(Json::as_bool) == Some(true))
}

/// rustc's closing lines, which say nothing about the snippet.
fn is_summary(level: &str, message: &str) -> bool {
    if level == "failure-note" || message.starts_with("aborting due to") {
        return true;
    }
    let words: Vec<&str> = message.split(' ').collect();
    matches!(words.as_slice(), [n, "warning" | "warnings", "emitted"] if n.parse::<u32>().is_ok())
}

fn one_line(message: &str) -> String {
    message.trim_end().replace('\n', "\\n")
}

/// The compact form of rustc's stderr, and the number of errors in it.
fn render_stderr(stderr: &str, norm: &Normaliser) -> (String, usize) {
    let mut out = String::new();
    let mut errors = 0;
    for line in stderr.lines() {
        let Some(d) = line.starts_with('{').then(|| Json::parse(line)).flatten() else {
            // Not a diagnostic: something printed on stderr (a panic, a macro's own output).
            if !line.trim().is_empty() {
                let _ = writeln!(out, "stderr: {line}");
            }
            continue;
        };
        // Other records (future-incompatibility reports) repeat diagnostics already shown.
        if d.get("$message_type")
            .and_then(Json::as_str)
            .is_some_and(|t| t != "diagnostic")
        {
            continue;
        }
        let level = d.get("level").and_then(Json::as_str).unwrap_or("?");
        let message = d.get("message").and_then(Json::as_str).unwrap_or("");
        if is_summary(level, message) {
            continue;
        }
        if level == "error" {
            errors += 1;
        }
        let code = d
            .get("code")
            .and_then(|c| c.get("code"))
            .and_then(Json::as_str)
            .map(|c| format!("[{c}]"))
            .unwrap_or_default();
        let at = primary_span(&d)
            .map(|s| location(s, norm))
            .unwrap_or_default();
        let _ = writeln!(out, "{level}{code}: {}{at}", one_line(message));
        for child in d.get("children").and_then(Json::as_array).unwrap_or(&[]) {
            let level = child.get("level").and_then(Json::as_str).unwrap_or("?");
            let message = child.get("message").and_then(Json::as_str).unwrap_or("");
            // A child's span is worth showing only when it points into the snippet.
            let at = primary_span(child)
                .filter(|s| {
                    norm.is_snippet(s.get("file_name").and_then(Json::as_str).unwrap_or(""))
                })
                .map(|s| location(s, norm))
                .unwrap_or_default();
            let _ = writeln!(out, "    {level}: {}{at}", one_line(message));
        }
    }
    (out, errors)
}

// ---- comparing ----

/// A line diff (longest common subsequence; snippets' outputs are short).
fn diff(expected: &str, actual: &str) -> String {
    let a: Vec<&str> = expected.lines().collect();
    let b: Vec<&str> = actual.lines().collect();
    let mut lcs = vec![vec![0usize; b.len() + 1]; a.len() + 1];
    for i in (0..a.len()).rev() {
        for j in (0..b.len()).rev() {
            lcs[i][j] = if a[i] == b[j] {
                lcs[i + 1][j + 1] + 1
            } else {
                lcs[i + 1][j].max(lcs[i][j + 1])
            };
        }
    }
    let mut out = String::new();
    let (mut i, mut j) = (0, 0);
    while i < a.len() || j < b.len() {
        if i < a.len() && j < b.len() && a[i] == b[j] {
            let _ = writeln!(out, "   {}", a[i]);
            i += 1;
            j += 1;
        } else if i < a.len() && (j == b.len() || lcs[i + 1][j] >= lcs[i][j + 1]) {
            let _ = writeln!(out, "  -{}", a[i]);
            i += 1;
        } else {
            let _ = writeln!(out, "  +{}", b[j]);
            j += 1;
        }
    }
    out
}

#[test]
fn ui() {
    let root = workspace_root();
    let deps = deps_dir();
    let korvith = korvith_rlib(&deps);
    let cx = Context {
        scratch: Path::new(env!("CARGO_TARGET_TMPDIR")).join("ui"),
        root,
        deps,
        korvith,
        rustc: rustc(),
    };
    let bless = std::env::var("KORVITH_BLESS").is_ok_and(|v| v == "1");
    let filter = std::env::var("KORVITH_UI_FILTER").unwrap_or_default();

    let mut snippets = Vec::new();
    find_snippets(&cx.root.join("tests/ui"), &mut snippets);
    snippets.retain(|p| p.to_string_lossy().contains(&filter));
    assert!(
        !snippets.is_empty() || !filter.is_empty(),
        "no snippets under {}",
        cx.root.join("tests/ui").display()
    );

    // Each rustc is one process: a few threads keep them busy without flooding the machine.
    let threads = std::thread::available_parallelism()
        .map_or(2, |n| n.get())
        .min(8)
        .min(snippets.len().max(1));
    let next = AtomicUsize::new(0);
    let results: Mutex<Vec<Option<Outcome>>> =
        Mutex::new((0..snippets.len()).map(|_| None).collect());
    std::thread::scope(|s| {
        for _ in 0..threads {
            s.spawn(|| loop {
                let i = next.fetch_add(1, Ordering::SeqCst);
                let Some(path) = snippets.get(i) else { break };
                let outcome = run_snippet(&cx, path);
                results.lock().unwrap()[i] = Some(outcome);
            });
        }
    });

    let mut report = String::new();
    let mut failed = 0;
    for outcome in results.into_inner().unwrap().into_iter().flatten() {
        let text_differs = outcome.actual != outcome.expected;
        if bless && text_differs {
            if outcome.actual.is_empty() {
                let _ = fs::remove_file(&outcome.expected_path);
            } else {
                fs::write(&outcome.expected_path, &outcome.actual)
                    .expect("write the expected file");
            }
        }
        if outcome.problem.is_none() && (bless || !text_differs) {
            continue;
        }
        failed += 1;
        let _ = writeln!(report, "\n---- {} ----", outcome.name);
        if let Some(problem) = &outcome.problem {
            let _ = writeln!(report, "{problem}");
        }
        if text_differs && !bless {
            let _ = writeln!(
                report,
                "diagnostics differ from {} (-expected +actual):",
                outcome.expected_path.file_name().unwrap().to_string_lossy()
            );
            report.push_str(&diff(&outcome.expected, &outcome.actual));
        }
    }
    println!("ui: {} snippets, {} failed", snippets.len(), failed);
    if failed > 0 {
        panic!(
            "{failed} of {} ui snippets failed:\n{report}\n\
             To accept rustc's current output: KORVITH_BLESS=1 cargo test -p korvith-tests --test ui",
            snippets.len()
        );
    }
}

// ---- a small JSON reader, enough for rustc's diagnostics ----

#[derive(Debug, Clone, PartialEq)]
enum Json {
    Null,
    Bool(bool),
    Num(f64),
    Str(String),
    Arr(Vec<Json>),
    Obj(Vec<(String, Json)>),
}

impl Json {
    fn parse(text: &str) -> Option<Json> {
        let mut p = JsonParser {
            s: text.as_bytes(),
            i: 0,
        };
        let v = p.value(0)?;
        p.ws();
        (p.i == p.s.len()).then_some(v)
    }

    fn get(&self, key: &str) -> Option<&Json> {
        match self {
            Json::Obj(fields) => fields.iter().find(|(k, _)| k == key).map(|(_, v)| v),
            _ => None,
        }
    }

    fn as_str(&self) -> Option<&str> {
        match self {
            Json::Str(s) => Some(s),
            _ => None,
        }
    }

    fn as_u64(&self) -> Option<u64> {
        match self {
            Json::Num(n) if *n >= 0.0 => Some(*n as u64),
            _ => None,
        }
    }

    fn as_bool(&self) -> Option<bool> {
        match self {
            Json::Bool(b) => Some(*b),
            _ => None,
        }
    }

    fn as_array(&self) -> Option<&[Json]> {
        match self {
            Json::Arr(a) => Some(a),
            _ => None,
        }
    }
}

struct JsonParser<'a> {
    s: &'a [u8],
    i: usize,
}

impl JsonParser<'_> {
    fn ws(&mut self) {
        while self.i < self.s.len() && matches!(self.s[self.i], b' ' | b'\t' | b'\n' | b'\r') {
            self.i += 1;
        }
    }

    fn eat(&mut self, c: u8) -> bool {
        self.ws();
        if self.s.get(self.i) == Some(&c) {
            self.i += 1;
            true
        } else {
            false
        }
    }

    fn literal(&mut self, word: &str, v: Json) -> Option<Json> {
        if self.s[self.i..].starts_with(word.as_bytes()) {
            self.i += word.len();
            Some(v)
        } else {
            None
        }
    }

    fn value(&mut self, depth: usize) -> Option<Json> {
        if depth > 200 {
            return None;
        }
        self.ws();
        match *self.s.get(self.i)? {
            b'n' => self.literal("null", Json::Null),
            b't' => self.literal("true", Json::Bool(true)),
            b'f' => self.literal("false", Json::Bool(false)),
            b'"' => self.string().map(Json::Str),
            b'[' => {
                self.i += 1;
                let mut items = Vec::new();
                if self.eat(b']') {
                    return Some(Json::Arr(items));
                }
                loop {
                    items.push(self.value(depth + 1)?);
                    if self.eat(b']') {
                        return Some(Json::Arr(items));
                    }
                    if !self.eat(b',') {
                        return None;
                    }
                }
            }
            b'{' => {
                self.i += 1;
                let mut fields = Vec::new();
                if self.eat(b'}') {
                    return Some(Json::Obj(fields));
                }
                loop {
                    self.ws();
                    let key = self.string()?;
                    if !self.eat(b':') {
                        return None;
                    }
                    fields.push((key, self.value(depth + 1)?));
                    if self.eat(b'}') {
                        return Some(Json::Obj(fields));
                    }
                    if !self.eat(b',') {
                        return None;
                    }
                }
            }
            _ => {
                let start = self.i;
                while self.i < self.s.len()
                    && matches!(
                        self.s[self.i],
                        b'-' | b'+' | b'.' | b'e' | b'E' | b'0'..=b'9'
                    )
                {
                    self.i += 1;
                }
                std::str::from_utf8(&self.s[start..self.i])
                    .ok()?
                    .parse()
                    .ok()
                    .map(Json::Num)
            }
        }
    }

    fn hex4(&mut self) -> Option<u32> {
        let digits = std::str::from_utf8(self.s.get(self.i..self.i + 4)?).ok()?;
        self.i += 4;
        u32::from_str_radix(digits, 16).ok()
    }

    fn string(&mut self) -> Option<String> {
        if self.s.get(self.i) != Some(&b'"') {
            return None;
        }
        self.i += 1;
        let mut bytes = Vec::new();
        loop {
            let c = *self.s.get(self.i)?;
            self.i += 1;
            match c {
                b'"' => return String::from_utf8(bytes).ok(),
                b'\\' => {
                    let e = *self.s.get(self.i)?;
                    self.i += 1;
                    let ch = match e {
                        b'"' => '"',
                        b'\\' => '\\',
                        b'/' => '/',
                        b'b' => '\u{8}',
                        b'f' => '\u{c}',
                        b'n' => '\n',
                        b'r' => '\r',
                        b't' => '\t',
                        b'u' => {
                            let hi = self.hex4()?;
                            let code = if (0xD800..0xDC00).contains(&hi) {
                                if self.s.get(self.i..self.i + 2) != Some(b"\\u") {
                                    return None;
                                }
                                self.i += 2;
                                let lo = self.hex4()?;
                                0x10000 + ((hi - 0xD800) << 10) + (lo.checked_sub(0xDC00)? & 0x3FF)
                            } else {
                                hi
                            };
                            char::from_u32(code)?
                        }
                        _ => return None,
                    };
                    let mut buf = [0u8; 4];
                    bytes.extend_from_slice(ch.encode_utf8(&mut buf).as_bytes());
                }
                _ => bytes.push(c),
            }
        }
    }
}

// ---- the harness's own pieces ----

#[test]
fn json_reader_handles_rustc_shapes() {
    let v =
        Json::parse(r#"{"a":[1,2.5e1,-3],"b":{"c":null,"d":true},"e":"x\n\"\u00e9\ud83d\ude00"}"#)
            .unwrap();
    assert_eq!(v.get("a").unwrap().as_array().unwrap().len(), 3);
    assert_eq!(v.get("a").unwrap().as_array().unwrap()[1], Json::Num(25.0));
    assert_eq!(v.get("b").unwrap().get("d").unwrap().as_bool(), Some(true));
    assert_eq!(v.get("e").unwrap().as_str(), Some("x\n\"é😀"));
    assert_eq!(Json::parse(r#"{"a":1"#), None);
    assert_eq!(Json::parse(r#"{"a":1} x"#), None);
}

#[test]
fn options_are_read_from_the_leading_comment_lines() {
    let o =
        parse_options("//@ edition: 2024\n//@ check-pass\nfn main() {}\n//@ build-pass\n").unwrap();
    assert_eq!(o.edition, "2024");
    assert_eq!(o.mode, Mode::CheckPass); // options end at the first other line
    assert_eq!(o.crate_type, "bin");
    let o = parse_options("//@ compile-flags: -D warnings --cfg x\npub fn f() {}\n").unwrap();
    assert_eq!(o.flags, ["-D", "warnings", "--cfg", "x"]);
    assert_eq!(o.crate_type, "lib");
    assert_eq!(o.mode, Mode::Fail);
    assert!(parse_options("//@ edition: 2019\n").is_err());
    assert!(parse_options("//@ checkpass\n").is_err());
}

#[test]
fn rendering_drops_summaries_and_normalises_paths() {
    let root = Path::new("/repo");
    let norm = Normaliser {
        snippet: "x.rs",
        root,
    };
    let stderr = concat!(
        r#"{"$message_type":"diagnostic","message":"bad\nthing","code":{"code":"E0001","explanation":null},"level":"error","spans":[{"file_name":"x.rs","line_start":3,"column_start":7,"is_primary":true,"expansion":null}],"children":[{"message":"a note","code":null,"level":"note","spans":[],"children":[]}],"rendered":""}"#,
        "\n",
        r#"{"$message_type":"diagnostic","message":"in a macro","code":null,"level":"warning","spans":[{"file_name":"/repo/crates/korvith/src/macros.rs","line_start":90,"column_start":1,"is_primary":true,"expansion":{"span":{"file_name":"x.rs","line_start":5,"column_start":2,"is_primary":false,"expansion":null}}}],"children":[],"rendered":""}"#,
        "\n",
        r#"{"$message_type":"diagnostic","message":"aborting due to 1 previous error; 1 warning emitted","code":null,"level":"error","spans":[],"children":[],"rendered":""}"#,
        "\n",
        r#"{"$message_type":"diagnostic","message":"For more information about this error, try `rustc --explain E0001`.","code":null,"level":"failure-note","spans":[],"children":[],"rendered":""}"#,
        "\n",
        "thread 'main' panicked\n",
    );
    let (text, errors) = render_stderr(stderr, &norm);
    assert_eq!(
        text,
        "error[E0001]: bad\\nthing --> x.rs:3:7\n    note: a note\n\
         warning: in a macro --> x.rs:5:2 (in a macro from $WORKSPACE/crates/korvith/src/macros.rs)\n\
         stderr: thread 'main' panicked\n"
    );
    assert_eq!(errors, 1);
    assert_eq!(
        norm.file("/rustc/0123abc/library/core/src/macros/mod.rs"),
        "$RUST/library/core/src/macros/mod.rs"
    );
}

#[test]
fn diff_marks_removed_and_added_lines() {
    assert_eq!(diff("a\nb\nc\n", "a\nx\nc\n"), "   a\n  -b\n  +x\n   c\n");
    assert_eq!(diff("", "a\n"), "  +a\n");
}
