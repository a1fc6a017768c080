//! The W3C trace flags of a context: sampled, and whether the trace id is random.

use std::fmt;
use std::ops::BitOr;

/// The `trace-flags` of a `traceparent`: the sampled flag (`01`) and the random-trace-id
/// flag (`02`, the trace id's right-most 7 bytes at least are random, so a sampler or a
/// shard may rely on them). The other bits are reserved, and cleared on the way in.
///
/// ```
/// use korvith_otlp::TraceFlags;
/// let flags = TraceFlags::SAMPLED | TraceFlags::RANDOM;
/// assert!(flags.is_sampled() && flags.is_random());
/// assert_eq!(flags.to_string(), "03");
/// assert_eq!(flags.with_sampled(false), TraceFlags::RANDOM);
/// assert_eq!(TraceFlags::from_bits(0xff).bits(), 0x03);
/// ```
#[derive(Clone, Copy, Default, PartialEq, Eq, Hash)]
pub struct TraceFlags(u8);

const KNOWN: u8 = 0x03;

impl TraceFlags {
    /// No flag: not sampled, trace id not known to be random.
    pub const NONE: TraceFlags = TraceFlags(0);
    /// The trace is recorded (`01`).
    pub const SAMPLED: TraceFlags = TraceFlags(0x01);
    /// The trace id is random (`02`); kept on every context of that trace.
    pub const RANDOM: TraceFlags = TraceFlags(0x02);

    /// The flags of these bits; reserved bits are dropped.
    ///
    /// ```
    /// assert!(korvith_otlp::TraceFlags::from_bits(0x09).is_sampled());
    /// ```
    pub const fn from_bits(bits: u8) -> TraceFlags {
        TraceFlags(bits & KNOWN)
    }

    /// The flags as the byte a `traceparent` carries.
    ///
    /// ```
    /// assert_eq!(korvith_otlp::TraceFlags::RANDOM.bits(), 2);
    /// ```
    pub const fn bits(self) -> u8 {
        self.0
    }

    /// Whether the sampled flag is set.
    ///
    /// ```
    /// assert!(!korvith_otlp::TraceFlags::RANDOM.is_sampled());
    /// ```
    pub const fn is_sampled(self) -> bool {
        self.0 & TraceFlags::SAMPLED.0 != 0
    }

    /// Whether the random-trace-id flag is set.
    ///
    /// ```
    /// assert!(korvith_otlp::TraceFlags::RANDOM.is_random());
    /// ```
    pub const fn is_random(self) -> bool {
        self.0 & TraceFlags::RANDOM.0 != 0
    }

    /// These flags with the sampled flag set or cleared, the others kept.
    ///
    /// ```
    /// use korvith_otlp::TraceFlags;
    /// assert_eq!(TraceFlags::RANDOM.with_sampled(true).bits(), 3);
    /// ```
    pub const fn with_sampled(self, sampled: bool) -> TraceFlags {
        if sampled {
            TraceFlags(self.0 | TraceFlags::SAMPLED.0)
        } else {
            TraceFlags(self.0 & !TraceFlags::SAMPLED.0)
        }
    }
}

impl BitOr for TraceFlags {
    type Output = TraceFlags;
    fn bitor(self, other: TraceFlags) -> TraceFlags {
        TraceFlags(self.0 | other.0)
    }
}

/// Two lowercase hex digits, as in a `traceparent`.
impl fmt::Display for TraceFlags {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{:02x}", self.0)
    }
}

impl fmt::Debug for TraceFlags {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "TraceFlags({:02x})", self.0)
    }
}
