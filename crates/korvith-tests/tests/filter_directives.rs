//! `KORVITH_LOG` directives, checked on what a collector behind the filter receives from
//! instrumented functions in several modules and at several levels. Targets are module
//! paths, which start with the crate's name: in the specs below `@` stands for
//! `filter_directives::`.

use korvith::filter::{Filter, Filtered, ENV_VAR};
use korvith::recorder::Recorder;
use korvith::Level;

mod app {
    #[korvith::instrument(level = "info")]
    pub fn info() {}

    pub mod db {
        #[korvith::instrument(level = "debug")]
        pub fn debug() {}

        pub mod pool {
            #[korvith::instrument(level = "trace")]
            pub fn trace() {}

            #[korvith::instrument(level = "warn")]
            pub fn warn() {}
        }
    }

    pub mod dbx {
        #[korvith::instrument(level = "error")]
        pub fn error() {}
    }
}

mod other {
    #[korvith::instrument(level = "info")]
    pub fn info() {}

    #[korvith::instrument(level = "error", target = "app::db")]
    pub fn aimed_at_db() {}
}

fn run_all() {
    app::info();
    app::db::debug();
    app::db::pool::trace();
    app::db::pool::warn();
    app::dbx::error();
    other::info();
    other::aimed_at_db();
}

/// `spec` with `@` spelled out.
fn spelled(spec: &str) -> String {
    spec.replace('@', "filter_directives::")
}

/// The spans (as `module::name`) that a recorder behind `filter` receives.
fn received(filter: Filter) -> Vec<String> {
    let rec = Recorder::new();
    korvith::with_default(Filtered::new(rec.collector(), filter), run_all);
    rec.spans()
        .into_iter()
        .map(|s| {
            let module = s.location.module_path.rsplit("::").next().unwrap_or("");
            format!("{}::{}", module, s.name)
        })
        .collect()
}

const ALL: [&str; 7] = [
    "app::info",
    "db::debug",
    "pool::trace",
    "pool::warn",
    "dbx::error",
    "other::info",
    "other::aimed_at_db",
];

#[test]
fn directives_select_by_level_and_module_prefix() {
    let cases: &[(&str, &[&str])] = &[
        ("trace", &ALL),
        ("TRACE", &ALL),
        ("warn", &["pool::warn", "dbx::error", "other::aimed_at_db"]),
        ("error", &["dbx::error", "other::aimed_at_db"]),
        ("off", &[]),
        ("", &[]),
        // A target directive alone leaves every other target off.
        ("@app=info", &["app::info", "pool::warn", "dbx::error"]),
        ("filter_directives=error", &["dbx::error"]),
        // A prefix matches at `::` boundaries only: `@app::db` is not `@app::dbx`, and an
        // explicit target is matched, not the module (`aimed_at_db` has `app::db`).
        (
            "@app::db=trace",
            &["db::debug", "pool::trace", "pool::warn"],
        ),
        ("@app::d=trace", &[]),
        ("app::db=error", &["other::aimed_at_db"]),
        // The most specific prefix wins, whatever the order of the directives.
        (
            "@app::db::pool=warn,@app=trace",
            &["app::info", "db::debug", "pool::warn", "dbx::error"],
        ),
        (
            "@app=trace,@app::db::pool=warn",
            &["app::info", "db::debug", "pool::warn", "dbx::error"],
        ),
        // `off` turns one target off under a more verbose default.
        (
            "trace,@app::db=off",
            &[
                "app::info",
                "dbx::error",
                "other::info",
                "other::aimed_at_db",
            ],
        ),
        (
            "info,@app::db::pool=off,@other=off",
            &["app::info", "dbx::error", "other::aimed_at_db"],
        ),
        // Spaces and empty directives are ignored; a later directive for a target wins.
        (
            " warn , , @app::dbx=off ,",
            &["pool::warn", "other::aimed_at_db"],
        ),
        (
            "@app=error,@app=debug",
            &["app::info", "db::debug", "pool::warn", "dbx::error"],
        ),
    ];
    for (spec, want) in cases {
        let spec = spelled(spec);
        let filter = Filter::parse(&spec).unwrap_or_else(|e| panic!("{spec:?}: {e}"));
        assert_eq!(received(filter), *want, "KORVITH_LOG={spec:?}");
    }
}

#[test]
fn the_hint_lets_the_runtime_reject_levels_no_directive_enables() {
    let cases: &[(&str, Option<Level>)] = &[
        ("warn", Some(Level::WARN)),
        ("off", None),
        ("", None),
        ("error,@app::db=debug", Some(Level::DEBUG)),
        ("trace,app=off", Some(Level::TRACE)),
    ];
    for (spec, hint) in cases {
        let filter = Filter::parse(&spelled(spec)).unwrap();
        assert_eq!(filter.max_level_hint(), *hint, "{spec:?}");
        let rec = Recorder::new();
        let level_on = korvith::with_default(Filtered::new(rec.collector(), filter), || {
            korvith::level_enabled!(Level::DEBUG)
        });
        assert_eq!(level_on, *hint >= Some(Level::DEBUG), "{spec:?}");
    }
}

#[test]
fn invalid_directives_are_errors_that_name_them() {
    let cases: &[(&str, &str, &str)] = &[
        ("verbose", "verbose", "unknown level \"verbose\""),
        ("info,app=loud", "app=loud", "unknown level \"loud\""),
        ("=info", "=info", "the target before `=` is empty"),
        ("app=", "app=", "unknown level \"\""),
        ("a b=info", "a b=info", "holds a space or `=`"),
        (
            "app=info=debug",
            "app=info=debug",
            "unknown level \"info=debug\"",
        ),
        ("app", "app", "unknown level \"app\""),
    ];
    for (spec, directive, reason) in cases {
        let err = Filter::parse(spec).expect_err(spec);
        assert_eq!(err.directive(), *directive, "{spec:?}");
        let message = err.to_string();
        assert!(
            message.starts_with(&format!("invalid filter directive {:?}: ", directive)),
            "{spec:?}: {message}"
        );
        assert!(message.contains(reason), "{spec:?}: {message}");
    }
}

#[test]
fn a_lossy_parse_keeps_the_valid_directives() {
    let (filter, errors) = Filter::parse_lossy(&spelled("warn,app=loud,@app::db=trace,,nonsense"));
    let named: Vec<&str> = errors.iter().map(|e| e.directive()).collect();
    assert_eq!(named, ["app=loud", "nonsense"]);
    assert_eq!(
        received(filter),
        [
            "db::debug",
            "pool::trace",
            "pool::warn",
            "dbx::error",
            "other::aimed_at_db"
        ]
    );
}

/// Run in a child process with `KORVITH_LOG` set: builds two printers from the
/// environment (the warning must come once) and prints what a filtered collector receives.
#[test]
fn child_builds_collectors_from_the_environment() {
    if std::env::var_os("KORVITH_FILTER_CHILD").is_none() {
        return;
    }
    let _first = korvith::printer::from_env();
    let filter = Filter::from_env();
    println!("received: {}", received(filter).join(" "));
}

#[test]
fn an_invalid_variable_warns_once_and_the_valid_directives_apply() {
    let cases: &[(&str, &str, usize)] = &[
        (
            "warn,app=loud",
            "pool::warn dbx::error other::aimed_at_db",
            1,
        ),
        ("@app::db::pool=trace", "pool::trace pool::warn", 0),
        ("", &ALL.join(" "), 0),
    ];
    for (value, want, warnings) in cases {
        let out = std::process::Command::new(std::env::current_exe().unwrap())
            .args([
                "--exact",
                "child_builds_collectors_from_the_environment",
                "--nocapture",
            ])
            .env("KORVITH_FILTER_CHILD", "1")
            .env(ENV_VAR, spelled(value))
            .output()
            .unwrap();
        assert!(out.status.success(), "{value:?}");
        let stdout = String::from_utf8_lossy(&out.stdout);
        let stderr = String::from_utf8_lossy(&out.stderr);
        let got = stdout
            .lines()
            .find_map(|l| l.strip_prefix("received: "))
            .unwrap_or_else(|| panic!("{value:?}: no result in {stdout}"));
        assert_eq!(got.trim(), *want, "{value:?}");
        let warned: Vec<&str> = stderr
            .lines()
            .filter(|l| l.starts_with("korvith: "))
            .collect();
        assert_eq!(warned.len(), *warnings, "{value:?}: {stderr}");
        if *warnings > 0 {
            assert_eq!(
                warned[0],
                "korvith: KORVITH_LOG: invalid filter directive \"app=loud\": unknown level \"loud\" (expected trace, debug, info, warn, error or off); using the valid directives"
            );
        }
    }
}
