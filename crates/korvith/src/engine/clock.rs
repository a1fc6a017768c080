//! Where the runtime's nanoseconds come from: the CPU's time-stamp counter where it is
//! invariant, once calibrated against the OS monotonic clock; the OS clock everywhere
//! else, and until the calibration is done.
//!
//! An OS clock read costs a system-library call (30 to 40 ns on a loaded virtual
//! machine); the counter reads in a few nanoseconds, about 20 behind the fence that
//! orders it after earlier loads (see `tsc::read`). The calibration takes no time of its own: the
//! first reading of the process takes a pair of (counter, OS clock) readings, the first
//! reading past half of `WINDOW` a second pair, the first past `WINDOW` a third. If the
//! two rates they give agree and are plausible, the counter takes over, continuing from
//! the OS clock's time (plus `MARGIN`, so that no reading taken on the OS clock is later
//! than one taken on the counter after it); if not, the OS clock stays, for good.
//!
//! Keeping time: the counter is made to run a little slower than measured (`SLOWER`,
//! more than the calibration's error), so that it falls behind the OS clock and never
//! ahead of it; every `CHECK_EVERY` a reading compares the two and steps the counter's
//! time forward to the OS clock's (a forward step keeps every reading in order, on any
//! thread). A counter that ends up far from the OS clock either way, or that goes
//! backwards (as firmware may reset it across a suspend), is given up for the OS clock,
//! shifted forward by `LOST_MARGIN` so that its readings come after the counter's.
//! Nanoseconds count from the anchor, the process's first reading, whose wall-clock time
//! is read once with it.

use crate::engine::once::SetOnce;
use crate::engine::tsc;
use std::sync::atomic::{AtomicU64, AtomicU8, Ordering};
use std::sync::Mutex;
use std::time::{Instant, SystemTime, UNIX_EPOCH};

// The sources (`READING.source`).
const CALIBRATING: u8 = 0;
const COUNTER: u8 = 1;
const OS: u8 = 2;

/// How long the calibration watches the counter against the OS clock: each pair of
/// readings is known to about 40 ns, so the rate is within about 1e-6.
const WINDOW: u64 = 100_000_000;
/// How far apart the rates of the two halves may be (relative): more, and the counter
/// does not keep time with the OS clock.
const AGREEMENT: u64 = 2_000; // 1 / 2000 = 0.05%
/// Counter rates that are believable, in ticks per second.
const PLAUSIBLE_HZ: (u64, u64) = (50_000_000, 20_000_000_000);
/// Added once, when the counter takes over (see the module's documentation).
const MARGIN: u64 = 1_000;
/// Nanoseconds per tick are kept as a multiple of 2^-SHIFT.
const SHIFT: u32 = 32;
/// How much slower than measured the counter is made to run (relative: 1 / SLOWER = 0.5
/// ppm; the calibration is within about 0.1 ppm).
const SLOWER: u64 = 2_000_000;
/// How often, in nanoseconds, a reading compares the counter with the OS clock.
const CHECK_EVERY: u64 = 100_000_000;
/// How far from the OS clock the counter may be found before it is given up.
const LOST: u64 = 1_000_000;
/// Added to the OS clock's readings once the counter is given up: more than the counter
/// can be ahead of it (`LOST`, plus what it gains between two checks).
const LOST_MARGIN: u64 = 2 * LOST;
/// A core whose counter is behind the base reading by fewer ticks than this reads the
/// base itself; further behind, the counter went backwards.
const BEHIND_TOLERATED: u64 = 1 << 20;

/// What every reading loads, on a cache line of its own: written only until the
/// calibration ends, then only read, by every thread, so that nothing written often
/// shares its line.
#[repr(align(64))]
struct Reading {
    source: AtomicU8,
    // Once `source` is `COUNTER` (stored with release after these): nanoseconds at
    // `base_ticks` and per tick.
    base_ticks: AtomicU64,
    // Only ever increased after the counter took over (the forward steps).
    base_nanos: AtomicU64,
    mult: AtomicU64,
    // The counter's time at which the next check is due.
    next_check: AtomicU64,
    // Added to the OS clock's readings (`LOST_MARGIN` once the counter is given up).
    os_offset: AtomicU64,
}

static READING: Reading = Reading {
    source: AtomicU8::new(CALIBRATING),
    base_ticks: AtomicU64::new(0),
    base_nanos: AtomicU64::new(0),
    mult: AtomicU64::new(0),
    next_check: AtomicU64::new(u64::MAX),
    os_offset: AtomicU64::new(0),
};
// Nanoseconds since the anchor at which the next calibration reading is due.
static NEXT_STEP: AtomicU64 = AtomicU64::new(0);
static CALIBRATION: Mutex<Readings> = Mutex::new(Readings {
    start: None,
    middle: None,
});

struct Anchor {
    instant: Instant,
    unix_nanos: u64,
}

static ANCHOR: SetOnce<Anchor> = SetOnce::new();

fn anchor() -> &'static Anchor {
    ANCHOR.get_or_init(|| {
        if !tsc::usable() {
            READING.source.store(OS, Ordering::Release);
        }
        let instant = Instant::now();
        let unix_nanos = SystemTime::now()
            .duration_since(UNIX_EPOCH)
            .map(|d| d.as_nanos() as u64)
            .unwrap_or(0);
        Anchor {
            instant,
            unix_nanos,
        }
    })
}

/// Nanoseconds since the anchor.
#[inline]
pub(crate) fn now() -> u64 {
    if READING.source.load(Ordering::Acquire) == COUNTER {
        return counter_now();
    }
    os_now()
}

/// Wall-clock time of the anchor, in nanoseconds since the Unix epoch.
pub(crate) fn unix_anchor() -> u64 {
    anchor().unix_nanos
}

/// Which source `now` reads: `"tsc"`, `"os"`, or `"calibrating"` (the OS clock for now).
pub(crate) fn source() -> &'static str {
    match READING.source.load(Ordering::Acquire) {
        COUNTER => "tsc",
        OS => "os",
        _ => "calibrating",
    }
}

#[inline(always)]
fn counter_now() -> u64 {
    let base = READING.base_ticks.load(Ordering::Relaxed);
    let nanos = READING.base_nanos.load(Ordering::Relaxed);
    let mult = READING.mult.load(Ordering::Relaxed);
    let check = READING.next_check.load(Ordering::Relaxed);
    let ticks = tsc::read();
    let since_base = ticks.wrapping_sub(base);
    let now = nanos.wrapping_add(scale(since_base, mult));
    // A counter behind the base wraps to a huge distance: the cold path sorts it out.
    if (since_base as i64) >= 0 && now < check {
        return now;
    }
    keep_time(ticks)
}

/// `ticks` in nanoseconds at `mult`.
#[inline(always)]
fn scale(ticks: u64, mult: u64) -> u64 {
    ((u128::from(ticks) * u128::from(mult)) >> SHIFT) as u64
}

/// The counter's time at `ticks`: `None` when the counter is further behind its base
/// than a lagging core can be.
fn counter_at(ticks: u64) -> Option<u64> {
    let base = READING.base_ticks.load(Ordering::Relaxed);
    let nanos = READING.base_nanos.load(Ordering::Relaxed);
    let since_base = match ticks.checked_sub(base) {
        Some(since_base) => since_base,
        None if base - ticks <= BEHIND_TOLERATED => 0,
        None => return None,
    };
    Some(nanos + scale(since_base, READING.mult.load(Ordering::Relaxed)))
}

/// What a check finds, from the counter's and the OS clock's time at one moment.
#[derive(Debug, PartialEq)]
enum Check {
    /// Behind by this much: step forward.
    Forward(u64),
    /// Ahead by less than `LOST`: leave it.
    Keep,
    /// Too far from the OS clock either way.
    Lose,
}

fn check(counter: u64, os: u64) -> Check {
    if os > counter {
        if os - counter > LOST {
            Check::Lose
        } else {
            Check::Forward(os - counter)
        }
    } else if counter - os > LOST {
        Check::Lose
    } else {
        Check::Keep
    }
}

/// The reading at `ticks` when a check is due or the counter is behind its base.
#[cold]
#[inline(never)]
fn keep_time(ticks: u64) -> u64 {
    let now = match counter_at(ticks) {
        Some(now) => now,
        None => return lose_counter(),
    };
    if now < READING.next_check.load(Ordering::Relaxed) {
        return now;
    }
    // One thread checks; the others go on with the counter.
    let _lock = match CALIBRATION.try_lock() {
        Ok(lock) => lock,
        Err(_) => return now,
    };
    if now < READING.next_check.load(Ordering::Relaxed) {
        return now;
    }
    let anchor = anchor();
    let both = pair(anchor);
    let counter = match counter_at(both.ticks) {
        Some(counter) => counter,
        None => return lose_counter(),
    };
    match check(counter, both.nanos) {
        Check::Forward(step) => {
            READING.base_nanos.fetch_add(step, Ordering::Relaxed);
        }
        Check::Keep => {}
        Check::Lose => return lose_counter(),
    }
    READING
        .next_check
        .store(counter + CHECK_EVERY, Ordering::Relaxed);
    // The same moment after the step: not earlier than `now`.
    counter_at(ticks).map_or(now, |stepped| stepped.max(now))
}

/// Gives the counter up for the OS clock, for good, shifted forward past every reading
/// the counter gave; returns a reading of it.
#[cold]
fn lose_counter() -> u64 {
    READING.os_offset.store(LOST_MARGIN, Ordering::Relaxed);
    READING.source.store(OS, Ordering::Release);
    os_now()
}

fn since(anchor: &Anchor) -> u64 {
    anchor.instant.elapsed().as_nanos() as u64
}

#[inline(never)]
fn os_now() -> u64 {
    let anchor = anchor();
    let nanos = since(anchor);
    // Acquire: a given-up counter's offset is stored before its source.
    let offset_seen = READING.source.load(Ordering::Acquire) == OS;
    let nanos = if offset_seen {
        nanos + READING.os_offset.load(Ordering::Relaxed)
    } else {
        nanos
    };
    // Loaded after the reading: if the counter took over meanwhile, this reading may be
    // later than the counter's first ones, so the counter answers instead.
    match READING.source.load(Ordering::Acquire) {
        COUNTER => counter_now(),
        CALIBRATING if nanos >= NEXT_STEP.load(Ordering::Relaxed) => {
            calibrate_step(anchor);
            if READING.source.load(Ordering::Acquire) == COUNTER {
                counter_now()
            } else {
                nanos
            }
        }
        _ => nanos,
    }
}

/// A counter reading and when it was taken on the OS clock.
#[derive(Clone, Copy, Debug, PartialEq)]
pub(crate) struct Pair {
    pub(crate) ticks: u64,
    /// Nanoseconds since the anchor: the middle of the two OS readings around it.
    pub(crate) nanos: u64,
    /// The later of the two OS readings.
    pub(crate) latest: u64,
}

struct Readings {
    start: Option<Pair>,
    middle: Option<Pair>,
}

/// The counter between two OS readings; of a few tries, the one whose OS readings are
/// closest together (a try the thread was descheduled in is wide).
fn pair(anchor: &Anchor) -> Pair {
    let mut best: Option<(u64, Pair)> = None;
    for _ in 0..5 {
        let before = since(anchor);
        let ticks = tsc::read();
        let after = since(anchor);
        let width = after.saturating_sub(before);
        if best.map_or(true, |(w, _)| width < w) {
            let nanos = before + width / 2;
            best = Some((
                width,
                Pair {
                    ticks,
                    nanos,
                    latest: after,
                },
            ));
        }
    }
    best.expect("five tries").1
}

fn calibrate_step(anchor: &Anchor) {
    // Whoever holds the lock takes this step; the others go on with the OS clock.
    let mut readings = match CALIBRATION.try_lock() {
        Ok(readings) => readings,
        Err(_) => return,
    };
    if READING.source.load(Ordering::Acquire) != CALIBRATING {
        return;
    }
    let now = pair(anchor);
    match (readings.start, readings.middle) {
        (None, _) => {
            readings.start = Some(now);
            NEXT_STEP.store(now.nanos + WINDOW / 2, Ordering::Relaxed);
        }
        (Some(start), None) => {
            readings.middle = Some(now);
            NEXT_STEP.store(start.nanos + WINDOW, Ordering::Relaxed);
        }
        (Some(start), Some(middle)) => {
            NEXT_STEP.store(u64::MAX, Ordering::Relaxed);
            match calibrated_mult(start, middle, now) {
                Some(mult) => {
                    let base = pair(anchor);
                    let nanos = base.latest + MARGIN;
                    READING.base_ticks.store(base.ticks, Ordering::Relaxed);
                    READING.base_nanos.store(nanos, Ordering::Relaxed);
                    READING.mult.store(mult - mult / SLOWER, Ordering::Relaxed);
                    READING
                        .next_check
                        .store(nanos + CHECK_EVERY, Ordering::Relaxed);
                    READING.source.store(COUNTER, Ordering::Release);
                }
                None => READING.source.store(OS, Ordering::Release),
            }
        }
    }
}

/// Nanoseconds per tick times 2^SHIFT from `a` to `b`, if the counter moved forward at a
/// believable rate.
fn mult_between(a: Pair, b: Pair) -> Option<u64> {
    let ticks = b.ticks.checked_sub(a.ticks).filter(|&t| t > 0)?;
    let nanos = b.nanos.checked_sub(a.nanos).filter(|&n| n > 0)?;
    let hz = u128::from(ticks) * 1_000_000_000 / u128::from(nanos);
    if hz < u128::from(PLAUSIBLE_HZ.0) || hz > u128::from(PLAUSIBLE_HZ.1) {
        return None;
    }
    u64::try_from((u128::from(nanos) << SHIFT) / u128::from(ticks)).ok()
}

/// The rate from `start` to `end`, if the counter kept one rate against the OS clock in
/// both halves (split at `middle`).
pub(crate) fn calibrated_mult(start: Pair, middle: Pair, end: Pair) -> Option<u64> {
    let first = mult_between(start, middle)?;
    let second = mult_between(middle, end)?;
    if first.abs_diff(second) > first / AGREEMENT {
        return None;
    }
    mult_between(start, end)
}

#[cfg(test)]
mod tests {
    use super::*;

    type Readings3 = (Pair, Pair, Pair);

    fn at(ticks: u64, nanos: u64) -> Pair {
        Pair {
            ticks,
            nanos,
            latest: nanos,
        }
    }

    #[test]
    fn a_check_steps_forward_keeps_a_little_ahead_and_gives_up_far_away() {
        // (counter's time, OS clock's time) -> what the check does.
        let cases = [
            (1_000, 1_040, Check::Forward(40)),
            (1_000, 1_000, Check::Keep),
            (1_040, 1_000, Check::Keep),
            (1_000, 1_000 + LOST, Check::Forward(LOST)),
            (1_000, 1_001 + LOST, Check::Lose),
            (1_001 + LOST, 1_000, Check::Lose),
        ];
        for (counter, os, expected) in cases {
            assert_eq!(check(counter, os), expected, "counter {counter}, OS {os}");
        }
    }

    #[test]
    fn calibration_accepts_one_steady_rate_only() {
        // (ticks, ns) at start, middle and end; the expected ns per tick, or None.
        let ghz_2_5 = (
            at(1_000, 0),
            at(125_001_000, 50_000_000),
            at(250_001_000, 100_000_000),
        );
        let cases: &[(Readings3, Option<f64>)] = &[
            (ghz_2_5, Some(0.4)),
            // 0.1% faster in the second half: the counter does not keep time.
            ((ghz_2_5.0, ghz_2_5.1, at(250_126_000, 100_000_000)), None),
            // Within 0.01%: noise of the readings.
            (
                (ghz_2_5.0, ghz_2_5.1, at(250_013_500, 100_000_000)),
                Some(0.39998),
            ),
            // Stopped, backwards, implausibly slow (1 MHz) or fast (100 GHz).
            ((at(5, 0), at(5, 50), at(5, 100)), None),
            ((at(9, 0), at(5, 50), at(1, 100)), None),
            ((at(0, 0), at(50, 50_000), at(100, 100_000)), None),
            ((at(0, 0), at(5_000, 50), at(10_000, 100)), None),
            // No OS time between the readings.
            ((at(0, 7), at(100, 7), at(200, 7)), None),
        ];
        for &((start, middle, end), expected) in cases {
            let got = calibrated_mult(start, middle, end)
                .map(|mult| mult as f64 / (1u64 << SHIFT) as f64);
            match (got, expected) {
                (Some(got), Some(want)) => assert!(
                    (got - want).abs() < 1e-5,
                    "{start:?} {middle:?} {end:?}: {got} ns per tick, expected {want}"
                ),
                (got, want) => assert_eq!(got, want, "{start:?} {middle:?} {end:?}"),
            }
        }
    }
}
