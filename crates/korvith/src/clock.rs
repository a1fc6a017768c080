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
//! Nanoseconds count from the anchor, the process's first reading, whose wall-clock time
//! is read once with it.

use crate::once::SetOnce;
use crate::tsc;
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

/// What every reading loads, on a cache line of its own: written only until the
/// calibration ends, then only read, by every thread, so that nothing written often
/// shares its line.
#[repr(align(64))]
struct Reading {
    source: AtomicU8,
    // Once `source` is `COUNTER` (stored with release after these): nanoseconds at
    // `base_ticks` and per tick.
    base_ticks: AtomicU64,
    base_nanos: AtomicU64,
    mult: AtomicU64,
}

static READING: Reading = Reading {
    source: AtomicU8::new(CALIBRATING),
    base_ticks: AtomicU64::new(0),
    base_nanos: AtomicU64::new(0),
    mult: AtomicU64::new(0),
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
    // A core whose counter is a few ticks behind the one that took the base reads the
    // base itself.
    let ticks = tsc::read().saturating_sub(base);
    nanos + ((u128::from(ticks) * u128::from(mult)) >> SHIFT) as u64
}

fn since(anchor: &Anchor) -> u64 {
    anchor.instant.elapsed().as_nanos() as u64
}

#[inline(never)]
fn os_now() -> u64 {
    let anchor = anchor();
    let nanos = since(anchor);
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
                    READING.base_ticks.store(base.ticks, Ordering::Relaxed);
                    READING
                        .base_nanos
                        .store(base.latest + MARGIN, Ordering::Relaxed);
                    READING.mult.store(mult, Ordering::Relaxed);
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
