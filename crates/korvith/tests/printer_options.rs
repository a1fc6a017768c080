//! The printer's options, as a table of cases checked against expected text: timestamps,
//! close lines with `time.busy` and `time.idle`, colour forced on or off, and colour
//! chosen by whether stderr is a terminal (a pseudo-terminal made by Python's `pty`).

use korvith::printer::{Colour, Printer};
use korvith::{event, span, Level};
use std::path::Path;
use std::process::Command;

mod support;
use support::Buffer;

/// What every case prints: an event inside two spans, an event outside them, and the
/// spans closing (the inner one first).
fn scenario() {
    let outer = span!(target: "app", Level::INFO, "outer", n = 1u8);
    let _outer = outer.enter();
    span!(target: "app::db", Level::DEBUG, "inner", s = "x")
        .in_scope(|| event!(target: "app::db", Level::WARN, k = 2u8, "hello"));
    drop(_outer);
    drop(outer);
    event!(target: "app", Level::ERROR, "outside");
}

/// `2026-12-26T08:04:12.123456Z` at the start of `line` (after a colour code, if any)
/// becomes `<time>`.
fn mask_timestamp(line: &str) -> String {
    let shape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    let (prefix, rest) = match line.strip_prefix("\x1b[2m") {
        Some(rest) => ("\x1b[2m", rest),
        None => ("", line),
    };
    let matches = rest.len() > shape.len()
        && rest.bytes().zip(shape.bytes()).all(|(c, s)| match s {
            b'd' => c.is_ascii_digit(),
            _ => c == s,
        });
    if matches {
        format!("{prefix}<time>{}", &rest[shape.len()..])
    } else {
        line.to_owned()
    }
}

/// `time.busy=12.30µs` becomes `time.busy=<d>` when the value is a number with a unit.
fn mask_durations(line: &str) -> String {
    line.split(' ')
        .map(|word| {
            for key in ["time.busy=", "time.idle="] {
                if let Some(value) = word.strip_prefix(key) {
                    let unit = ["ns", "µs", "ms", "s"]
                        .iter()
                        .find(|u| value.ends_with(*u))
                        .expect("a unit");
                    let number = &value[..value.len() - unit.len()];
                    assert!(number.parse::<f64>().is_ok(), "{word}");
                    return format!("{key}<d>");
                }
            }
            word.to_owned()
        })
        .collect::<Vec<_>>()
        .join(" ")
}

fn print_with(printer: Printer, out: &Buffer) -> Vec<String> {
    korvith::with_default(printer, scenario);
    let text = out.text();
    text.lines()
        .map(|l| mask_durations(&mask_timestamp(l)))
        .collect()
}

const EVENT: &str = "WARN outer{n=1}:inner{s=x}: app::db: hello k=2";
const OUTSIDE: &str = "ERROR app: outside";
const CLOSE_INNER: &str = "DEBUG outer{n=1}:inner{s=x}: app::db: close time.busy=<d> time.idle=<d>";
const CLOSE_OUTER: &str = "INFO outer{n=1}: app: close time.busy=<d> time.idle=<d>";

#[test]
fn options_change_the_lines_as_expected() {
    type Options = fn(Printer) -> Printer;
    let cases: &[(&str, Options, &[&str])] = &[
        ("defaults", |p| p, &[EVENT, OUTSIDE]),
        (
            "close lines",
            |p| p.with_close_lines(true),
            &[EVENT, CLOSE_INNER, CLOSE_OUTER, OUTSIDE],
        ),
        (
            "timestamps",
            |p| p.with_timestamps(true),
            &["<time> WARN outer{n=1}:inner{s=x}: app::db: hello k=2", "<time> ERROR app: outside"],
        ),
        (
            "timestamps and close lines",
            |p| p.with_timestamps(true).with_close_lines(true),
            &[
                "<time> WARN outer{n=1}:inner{s=x}: app::db: hello k=2",
                "<time> DEBUG outer{n=1}:inner{s=x}: app::db: close time.busy=<d> time.idle=<d>",
                "<time> INFO outer{n=1}: app: close time.busy=<d> time.idle=<d>",
                "<time> ERROR app: outside",
            ],
        ),
        ("colour off, even when asked to choose", |p| p.with_colour(Colour::Auto), &[EVENT, OUTSIDE]),
        (
            "colour forced",
            |p| p.with_colour(Colour::Always),
            &[
                "\x1b[33mWARN\x1b[0m \x1b[1mouter\x1b[0m{n=1}:\x1b[1minner\x1b[0m{s=x}: \x1b[2mapp::db\x1b[0m: hello k=2",
                "\x1b[31mERROR\x1b[0m \x1b[2mapp\x1b[0m: outside",
            ],
        ),
        (
            "colour forced with timestamps and close lines",
            |p| p.with_colour(Colour::Always).with_timestamps(true).with_close_lines(true),
            &[
                "\x1b[2m<time>\x1b[0m \x1b[33mWARN\x1b[0m \x1b[1mouter\x1b[0m{n=1}:\x1b[1minner\x1b[0m{s=x}: \x1b[2mapp::db\x1b[0m: hello k=2",
                "\x1b[2m<time>\x1b[0m \x1b[34mDEBUG\x1b[0m \x1b[1mouter\x1b[0m{n=1}:\x1b[1minner\x1b[0m{s=x}: \x1b[2mapp::db\x1b[0m: close time.busy=<d> time.idle=<d>",
                "\x1b[2m<time>\x1b[0m \x1b[32mINFO\x1b[0m \x1b[1mouter\x1b[0m{n=1}: \x1b[2mapp\x1b[0m: close time.busy=<d> time.idle=<d>",
                "\x1b[2m<time>\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mapp\x1b[0m: outside",
            ],
        ),
    ];
    for (name, options, expected) in cases {
        let out = Buffer::default();
        let lines = print_with(options(Printer::to_writer(out.clone())), &out);
        assert_eq!(lines, *expected, "case: {name}");
    }
}

#[test]
fn busy_and_idle_add_up_to_the_spans_life() {
    let out = Buffer::default();
    let printer = Printer::to_writer(out.clone()).with_close_lines(true);
    let started = std::time::Instant::now();
    korvith::with_default(printer, || {
        let span = span!(Level::INFO, "sleepy");
        span.in_scope(|| std::thread::sleep(std::time::Duration::from_millis(20)));
        std::thread::sleep(std::time::Duration::from_millis(30));
    });
    let life = started.elapsed();
    let text = out.text();
    let value = |key: &str| -> f64 {
        let word = text
            .split([' ', '\n'])
            .find(|w| w.starts_with(key))
            .unwrap();
        let value = &word[key.len()..];
        let (number, scale) = if let Some(n) = value.strip_suffix("ms") {
            (n, 1e-3)
        } else if let Some(n) = value.strip_suffix("µs") {
            (n, 1e-6)
        } else if let Some(n) = value.strip_suffix("ns") {
            (n, 1e-9)
        } else {
            (value.strip_suffix('s').unwrap(), 1.0)
        };
        number.parse::<f64>().unwrap() * scale
    };
    let (busy, idle) = (value("time.busy="), value("time.idle="));
    assert!(busy >= 0.020 && idle >= 0.030, "{text}");
    assert!(busy + idle <= life.as_secs_f64() + 0.001, "{text}");
}

const CHILD: &str = "KORVITH_PRINTER_CHILD";

/// Runs in a child process: prints one event through a printer to stderr that chooses
/// its colour itself.
#[test]
fn child_prints_to_stderr() {
    if std::env::var_os(CHILD).is_none() {
        return; // only meaningful as the child
    }
    korvith::with_default(Printer::stderr(), || event!(target: "t", Level::INFO, "hi"));
}

fn child_output(on_terminal: bool, no_colour: &str) -> String {
    let exe = std::env::current_exe().unwrap();
    let mut command = if on_terminal {
        let script = Path::new(env!("CARGO_MANIFEST_DIR")).join("tests/check/on_terminal.py");
        let mut c = Command::new("python3");
        c.arg(script).arg(exe);
        c
    } else {
        Command::new(exe)
    };
    let output = command
        .args([
            "--exact",
            "child_prints_to_stderr",
            "--nocapture",
            "--test-threads=1",
        ])
        .env(CHILD, "1")
        .env("NO_COLOR", no_colour)
        .output()
        .unwrap();
    assert!(output.status.success(), "{output:?}");
    let mut all = output.stdout;
    all.extend_from_slice(&output.stderr);
    String::from_utf8(all).unwrap()
}

#[test]
fn colour_is_used_only_on_a_terminal() {
    let cases = [(true, "", true), (true, "1", false), (false, "", false)];
    for (on_terminal, no_colour, coloured) in cases {
        let output = child_output(on_terminal, no_colour);
        let line = if coloured {
            "\x1b[32mINFO\x1b[0m \x1b[2mt\x1b[0m: hi"
        } else {
            "INFO t: hi"
        };
        // The test harness writes around the line on the same terminal.
        assert!(
            output.contains(line) && (coloured || !output.contains('\x1b')),
            "terminal {on_terminal}, NO_COLOR={no_colour:?}: {output:?}"
        );
    }
}
