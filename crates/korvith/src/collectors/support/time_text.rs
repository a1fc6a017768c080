//! Times as text: wall-clock instants as RFC 3339 UTC timestamps, durations the way a
//! person reads them.

use crate::collectors::support::json::PAIRS;
use std::cell::Cell;
use std::fmt;
use std::time::{Duration, SystemTime, UNIX_EPOCH};

/// A wall-clock time that displays as `2026-12-26T08:04:12.123456Z` (UTC, microseconds).
/// Times before 1970 display as the epoch.
#[derive(Clone, Copy, Debug)]
pub(crate) struct Rfc3339 {
    secs: u64,
    micros: u32,
}

impl Rfc3339 {
    pub(crate) fn of(at: SystemTime) -> Rfc3339 {
        let since = at.duration_since(UNIX_EPOCH).unwrap_or_default();
        Rfc3339 {
            secs: since.as_secs(),
            micros: since.subsec_micros(),
        }
    }

    /// The time `nanos` nanoseconds after the Unix epoch (`Timestamp::unix_nanos`).
    pub(crate) fn at_unix_nanos(nanos: u64) -> Rfc3339 {
        Rfc3339 {
            secs: nanos / 1_000_000_000,
            micros: (nanos % 1_000_000_000 / 1_000) as u32,
        }
    }

    /// The text, built in place: this runs for every record of an output with
    /// timestamps, where `write!` with padded fields costs several times more.
    fn text(self) -> [u8; 27] {
        let secs = self.secs;
        let mut text = *b"0000-00-00T00:00:00.000000Z";
        // Records come many to a second: the date and time of day are kept per thread
        // and only the microseconds are written anew within the same second.
        let cached = LAST_SECOND
            .try_with(|last| {
                let (second, prefix) = last.get();
                if second == secs {
                    Some(prefix)
                } else {
                    None
                }
            })
            .ok()
            .flatten();
        match cached {
            Some(prefix) => text[..20].copy_from_slice(&prefix),
            None => {
                let (year, month, day) = civil_from_days((secs / 86_400) as i64);
                let in_day = secs % 86_400;
                put_digits(&mut text, 0, 4, year.max(0) as u64);
                put_digits(&mut text, 5, 2, u64::from(month));
                put_digits(&mut text, 8, 2, u64::from(day));
                put_digits(&mut text, 11, 2, in_day / 3600);
                put_digits(&mut text, 14, 2, in_day / 60 % 60);
                put_digits(&mut text, 17, 2, in_day % 60);
                let mut prefix = [0u8; 20];
                prefix.copy_from_slice(&text[..20]);
                let _ = LAST_SECOND.try_with(|last| last.set((secs, prefix)));
            }
        }
        // The microseconds two digits at a time.
        let micros = self.micros as usize;
        for (at, pair) in [
            (20, micros / 10_000),
            (22, micros / 100 % 100),
            (24, micros % 100),
        ] {
            text[at..at + 2].copy_from_slice(&PAIRS[pair * 2..pair * 2 + 2]);
        }
        text
    }

    /// Appends the text to `out`.
    pub(crate) fn push_to(self, out: &mut String) {
        out.push_str(ascii(&self.text()));
    }
}

/// The text of `bytes`, which are ASCII (digits and punctuation written above).
fn ascii(bytes: &[u8; 27]) -> &str {
    debug_assert!(bytes.is_ascii());
    // SAFETY: ASCII is UTF-8; every byte of the text is an ASCII digit or one of
    // `-T:.Z` (checking it costs as much as the rest of the timestamp).
    unsafe { std::str::from_utf8_unchecked(bytes) }
}

impl fmt::Display for Rfc3339 {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(ascii(&self.text()))
    }
}

thread_local! {
    // The second last formatted on this thread and the text of it up to the point
    // (`2026-12-26T08:04:12.`).
    static LAST_SECOND: Cell<(u64, [u8; 20])> = const { Cell::new((u64::MAX, [0; 20])) };
}

/// Writes `value` as `width` decimal digits at `text[at..]`, with leading zeros.
fn put_digits(text: &mut [u8], at: usize, width: usize, mut value: u64) {
    for i in (at..at + width).rev() {
        text[i] = b'0' + (value % 10) as u8;
        value /= 10;
    }
}

/// The proleptic Gregorian date of the day `days` after 1970-01-01 (Howard Hinnant's
/// `civil_from_days`: eras of 400 years, years starting in March so the leap day is last).
fn civil_from_days(days: i64) -> (i64, u32, u32) {
    let z = days + 719_468;
    let era = z.div_euclid(146_097);
    let doe = z.rem_euclid(146_097);
    let yoe = (doe - doe / 1460 + doe / 36_524 - doe / 146_096) / 365;
    let doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    let mp = (5 * doy + 2) / 153;
    let day = (doy - (153 * mp + 2) / 5 + 1) as u32;
    let month = if mp < 10 { mp + 3 } else { mp - 9 } as u32;
    let year = yoe + era * 400 + i64::from(month <= 2);
    (year, month, day)
}

/// A duration with a unit that fits it and two decimals: `850ns`, `12.34µs`, `1.50ms`,
/// `2.00s`.
#[derive(Clone, Copy, Debug)]
pub(crate) struct Human(pub(crate) Duration);

impl fmt::Display for Human {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let nanos = self.0.as_nanos();
        if nanos < 1_000 {
            write!(f, "{}ns", nanos)
        } else if nanos < 1_000_000 {
            write!(f, "{:.2}µs", nanos as f64 / 1e3)
        } else if nanos < 1_000_000_000 {
            write!(f, "{:.2}ms", nanos as f64 / 1e6)
        } else {
            write!(f, "{:.2}s", nanos as f64 / 1e9)
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn timestamps_are_utc_dates_with_microseconds() {
        let cases: &[(u64, u32, &str)] = &[
            (0, 0, "1970-01-01T00:00:00.000000Z"),
            (951_782_400, 5_000, "2000-02-29T00:00:00.000005Z"),
            (1_798_273_452, 123_456_789, "2026-12-26T08:24:12.123456Z"),
            // The same second again (its date and time come from the thread's cache),
            // then the next one.
            (1_798_273_452, 999_000, "2026-12-26T08:24:12.000999Z"),
            (1_798_273_453, 0, "2026-12-26T08:24:13.000000Z"),
            (4_107_542_399, 999_999_999, "2100-02-28T23:59:59.999999Z"),
            (4_107_542_400, 0, "2100-03-01T00:00:00.000000Z"),
        ];
        for (secs, nanos, expected) in cases {
            let time = UNIX_EPOCH + Duration::new(*secs, *nanos);
            assert_eq!(Rfc3339::of(time).to_string(), *expected, "{} s", secs);
            let nanos = u64::from(*nanos) + secs * 1_000_000_000;
            assert_eq!(Rfc3339::at_unix_nanos(nanos).to_string(), *expected);
        }
        let before = UNIX_EPOCH - Duration::from_secs(5);
        assert_eq!(
            Rfc3339::of(before).to_string(),
            "1970-01-01T00:00:00.000000Z"
        );
    }

    #[test]
    fn durations_pick_a_unit() {
        let cases: &[(u64, &str)] = &[
            (0, "0ns"),
            (999, "999ns"),
            (1_000, "1.00µs"),
            (12_340, "12.34µs"),
            (1_500_000, "1.50ms"),
            (2_000_000_000, "2.00s"),
        ];
        for (nanos, expected) in cases {
            assert_eq!(Human(Duration::from_nanos(*nanos)).to_string(), *expected);
        }
    }
}
