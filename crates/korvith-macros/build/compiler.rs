// Which C++ compiler, archiver and flags the build uses, from the variables cargo users
// expect: for a variable V (CXX, CXXFLAGS, AR) the first one set of `V_<target>`,
// `V_<target with underscores>`, `HOST_V` or `TARGET_V`, then `V`. `HOST_V` applies when the
// code being built runs on the build machine, which a procedural macro always does (cargo
// gives its build script TARGET = HOST); `TARGET_V` applies to a cross-compiled program
// such as korvith-expand built with `--target`.

use std::env;

/// A program named by a variable, with the leading arguments it may carry
/// (`CXX="ccache g++"`).
pub struct Tool {
    pub program: String,
    pub args: Vec<String>,
    /// The variable that named it (`CXX`, `HOST_CXX`, ...), or None for the default.
    pub variable: Option<String>,
}

impl Tool {
    /// `CXX=g++` for a tool named by a variable, or "the default `c++`".
    pub fn origin(&self) -> String {
        match &self.variable {
            Some(v) => format!("{}={}", v, env::var(v).unwrap_or_default()),
            None => format!("the default `{}`", self.program),
        }
    }
}

/// The compiler and everything on its command line, in the order it is given.
pub struct Compiler {
    pub cxx: Tool,
    pub ar: Tool,
    /// The user's flags from CXXFLAGS (or its per-target form), and that variable's name.
    pub user_flags: Vec<String>,
    pub user_flags_variable: Option<String>,
    /// Our flags before the user's (so that theirs win: `-O2` over `-Og`).
    pub base_flags: Vec<String>,
    /// Our flags after the user's, which must hold: the language standard and `-fno-lto`.
    pub final_flags: Vec<String>,
}

impl Compiler {
    /// Every argument before the file arguments, in order.
    pub fn flags(&self) -> Vec<String> {
        let mut all = self.cxx.args.clone();
        all.extend(self.base_flags.iter().cloned());
        all.extend(self.user_flags.iter().cloned());
        all.extend(self.final_flags.iter().cloned());
        all
    }

    /// The same command without the flags of CXXFLAGS, to tell a flag the compiler rejects
    /// from a compiler that cannot build the core. CXX's own arguments stay: with a
    /// wrapper (`ccache g++`) they name the compiler.
    pub fn flags_without_user(&self) -> Vec<String> {
        let mut all = self.cxx.args.clone();
        all.extend(self.base_flags.iter().cloned());
        all.extend(self.final_flags.iter().cloned());
        all
    }

    /// "CXX=... CXXFLAGS=..." for the variables that are set, to name them in an error.
    pub fn settings(&self) -> String {
        let mut named = Vec::new();
        if self.cxx.variable.is_some() {
            named.push(self.cxx.origin());
        }
        if let Some(v) = &self.user_flags_variable {
            named.push(format!("{}={}", v, env::var(v).unwrap_or_default()));
        }
        named.join(" ")
    }
}

/// The value of the first variable set among V's per-target forms and V, with its name.
/// Every name looked at is reported to cargo, so a change of any reruns the build script.
pub fn lookup(var: &str) -> Option<(String, String)> {
    let target = env::var("TARGET").unwrap_or_default();
    let host = env::var("HOST").unwrap_or_default();
    let kind = if target == host { "HOST" } else { "TARGET" };
    let names = [
        format!("{}_{}", var, target),
        format!("{}_{}", var, target.replace('-', "_")),
        format!("{}_{}", kind, var),
        var.to_string(),
    ];
    let mut found = None;
    for name in &names {
        println!("cargo:rerun-if-env-changed={}", name);
        if found.is_none() {
            if let Ok(value) = env::var(name) {
                if !value.trim().is_empty() {
                    found = Some((name.clone(), value));
                }
            }
        }
    }
    found
}

fn tool(var: &str, default: &str) -> Tool {
    match lookup(var) {
        Some((name, value)) => {
            let mut words = value.split_whitespace().map(|s| s.to_string());
            let program = words.next().unwrap_or_else(|| default.to_string());
            Tool {
                program,
                args: words.collect(),
                variable: Some(name),
            }
        }
        None => Tool {
            program: default.to_string(),
            args: Vec::new(),
            variable: None,
        },
    }
}

/// The C++ standard a `-std=` value asks for, as a year (98 counts as 1998), when it is one.
fn standard_year(value: &str) -> Option<u32> {
    let version = value
        .strip_prefix("c++")
        .or_else(|| value.strip_prefix("gnu++"))?;
    let year = match version {
        "98" | "03" => 1998,
        "0x" | "11" => 2011,
        "1y" | "14" => 2014,
        "1z" | "17" => 2017,
        "2a" | "20" => 2020,
        "2b" | "23" => 2023,
        "2c" | "26" => 2026,
        other => 2000 + other.parse::<u32>().ok()?,
    };
    Some(year)
}

/// Whether the last of the LTO flags in `flags` turns LTO on, and whether the last of the
/// fat-object flags asks for fat objects (machine code next to the LTO bytecode).
fn lto_request(flags: &[String]) -> (bool, bool) {
    let mut lto = false;
    let mut fat = false;
    for flag in flags {
        if flag == "-flto" || flag.starts_with("-flto=") {
            lto = true;
        } else if flag == "-fno-lto" {
            lto = false;
        } else if flag == "-ffat-lto-objects" {
            fat = true;
        } else if flag == "-fno-fat-lto-objects" {
            fat = false;
        }
    }
    (lto, fat)
}

/// The compiler and flags for C++ sources that include from `include_dirs`.
pub fn compiler(include_dirs: &[&std::path::Path]) -> Compiler {
    let cxx = tool("CXX", "c++");
    let ar = tool("AR", "ar");
    let (user_flags, user_flags_variable) = match lookup("CXXFLAGS") {
        Some((name, value)) => (
            value.split_whitespace().map(|s| s.to_string()).collect(),
            Some(name),
        ),
        None => (Vec::new(), None),
    };
    let mut base_flags = vec![
        "-Og".to_string(), // chosen by measurement: "The core's C++ level", bench/README.md
        "-fPIC".to_string(),
    ];
    for dir in include_dirs {
        base_flags.push(format!("-I{}", dir.display()));
    }

    let user: Vec<String> = cxx.args.iter().chain(user_flags.iter()).cloned().collect();
    let mut final_flags = Vec::new();
    // The last -std the user gave decides, as it would on the compiler's command line.
    let user_std = user.iter().rev().find_map(|f| f.strip_prefix("-std="));
    match user_std.map(|s| (s, standard_year(s))) {
        Some((_, Some(year))) if year >= 2020 => {}
        Some((value, _)) => {
            println!(
                "cargo:warning=the C++ flags ask for -std={} ({}), but the korvith core needs C++20: it is compiled with -std=c++20, given after them",
                value,
                if user_flags.iter().any(|f| f.starts_with("-std=")) {
                    user_flags_variable.clone().unwrap_or_default()
                } else {
                    cxx.origin()
                }
            );
            final_flags.push("-std=c++20".to_string());
        }
        None => final_flags.push("-std=c++20".to_string()),
    }
    // GCC and clang LTO objects hold only bytecode that rustc's link cannot read (the core's
    // entry then stays undefined and rustc reports "can't find crate"). Fat LTO objects also
    // hold machine code, which links; everything else is compiled without LTO.
    let (lto, fat) = lto_request(&user);
    if !(lto && fat) {
        final_flags.push("-fno-lto".to_string());
    }
    Compiler {
        cxx,
        ar,
        user_flags,
        user_flags_variable,
        base_flags,
        final_flags,
    }
}
