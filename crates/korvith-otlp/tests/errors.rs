//! What `build` and `install` report, as kinds a caller can match.

use korvith_otlp::{Builder, ErrorKind};
use std::error::Error as _;
use std::time::Duration;

#[test]
fn each_failure_has_its_kind() {
    let ok = "http://127.0.0.1:9/v1/traces";
    let cases: Vec<(Builder, ErrorKind)> = vec![
        (
            Builder::new().endpoint("https://backend/v1/traces"),
            ErrorKind::BadEndpoint,
        ),
        (
            Builder::new().endpoint("ftp://backend/"),
            ErrorKind::BadEndpoint,
        ),
        (
            Builder::new().endpoint("http://h:bad/"),
            ErrorKind::BadEndpoint,
        ),
        (
            Builder::new().endpoint(ok).header("bad name", "v"),
            ErrorKind::BadHeader,
        ),
        (
            Builder::new().endpoint(ok).header("x", "a\r\nInjected: 1"),
            ErrorKind::BadHeader,
        ),
        (
            Builder::new().endpoint(ok).header("", "v"),
            ErrorKind::BadHeader,
        ),
    ];
    for (builder, kind) in cases {
        let what = format!("{builder:?}");
        let err = builder.build().unwrap_err();
        assert_eq!(err.kind(), kind, "{what}: {err}");
        assert!(err.source().is_none(), "{what}");
    }
}

#[test]
fn a_second_install_is_already_installed_with_the_runtime_error_as_source() {
    let builder = || {
        Builder::new()
            .endpoint("http://127.0.0.1:9/v1/traces")
            .shutdown_timeout(Duration::from_millis(100))
    };
    let first = builder().install().unwrap();
    let err = builder().install().unwrap_err();
    assert_eq!(err.kind(), ErrorKind::AlreadyInstalled);
    let source = err.source().expect("the runtime's error");
    assert!(source.is::<korvith::SetGlobalError<()>>(), "{source:?}");
    first.shutdown();
}
