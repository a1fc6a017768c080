//! How the OTLP benches run: every row in a fresh process of the bench (a process has one
//! global collector), the rows in turn for several rounds, and each figure taken as the
//! median over rounds of its ratio to the plain call timed in the same process.

use std::process::Command;

/// One row's readings over the rounds: the plain call's, the row's, and the notes the
/// row printed last.
pub type Figures = (Vec<f64>, Vec<f64>, String);

/// Runs `THIS_PROGRAM --row NAME` for each of `rows`, `rounds` times in turn; each prints
/// `plain NS row NS notes...`.
pub fn run(rows: &[&str], rounds: usize) -> Vec<Figures> {
    let me = std::env::current_exe().unwrap();
    let mut results: Vec<Figures> = rows
        .iter()
        .map(|_| (vec![], vec![], String::new()))
        .collect();
    for _ in 0..rounds {
        for (r, name) in rows.iter().enumerate() {
            let out = Command::new(&me).args(["--row", name]).output().unwrap();
            assert!(
                out.status.success(),
                "{}",
                String::from_utf8_lossy(&out.stderr)
            );
            let text = String::from_utf8(out.stdout).unwrap();
            let words: Vec<&str> = text.split_whitespace().collect();
            let (base, with): (f64, f64) = (words[1].parse().unwrap(), words[3].parse().unwrap());
            results[r].0.push(base);
            results[r].1.push(with);
            results[r].2 = words[4..].join(" ");
        }
    }
    results
}

pub fn median(mut xs: Vec<f64>) -> f64 {
    xs.sort_by(|a, b| a.partial_cmp(b).unwrap());
    xs[xs.len() / 2]
}

/// The row's ratio to the plain call of the same process: median, lowest, highest.
pub fn ratios(figures: &Figures) -> (f64, f64, f64) {
    let ratios: Vec<f64> = figures
        .0
        .iter()
        .zip(&figures.1)
        .map(|(b, w)| w / b)
        .collect();
    let lo = ratios.iter().cloned().fold(f64::INFINITY, f64::min);
    let hi = ratios.iter().cloned().fold(0.0, f64::max);
    (median(ratios), lo, hi)
}
