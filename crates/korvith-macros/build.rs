// Builds the C++ core (every .cpp under this crate's `cpp/`, a link to the repository's
// `src/` that cargo packages as a directory) into OUT_DIR/libkorvith_core.a with the system
// compiler, and links it. The compiler, archiver and flags come from CXX, AR and CXXFLAGS or
// their per-target forms (build/compiler.rs); build/probe.rs checks the compiler once before
// the real compiles. The sources compile as the unity files src/units.txt lists (see
// write_unity_files); an object is rebuilt only when a source or header it includes (from
// the compiler's depfile) or the command line changed; compiles run in parallel. No crates: this must build with
// nothing but cargo and a C++20 compiler.
//
// The test-only crate korvith-bridge-probe and the CLI crate korvith-expand use this file as
// a module (`#[path] mod core_build`) and call build_core, build_library and link.
#![allow(dead_code)]

use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{exit, Command};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};
use std::thread;
use std::time::SystemTime;

#[path = "build/compiler.rs"]
pub mod compiler;
#[path = "build/probe.rs"]
mod probe;

use compiler::Compiler;

struct Job {
    source: PathBuf,
    object: PathBuf,
    depfile: PathBuf,
}

fn main() {
    let manifest_dir =
        PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    // The test-only probe entry is compiled for the probe crate alone, so that the library
    // users load cannot contain it.
    build_core(&manifest_dir.join("cpp"), &["bridge/probe.cpp"]);
    link(&["korvith_core"]);
}

/// Compiles every .cpp under `src` but those whose path ends in one of `leave_out` into
/// OUT_DIR/libkorvith_core.a and checks that it links. Returns the compiler, for more
/// libraries that include the core's headers.
pub fn build_core(src: &Path, leave_out: &[&str]) -> Compiler {
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let src = fs::canonicalize(src).unwrap_or_else(|e| {
        fail(&format!(
            "cannot find the C++ sources at {}: {}",
            src.display(),
            e
        ))
    });
    // A copy of the package that lost the core (or a link to it that now points elsewhere)
    // must not compile whatever .cpp files it finds there.
    if !src.join("bridge").join("c_api.cpp").is_file() {
        fail(&format!(
            "{} does not hold the korvith core (no bridge/c_api.cpp): this copy of korvith-macros is incomplete",
            src.display()
        ));
    }
    println!("cargo:rerun-if-changed={}", src.display());

    let compiler = compiler::compiler(&[&src]);
    probe::check(&compiler, &out_dir);

    let mut sources = Vec::new();
    collect_sources(&src, &mut sources);
    sources.sort();
    sources.retain(|s| !leave_out.iter().any(|l| s.ends_with(l)));
    if sources.is_empty() {
        fail(&format!("no C++ sources under {}", src.display()));
    }

    let obj_dir = out_dir.join("obj");
    if let Err(e) = fs::create_dir_all(&obj_dir) {
        fail(&format!("cannot create {}: {}", obj_dir.display(), e));
    }
    let units = write_unity_files(&src, &sources, leave_out, &obj_dir);
    let (archive, rebuilt) = build_archive(&compiler, "korvith_core", &units, &[], &obj_dir);

    let target_os = env::var("CARGO_CFG_TARGET_OS").unwrap_or_default();
    let link_checked = obj_dir.join("link-checked");
    if target_os == "linux" && (rebuilt || !link_checked.exists()) {
        let _ = fs::remove_file(&link_checked);
        check_links(&compiler, &archive, &out_dir);
        let _ = fs::write(&link_checked, "");
    }

    compiler
}

/// Links the static libraries built in OUT_DIR, in this order (a library before those it
/// uses), and the C++ runtime into the crate.
pub fn link(libraries: &[&str]) {
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    println!("cargo:rustc-link-search=native={}", out_dir.display());
    for library in libraries {
        println!("cargo:rustc-link-lib=static={}", library);
    }
    println!("cargo:rustc-link-lib=dylib={}", cxx_runtime());
}

/// Compiles `sources` each on its own (with `extra` after the usual flags) into
/// OUT_DIR/lib<name>.a, for `link`.
pub fn build_library(compiler: &Compiler, name: &str, sources: &[PathBuf], extra: &[String]) {
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let obj_dir = out_dir.join(format!("obj-{}", name));
    if let Err(e) = fs::create_dir_all(&obj_dir) {
        fail(&format!("cannot create {}: {}", obj_dir.display(), e));
    }
    for source in sources {
        println!("cargo:rerun-if-changed={}", source.display());
    }
    build_archive(compiler, name, sources, extra, &obj_dir);
}

/// The C++ runtime library rustc links the crate with, as the compiler driver would.
fn cxx_runtime() -> &'static str {
    let target_os = env::var("CARGO_CFG_TARGET_OS").unwrap_or_default();
    if target_os == "macos" || target_os == "ios" {
        "c++"
    } else {
        "stdc++"
    }
}

/// Compiles what is out of date among `units` into `obj_dir` and archives every object as
/// OUT_DIR/lib<name>.a; returns the archive and whether anything was recompiled.
fn build_archive(
    compiler: &Compiler,
    name: &str,
    units: &[PathBuf],
    extra: &[String],
    obj_dir: &Path,
) -> (PathBuf, bool) {
    let out_dir = obj_dir.parent().unwrap_or(obj_dir).to_path_buf();
    let mut flags = compiler.flags();
    flags.extend(extra.iter().cloned());
    // A changed compiler or flags invalidates every object.
    let command_line = format!("{} {}", compiler.cxx.program, flags.join(" "));
    let stamp = obj_dir.join("command-line");
    let same_command = fs::read_to_string(&stamp)
        .map(|s| s == command_line)
        .unwrap_or(false);

    let mut jobs = Vec::new();
    let mut objects = Vec::new();
    for source in units {
        let stem = source.file_stem().map(PathBuf::from).unwrap_or_default();
        let object = obj_dir.join(&stem).with_extension("o");
        let depfile = obj_dir.join(&stem).with_extension("d");
        if !same_command || out_of_date(source, &object, &depfile) {
            jobs.push(Job {
                source: source.clone(),
                object: object.clone(),
                depfile,
            });
        }
        objects.push(object);
    }

    let rebuilt = !jobs.is_empty();
    if rebuilt {
        let _ = fs::remove_file(&stamp);
        compile_all(compiler, &flags, jobs);
        if let Err(e) = fs::write(&stamp, &command_line) {
            fail(&format!("cannot write {}: {}", stamp.display(), e));
        }
    }

    let archive = out_dir.join(format!("lib{}.a", name));
    let _ = fs::remove_file(&archive);
    let ar = &compiler.ar;
    let status = Command::new(&ar.program)
        .args(&ar.args)
        .arg("crs")
        .arg(&archive)
        .args(&objects)
        .status();
    match status {
        Ok(s) if s.success() => {}
        Ok(s) => fail(&format!(
            "`{} crs {}` failed ({})",
            ar.program,
            archive.display(),
            s
        )),
        Err(e) => fail(&format!(
            "cannot run the archiver `{}` ({}): {} (set AR to the archiver to use)",
            ar.program,
            ar.origin(),
            e
        )),
    }
    (archive, rebuilt)
}

// rustc links a proc-macro even when the core misses a definition, and then only fails to
// load it ("can't find crate"). Linking the whole archive into a shared object once, with
// undefined symbols refused, names the missing definitions instead. It links the way rustc
// will, with the C++ runtime named explicitly and without LTO, so that a C driver such as
// `gcc` or `clang`, which compiles C++ but does not add that runtime itself, passes.
fn check_links(compiler: &Compiler, archive: &Path, out_dir: &Path) {
    let mut command = Command::new(&compiler.cxx.program);
    command
        .args(compiler.flags())
        .arg("-fno-lto")
        .arg("-shared")
        .arg("-o")
        .arg(out_dir.join("link-check.so"))
        .arg("-Wl,--whole-archive")
        .arg(archive)
        .arg("-Wl,--no-whole-archive")
        .arg("-Wl,--no-undefined")
        .arg(format!("-l{}", cxx_runtime()));
    match command.output() {
        Ok(output) if output.status.success() => {}
        Ok(output) => {
            let text = format!(
                "{}{}",
                String::from_utf8_lossy(&output.stdout),
                String::from_utf8_lossy(&output.stderr)
            );
            if text.contains(&format!("-l{}", cxx_runtime())) {
                fail(&format!(
                    "`{}` ({}) found no C++ runtime library (lib{}) to link: the korvith core needs a C++ compiler with its runtime installed (g++ or clang++)",
                    compiler.cxx.program,
                    compiler.cxx.origin(),
                    cxx_runtime()
                ));
            }
            eprintln!("{}", text);
            fail(&format!(
                "the korvith core does not link: definitions are missing (see above; the command: `{}`)",
                command_text(&compiler.cxx.program, &command)
            ));
        }
        Err(e) => fail(&format!(
            "cannot run the C++ compiler `{}`: {}",
            compiler.cxx.program, e
        )),
    }
}

/// A command as it would be typed, for messages.
fn command_text(program: &str, command: &Command) -> String {
    let mut text = program.to_string();
    for arg in command.get_args() {
        text.push(' ');
        text.push_str(&arg.to_string_lossy());
    }
    text
}

fn fail(message: &str) -> ! {
    eprintln!("error: {}", message);
    exit(1)
}

fn collect_sources(dir: &Path, out: &mut Vec<PathBuf>) {
    let entries = fs::read_dir(dir)
        .unwrap_or_else(|e| fail(&format!("cannot read {}: {}", dir.display(), e)));
    for entry in entries {
        let path = match entry {
            Ok(entry) => entry.path(),
            Err(e) => fail(&format!("cannot read {}: {}", dir.display(), e)),
        };
        if path.is_dir() {
            collect_sources(&path, out);
        } else if path.extension().map_or(false, |e| e == "cpp") {
            out.push(path);
        }
    }
}

// Most of the core's compile time goes to reading the standard library's headers again for
// every source. So the sources compile as the unity files src/units.txt lists (CMake
// compiles the same ones): two units of similar size, each reading the headers once, which
// compile in parallel. Every source must be in exactly one unit; a unit whose sources are
// all left out is not compiled. A unity file is rewritten only when its list changes, so an
// unchanged core is not rebuilt.
fn write_unity_files(
    src: &Path,
    sources: &[PathBuf],
    leave_out: &[&str],
    obj_dir: &Path,
) -> Vec<PathBuf> {
    let list = src.join("units.txt");
    let text = fs::read_to_string(&list)
        .unwrap_or_else(|e| fail(&format!("cannot read {}: {}", list.display(), e)));
    let mut listed: Vec<PathBuf> = Vec::new();
    let mut units = Vec::new();
    for line in text.lines() {
        let line = line.trim();
        if line.is_empty() || line.starts_with('#') {
            continue;
        }
        let (name, files) = match line.split_once(':') {
            Some(parts) => parts,
            None => fail(&format!(
                "{}: not `NAME: SOURCE...`: {}",
                list.display(),
                line
            )),
        };
        let mut text = String::new();
        for file in files.split_whitespace() {
            let path = src.join(file);
            // A left-out source may be missing (the package does not ship the probe entry).
            if !path.is_file() && !leave_out.iter().any(|l| path.ends_with(l)) {
                fail(&format!(
                    "{}: unit {} lists {}, which does not exist",
                    list.display(),
                    name,
                    file
                ));
            }
            if listed.contains(&path) {
                fail(&format!("{}: {} is listed twice", list.display(), file));
            }
            listed.push(path.clone());
            if sources.contains(&path) {
                text.push_str(&format!("#include \"{}\"\n", path.display()));
            }
        }
        if text.is_empty() {
            continue;
        }
        let path = obj_dir.join(format!("unity_{}.cpp", name.trim()));
        if fs::read_to_string(&path).map_or(true, |old| old != text) {
            if let Err(e) = fs::write(&path, &text) {
                fail(&format!("cannot write {}: {}", path.display(), e));
            }
        }
        units.push(path);
    }
    for source in sources {
        if !listed.contains(source) {
            fail(&format!(
                "{} is in no unit of {}",
                source.display(),
                list.display()
            ));
        }
    }
    units
}

fn mtime(path: &Path) -> Option<SystemTime> {
    fs::metadata(path).and_then(|m| m.modified()).ok()
}

// True when the object is missing or older than its source or any file its depfile names.
fn out_of_date(source: &Path, object: &Path, depfile: &Path) -> bool {
    let built = match mtime(object) {
        Some(t) => t,
        None => return true,
    };
    let deps = match fs::read_to_string(depfile) {
        Ok(text) => text,
        Err(_) => return true,
    };
    if mtime(source).map_or(true, |t| t > built) {
        return true;
    }
    depfile_inputs(&deps)
        .iter()
        .any(|dep| mtime(Path::new(dep)).map_or(true, |t| t > built))
}

// The prerequisites of a make rule `target: a b \<newline> c`, with `\ ` for a space.
fn depfile_inputs(text: &str) -> Vec<String> {
    let body = match text.find(": ") {
        Some(colon) => &text[colon + 2..],
        None => return Vec::new(),
    };
    let mut inputs = Vec::new();
    let mut current = String::new();
    let mut chars = body.chars().peekable();
    while let Some(c) = chars.next() {
        match c {
            '\\' => match chars.peek() {
                Some(' ') | Some('#') => current.push(chars.next().unwrap_or(' ')),
                Some('\n') | Some('\r') => {
                    chars.next();
                }
                _ => current.push('\\'),
            },
            '$' if chars.peek() == Some(&'$') => {
                chars.next();
                current.push('$');
            }
            c if c.is_whitespace() => {
                if !current.is_empty() {
                    inputs.push(std::mem::take(&mut current));
                }
            }
            c => current.push(c),
        }
    }
    if !current.is_empty() {
        inputs.push(current);
    }
    inputs
}

fn compile_all(compiler: &Compiler, flags: &[String], jobs: Vec<Job>) {
    let cxx = compiler.cxx.program.clone();
    let jobs = Arc::new(jobs);
    let next = Arc::new(AtomicUsize::new(0));
    let failures: Arc<Mutex<Vec<(usize, String)>>> = Arc::new(Mutex::new(Vec::new()));
    let workers = thread::available_parallelism()
        .map(|n| n.get())
        .unwrap_or(1)
        .min(jobs.len())
        .max(1);
    let mut handles = Vec::new();
    for _ in 0..workers {
        let jobs = Arc::clone(&jobs);
        let next = Arc::clone(&next);
        let failures = Arc::clone(&failures);
        let cxx = cxx.clone();
        let flags = flags.to_vec();
        handles.push(thread::spawn(move || loop {
            let i = next.fetch_add(1, Ordering::SeqCst);
            if i >= jobs.len() {
                break;
            }
            let job = &jobs[i];
            let _ = fs::remove_file(&job.object);
            let mut command = Command::new(&cxx);
            command
                .args(&flags)
                .arg("-MMD")
                .arg("-MF")
                .arg(&job.depfile)
                .arg("-c")
                .arg(&job.source)
                .arg("-o")
                .arg(&job.object);
            let problem = match command.output() {
                Ok(output) if output.status.success() => {
                    if job.object.exists() {
                        None
                    } else {
                        Some(format!(
                            "the C++ compiler wrote no object: `{}` succeeded but did not write {}",
                            command_text(&cxx, &command),
                            job.object.display()
                        ))
                    }
                }
                Ok(output) => Some(format!(
                    "{}{}",
                    String::from_utf8_lossy(&output.stdout),
                    String::from_utf8_lossy(&output.stderr)
                )),
                Err(e) => Some(format!("cannot run the C++ compiler `{}`: {}", cxx, e)),
            };
            if let Some(text) = problem {
                let _ = fs::remove_file(&job.object);
                failures
                    .lock()
                    .unwrap_or_else(|e| e.into_inner())
                    .push((i, text));
            }
        }));
    }
    for handle in handles {
        let _ = handle.join();
    }
    let mut failures = failures.lock().unwrap_or_else(|e| e.into_inner()).clone();
    if failures.is_empty() {
        return;
    }
    failures.sort();
    // When every file fails, the cause is nearly always the same for all (a flag, a broken
    // installation): the first file's errors stand for the rest.
    let every = failures.len() == jobs.len() && jobs.len() > 1;
    let settings = compiler.settings();
    let with = if settings.is_empty() {
        format!("the compiler `{}`", cxx)
    } else {
        settings
    };
    if every {
        let (i, text) = &failures[0];
        fail(&format!(
            "every C++ source file of the korvith core ({} files) failed to compile with {}; the first, {}:\n{}",
            failures.len(),
            with,
            jobs[*i].source.display(),
            text.trim_end()
        ));
    }
    for (i, text) in &failures {
        eprintln!(
            "error: compiling {} failed:\n{}",
            jobs[*i].source.display(),
            text
        );
    }
    fail(&format!(
        "{} C++ source file(s) of the korvith core failed to compile with {}",
        failures.len(),
        with
    ));
}
