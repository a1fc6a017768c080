// Builds the C++ core (every src/**/*.cpp of the repository) into OUT_DIR/libkorvith_core.a
// with the system compiler, and links it. CXX (default `c++`), CXXFLAGS (after our flags)
// and AR (default `ar`) are honoured. The sources compile as a few unity files (see
// write_unity_files); an object is rebuilt only when a source or header it includes (from
// the compiler's depfile) or the command line changed; compiles run in parallel. No crates: this must build with nothing but cargo and a C++20 compiler.
//
// The test-only crate korvith-bridge-probe includes this file as its own build script.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{exit, Command};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};
use std::thread;
use std::time::SystemTime;

struct Job {
    source: PathBuf,
    object: PathBuf,
    depfile: PathBuf,
}

fn main() {
    let manifest_dir =
        PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let src = manifest_dir.join("..").join("..").join("src");
    let src = fs::canonicalize(&src).unwrap_or_else(|e| {
        fail(&format!(
            "cannot find the C++ sources at {}: {}",
            src.display(),
            e
        ))
    });

    println!("cargo:rerun-if-changed={}", src.display());
    println!("cargo:rerun-if-env-changed=CXX");
    println!("cargo:rerun-if-env-changed=CXXFLAGS");
    println!("cargo:rerun-if-env-changed=AR");

    // CXX may carry leading arguments, e.g. `ccache g++`.
    let cxx_words: Vec<String> = env::var("CXX")
        .unwrap_or_default()
        .split_whitespace()
        .map(|s| s.to_string())
        .collect();
    let (cxx, cxx_args) = match cxx_words.split_first() {
        Some((first, rest)) => (first.clone(), rest.to_vec()),
        None => ("c++".to_string(), Vec::new()),
    };
    let ar = env::var("AR")
        .ok()
        .filter(|s| !s.trim().is_empty())
        .unwrap_or_else(|| "ar".to_string());
    let mut flags: Vec<String> = cxx_args;
    flags.extend(vec![
        "-std=c++20".to_string(),
        "-Og".to_string(), // chosen by measurement: "The core's C++ level", bench/README.md
        "-fPIC".to_string(),
        format!("-I{}", src.display()),
    ]);
    if let Ok(extra) = env::var("CXXFLAGS") {
        flags.extend(extra.split_whitespace().map(|s| s.to_string()));
    }

    let mut sources = Vec::new();
    collect_sources(&src, &mut sources);
    sources.sort();
    // The test-only probe entry is compiled for the probe crate alone, so that the library
    // users load cannot contain it.
    let for_probe = env::var("CARGO_PKG_NAME").map_or(false, |name| name != "korvith-macros");
    sources.retain(|s| for_probe || !s.ends_with("bridge/probe.cpp"));
    if sources.is_empty() {
        fail(&format!("no C++ sources under {}", src.display()));
    }

    let obj_dir = out_dir.join("obj");
    if let Err(e) = fs::create_dir_all(&obj_dir) {
        fail(&format!("cannot create {}: {}", obj_dir.display(), e));
    }
    let units = write_unity_files(&sources, &obj_dir);
    // A changed compiler or flags invalidates every object.
    let command_line = format!("{} {}", cxx, flags.join(" "));
    let stamp = obj_dir.join("command-line");
    let same_command = fs::read_to_string(&stamp)
        .map(|s| s == command_line)
        .unwrap_or(false);

    let mut jobs = Vec::new();
    let mut objects = Vec::new();
    for source in &units {
        let object = source.with_extension("o");
        let depfile = source.with_extension("d");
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
        for job in &jobs {
            if let Some(dir) = job.object.parent() {
                if let Err(e) = fs::create_dir_all(dir) {
                    fail(&format!("cannot create {}: {}", dir.display(), e));
                }
            }
        }
        compile_all(&cxx, &flags, jobs);
        if let Err(e) = fs::write(&stamp, &command_line) {
            fail(&format!("cannot write {}: {}", stamp.display(), e));
        }
    }

    let archive = out_dir.join("libkorvith_core.a");
    let _ = fs::remove_file(&archive);
    let status = Command::new(&ar)
        .arg("crs")
        .arg(&archive)
        .args(&objects)
        .status();
    match status {
        Ok(s) if s.success() => {}
        Ok(s) => fail(&format!(
            "`{} crs {}` failed ({})",
            ar,
            archive.display(),
            s
        )),
        Err(e) => fail(&format!(
            "cannot run the archiver `{}`: {} (set AR to the archiver to use)",
            ar, e
        )),
    }

    let target_os = env::var("CARGO_CFG_TARGET_OS").unwrap_or_default();
    let link_checked = obj_dir.join("link-checked");
    if target_os == "linux" && (rebuilt || !link_checked.exists()) {
        let _ = fs::remove_file(&link_checked);
        check_links(&cxx, &flags, &archive, &out_dir);
        let _ = fs::write(&link_checked, "");
    }

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static=korvith_core");
    let runtime = if target_os == "macos" || target_os == "ios" {
        "c++"
    } else {
        "stdc++"
    };
    println!("cargo:rustc-link-lib=dylib={}", runtime);
}

// rustc links a proc-macro even when the core misses a definition, and then only fails to
// load it ("can't find crate"). Linking the whole archive into a shared object once, with
// undefined symbols refused, names the missing definitions instead.
fn check_links(cxx: &str, flags: &[String], archive: &Path, out_dir: &Path) {
    let output = Command::new(cxx)
        .args(flags)
        .arg("-shared")
        .arg("-o")
        .arg(out_dir.join("link-check.so"))
        .arg("-Wl,--whole-archive")
        .arg(archive)
        .arg("-Wl,--no-whole-archive")
        .arg("-Wl,--no-undefined")
        .output();
    match output {
        Ok(output) if output.status.success() => {}
        Ok(output) => {
            eprintln!(
                "{}{}",
                String::from_utf8_lossy(&output.stdout),
                String::from_utf8_lossy(&output.stderr)
            );
            fail("the korvith core does not link: definitions are missing (see above)");
        }
        Err(e) => fail(&format!("cannot run the C++ compiler `{}`: {}", cxx, e)),
    }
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
// every source. So the sources compile as a few unity files, each including a contiguous
// run of them: as many as the machine runs at once (at most four), which keeps the cores
// busy and reads the headers a few times instead of once per source. A unity file is
// rewritten only when its list changes, so an unchanged core is not rebuilt.
fn write_unity_files(sources: &[PathBuf], obj_dir: &Path) -> Vec<PathBuf> {
    let parallelism = thread::available_parallelism()
        .map(|n| n.get())
        .unwrap_or(1);
    let count = parallelism.min(4).min(sources.len()).max(1);
    let sizes: Vec<u64> = sources
        .iter()
        .map(|s| fs::metadata(s).map(|m| m.len()).unwrap_or(1).max(1))
        .collect();
    let total: u64 = sizes.iter().sum();
    let mut units = Vec::new();
    let mut start = 0;
    let mut seen: u64 = 0;
    for unit in 0..count {
        // Close this unit once it reaches its share of the total size, leaving at least one
        // source for each unit still to come.
        let target = total * (unit as u64 + 1) / count as u64;
        let mut end = start;
        while end < sources.len() && (end == start || unit + 1 == count || seen < target) {
            if sources.len() - end < count - unit {
                break;
            }
            seen += sizes[end];
            end += 1;
        }
        let mut text = String::new();
        for source in &sources[start..end] {
            text.push_str(&format!("#include \"{}\"\n", source.display()));
        }
        let path = obj_dir.join(format!("unity_{}.cpp", unit));
        if fs::read_to_string(&path).map_or(true, |old| old != text) {
            if let Err(e) = fs::write(&path, &text) {
                fail(&format!("cannot write {}: {}", path.display(), e));
            }
        }
        units.push(path);
        start = end;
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

fn compile_all(cxx: &str, flags: &[String], jobs: Vec<Job>) {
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
        let cxx = cxx.to_string();
        let flags = flags.to_vec();
        handles.push(thread::spawn(move || loop {
            let i = next.fetch_add(1, Ordering::SeqCst);
            if i >= jobs.len() {
                break;
            }
            let job = &jobs[i];
            let result = Command::new(&cxx)
                .args(&flags)
                .arg("-MMD")
                .arg("-MF")
                .arg(&job.depfile)
                .arg("-c")
                .arg(&job.source)
                .arg("-o")
                .arg(&job.object)
                .output();
            let problem = match result {
                Ok(output) if output.status.success() => None,
                Ok(output) => Some(format!(
                    "{}{}",
                    String::from_utf8_lossy(&output.stdout),
                    String::from_utf8_lossy(&output.stderr)
                )),
                Err(e) => Some(format!(
                    "cannot run the C++ compiler `{}`: {} (set CXX to the compiler to use)\n",
                    cxx, e
                )),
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
    for (i, text) in &failures {
        eprintln!(
            "error: compiling {} failed:\n{}",
            jobs[*i].source.display(),
            text
        );
    }
    fail(&format!(
        "{} C++ source file(s) of the korvith core failed to compile (compiler: {})",
        failures.len(),
        cxx
    ));
}
