//! Which traces are recorded and exported.

use crate::ids::TraceId;

/// Decides whether a new trace is sampled. Every span whose parent is known (a local
/// span or an extracted remote context) follows its parent's decision, so a trace is
/// recorded whole or not at all, across processes too; the sampler decides only for
/// root spans.
///
/// ```
/// use korvith_otlp::{Sampler, TraceId};
/// let id = TraceId::random();
/// assert!(Sampler::Always.samples(id));
/// assert!(!Sampler::Never.samples(id));
/// // A ratio decides from the trace id alone: every process agrees.
/// assert_eq!(Sampler::Ratio(0.5).samples(id), Sampler::Ratio(0.5).samples(id));
/// ```
#[derive(Clone, Copy, Debug, Default, PartialEq)]
pub enum Sampler {
    /// Every trace (the default).
    #[default]
    Always,
    /// No trace (spans are still created, so that context can be passed on, but nothing
    /// is recorded or exported).
    Never,
    /// About this fraction of traces (clamped to `0.0..=1.0`), decided from the trace
    /// id's last eight bytes so the same trace gets the same answer everywhere.
    Ratio(f64),
}

impl Sampler {
    /// Whether a root span of trace `trace_id` is sampled.
    ///
    /// ```
    /// let id = korvith_otlp::TraceId::from_hex("4bf92f3577b34da6a3ce929d0e0e4736").unwrap();
    /// assert!(korvith_otlp::Sampler::Ratio(1.0).samples(id) && !korvith_otlp::Sampler::Ratio(0.0).samples(id));
    /// ```
    pub fn samples(&self, trace_id: TraceId) -> bool {
        match *self {
            Sampler::Always => true,
            Sampler::Never => false,
            Sampler::Ratio(ratio) => {
                let ratio = if ratio.is_nan() {
                    0.0
                } else {
                    ratio.clamp(0.0, 1.0)
                };
                let bytes = trace_id.to_bytes();
                let mut low = [0u8; 8];
                low.copy_from_slice(&bytes[8..]);
                // 63 random bits against the ratio scaled to 2^63: exact at 0 and 1.
                let x = u64::from_be_bytes(low) >> 1;
                let bound = (ratio * (1u64 << 63) as f64) as u64;
                x < bound
            }
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn ratio_samples_about_that_share_and_is_exact_at_the_ends() {
        let ids: Vec<TraceId> = (0..20_000).map(|_| TraceId::random()).collect();
        for (ratio, low, high) in [
            (0.0, 0, 0),
            (1.0, 20_000, 20_000),
            (0.25, 4_600, 5_400),
            (2.0, 20_000, 20_000),
            (f64::NAN, 0, 0),
        ] {
            let n = ids
                .iter()
                .filter(|&&id| Sampler::Ratio(ratio).samples(id))
                .count();
            assert!((low..=high).contains(&n), "ratio {ratio}: {n}");
        }
        let edge = TraceId::from_hex("0000000000000000ffffffffffffffff").unwrap();
        assert!(Sampler::Ratio(1.0).samples(edge));
        assert!(!Sampler::Ratio(0.999).samples(edge));
    }
}
