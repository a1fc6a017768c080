//! Timing: loops of calls through a function pointer, alternated with the plain call, and
//! medians over repetitions.

use crate::pin;
use std::hint::black_box;
use std::sync::{Arc, Barrier};
use std::time::Instant;

/// The function shape every case times.
pub type Call = fn(u64, &str) -> u64;

/// Nanoseconds per call of `f` over `calls` calls.
pub fn per_call(f: Call, calls: u64) -> f64 {
    let f = black_box(f);
    let text = black_box("abc");
    let start = Instant::now();
    let mut sum = 0u64;
    for i in 0..calls {
        sum = sum.wrapping_add(f(black_box(i), text));
    }
    black_box(sum);
    start.elapsed().as_nanos() as f64 / calls as f64
}

pub fn median(values: &mut [f64]) -> f64 {
    values.sort_by(|a, b| a.partial_cmp(b).expect("timings are numbers"));
    let mid = values.len() / 2;
    if values.len() % 2 == 1 {
        values[mid]
    } else {
        (values[mid - 1] + values[mid]) / 2.0
    }
}

/// One case against the plain call: medians of both, and of their per-repetition
/// difference and ratio.
#[derive(Clone, Copy, Debug)]
pub struct Paired {
    pub plain: f64,
    pub case: f64,
    pub extra: f64,
    pub ratio: f64,
}

impl Paired {
    pub fn line(&self) -> String {
        format!(
            "{:.3} {:.3} {:.3} {:.4}",
            self.plain, self.case, self.extra, self.ratio
        )
    }

    pub fn parse(line: &str) -> Option<Paired> {
        let v: Vec<f64> = line
            .split_whitespace()
            .map(|x| x.parse().ok())
            .collect::<Option<_>>()?;
        match v[..] {
            [plain, case, extra, ratio] => Some(Paired {
                plain,
                case,
                extra,
                ratio,
            }),
            _ => None,
        }
    }
}

/// Times `case` and `plain` in turns (the order swapped every other repetition), `reps`
/// times, each over `calls` calls.
pub fn paired(
    plain: &mut dyn FnMut() -> f64,
    case: &mut dyn FnMut() -> f64,
    reps: usize,
) -> Paired {
    // One untimed round warms caches, the allocator and the call site's cached answer.
    plain();
    case();
    let (mut p, mut c, mut d, mut r) = (Vec::new(), Vec::new(), Vec::new(), Vec::new());
    for rep in 0..reps {
        let (a, b) = if rep % 2 == 0 {
            let a = plain();
            (a, case())
        } else {
            let b = case();
            (plain(), b)
        };
        p.push(a);
        c.push(b);
        d.push(b - a);
        r.push(b / a);
    }
    Paired {
        plain: median(&mut p),
        case: median(&mut c),
        extra: median(&mut d),
        ratio: median(&mut r),
    }
}

/// Nanoseconds per call of the slowest of `threads` threads, all calling `f` at once
/// (one thread per CPU of `cpus`, in turn).
pub fn slowest_of_threads(threads: usize, calls: u64, cpus: &[usize], f: Call) -> f64 {
    let start = Arc::new(Barrier::new(threads));
    let handles: Vec<_> = (0..threads)
        .map(|i| {
            let start = Arc::clone(&start);
            let cpu = cpus.get(i % cpus.len().max(1)).copied();
            std::thread::spawn(move || {
                if let Some(cpu) = cpu {
                    pin::to(cpu);
                }
                start.wait();
                per_call(f, calls)
            })
        })
        .collect();
    handles
        .into_iter()
        .map(|h| h.join().expect("thread ran"))
        .fold(0.0, f64::max)
}
