//! Export failures told on stderr: each kind once, recovery once, and nothing when
//! turned off. Each case runs in a child process (this test program again), whose
//! stderr is read whole.

mod backend;

use backend::{Act, Backend, OK};
use std::process::{Command, Stdio};
use std::time::{Duration, Instant};

#[korvith::instrument]
fn work(n: u64) -> u64 {
    n + 1
}

const CHILD: &str = "KORVITH_OTLP_REPORTING_CHILD";

const REFUSED: &str = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
const BUSY: &str = "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n";

/// In the child: four batches to a backend that refuses two (or, in mode `busy`, is
/// busy twice and so makes two of them retried), then accepts.
fn child(mode: &str) {
    let first = if mode == "busy" { BUSY } else { REFUSED };
    let backend = Backend::start(vec![
        Act::Answer(first),
        Act::Answer(first),
        Act::Answer(OK),
    ]);
    let mut builder = korvith_otlp::Builder::from_env()
        .endpoint(&backend.url)
        .retry(2, Duration::from_millis(1), Duration::from_millis(1));
    if mode == "off" {
        builder = builder.report_errors(false);
    }
    let otlp = builder.build().unwrap();
    for n in 0..4 {
        korvith::with_default(otlp.clone(), || work(n));
        assert!(otlp.flush(Duration::from_secs(10)));
    }
    let stats = otlp.shutdown(Duration::from_secs(1));
    // Busy twice: the first batch's two tries.
    let want = if mode == "busy" { (3, 1) } else { (2, 2) };
    assert_eq!((stats.exported, stats.failed), want, "{stats:?}");
}

/// Runs the child with `mode` and the environment `env`; its stderr lines from the
/// exporter.
fn told(mode: &str, env: &[(&str, &str)]) -> Vec<String> {
    let mut command = Command::new(std::env::current_exe().unwrap());
    command
        .args([
            "--exact",
            "failures_are_told_once_and_recovery_once",
            "--nocapture",
        ])
        .env(CHILD, mode)
        .env_remove("OTEL_LOG_LEVEL")
        .stdout(Stdio::null())
        .stderr(Stdio::piped());
    for (k, v) in env {
        command.env(k, v);
    }
    let mut child = command.spawn().unwrap();
    let t0 = Instant::now();
    while child.try_wait().unwrap().is_none() {
        if t0.elapsed() > Duration::from_secs(30) {
            let _ = child.kill();
            panic!("the child process did not finish in 30 s");
        }
        std::thread::sleep(Duration::from_millis(10));
    }
    let out = child.wait_with_output().unwrap();
    assert!(
        out.status.success(),
        "{}",
        String::from_utf8_lossy(&out.stderr)
    );
    String::from_utf8(out.stderr)
        .unwrap()
        .lines()
        .filter(|l| l.starts_with("korvith-otlp:"))
        .map(str::to_owned)
        .collect()
}

#[test]
fn failures_are_told_once_and_recovery_once() {
    if let Ok(mode) = std::env::var(CHILD) {
        return child(&mode);
    }
    // (builder option, environment, the starts of the lines told)
    type Case<'a> = (&'a str, &'a [(&'a str, &'a str)], &'a [&'a str]);
    let cases: &[Case] = &[
        (
            "on",
            &[],
            &[
                "korvith-otlp: spans not exported (1 in the batch): the backend refused the spans with status 400;",
                "korvith-otlp: exporting to http://127.0.0.1:",
            ],
        ),
        (
            "on",
            &[("OTEL_LOG_LEVEL", "error")],
            &[
                "korvith-otlp: spans not exported",
                "korvith-otlp: exporting",
            ],
        ),
        ("on", &[("OTEL_LOG_LEVEL", "NONE")], &[]),
        (
            "busy",
            &[],
            &[
                "korvith-otlp: exporting spans failed, trying again: the backend answered 503;",
                "korvith-otlp: exporting to http://127.0.0.1:",
            ],
        ),
        ("off", &[], &[]),
    ];
    for (mode, env, want) in cases {
        let lines = told(mode, env);
        let case = format!("{mode} {env:?}: {lines:#?}");
        assert_eq!(lines.len(), want.len(), "{case}");
        for (line, start) in lines.iter().zip(want.iter()) {
            assert!(line.starts_with(start), "{case}");
        }
    }
}
