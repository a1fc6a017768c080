//! A process that forks while a thread holds lines back. Each line is written once, by
//! the process that made it (the child's copy of the parent's held lines is not its own);
//! the child, which has no flusher thread, writes its own records at once; and it waits
//! for no lock that a thread of the parent held at the fork (here: the writer itself).

#![cfg(unix)]

use korvith::json_lines::JsonLines;
use std::io::{self, Write};
use std::process::Command;
use std::sync::atomic::{AtomicBool, Ordering};
use std::time::{Duration, Instant};

mod check;
use check::Scratch;

const CHILD: &str = "KORVITH_FORK_HELD_PATH";
const MODE: &str = "KORVITH_FORK_HELD_MODE";

static BLOCKING: AtomicBool = AtomicBool::new(false);
static RELEASE: AtomicBool = AtomicBool::new(false);

extern "C" {
    fn fork() -> i32;
    fn waitpid(pid: i32, status: *mut i32, options: i32) -> i32;
    fn kill(pid: i32, signal: i32) -> i32;
    fn _exit(status: i32) -> !;
}

/// A file that stands still on the `blocker` line until released, so that another
/// thread finds it taken and holds its line back.
struct Gate(std::fs::File);

impl Write for Gate {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        if bytes.windows(9).any(|w| w == b"\"blocker\"") {
            BLOCKING.store(true, Ordering::SeqCst);
            while !RELEASE.load(Ordering::SeqCst) {
                std::thread::yield_now();
            }
        }
        self.0.write(bytes)
    }
    fn flush(&mut self) -> io::Result<()> {
        self.0.flush()
    }
}

#[korvith::instrument]
fn blocker() {}
#[korvith::instrument]
fn outer() {}
#[korvith::instrument]
fn after() {}

/// Waits for the forked process, at most a few seconds; whether it ended by itself.
fn ended(pid: i32) -> bool {
    let start = Instant::now();
    loop {
        let mut status = 0;
        // SAFETY: asks, without waiting (WNOHANG), about the process just forked.
        if unsafe { waitpid(pid, &mut status, 1) } == pid {
            return true;
        }
        if start.elapsed() > Duration::from_secs(5) {
            // SAFETY: ends the process just forked (SIGKILL).
            unsafe { kill(pid, 9) };
            return false;
        }
        std::thread::sleep(Duration::from_millis(5));
    }
}

#[test]
fn child_holds_a_line_and_forks() {
    let path = match std::env::var(CHILD) {
        Ok(path) => path,
        Err(_) => return, // only meaningful as the child
    };
    let mode = std::env::var(MODE).unwrap();
    let file = std::fs::File::create(path).unwrap();
    let lines = JsonLines::new(Gate(file));
    korvith::set_global(lines.clone()).unwrap();
    let mut x = Some(std::thread::spawn(blocker));
    while !BLOCKING.load(Ordering::SeqCst) {
        std::thread::yield_now();
    }
    // The writer is taken: this thread holds its line back (the flusher writes it
    // within its 10 ms).
    outer();
    let taken_at_fork = mode == "writer taken at the fork";
    let release = |x: &mut Option<std::thread::JoinHandle<()>>| {
        RELEASE.store(true, Ordering::SeqCst);
        x.take().unwrap().join().unwrap();
    };
    if !taken_at_fork {
        release(&mut x);
    }
    // SAFETY: the forked process makes a record, flushes and exits.
    let pid = unsafe { fork() };
    if pid == 0 {
        match mode.as_str() {
            "exit" => std::process::exit(0),
            // No exit hooks: only what the child wrote by itself is there.
            "record, then _exit" => {
                after();
                // SAFETY: ends the forked process at once.
                unsafe { _exit(0) }
            }
            _ => {
                after();
                let _ = lines.flush();
                std::process::exit(0)
            }
        }
    }
    let child_ended = ended(pid);
    if taken_at_fork {
        release(&mut x);
    }
    std::thread::sleep(Duration::from_millis(100));
    eprintln!("forked process ended: {child_ended}");
    std::process::exit(0);
}

fn asan_options() -> String {
    let others = std::env::var("ASAN_OPTIONS").unwrap_or_default();
    format!("{others}:detect_leaks=0")
}

#[test]
fn held_lines_across_a_fork_are_written_once_by_their_own_process() {
    // (mode, `outer` lines, `after` lines)
    let cases = [
        ("exit", 1, 0),
        ("record, then _exit", 1, 1),
        // The child's record is left out: the writer is the parent's thread's there.
        ("writer taken at the fork", 1, 0),
    ];
    for (mode, outers, afters) in cases {
        let out = Scratch::new("held-fork.txt");
        let mut child = Command::new(std::env::current_exe().unwrap())
            .args([
                "--exact",
                "child_holds_a_line_and_forks",
                "--test-threads=1",
                "--nocapture",
            ])
            .env(CHILD, out.path())
            .env(MODE, mode)
            // Under the address sanitizer: its leak check at a forked child's exit stops
            // threads that only the parent has, and `process::exit` leaks by design.
            .env("ASAN_OPTIONS", asan_options())
            .stderr(std::process::Stdio::piped())
            .spawn()
            .unwrap();
        let start = Instant::now();
        while child.try_wait().unwrap().is_none() {
            if start.elapsed() > Duration::from_secs(15) {
                let _ = child.kill();
                break;
            }
            std::thread::sleep(Duration::from_millis(10));
        }
        let status = child.wait().unwrap();
        let mut err = String::new();
        io::Read::read_to_string(child.stderr.as_mut().unwrap(), &mut err).unwrap();
        assert!(status.success(), "{mode}: {status:?} {err}");
        assert!(err.contains("forked process ended: true"), "{mode}: {err}");
        let text = out.text();
        let count = |name: &str| text.lines().filter(|l| l.contains(name)).count();
        assert_eq!(
            (count("\"outer\""), count("\"after\"")),
            (outers, afters),
            "{mode}: {text}"
        );
    }
}
