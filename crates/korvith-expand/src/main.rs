//! `korvith-expand FILE.rs`: what `#[korvith::instrument]` makes of every function of a file,
//! without rustc (`--help` lists the modes). The program is the C++ CLI of `tools/`, linked
//! with the macro's C++ core; this `main` hands it the command line.

use std::ffi::CString;
use std::os::raw::{c_char, c_int};

extern "C" {
    fn korvith_expand_run(argc: c_int, argv: *mut *mut c_char) -> c_int;
}

#[cfg(unix)]
fn argument(arg: std::ffi::OsString) -> CString {
    use std::os::unix::ffi::OsStringExt;
    let bytes = arg.into_vec();
    // An argument from the OS holds no NUL byte.
    CString::new(bytes).unwrap_or_default()
}

#[cfg(not(unix))]
fn argument(arg: std::ffi::OsString) -> CString {
    CString::new(arg.to_string_lossy().into_owned()).unwrap_or_default()
}

fn main() {
    let args: Vec<CString> = std::env::args_os().map(argument).collect();
    let mut argv: Vec<*mut c_char> = args.iter().map(|a| a.as_ptr() as *mut c_char).collect();
    let argc = argv.len() as c_int;
    argv.push(std::ptr::null_mut());
    // The CLI reads its arguments and returns its exit status; `args` outlives the call.
    let status = unsafe { korvith_expand_run(argc, argv.as_mut_ptr()) };
    // exit() also runs the C++ side's exit handlers, which flush its output.
    std::process::exit(status);
}
