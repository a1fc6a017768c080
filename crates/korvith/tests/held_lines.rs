//! Lines that threads hold back while other threads write (JSON lines and the printer to a
//! writer that is not a terminal) are all written, whole, when the process ends with
//! `std::process::exit` while those threads still run and hold them.

use korvith::json_lines::JsonLines;
use korvith::printer::Printer;
use std::io::{self, Write};
use std::process::Command;
use std::sync::mpsc;
use std::time::Duration;

mod check;
use check::Scratch;

const CHILD_MODE: &str = "KORVITH_HELD_LINES_MODE";
const CHILD_PATH: &str = "KORVITH_HELD_LINES_PATH";
const THREADS: u64 = 8;
const CALLS: u64 = 2_000;

/// A file that takes its time over every write, so that threads find it taken and hold
/// their lines back.
struct Slow(std::fs::File);

impl Write for Slow {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        std::thread::sleep(Duration::from_micros(50));
        self.0.write(bytes)
    }
    fn flush(&mut self) -> io::Result<()> {
        self.0.flush()
    }
}

#[korvith::instrument]
fn work(t: u64, i: u64) -> u64 {
    t ^ i
}

/// Runs in a child process (see `every_held_line_is_written_at_process_exit`): `THREADS`
/// threads make `CALLS` spans each at once, then wait, alive, for ever; the process
/// exits with `process::exit` once they are all done, with no flush.
#[test]
fn child_records_from_threads_then_exits() {
    let mode = match std::env::var(CHILD_MODE) {
        Ok(mode) => mode,
        Err(_) => return, // only meaningful as the child
    };
    let file = Slow(std::fs::File::create(std::env::var(CHILD_PATH).unwrap()).unwrap());
    match mode.as_str() {
        "json" => korvith::set_global(JsonLines::new(file)).unwrap(),
        _ => korvith::set_global(Printer::to_writer(file).with_close_lines(true)).unwrap(),
    }
    let (done, finished) = mpsc::channel();
    let mut waits = Vec::new();
    for t in 0..THREADS {
        let done = done.clone();
        let (stay, wait) = mpsc::channel::<()>();
        waits.push(stay);
        std::thread::spawn(move || {
            for i in 0..CALLS {
                work(t, i);
            }
            done.send(()).unwrap();
            let _ = wait.recv();
        });
    }
    for _ in 0..THREADS {
        finished.recv().unwrap();
    }
    std::process::exit(0);
}

#[test]
fn every_held_line_is_written_at_process_exit() {
    // How each mode's lines start and end, and what comes before `i` in a line of `t`.
    type Mode = (&'static str, &'static str, &'static str, fn(u64) -> String);
    let modes: &[Mode] = &[
        ("json", "{\"timestamp\":", "}", |t| {
            format!("\"fields\":{{\"t\":{t},\"i\":")
        }),
        ("printer", "INFO work{", "", |t| format!("work{{t={t} i=")),
    ];
    for (mode, starts, ends, before_i) in modes {
        let out = Scratch::new(&format!("held-{mode}.txt"));
        let status = Command::new(std::env::current_exe().unwrap())
            .args([
                "--exact",
                "child_records_from_threads_then_exits",
                "--test-threads=1",
            ])
            .env(CHILD_MODE, mode)
            .env(CHILD_PATH, out.path())
            .status()
            .unwrap();
        assert!(status.success(), "{mode}: the child failed");
        let text = out.text();
        for line in text.lines() {
            assert!(
                line.starts_with(starts) && line.ends_with(ends),
                "{mode}: {line}"
            );
        }
        // Each thread's lines, all of them, in the order it made them.
        for t in 0..THREADS {
            let before = before_i(t);
            let calls: Vec<u64> = text
                .lines()
                .filter_map(|line| {
                    let at = line.find(&before)? + before.len();
                    let digits = line[at..].split(|c: char| !c.is_ascii_digit()).next()?;
                    digits.parse().ok()
                })
                .collect();
            let wrong = (0..CALLS).zip(&calls).find(|(i, call)| i != *call);
            assert!(
                calls.len() as u64 == CALLS && wrong.is_none(),
                "{mode}: thread {t}: {} lines of {CALLS}, the first out of order: {wrong:?}",
                calls.len()
            );
        }
        assert_eq!(text.lines().count() as u64, THREADS * CALLS, "{mode}");
    }
}
