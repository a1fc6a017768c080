//! Building the exporter: the environment first, then the builder's calls.

use crate::config::{program_name, Protocol, Settings};
use crate::config_logs::LogsSettings;
use crate::logs::{EventsInSpans, Logs};
use crate::queue::Exporter;
use crate::sampler::Sampler;
use crate::spans::Table;
use crate::{Error, ErrorKind, OtlpCollector, OtlpGuard};
use std::time::Duration;

/// Settings for the OTLP exporter. [`Builder::from_env`] starts from the
/// standard environment variables, [`Builder::new`] from none; every call here overrides
/// them. Constructors build and read nothing else; only `from_env` reads the environment.
///
/// ```
/// use std::time::Duration;
/// let otlp = korvith_otlp::Builder::from_env()
///     .endpoint("http://127.0.0.1:4318/v1/traces")
///     .header("x-api-key", "secret")
///     .timeout(Duration::from_secs(2))
///     .batch_size(256)
///     .service_name("checkout")
///     .build()
///     .unwrap();
/// assert_eq!(otlp.stats().exported, 0);
/// otlp.shutdown(Duration::from_millis(100));
/// ```
#[derive(Clone, Debug)]
pub struct Builder {
    settings: Settings,
    logs: LogsSettings,
}

impl Builder {
    /// The defaults, ignoring the environment: `http://localhost:4318/v1/traces`,
    /// protobuf, 10 s per request, a queue of 2048 spans sent in batches of up to 512 at
    /// least every 5 s, 6 attempts with backoff from 1 s to 30 s, 5 s to shut down, every
    /// trace sampled.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().endpoint("http://127.0.0.1:1/v1/traces");
    /// # drop(b);
    /// ```
    pub fn new() -> Builder {
        Builder {
            settings: Settings::defaults(),
            logs: LogsSettings::defaults(),
        }
    }

    /// The defaults with the standard variables applied: `OTEL_EXPORTER_OTLP_ENDPOINT`
    /// (`/v1/traces` and `/v1/logs` appended), `OTEL_EXPORTER_OTLP_TRACES_ENDPOINT` and
    /// `OTEL_EXPORTER_OTLP_LOGS_ENDPOINT` (as they are),
    /// `OTEL_EXPORTER_OTLP_[TRACES_|LOGS_]HEADERS`, `_TIMEOUT` (milliseconds), `_PROTOCOL`
    /// (`http/protobuf`, `http/json`), `OTEL_LOGS_EXPORTER` (`otlp`, `none`),
    /// `OTEL_SERVICE_NAME`, `OTEL_RESOURCE_ATTRIBUTES`,
    /// `OTEL_BSP_MAX_QUEUE_SIZE`, `OTEL_BSP_MAX_EXPORT_BATCH_SIZE`,
    /// `OTEL_BSP_SCHEDULE_DELAY` (milliseconds; log records are batched the same way),
    /// `OTEL_TRACES_SAMPLER`, `OTEL_TRACES_SAMPLER_ARG` and `OTEL_LOG_LEVEL` (`none`:
    /// export failures are not told on stderr). A variable that cannot be used is ignored
    /// with a warning on stderr when the exporter is built.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::from_env();
    /// # drop(b);
    /// ```
    pub fn from_env() -> Builder {
        let var = |name: &str| std::env::var(name).ok();
        Builder {
            settings: Settings::from_env(&var),
            logs: LogsSettings::from_env(&var),
        }
    }

    /// Where to send spans: an `http://` URL, used as it is (give the whole path, normally
    /// ending `/v1/traces`); log records go next to it, to `/v1/logs`, unless
    /// [`logs_endpoint`](Builder::logs_endpoint) or `OTEL_EXPORTER_OTLP_LOGS_ENDPOINT` says
    /// otherwise. For `https://`, see the README: send to a local collector.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().endpoint("http://collector:4318/v1/traces");
    /// ```
    #[must_use]
    pub fn endpoint(mut self, url: &str) -> Builder {
        self.settings.endpoint = url.to_owned();
        if !self.logs.own_endpoint {
            self.logs.endpoint = None;
        }
        self
    }

    /// A header sent with every request (an API key, a tenant); replaces one of the
    /// same name.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().header("authorization", "Bearer t0ken");
    /// ```
    #[must_use]
    pub fn header(mut self, name: &str, value: &str) -> Builder {
        set_header(&mut self.settings.headers, name, value);
        set_header(&mut self.logs.transport.headers, name, value);
        self
    }

    /// How long one request may take, connecting included.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().timeout(std::time::Duration::from_secs(3));
    /// ```
    #[must_use]
    pub fn timeout(mut self, timeout: Duration) -> Builder {
        self.settings.timeout = timeout;
        self.logs.transport.timeout = timeout;
        self
    }

    /// Protobuf (the default) or JSON bodies.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().protocol(korvith_otlp::Protocol::HttpJson);
    /// ```
    #[must_use]
    pub fn protocol(mut self, protocol: Protocol) -> Builder {
        self.settings.protocol = protocol;
        self.logs.transport.protocol = protocol;
        self
    }

    /// How many finished spans may wait to be sent; more are dropped and counted. Each
    /// thread takes room for a few spans at a time (a sixty-fourth of the queue, at most
    /// 32), so a thread that stops making spans holds that little room until the export
    /// thread takes its batch (after [`delay`](Builder::delay) at most).
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().queue_size(10_000);
    /// ```
    #[must_use]
    pub fn queue_size(mut self, spans: usize) -> Builder {
        self.settings.queue_size = spans;
        self
    }

    /// The most spans in one request; a full batch is sent at once. Each thread fills a
    /// batch of its own, so a span costs its thread no lock; a full one goes to the
    /// export thread whole.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().batch_size(128);
    /// ```
    #[must_use]
    pub fn batch_size(mut self, spans: usize) -> Builder {
        self.settings.batch_size = spans;
        self
    }

    /// The longest a finished span waits before its batch is sent.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().delay(std::time::Duration::from_millis(500));
    /// ```
    #[must_use]
    pub fn delay(mut self, delay: Duration) -> Builder {
        self.settings.delay = delay;
        self
    }

    /// Retries: at most `max_attempts` tries per batch (at least one), waiting between
    /// half and all of `initial * 2^(n-1)` (capped at `max`) before try `n + 1`, or what
    /// the backend's `Retry-After` says.
    ///
    /// ```
    /// use std::time::Duration;
    /// let b = korvith_otlp::Builder::new().retry(3, Duration::from_millis(200), Duration::from_secs(2));
    /// ```
    #[must_use]
    pub fn retry(mut self, max_attempts: u32, initial: Duration, max: Duration) -> Builder {
        self.settings.max_attempts = max_attempts;
        self.settings.initial_backoff = initial;
        self.settings.max_backoff = max;
        self
    }

    /// How long dropping the [`OtlpGuard`](crate::OtlpGuard) waits for queued spans to
    /// be sent.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().shutdown_timeout(std::time::Duration::from_secs(1));
    /// ```
    #[must_use]
    pub fn shutdown_timeout(mut self, timeout: Duration) -> Builder {
        self.settings.shutdown_timeout = timeout;
        self
    }

    /// Whether export failures are told on stderr (the default; `OTEL_LOG_LEVEL=none`
    /// turns it off): each kind of failure once, at most one line every 10 s, and once
    /// when exporting works again, always from the export thread.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().report_errors(false);
    /// ```
    #[must_use]
    pub fn report_errors(mut self, on: bool) -> Builder {
        self.settings.report_errors = on;
        self
    }

    /// Which new traces are recorded (always parent-based; see [`Sampler`]).
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().sampler(korvith_otlp::Sampler::ratio(0.1).unwrap());
    /// ```
    #[must_use]
    pub fn sampler(mut self, sampler: Sampler) -> Builder {
        self.settings.sampler = sampler;
        self
    }

    /// The resource's `service.name`.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().service_name("checkout");
    /// ```
    #[must_use]
    pub fn service_name(mut self, name: &str) -> Builder {
        self.settings.service_name = Some(name.to_owned());
        self
    }

    /// A resource attribute (a string), such as `deployment.environment`.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().resource_attribute("deployment.environment", "staging");
    /// ```
    #[must_use]
    pub fn resource_attribute(mut self, key: &str, value: &str) -> Builder {
        self.settings.resource.retain(|(k, _)| k != key);
        self.settings
            .resource
            .push((key.to_owned(), value.to_owned()));
        self
    }

    /// Whether events are exported as OTLP log records (on unless
    /// `OTEL_LOGS_EXPORTER=none`). Off, events outside spans are only counted
    /// ([`Stats::events_outside_spans`](crate::Stats::events_outside_spans)) and events
    /// inside spans are span events whatever [`events_in_spans`](Builder::events_in_spans) says.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().logs(false);
    /// ```
    #[must_use]
    pub fn logs(mut self, on: bool) -> Builder {
        self.logs.enabled = on;
        self
    }

    /// What an event inside a span becomes: a span event (the default), a log record with
    /// the span's trace and span ids, or both. Events outside spans are log records.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().events_in_spans(korvith_otlp::EventsInSpans::Logs);
    /// ```
    #[must_use]
    pub fn events_in_spans(mut self, what: EventsInSpans) -> Builder {
        self.logs.in_spans = what;
        self
    }

    /// Where log records are sent, used as it is (normally ending `/v1/logs`). Without
    /// it, they go next to the spans: the traces endpoint with `/v1/traces` replaced by
    /// `/v1/logs`.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().logs_endpoint("http://collector:4318/v1/logs");
    /// ```
    #[must_use]
    pub fn logs_endpoint(mut self, url: &str) -> Builder {
        self.logs.endpoint = Some(url.to_owned());
        self.logs.own_endpoint = true;
        self
    }

    /// A header sent with log requests only; replaces one of the same name.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().logs_header("x-tenant", "logs");
    /// ```
    #[must_use]
    pub fn logs_header(mut self, name: &str, value: &str) -> Builder {
        set_header(&mut self.logs.transport.headers, name, value);
        self
    }

    /// How long one log request may take, connecting included.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().logs_timeout(std::time::Duration::from_secs(3));
    /// ```
    #[must_use]
    pub fn logs_timeout(mut self, timeout: Duration) -> Builder {
        self.logs.transport.timeout = timeout;
        self
    }

    /// Protobuf or JSON bodies for log requests.
    ///
    /// ```
    /// let b = korvith_otlp::Builder::new().logs_protocol(korvith_otlp::Protocol::HttpJson);
    /// ```
    #[must_use]
    pub fn logs_protocol(mut self, protocol: Protocol) -> Builder {
        self.logs.transport.protocol = protocol;
        self
    }

    /// Starts the exporter's thread and returns the collector, not yet installed (see
    /// [`Builder::install`]). An error when the endpoint or a header cannot be used.
    ///
    /// # Errors
    ///
    /// [`ErrorKind::BadEndpoint`](crate::ErrorKind::BadEndpoint) or
    /// [`ErrorKind::BadHeader`](crate::ErrorKind::BadHeader) when a setting cannot be
    /// used, [`ErrorKind::ThreadSpawn`](crate::ErrorKind::ThreadSpawn) when an export
    /// thread cannot start.
    ///
    /// ```
    /// let otlp = korvith_otlp::Builder::new().endpoint("http://127.0.0.1:9/v1/traces").build().unwrap();
    /// assert!(korvith_otlp::Builder::new().endpoint("http://h:bad/").build().is_err());
    /// # otlp.shutdown(std::time::Duration::from_millis(10));
    /// ```
    pub fn build(self) -> Result<OtlpCollector, Error> {
        for warning in self.warnings() {
            eprintln!("korvith-otlp: ignoring {}", warning);
        }
        let config = self.settings.resolve()?;
        let logs_config = self.logs.resolve(&self.settings)?;
        let resource = self.settings.resource(program_name());
        let table = Table::new(config.settings.sampler);
        let cannot_start = |e: std::io::Error| {
            let message = format!("cannot start the export thread: {}", e);
            Error::with_source(ErrorKind::ThreadSpawn, message, e)
        };
        let logs = match logs_config {
            Some(config) => Some(Logs {
                exporter: Exporter::start(config, resource.clone()).map_err(cannot_start)?,
                in_spans: self.logs.in_spans,
            }),
            None => None,
        };
        let exporter = Exporter::start(config, resource).map_err(cannot_start)?;
        Ok(OtlpCollector::new(table, exporter, logs))
    }

    /// The environment variables [`from_env`](Builder::from_env) ignored, each with why,
    /// as [`build`](Builder::build) and [`install`](Builder::install) print them to stderr
    /// (`korvith-otlp: ignoring ...`): for a program that reports them itself.
    ///
    /// ```
    /// let builder = korvith_otlp::Builder::new();
    /// assert!(builder.warnings().is_empty(), "nothing read, nothing ignored");
    /// ```
    pub fn warnings(&self) -> Vec<String> {
        // The general variables' warnings come once, though both signals read them.
        let logs_only = self.logs.transport.warnings.iter();
        let logs_only = logs_only.filter(|w| !self.settings.warnings.contains(w));
        self.settings
            .warnings
            .iter()
            .chain(logs_only)
            .cloned()
            .collect()
    }

    /// Builds the collector and installs it as the process's collector; the returned
    /// guard shuts the exporter down when it drops. An error when the settings cannot be
    /// used or another collector is installed already.
    ///
    /// # Errors
    ///
    /// Those of [`build`](Builder::build), and
    /// [`ErrorKind::AlreadyInstalled`](crate::ErrorKind::AlreadyInstalled) (with the runtime's
    /// [`korvith::SetGlobalError`] as its source) when a global collector is installed.
    ///
    /// ```no_run
    /// let _otlp = korvith_otlp::Builder::from_env().service_name("checkout").install().unwrap();
    /// // ... the program; spans are exported until `_otlp` drops.
    /// ```
    pub fn install(self) -> Result<OtlpGuard, Error> {
        let timeout = self.settings.shutdown_timeout;
        let collector = self.build()?;
        if let Err(e) = korvith::set_global(collector.clone()) {
            // Nothing will send to it: stop its thread without waiting.
            let e = e.without_collector();
            drop(collector);
            return Err(Error::with_source(
                ErrorKind::AlreadyInstalled,
                e.to_string(),
                e,
            ));
        }
        Ok(OtlpGuard::new(collector, timeout))
    }
}

impl Default for Builder {
    fn default() -> Builder {
        Builder::new()
    }
}

/// Sets header `name`, replacing one of the same name in any case.
fn set_header(headers: &mut Vec<(String, String)>, name: &str, value: &str) {
    headers.retain(|(n, _)| !n.eq_ignore_ascii_case(name));
    headers.push((name.to_owned(), value.to_owned()));
}
