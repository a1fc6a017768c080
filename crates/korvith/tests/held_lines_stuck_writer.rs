//! `process::exit` while the flusher thread is stuck in the writer (a pipe nobody reads,
//! a disk that hangs): the exit hook waits a while for the writer, then lets the process
//! end, as it does for a lock a thread never lets go.

use korvith::json_lines::JsonLines;
use std::io::{self, Write};
use std::process::Command;
use std::sync::atomic::{AtomicBool, Ordering};
use std::time::{Duration, Instant};

const CHILD: &str = "KORVITH_STUCK_WRITER_CHILD";

static BLOCKING: AtomicBool = AtomicBool::new(false);
static RELEASE: AtomicBool = AtomicBool::new(false);

/// Stands still on the `blocker` line until released; never returns on the flusher
/// thread.
struct Stuck;

impl Write for Stuck {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        if std::thread::current().name() == Some("korvith-flusher") {
            loop {
                std::thread::sleep(Duration::from_secs(1));
            }
        }
        if bytes.windows(9).any(|w| w == b"\"blocker\"") {
            BLOCKING.store(true, Ordering::SeqCst);
            while !RELEASE.load(Ordering::SeqCst) {
                std::thread::yield_now();
            }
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
fn held() {}

#[test]
fn child_exits_while_the_flusher_is_stuck() {
    if std::env::var(CHILD).is_err() {
        return; // only meaningful as the child
    }
    korvith::set_global(JsonLines::new(Stuck)).unwrap();
    let x = std::thread::spawn(blocker);
    while !BLOCKING.load(Ordering::SeqCst) {
        std::thread::yield_now();
    }
    held(); // held back: the flusher takes it to the writer, and stays there
    RELEASE.store(true, Ordering::SeqCst);
    x.join().unwrap();
    std::thread::sleep(Duration::from_millis(100));
    std::process::exit(0);
}

#[test]
fn the_exit_does_not_wait_for_a_stuck_writer() {
    let mut child = Command::new(std::env::current_exe().unwrap())
        .args([
            "--exact",
            "child_exits_while_the_flusher_is_stuck",
            "--test-threads=1",
        ])
        .env(CHILD, "1")
        .spawn()
        .unwrap();
    let start = Instant::now();
    let ended = loop {
        if child.try_wait().unwrap().is_some() {
            break true;
        }
        if start.elapsed() > Duration::from_secs(10) {
            let _ = child.kill();
            let _ = child.wait();
            break false;
        }
        std::thread::sleep(Duration::from_millis(10));
    };
    assert!(ended, "the process did not end at process::exit");
}
