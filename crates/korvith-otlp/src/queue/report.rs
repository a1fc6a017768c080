//! Export failures told on stderr, the way the OpenTelemetry SDKs tell them: each kind
//! of failure once, at most one line per interval, and once that exporting works again.
//! Only the export thread writes here, never an instrumented thread.

use std::io::{self, Write};
#[cfg(test)]
use std::sync::{Arc, Mutex};
use std::time::{Duration, Instant};

/// What kind of failure a batch met: the same kind is told once.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum Kind {
    /// No answer: the connection could not be made, or ended before an answer.
    Unreachable(io::ErrorKind),
    /// The backend answered with this status.
    Status(u16),
    /// The answer was not HTTP.
    Malformed,
    /// The backend accepted a batch but for some of its items.
    Rejected,
    /// The backend accepted a batch with a warning.
    Warning,
    /// The export thread panicked in a batch.
    Panic,
    /// Spans were dropped because the queue was full.
    QueueFull,
}

impl Kind {
    /// Not a failure of the backend to take what it was sent: told once for the
    /// exporter's life, and no reason to say later that exporting works again.
    fn stays_told(self) -> bool {
        matches!(self, Kind::QueueFull | Kind::Warning)
    }
}

/// The shortest time between two lines.
const GAP: Duration = Duration::from_secs(10);

pub(crate) struct Reporter {
    /// `None`: reporting is off.
    out: Option<Box<dyn Write + Send>>,
    gap: Duration,
    /// The kinds told since exporting last worked.
    told: Vec<Kind>,
    last_line: Option<Instant>,
}

impl Reporter {
    pub(crate) fn new(out: Option<Box<dyn Write + Send>>, gap: Duration) -> Reporter {
        Reporter {
            out,
            gap,
            told: Vec::new(),
            last_line: None,
        }
    }

    /// On stderr, or nowhere when `enabled` is false.
    pub(crate) fn stderr(enabled: bool) -> Reporter {
        let out: Option<Box<dyn Write + Send>> = if enabled {
            Some(Box::new(io::stderr()))
        } else {
            None
        };
        Reporter::new(out, GAP)
    }

    /// A failure of `kind`: told unless this kind was told already, or a line was
    /// written less than the interval ago (then the next failure of this kind after the
    /// interval tells it).
    pub(crate) fn failure(&mut self, kind: Kind, message: &str, now: Instant) {
        if self.told.contains(&kind) || self.too_soon(now) {
            return;
        }
        let kept = match kind {
            Kind::QueueFull | Kind::Warning => "",
            _ => "; further failures of this kind are not told until exporting works again, `Stats::last_error` has the latest",
        };
        if self.line(format_args!("korvith-otlp: {}{}", message, kept), now) {
            self.told.push(kind);
        }
    }

    /// A batch was accepted: told once, when failures were told before.
    pub(crate) fn success(&mut self, endpoint: &str, now: Instant) {
        if !self.told.iter().any(|&k| !k.stays_told()) {
            return;
        }
        self.told.retain(|&k| k.stays_told());
        self.line(
            format_args!("korvith-otlp: exporting to {} works again", endpoint),
            now,
        );
    }

    fn too_soon(&self, now: Instant) -> bool {
        self.last_line
            .map_or(false, |at| now.saturating_duration_since(at) < self.gap)
    }

    /// Writes one line; false when reporting is off.
    fn line(&mut self, text: std::fmt::Arguments<'_>, now: Instant) -> bool {
        match &mut self.out {
            Some(out) => {
                // Nothing to do when stderr itself fails.
                let _ = writeln!(out, "{}", text);
                self.last_line = Some(now);
                true
            }
            None => false,
        }
    }
}

#[cfg(test)]
impl Reporter {
    /// A reporter that writes into the returned buffer, for tests.
    pub(crate) fn captured(gap: Duration) -> (Reporter, Arc<Mutex<Vec<u8>>>) {
        struct Captured(Arc<Mutex<Vec<u8>>>);
        impl Write for Captured {
            fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
                self.0.lock().unwrap().extend_from_slice(buf);
                Ok(buf.len())
            }
            fn flush(&mut self) -> io::Result<()> {
                Ok(())
            }
        }
        let buffer = Arc::new(Mutex::new(Vec::new()));
        let out = Captured(Arc::clone(&buffer));
        (Reporter::new(Some(Box::new(out)), gap), buffer)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    enum Step {
        Fail(Kind, &'static str),
        Works,
    }
    use Step::*;

    #[test]
    fn each_kind_once_rate_limited_and_recovery_once() {
        let refused = Kind::Unreachable(io::ErrorKind::ConnectionRefused);
        // (seconds since the start, what happened, the line told, if any)
        let steps: &[(u64, Step, Option<&str>)] = &[
            (0, Works, None),
            (1, Fail(refused, "refused"), Some("korvith-otlp: refused;")),
            (2, Fail(refused, "refused"), None),
            // Another kind, too soon after the last line: told by a later one.
            (5, Fail(Kind::Status(400), "400"), None),
            (
                41,
                Fail(Kind::Status(400), "400"),
                Some("korvith-otlp: 400;"),
            ),
            (
                42,
                Works,
                Some("korvith-otlp: exporting to http://h/ works again"),
            ),
            (43, Works, None),
            (
                60,
                Fail(Kind::QueueFull, "full"),
                Some("korvith-otlp: full\n"),
            ),
            (80, Works, None),
            (90, Fail(Kind::QueueFull, "full"), None),
            // Told again after exporting worked, once the interval has passed.
            (91, Fail(refused, "refused"), Some("korvith-otlp: refused;")),
            (
                92,
                Works,
                Some("korvith-otlp: exporting to http://h/ works again"),
            ),
            (95, Fail(Kind::Panic, "panic"), None),
            (
                102,
                Fail(Kind::Panic, "panic"),
                Some("korvith-otlp: panic;"),
            ),
        ];
        let (mut reporter, buffer) = Reporter::captured(Duration::from_secs(10));
        let t0 = Instant::now();
        for (at, step, want) in steps {
            buffer.lock().unwrap().clear();
            let now = t0 + Duration::from_secs(*at);
            match step {
                Fail(kind, message) => reporter.failure(*kind, message, now),
                Works => reporter.success("http://h/", now),
            }
            let told = String::from_utf8(buffer.lock().unwrap().clone()).unwrap();
            match want {
                Some(start) => assert!(told.starts_with(start), "at {at}: {told:?}"),
                None => assert_eq!(told, "", "at {at}"),
            }
        }
    }

    #[test]
    fn off_tells_nothing() {
        let mut reporter = Reporter::new(None, Duration::ZERO);
        reporter.failure(Kind::Malformed, "x", Instant::now());
        assert!(reporter.told.is_empty() && reporter.last_line.is_none());
    }
}
