//! Whether a standard stream is a terminal, for the printer's colour choice.
//!
//! `std::io::IsTerminal` needs Rust 1.70; the runtime builds on 1.63, so this asks the C
//! library's `isatty` directly (on Unix; elsewhere nothing counts as a terminal, which
//! only means no colour unless it is forced).

/// Whether standard error is a terminal.
pub(crate) fn stderr_is_terminal() -> bool {
    is_terminal(2)
}

#[cfg(unix)]
fn is_terminal(fd: i32) -> bool {
    extern "C" {
        fn isatty(fd: std::os::raw::c_int) -> std::os::raw::c_int;
    }
    // SAFETY: `isatty` only inspects the descriptor number; any value is allowed.
    unsafe { isatty(fd) == 1 }
}

#[cfg(not(unix))]
fn is_terminal(_fd: i32) -> bool {
    false
}
