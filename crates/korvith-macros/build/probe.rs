// Checks once, on a tiny file, that the compiler runs, compiles the C++20 the core uses with
// the user's flags, and writes its object, so that each way of failing is reported in one
// sentence instead of once per source file with the compiler's raw errors. The check is
// repeated only when the command line changes.

use std::fs;
use std::path::Path;
use std::process::Command;

use super::compiler::Compiler;
use super::fail;

// The C++20 the core relies on: defaulted comparison, designated initializers,
// string_view::starts_with and <bit>.
const CXX20_PROBE: &str = "#include <bit>
#include <string_view>
struct KorvithProbe {
  int a;
  int b;
  constexpr bool operator==(const KorvithProbe&) const = default;
};
static_assert(KorvithProbe{.a = 1, .b = 2} == KorvithProbe{.a = 1, .b = 2});
static_assert(std::string_view(\"korvith\").starts_with(\"kor\"));
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
int korvith_probe_entry() { return 0; }
";

// Plain C++ that any C++ compiler builds, to tell "not C++20" from "not C++ at all".
const CXX_PROBE: &str = "#include <string>
int korvith_probe_entry() { return static_cast<int>(std::string(\"k\").size()); }
";

const INSTALL: &str =
    "install a C++20 compiler (g++ 10 or newer, or clang++ 10 or newer) or set CXX to one";

enum Outcome {
    Compiled,
    NoObject(String),
    Failed(String),
}

/// Compiles `text` as C++ with `flags`; `Failed` holds the compiler's first error line.
fn compile(compiler: &Compiler, flags: &[String], text: &str, dir: &Path, name: &str) -> Outcome {
    let source = dir.join(format!("{}.cpp", name));
    let object = dir.join(format!("{}.o", name));
    if let Err(e) = fs::write(&source, text) {
        fail(&format!("cannot write {}: {}", source.display(), e));
    }
    let _ = fs::remove_file(&object);
    let mut command = Command::new(&compiler.cxx.program);
    command
        .args(flags)
        .arg("-c")
        .arg(&source)
        .arg("-o")
        .arg(&object);
    match command.output() {
        Ok(output) if output.status.success() => {
            if object.exists() {
                Outcome::Compiled
            } else {
                Outcome::NoObject(super::command_text(&compiler.cxx.program, &command))
            }
        }
        Ok(output) => {
            let text = String::from_utf8_lossy(&output.stderr).to_string()
                + &String::from_utf8_lossy(&output.stdout);
            let line = text
                .lines()
                .find(|l| l.contains("error"))
                .or_else(|| text.lines().find(|l| !l.trim().is_empty()))
                .unwrap_or("no output")
                .trim()
                .to_string();
            Outcome::Failed(format!("{} ({})", line, output.status))
        }
        Err(e) => fail(&format!(
            "cannot run the C++ compiler `{}` ({}): {}; {}",
            compiler.cxx.program,
            compiler.cxx.origin(),
            e,
            INSTALL
        )),
    }
}

/// Fails the build with one sentence unless the compiler builds C++20 with these flags.
pub fn check(compiler: &Compiler, out_dir: &Path) {
    let dir = out_dir.join("probe");
    if let Err(e) = fs::create_dir_all(&dir) {
        fail(&format!("cannot create {}: {}", dir.display(), e));
    }
    let flags = compiler.flags();
    let command_line = format!("{} {}", compiler.cxx.program, flags.join(" "));
    let stamp = dir.join("passed");
    if fs::read_to_string(&stamp).map_or(false, |s| s == command_line) {
        return;
    }
    let _ = fs::remove_file(&stamp);
    match compile(compiler, &flags, CXX20_PROBE, &dir, "cxx20") {
        Outcome::Compiled => {}
        Outcome::NoObject(command) => fail(&format!(
            "the C++ compiler wrote no object: `{}` succeeded but did not write its -o file",
            command
        )),
        Outcome::Failed(first) => {
            if !compiler.user_flags.is_empty() {
                let plain = compiler.flags_without_user();
                if let Outcome::Compiled = compile(compiler, &plain, CXX20_PROBE, &dir, "cxx20") {
                    fail(&format!(
                        "the C++ compiler rejects the flags of {}: {}",
                        compiler.settings(),
                        first
                    ));
                }
            }
            // No flags but CXX's own arguments: does it compile C++ at all?
            let mut minimal = compiler.cxx.args.clone();
            minimal.extend(vec!["-x".to_string(), "c++".to_string()]);
            if let Outcome::Compiled = compile(compiler, &minimal, CXX_PROBE, &dir, "cxx") {
                fail(&format!(
                    "the C++ compiler `{}` ({}) does not support C++20, which the korvith core needs ({}): {}",
                    compiler.cxx.program,
                    compiler.cxx.origin(),
                    first,
                    INSTALL
                ));
            }
            fail(&format!(
                "`{}` ({}) cannot compile C++ ({}): the korvith core needs a C++ compiler; {}",
                compiler.cxx.program,
                compiler.cxx.origin(),
                first,
                INSTALL
            ));
        }
    }
    let _ = fs::write(&stamp, &command_line);
}
