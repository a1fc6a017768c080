//! The clock behind `Timestamp::now`: never backwards on one thread or across threads,
//! through the calibration and after it, and in step with `Instant` and the wall clock,
//! whichever source this machine gives (the time-stamp counter, or the OS clock). The
//! seconds-long run that watches the counter being kept in step is `#[ignore]`d here;
//! `scripts/checks/46-clock.sh` runs it.

use korvith::Timestamp;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Arc, Barrier};
use std::time::{Duration, Instant, SystemTime};

fn source() -> &'static str {
    korvith::__private::clock_source()
}

/// Reads the clock until it has settled on a source (the calibration watches it for a
/// tenth of a second), five seconds at most.
fn settled() -> &'static str {
    let until = Instant::now() + Duration::from_secs(5);
    while source() == "calibrating" && Instant::now() < until {
        Timestamp::now();
        std::thread::sleep(Duration::from_millis(2));
    }
    source()
}

#[test]
fn never_backwards_on_a_thread_or_across_threads() {
    // Started with the process, so that the threads read through the calibration and
    // the switch to the counter, then on for a while after it.
    const THREADS: usize = 4;
    let latest = Arc::new(AtomicU64::new(0));
    let start = Arc::new(Barrier::new(THREADS));
    let handles: Vec<_> = (0..THREADS)
        .map(|_| {
            let (latest, start) = (Arc::clone(&latest), Arc::clone(&start));
            std::thread::spawn(move || {
                start.wait();
                let until = Instant::now() + Duration::from_secs(5);
                let mut settled_at = None;
                let (mut mine, mut reads) = (0, 0u64);
                loop {
                    // Published by another thread before this reading (the acquire load
                    // orders them): this reading must not be smaller.
                    let seen = latest.load(Ordering::Acquire);
                    let now = Timestamp::now().as_nanos();
                    assert!(now >= seen, "{now} after {seen} read on another thread");
                    assert!(now >= mine, "{now} after {mine} on this thread");
                    mine = now;
                    latest.fetch_max(now, Ordering::AcqRel);
                    reads += 1;
                    if source() != "calibrating" && settled_at.is_none() {
                        settled_at = Some(Instant::now());
                    }
                    let done =
                        settled_at.map_or(false, |at| at.elapsed() > Duration::from_millis(150));
                    if done || Instant::now() > until {
                        return reads;
                    }
                }
            })
        })
        .collect();
    let reads: u64 = handles.into_iter().map(|h| h.join().unwrap()).sum();
    assert!(reads > 1_000, "only {reads} readings");
    assert_ne!(settled(), "calibrating");
}

/// `Instant` and `Timestamp` read together: the timestamp and the two instants around
/// it, the closest of a few tries.
fn together() -> (Instant, Timestamp, Instant) {
    (0..20)
        .map(|_| {
            let before = Instant::now();
            let t = Timestamp::now();
            (before, t, Instant::now())
        })
        .min_by_key(|(before, _, after)| *after - *before)
        .unwrap()
}

#[test]
fn within_a_thousandth_of_instant_over_a_second() {
    let source = settled();
    let (a0, t0, b0) = together();
    std::thread::sleep(Duration::from_secs(1));
    let (a1, t1, b1) = together();
    let elapsed = t1.duration_since(t0);
    // The timestamps' distance lies between the instants' inner and outer distances,
    // give or take a thousandth.
    let (inner, outer) = (a1 - b0, b1 - a0);
    let slack = outer / 1000;
    assert!(
        elapsed + slack >= inner && elapsed <= outer + slack,
        "{source}: {elapsed:?} by the timestamps, {inner:?} to {outer:?} by Instant"
    );
}

#[test]
fn wall_clock_is_the_anchor_plus_the_monotonic_distance() {
    settled();
    let t = Timestamp::now();
    let wall = SystemTime::now();
    let off = match wall.duration_since(t.to_system_time()) {
        Ok(late) => late,
        Err(early) => early.duration(),
    };
    assert!(
        off < Duration::from_millis(50),
        "{off:?} from the system clock"
    );
    let later = Timestamp::from_nanos(t.as_nanos() + 1_234);
    assert_eq!(later.unix_nanos() - t.unix_nanos(), 1_234);
}

#[test]
#[ignore = "six seconds: run by scripts/checks/46-clock.sh"]
fn keeps_in_step_with_instant_for_seconds() {
    // The counter runs a little slow and is stepped forward every tenth of a second:
    // against Instant its offset stays put, and readings stay in order while it is
    // stepped (two threads read throughout, checking each other).
    let source = settled();
    let latest = Arc::new(AtomicU64::new(0));
    let done = Arc::new(AtomicU64::new(0));
    let readers: Vec<_> = (0..2)
        .map(|_| {
            let (latest, done) = (Arc::clone(&latest), Arc::clone(&done));
            std::thread::spawn(move || {
                let mut mine = 0;
                while done.load(Ordering::Relaxed) == 0 {
                    let seen = latest.load(Ordering::Acquire);
                    let now = Timestamp::now().as_nanos();
                    assert!(now >= seen && now >= mine, "{now} after {seen} / {mine}");
                    mine = now;
                    latest.fetch_max(now, Ordering::AcqRel);
                }
            })
        })
        .collect();
    let start = Instant::now();
    let offset = |(before, t, after): (Instant, Timestamp, Instant)| {
        let mid = before + (after - before) / 2;
        t.as_nanos() as i128 - (mid - start).as_nanos() as i128
    };
    // Let the counter fall behind and be stepped at least once before the first sample.
    std::thread::sleep(Duration::from_secs(3));
    let first = offset(together());
    let mut worst = 0i128;
    for _ in 0..30 {
        std::thread::sleep(Duration::from_millis(100));
        worst = worst.max((offset(together()) - first).abs());
    }
    done.store(1, Ordering::Relaxed);
    for reader in readers {
        reader.join().unwrap();
    }
    // Between checks the counter falls behind by at most 0.5 ppm of 100 ms (50 ns); the
    // rest is the pairs' own uncertainty. Never stepped, it would fall 1.5 us behind.
    assert!(
        worst < 700,
        "{source}: the offset moved by {worst} ns in 3 s"
    );
}
