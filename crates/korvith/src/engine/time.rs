//! Monotonic timestamps for span timing, convertible to wall-clock time.

use crate::engine::clock;
use std::fmt;
use std::time::{Duration, SystemTime, UNIX_EPOCH};

/// A point in time from the monotonic clock: nanoseconds since an anchor taken the first
/// time the runtime read the clock in this process.
///
/// Timestamps of one process compare and subtract exactly, and never go backwards, on one
/// thread or across threads (a timestamp taken after another one, on any thread, is not
/// smaller). Where the CPU's time-stamp counter is invariant (x86_64, and on Linux the
/// kernel's own clock source) it is read in place of the OS monotonic clock once
/// calibrated against it, in the first tenth of a second of the process's first
/// reading; elsewhere the OS clock is read. The counter keeps time with the OS clock: it
/// runs half a millionth slower than measured, and a reading every tenth of a second
/// steps it forward to the OS clock's time, so the two stay within a fraction of a
/// microsecond however long the process runs (a counter found far off, or going
/// backwards, is given up for the OS clock). [`Timestamp::to_system_time`] turns a
/// timestamp into wall-clock time: the anchor's wall-clock reading plus the monotonic
/// distance, so a later change of the system clock does not move it, and no timestamp
/// needs a second reading of the wall clock.
///
/// ```
/// use korvith::Timestamp;
/// let a = Timestamp::now();
/// let b = Timestamp::now();
/// assert!(b >= a);
/// assert!(b.duration_since(a) < std::time::Duration::from_secs(1));
/// assert!(a.unix_nanos() > 1_600_000_000_000_000_000);
/// ```
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Timestamp(u64);

impl Timestamp {
    /// The current time.
    ///
    /// ```
    /// assert!(korvith::Timestamp::now().as_nanos() < u64::MAX);
    /// ```
    #[inline]
    pub fn now() -> Timestamp {
        Timestamp(clock::now())
    }

    /// Nanoseconds since this process's anchor.
    ///
    /// ```
    /// let t = korvith::Timestamp::now();
    /// assert_eq!(korvith::Timestamp::from_nanos(t.as_nanos()), t);
    /// ```
    pub fn as_nanos(self) -> u64 {
        self.0
    }

    /// The timestamp `nanos` nanoseconds after this process's anchor.
    ///
    /// ```
    /// assert_eq!(korvith::Timestamp::from_nanos(5).as_nanos(), 5);
    /// ```
    pub fn from_nanos(nanos: u64) -> Timestamp {
        Timestamp(nanos)
    }

    /// The time from `earlier` to `self`; zero when `earlier` is later.
    ///
    /// ```
    /// use korvith::Timestamp;
    /// let (a, b) = (Timestamp::from_nanos(10), Timestamp::from_nanos(25));
    /// assert_eq!(b.duration_since(a).as_nanos(), 15);
    /// assert_eq!(a.duration_since(b).as_nanos(), 0);
    /// ```
    pub fn duration_since(self, earlier: Timestamp) -> Duration {
        Duration::from_nanos(self.0.saturating_sub(earlier.0))
    }

    /// Nanoseconds since the Unix epoch (wall-clock time) at this timestamp.
    ///
    /// ```
    /// let t = korvith::Timestamp::now();
    /// let later = korvith::Timestamp::from_nanos(t.as_nanos() + 1_000);
    /// assert_eq!(later.unix_nanos() - t.unix_nanos(), 1_000);
    /// ```
    pub fn unix_nanos(self) -> u64 {
        clock::unix_anchor().saturating_add(self.0)
    }

    /// Wall-clock time at this timestamp.
    ///
    /// ```
    /// let t = korvith::Timestamp::now().to_system_time();
    /// assert!(t > std::time::UNIX_EPOCH);
    /// ```
    pub fn to_system_time(self) -> SystemTime {
        UNIX_EPOCH + Duration::from_nanos(self.unix_nanos())
    }
}

impl fmt::Debug for Timestamp {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "Timestamp({}ns)", self.0)
    }
}

/// How long a span lived and how it spent that time; given to
/// [`Collector::on_close`](crate::Collector::on_close).
///
/// `busy` is the time during which the span was entered on at least one thread, `idle` the
/// rest of its life (for an async function, the time between polls). `busy + idle` is
/// `closed - created`.
///
/// ```
/// use korvith::{Timestamp, Timing};
/// use std::time::Duration;
/// let t = Timing::new(Timestamp::from_nanos(100), Timestamp::from_nanos(400), Duration::from_nanos(250));
/// assert_eq!(t.idle(), Duration::from_nanos(50));
/// ```
#[derive(Clone, Copy, PartialEq, Eq, Hash)]
pub struct Timing {
    created: Timestamp,
    closed: Timestamp,
    // Nanoseconds entered, at most `closed - created` (idle is the rest). Kept as one
    // count rather than two `Duration`s, so that closing a span builds it without
    // dividing into seconds, and it is copied as three words of one size.
    busy: u64,
}

impl Timing {
    /// The timing of a span alive from `created` to `closed` and entered for `busy` of it
    /// (`busy` is capped at the span's life).
    ///
    /// ```
    /// use korvith::{Timestamp, Timing};
    /// use std::time::Duration;
    /// let t = Timing::new(Timestamp::from_nanos(0), Timestamp::from_nanos(10), Duration::from_nanos(99));
    /// assert_eq!((t.busy().as_nanos(), t.idle().as_nanos()), (10, 0));
    /// ```
    pub fn new(created: Timestamp, closed: Timestamp, busy: Duration) -> Timing {
        let busy = u64::try_from(busy.as_nanos()).unwrap_or(u64::MAX);
        Timing::from_nanos(created, closed, busy)
    }

    /// The same from the busy time in nanoseconds.
    #[inline]
    pub(crate) fn from_nanos(created: Timestamp, closed: Timestamp, busy: u64) -> Timing {
        let life = closed.as_nanos().saturating_sub(created.as_nanos());
        Timing {
            created,
            closed,
            busy: busy.min(life),
        }
    }

    /// When the span was created.
    ///
    /// ```
    /// # use korvith::{Timestamp, Timing};
    /// let t = Timing::new(Timestamp::from_nanos(5), Timestamp::from_nanos(9), Default::default());
    /// assert_eq!(t.created(), Timestamp::from_nanos(5));
    /// ```
    pub fn created(&self) -> Timestamp {
        self.created
    }

    /// When its last handle dropped.
    ///
    /// ```
    /// # use korvith::{Timestamp, Timing};
    /// let t = Timing::new(Timestamp::from_nanos(5), Timestamp::from_nanos(9), Default::default());
    /// assert_eq!(t.closed(), Timestamp::from_nanos(9));
    /// ```
    pub fn closed(&self) -> Timestamp {
        self.closed
    }

    /// Time spent entered, on any thread.
    ///
    /// ```
    /// # use korvith::{Timestamp, Timing};
    /// # use std::time::Duration;
    /// let t = Timing::new(Timestamp::from_nanos(0), Timestamp::from_nanos(9), Duration::from_nanos(4));
    /// assert_eq!(t.busy(), Duration::from_nanos(4));
    /// ```
    pub fn busy(&self) -> Duration {
        Duration::from_nanos(self.busy)
    }

    /// Time alive but not entered: the life less [`Timing::busy`].
    ///
    /// ```
    /// # use korvith::{Timestamp, Timing};
    /// # use std::time::Duration;
    /// let t = Timing::new(Timestamp::from_nanos(0), Timestamp::from_nanos(9), Duration::from_nanos(4));
    /// assert_eq!(t.idle(), Duration::from_nanos(5));
    /// ```
    pub fn idle(&self) -> Duration {
        self.closed.duration_since(self.created) - self.busy()
    }
}

impl fmt::Debug for Timing {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Timing")
            .field("created", &self.created)
            .field("closed", &self.closed)
            .field("busy", &self.busy())
            .field("idle", &self.idle())
            .finish()
    }
}
