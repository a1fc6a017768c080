//! Trace and span ids: random, never zero, and their lowercase hex form.

use std::cell::Cell;
use std::collections::hash_map::RandomState;
use std::fmt;
use std::hash::{BuildHasher, Hash, Hasher};
use std::sync::atomic::{AtomicU64, Ordering};
use std::time::{SystemTime, UNIX_EPOCH};

/// A 16-byte trace id, shared by every span of one trace; never all zero.
///
/// ```
/// use korvith_otlp::TraceId;
/// let id = TraceId::from_hex("4bf92f3577b34da6a3ce929d0e0e4736").unwrap();
/// assert_eq!(id.to_string(), "4bf92f3577b34da6a3ce929d0e0e4736");
/// assert!(TraceId::from_hex("00000000000000000000000000000000").is_none());
/// assert_ne!(TraceId::random(), TraceId::random());
/// ```
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct TraceId([u8; 16]);

/// An 8-byte span id, unique within its trace; never all zero.
///
/// ```
/// use korvith_otlp::SpanId;
/// let id = SpanId::from_hex("00f067aa0ba902b7").unwrap();
/// assert_eq!(id.to_bytes(), [0, 0xf0, 0x67, 0xaa, 0x0b, 0xa9, 0x02, 0xb7]);
/// assert!(SpanId::from_bytes([0; 8]).is_none());
/// ```
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct SpanId([u8; 8]);

/// The error of making a [`TraceId`] or [`SpanId`] from bytes that are all zero, or from
/// text that is not the lowercase hex of an id.
///
/// ```
/// use korvith_otlp::{SpanId, TraceId};
/// use std::convert::TryFrom;
/// let id: TraceId = "4bf92f3577b34da6a3ce929d0e0e4736".parse().unwrap();
/// assert_eq!(id.to_string().parse::<TraceId>(), Ok(id));
/// assert!("0000000000000000".parse::<SpanId>().is_err());
/// assert!(SpanId::try_from([0u8; 8]).is_err());
/// assert_eq!(SpanId::try_from([1u8; 8]).unwrap().to_string(), "0101010101010101");
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct InvalidId(());

impl fmt::Display for InvalidId {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("not a valid id (lowercase hex of the right length, not all zeros)")
    }
}

impl std::error::Error for InvalidId {}

macro_rules! id_type {
    ($ty:ident, $len:expr) => {
        impl $ty {
            /// The id with these bytes; `None` when they are all zero (an invalid id).
            ///
            /// ```
            /// assert!(korvith_otlp::SpanId::from_bytes([0, 0, 0, 0, 0, 0, 0, 1]).is_some());
            /// ```
            pub fn from_bytes(bytes: [u8; $len]) -> Option<$ty> {
                if bytes.iter().all(|&b| b == 0) {
                    None
                } else {
                    Some($ty(bytes))
                }
            }

            #[doc = concat!("Parses exactly ", stringify!($len), " bytes of lowercase hex (twice as many")]
            /// digits); `None` for anything else or all zeros. Also `text.parse()`.
            ///
            /// ```
            /// assert!(korvith_otlp::SpanId::from_hex("00f067aa0ba902b7").is_some());
            /// ```
            pub fn from_hex(text: &str) -> Option<$ty> {
                let mut bytes = [0u8; $len];
                if !decode_hex(text, &mut bytes) {
                    return None;
                }
                $ty::from_bytes(bytes)
            }

            /// A new random id (never zero).
            ///
            /// ```
            /// assert_ne!(korvith_otlp::TraceId::random(), korvith_otlp::TraceId::random());
            /// ```
            pub fn random() -> $ty {
                let mut bytes = [0u8; $len];
                loop {
                    fill_random(&mut bytes);
                    if let Some(id) = $ty::from_bytes(bytes) {
                        return id;
                    }
                }
            }

            /// The id's bytes, in wire order.
            ///
            /// ```
            /// let id = korvith_otlp::SpanId::from_hex("0102030405060708").unwrap();
            /// assert_eq!(id.to_bytes(), [1, 2, 3, 4, 5, 6, 7, 8]);
            /// ```
            pub fn to_bytes(self) -> [u8; $len] {
                self.0
            }
        }

        impl TryFrom<[u8; $len]> for $ty {
            type Error = InvalidId;

            /// [`from_bytes`](Self::from_bytes) as a conversion.
            ///
            /// # Errors
            ///
            /// [`InvalidId`] when the bytes are all zero.
            fn try_from(bytes: [u8; $len]) -> Result<$ty, InvalidId> {
                $ty::from_bytes(bytes).ok_or(InvalidId(()))
            }
        }

        impl std::str::FromStr for $ty {
            type Err = InvalidId;

            /// [`from_hex`](Self::from_hex) as a conversion; the id's `Display` form
            /// parses back.
            ///
            /// # Errors
            ///
            /// [`InvalidId`] for anything but the lowercase hex of an id that is not zero.
            fn from_str(text: &str) -> Result<$ty, InvalidId> {
                $ty::from_hex(text).ok_or(InvalidId(()))
            }
        }

        impl fmt::Display for $ty {
            fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
                for b in &self.0 {
                    write!(f, "{:02x}", b)?;
                }
                Ok(())
            }
        }

        impl fmt::Debug for $ty {
            fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
                write!(f, "{}({})", stringify!($ty), self)
            }
        }
    };
}

id_type!(TraceId, 16);
id_type!(SpanId, 8);

/// Decodes lowercase hex into `out`, which it must fill exactly.
pub(crate) fn decode_hex(text: &str, out: &mut [u8]) -> bool {
    let digits = text.as_bytes();
    if digits.len() != out.len() * 2 {
        return false;
    }
    for (slot, pair) in out.iter_mut().zip(digits.chunks(2)) {
        match (hex_digit(pair[0]), hex_digit(pair[1])) {
            (Some(hi), Some(lo)) => *slot = hi << 4 | lo,
            _ => return false,
        }
    }
    true
}

fn hex_digit(c: u8) -> Option<u8> {
    match c {
        b'0'..=b'9' => Some(c - b'0'),
        b'a'..=b'f' => Some(c - b'a' + 10),
        _ => None,
    }
}

// Randomness from the standard library alone: each thread seeds a SplitMix64 generator
// once from `RandomState` (whose keys come from the operating system), the time and a
// process-wide counter, then steps it. Ids need to be unpredictable enough not to
// collide across processes and machines, not secret.
static SEEDS: AtomicU64 = AtomicU64::new(0);

thread_local! {
    // The generator's state, zero until the thread's first draw seeds it (a constant
    // start makes each access a plain read of the thread's memory, with no check for a
    // first use), and the count of forks when it was seeded.
    static STATE: Cell<(u64, u64)> = const { Cell::new((0, 0)) };
}

// How many times this process is a fork's child (counted by the hook `seed` installs):
// a forked process has its parent's generator state and would draw the same ids as the
// parent; a draw that sees the count changed seeds anew (the seed takes the process id).
static FORKS: AtomicU64 = AtomicU64::new(0);

#[cfg(unix)]
fn count_forks() {
    extern "C" fn forked() {
        FORKS.fetch_add(1, Ordering::Relaxed);
    }
    extern "C" {
        fn pthread_atfork(
            prepare: Option<extern "C" fn()>,
            parent: Option<extern "C" fn()>,
            child: Option<extern "C" fn()>,
        ) -> std::os::raw::c_int;
    }
    static HOOK: std::sync::Once = std::sync::Once::new();
    // SAFETY: `forked` only adds to an atomic, which is safe in a forked child.
    HOOK.call_once(|| unsafe {
        pthread_atfork(None, None, Some(forked));
    });
}

#[cfg(not(unix))]
fn count_forks() {}

fn seed() -> u64 {
    count_forks();
    let mut hasher = RandomState::new().build_hasher();
    SEEDS.fetch_add(1, Ordering::Relaxed).hash(&mut hasher);
    let now = SystemTime::now()
        .duration_since(UNIX_EPOCH)
        .map(|d| d.as_nanos())
        .unwrap_or(0);
    now.hash(&mut hasher);
    std::process::id().hash(&mut hasher);
    std::thread::current().id().hash(&mut hasher);
    hasher.finish()
}

/// The next `N` draws of this thread's generator, reached once for all of them.
#[inline]
pub(crate) fn draws<const N: usize>() -> [u64; N] {
    let run = |state: &Cell<(u64, u64)>| {
        let (mut s, seeded_at) = state.get();
        let forks = FORKS.load(Ordering::Relaxed);
        if s == 0 || seeded_at != forks {
            s = seed();
        }
        let mut out = [0u64; N];
        for slot in &mut out {
            s = s.wrapping_add(0x9e37_79b9_7f4a_7c15);
            *slot = mix(s);
        }
        state.set((s, forks));
        out
    };
    // During thread teardown the thread-local is gone: seed a one-off generator.
    STATE
        .try_with(run)
        .unwrap_or_else(|_| run(&Cell::new((0, 0))))
}

/// SplitMix64's output function.
#[inline]
fn mix(mut z: u64) -> u64 {
    z = (z ^ (z >> 30)).wrapping_mul(0xbf58_476d_1ce4_e5b9);
    z = (z ^ (z >> 27)).wrapping_mul(0x94d0_49bb_1331_11eb);
    z ^ (z >> 31)
}

/// The next 64 random bits of this thread's generator.
pub(crate) fn next_u64() -> u64 {
    draws::<1>()[0]
}

/// A new trace id and span id (neither zero), from one access to the generator.
#[inline]
pub(crate) fn trace_and_span() -> (TraceId, SpanId) {
    loop {
        let [high, low, span] = draws::<3>();
        if (high | low) != 0 && span != 0 {
            let mut t = [0u8; 16];
            t[..8].copy_from_slice(&high.to_le_bytes());
            t[8..].copy_from_slice(&low.to_le_bytes());
            return (TraceId(t), SpanId(span.to_le_bytes()));
        }
    }
}

/// The trace id whose bytes are `high` then `low`, big-endian (as a record keeps it);
/// `None` when both are zero.
#[inline]
pub(crate) fn trace_from_halves(high: u64, low: u64) -> Option<TraceId> {
    if high | low == 0 {
        return None;
    }
    let mut t = [0u8; 16];
    t[..8].copy_from_slice(&high.to_be_bytes());
    t[8..].copy_from_slice(&low.to_be_bytes());
    Some(TraceId(t))
}

/// The span id whose bytes are `bits`, big-endian; `None` when zero.
#[inline]
pub(crate) fn span_from_bits(bits: u64) -> Option<SpanId> {
    (bits != 0).then(|| SpanId(bits.to_be_bytes()))
}

/// A new span id (never zero).
#[inline]
pub(crate) fn span() -> SpanId {
    loop {
        let [bits] = draws::<1>();
        if bits != 0 {
            return SpanId(bits.to_le_bytes());
        }
    }
}

/// A random number in `[0, 1)`.
pub(crate) fn next_f64() -> f64 {
    (next_u64() >> 11) as f64 / (1u64 << 53) as f64
}

fn fill_random(out: &mut [u8]) {
    for chunk in out.chunks_mut(8) {
        let bits = next_u64().to_le_bytes();
        chunk.copy_from_slice(&bits[..chunk.len()]);
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn hex_round_trips_and_rejects_what_is_not_lowercase_hex_of_the_right_length() {
        let id = TraceId::random();
        assert_eq!(TraceId::from_hex(&id.to_string()), Some(id));
        for bad in [
            "",
            "4bf92f3577b34da6a3ce929d0e0e473",   // 31 digits
            "4bf92f3577b34da6a3ce929d0e0e47360", // 33 digits
            "4BF92F3577B34DA6A3CE929D0E0E4736",  // uppercase
            "4bf92f3577b34da6a3ce929d0e0e473g",
            "00000000000000000000000000000000",
        ] {
            assert_eq!(TraceId::from_hex(bad), None, "{bad:?}");
        }
        assert_eq!(
            SpanId::from_hex("0000000000000001").map(|s| s.to_bytes()[7]),
            Some(1)
        );
    }

    const FORK_CHILD: &str = "KORVITH_OTLP_IDS_FORK_CHILD";

    /// Run alone in a process of its own (see below): draws, forks, and both processes
    /// print their next draw.
    #[cfg(unix)]
    #[test]
    fn child_draws_then_forks() {
        extern "C" {
            fn fork() -> i32;
            fn waitpid(pid: i32, status: *mut i32, options: i32) -> i32;
        }
        if std::env::var(FORK_CHILD).is_err() {
            return; // only meaningful as the child
        }
        let _ = next_u64();
        // SAFETY: the test runs alone in its process: no other thread holds a lock the
        // forked process could need.
        let pid = unsafe { fork() };
        println!("draw {:x}", next_u64());
        if pid == 0 {
            std::process::exit(0);
        }
        let mut status = 0;
        // SAFETY: waits for the process just forked.
        unsafe { waitpid(pid, &mut status, 0) };
    }

    #[cfg(unix)]
    #[test]
    fn a_forked_process_draws_other_ids_than_its_parent() {
        use std::io::Read;
        use std::time::{Duration, Instant};
        let mut child = std::process::Command::new(std::env::current_exe().unwrap())
            .args([
                "--exact",
                "propagation::ids::tests::child_draws_then_forks",
                "--test-threads=1",
                "--nocapture",
            ])
            .env(FORK_CHILD, "1")
            .stdout(std::process::Stdio::piped())
            .spawn()
            .unwrap();
        let start = Instant::now();
        while child.try_wait().unwrap().is_none() {
            if start.elapsed() > Duration::from_secs(30) {
                let _ = child.kill();
                panic!("the forking child did not end");
            }
            std::thread::sleep(Duration::from_millis(5));
        }
        let mut text = String::new();
        child
            .stdout
            .take()
            .unwrap()
            .read_to_string(&mut text)
            .unwrap();
        // (The harness's own text may begin the first line.)
        let draws: Vec<&str> = text
            .split("draw ")
            .skip(1)
            .filter_map(|d| d.split_whitespace().next())
            .collect();
        assert_eq!(draws.len(), 2, "{text}");
        assert_ne!(draws[0], draws[1], "the same ids on both sides of a fork");
    }

    #[test]
    fn random_ids_differ_across_threads_and_calls() {
        let mut seen: Vec<SpanId> = (0..1000).map(|_| SpanId::random()).collect();
        seen.extend((0..1000).map(|_| span()));
        let (traces, spans): (Vec<TraceId>, Vec<SpanId>) =
            (0..1000).map(|_| trace_and_span()).unzip();
        seen.extend(spans);
        let mut traces: Vec<TraceId> = traces
            .into_iter()
            .chain((0..1000).map(|_| TraceId::random()))
            .collect();
        traces.sort();
        traces.dedup();
        assert_eq!(traces.len(), 2000);
        let others: Vec<SpanId> =
            std::thread::spawn(|| (0..1000).map(|_| SpanId::random()).collect())
                .join()
                .unwrap();
        seen.extend(others);
        seen.sort();
        seen.dedup();
        assert_eq!(seen.len(), 4000);
    }

    #[test]
    fn random_fractions_stay_in_the_unit_interval_and_spread() {
        let xs: Vec<f64> = (0..10_000).map(|_| next_f64()).collect();
        assert!(xs.iter().all(|&x| (0.0..1.0).contains(&x)));
        let low = xs.iter().filter(|&&x| x < 0.5).count();
        assert!((4_500..5_500).contains(&low), "{low}");
    }
}
