//! A writer that makes records of its own (here: an instrumented call for every line
//! that names `outer`) while held lines are written: by the flusher thread, at the end of
//! the thread that held them, at `process::exit`. Each must finish, and a thread that
//! starts writing afterwards too.

use korvith::json_lines::JsonLines;
use std::io::{self, Write};
use std::process::{Command, Stdio};
use std::sync::atomic::{AtomicBool, Ordering};
use std::time::{Duration, Instant};

const CHILD: &str = "KORVITH_NESTED_HELD_MODE";

static BLOCKING: AtomicBool = AtomicBool::new(false);
static RELEASE: AtomicBool = AtomicBool::new(false);

/// Stands still on the `blocker` line until released (so that another thread finds the
/// writer taken and holds its line back); makes a record of its own for an `outer` line.
struct Echo;

impl Write for Echo {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        let has = |word: &[u8]| bytes.windows(word.len()).any(|w| w == word);
        if has(b"\"blocker\"") {
            BLOCKING.store(true, Ordering::SeqCst);
            while !RELEASE.load(Ordering::SeqCst) {
                std::thread::sleep(Duration::from_millis(1));
            }
        }
        if has(b"\"outer\"") {
            inner();
        }
        Ok(bytes.len())
    }
    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

#[korvith::instrument]
fn blocker() {}
#[korvith::instrument]
fn outer() {}
#[korvith::instrument]
fn inner() {}
#[korvith::instrument]
fn later() {}

/// Takes the writer on another thread until `release`; returns that thread.
fn writer_taken() -> std::thread::JoinHandle<()> {
    let x = std::thread::spawn(blocker);
    while !BLOCKING.load(Ordering::SeqCst) {
        std::thread::sleep(Duration::from_millis(1));
    }
    x
}

fn release(x: std::thread::JoinHandle<()>) {
    RELEASE.store(true, Ordering::SeqCst);
    x.join().unwrap();
}

#[test]
fn child_holds_a_line_that_the_writer_answers_with_a_record() {
    let mode = match std::env::var(CHILD) {
        Ok(mode) => mode,
        Err(_) => return, // only meaningful as the child
    };
    korvith::set_global(JsonLines::new(Echo)).unwrap();
    let x = writer_taken();
    match mode.as_str() {
        // This thread's line held back, for the flusher to write.
        "flusher" => {
            outer();
            release(x);
            std::thread::sleep(Duration::from_millis(200));
        }
        // A thread that ends holding its line: its end writes it.
        "thread end" => {
            let y = std::thread::spawn(outer);
            std::thread::sleep(Duration::from_millis(2));
            release(x);
            y.join().unwrap();
        }
        // The exit hook writes the held line (before the flusher's 10 ms are up).
        _ => {
            outer();
            RELEASE.store(true, Ordering::SeqCst);
            eprintln!("later done");
            std::process::exit(0);
        }
    }
    // A thread that writes for the first time after the held line was written.
    std::thread::spawn(later).join().unwrap();
    eprintln!("later done");
}

#[test]
fn a_writer_that_records_does_not_hang_the_held_lines_paths() {
    for mode in ["flusher", "thread end", "exit"] {
        let mut child = Command::new(std::env::current_exe().unwrap())
            .args([
                "--exact",
                "child_holds_a_line_that_the_writer_answers_with_a_record",
                "--test-threads=1",
                "--nocapture",
            ])
            .env(CHILD, mode)
            .stdout(Stdio::null())
            .stderr(Stdio::piped())
            .spawn()
            .unwrap();
        let start = Instant::now();
        let status = loop {
            if let Some(status) = child.try_wait().unwrap() {
                break Some(status);
            }
            if start.elapsed() > Duration::from_secs(10) {
                let _ = child.kill();
                let _ = child.wait();
                break None;
            }
            std::thread::sleep(Duration::from_millis(10));
        };
        let mut err = String::new();
        io::Read::read_to_string(child.stderr.as_mut().unwrap(), &mut err).unwrap();
        assert!(
            err.contains("later done") && matches!(status, Some(s) if s.success()),
            "{mode}: the child hung or failed ({status:?}): {err}"
        );
    }
}
