//! Why the exporter could not be built or installed, in a form callers can match on.

use std::fmt;
use std::sync::Arc;

/// What went wrong, for callers that act on it (retry later, fall back to another
/// collector, report a configuration error).
///
/// ```
/// let err = korvith_otlp::Builder::from_env().endpoint("ftp://backend/v1/traces").build().unwrap_err();
/// assert_eq!(err.kind(), korvith_otlp::ErrorKind::BadEndpoint);
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
#[non_exhaustive]
pub enum ErrorKind {
    /// The endpoint is not an `http://` URL this crate can send to.
    BadEndpoint,
    /// A header's name is not an HTTP token, or its value holds control characters.
    BadHeader,
    /// A sampling ratio that is not a number from 0 to 1.
    BadRatio,
    /// Another collector is the process's collector already.
    AlreadyInstalled,
    /// The export thread could not be started.
    ThreadSpawn,
}

/// Why the exporter could not be built or installed: a [`kind`](Error::kind) to match,
/// a message for people, and the underlying error as [`source`](std::error::Error::source)
/// when there is one.
///
/// ```
/// use std::error::Error as _;
/// let err = korvith_otlp::Builder::from_env().header("bad name", "v").build().unwrap_err();
/// assert_eq!(err.kind(), korvith_otlp::ErrorKind::BadHeader);
/// assert!(err.to_string().contains("bad name") && err.source().is_none());
/// ```
#[derive(Clone, Debug)]
pub struct Error {
    kind: ErrorKind,
    message: String,
    source: Option<Arc<dyn std::error::Error + Send + Sync>>,
}

impl Error {
    pub(crate) fn new(kind: ErrorKind, message: impl Into<String>) -> Error {
        Error {
            kind,
            message: message.into(),
            source: None,
        }
    }

    pub(crate) fn with_source(
        kind: ErrorKind,
        message: impl Into<String>,
        source: impl std::error::Error + Send + Sync + 'static,
    ) -> Error {
        Error {
            source: Some(Arc::new(source)),
            ..Error::new(kind, message)
        }
    }

    /// What went wrong.
    ///
    /// ```
    /// let err = korvith_otlp::Sampler::ratio(f64::NAN).unwrap_err();
    /// assert_eq!(err.kind(), korvith_otlp::ErrorKind::BadRatio);
    /// ```
    pub fn kind(&self) -> ErrorKind {
        self.kind
    }
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(&self.message)
    }
}

impl std::error::Error for Error {
    fn source(&self) -> Option<&(dyn std::error::Error + 'static)> {
        self.source
            .as_deref()
            .map(|e| e as &(dyn std::error::Error + 'static))
    }
}
