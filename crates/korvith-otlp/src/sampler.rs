//! Which traces are recorded and exported.

use crate::propagation::ids::TraceId;
use crate::{Error, ErrorKind};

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
/// let half = Sampler::ratio(0.5).unwrap();
/// assert_eq!(half.samples(id), Sampler::ratio(0.5).unwrap().samples(id));
/// ```
#[derive(Clone, Copy, Debug, Default, PartialEq)]
#[non_exhaustive]
pub enum Sampler {
    /// Every trace (the default).
    #[default]
    Always,
    /// No trace (spans are still created, so that context can be passed on, but nothing
    /// is recorded or exported).
    Never,
    /// About this fraction of traces, decided from the trace id's last eight bytes so
    /// the same trace gets the same answer everywhere. Made by [`Sampler::ratio`].
    Ratio(Ratio),
}

/// A fraction from 0 to 1, checked: see [`Sampler::ratio`].
///
/// ```
/// let r = korvith_otlp::Ratio::new(0.25).unwrap();
/// assert_eq!(r.get(), 0.25);
/// ```
#[derive(Clone, Copy, Debug, PartialEq)]
pub struct Ratio(f64);

impl Ratio {
    /// `fraction` when it is a number from 0 to 1 (both included); an error of kind
    /// [`BadRatio`](ErrorKind::BadRatio) for NaN, negative numbers and numbers above 1.
    ///
    /// # Errors
    ///
    /// [`BadRatio`](ErrorKind::BadRatio) unless `fraction` is a number from 0 to 1.
    ///
    /// ```
    /// use korvith_otlp::Ratio;
    /// assert!(Ratio::new(1.0).is_ok() && Ratio::new(0.0).is_ok());
    /// assert!(Ratio::new(-0.1).is_err() && Ratio::new(1.5).is_err() && Ratio::new(f64::NAN).is_err());
    /// ```
    pub fn new(fraction: f64) -> Result<Ratio, Error> {
        if (0.0..=1.0).contains(&fraction) {
            Ok(Ratio(fraction))
        } else {
            Err(Error::new(
                ErrorKind::BadRatio,
                format!("sampling ratio {} is not a number from 0 to 1", fraction),
            ))
        }
    }

    /// The fraction.
    ///
    /// ```
    /// assert_eq!(korvith_otlp::Ratio::new(1.0).unwrap().get(), 1.0);
    /// ```
    pub fn get(self) -> f64 {
        self.0
    }
}

impl Sampler {
    /// Samples about `fraction` of the traces; an error of kind
    /// [`BadRatio`](ErrorKind::BadRatio) unless `fraction` is a number from 0 to 1.
    ///
    /// # Errors
    ///
    /// [`BadRatio`](ErrorKind::BadRatio), as [`Ratio::new`].
    ///
    /// ```
    /// let tenth = korvith_otlp::Sampler::ratio(0.1).unwrap();
    /// let b = korvith_otlp::Builder::new().sampler(tenth);
    /// assert!(korvith_otlp::Sampler::ratio(f64::NAN).is_err());
    /// # drop(b);
    /// ```
    pub fn ratio(fraction: f64) -> Result<Sampler, Error> {
        Ratio::new(fraction).map(Sampler::Ratio)
    }

    /// Whether a root span of trace `trace_id` is sampled.
    ///
    /// ```
    /// use korvith_otlp::Sampler;
    /// let id = korvith_otlp::TraceId::from_hex("4bf92f3577b34da6a3ce929d0e0e4736").unwrap();
    /// assert!(Sampler::ratio(1.0).unwrap().samples(id) && !Sampler::ratio(0.0).unwrap().samples(id));
    /// ```
    pub fn samples(&self, trace_id: TraceId) -> bool {
        match *self {
            Sampler::Always => true,
            Sampler::Never => false,
            Sampler::Ratio(Ratio(ratio)) => {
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
        for (ratio, low, high) in [(0.0, 0, 0), (1.0, 20_000, 20_000), (0.25, 4_600, 5_400)] {
            let sampler = Sampler::ratio(ratio).unwrap();
            let n = ids.iter().filter(|&&id| sampler.samples(id)).count();
            assert!((low..=high).contains(&n), "ratio {ratio}: {n}");
        }
        let edge = TraceId::from_hex("0000000000000000ffffffffffffffff").unwrap();
        assert!(Sampler::ratio(1.0).unwrap().samples(edge));
        assert!(!Sampler::ratio(0.999).unwrap().samples(edge));
    }

    #[test]
    fn only_fractions_from_zero_to_one_are_ratios() {
        let cases = [
            (0.0, true),
            (-0.0, true),
            (0.5, true),
            (1.0, true),
            (f64::NAN, false),
            (-f64::NAN, false),
            (-1e-300, false),
            (1.0 + f64::EPSILON, false),
            (2.0, false),
            (f64::INFINITY, false),
            (f64::NEG_INFINITY, false),
        ];
        for (fraction, ok) in cases {
            let got = Sampler::ratio(fraction);
            assert_eq!(got.is_ok(), ok, "{fraction}");
            if let Err(e) = got {
                assert_eq!(e.kind(), ErrorKind::BadRatio);
            }
        }
    }
}
