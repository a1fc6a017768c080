//! The settings of log records: whether they are exported, where, with which headers,
//! timeout and protocol (the general `OTEL_EXPORTER_OTLP_*` variables, then the `_LOGS_`
//! ones), and what events inside spans become. Batching and retries are the spans'.

use crate::config::{endpoint_var, Config, Settings};
use crate::error::{Error, ErrorKind};
use crate::http::client::Url;
use crate::logs::EventsInSpans;

#[derive(Clone, Debug)]
pub(crate) struct LogsSettings {
    /// `OTEL_LOGS_EXPORTER=none` turns them off: events outside spans are then counted.
    pub(crate) enabled: bool,
    /// The URL given for logs (a variable or the builder); `None`: the traces endpoint's
    /// host, path `/v1/logs`.
    pub(crate) endpoint: Option<String>,
    /// The endpoint came from `OTEL_EXPORTER_OTLP_LOGS_ENDPOINT` or the builder: the
    /// builder's traces endpoint does not move it.
    pub(crate) own_endpoint: bool,
    /// Headers, timeout and protocol; only those fields are used.
    pub(crate) transport: Settings,
    pub(crate) in_spans: EventsInSpans,
}

impl LogsSettings {
    pub(crate) fn defaults() -> LogsSettings {
        LogsSettings {
            enabled: true,
            endpoint: None,
            own_endpoint: false,
            transport: Settings::defaults(),
            in_spans: EventsInSpans::SpanEvents,
        }
    }

    pub(crate) fn from_env(var: &dyn Fn(&str) -> Option<String>) -> LogsSettings {
        let get = |name: &str| var(name).filter(|v| !v.trim().is_empty());
        let mut s = LogsSettings::defaults();
        s.endpoint = endpoint_var(&get, "LOGS", "/v1/logs");
        s.own_endpoint = get("OTEL_EXPORTER_OTLP_LOGS_ENDPOINT").is_some();
        s.transport.transport_vars(&get, "LOGS");
        if let Some(exporter) = get("OTEL_LOGS_EXPORTER") {
            match exporter.trim() {
                "otlp" => s.enabled = true,
                "none" => s.enabled = false,
                other => s.transport.warnings.push(format!(
                    "OTEL_LOGS_EXPORTER: {:?} is not supported (otlp or none); using otlp",
                    other
                )),
            }
        }
        s
    }

    /// The checked settings of the log records' export thread: the spans' batching and
    /// retries with the logs' endpoint, headers, timeout and protocol. `None` when logs
    /// are off.
    pub(crate) fn resolve(&self, spans: &Settings) -> Result<Option<Config>, Error> {
        if !self.enabled {
            return Ok(None);
        }
        let mut settings = spans.clone();
        settings.endpoint = match &self.endpoint {
            Some(url) => url.clone(),
            None => logs_url(
                &Url::parse(&spans.endpoint).map_err(|e| Error::new(ErrorKind::BadEndpoint, e))?,
            ),
        };
        settings.headers = self.transport.headers.clone();
        settings.timeout = self.transport.timeout;
        settings.protocol = self.transport.protocol;
        settings
            .resolve()
            .map(Some)
            .map_err(|e| Error::new(e.kind(), format!("logs: {}", e)))
    }
}

/// The logs URL next to a traces URL: a path ending in `/v1/traces` ends in `/v1/logs`
/// instead; any other path is the traces' own, so the logs go to `/v1/logs` of that host.
fn logs_url(traces: &Url) -> String {
    let path = match traces.path.strip_suffix("/v1/traces") {
        Some(base) => format!("{}/v1/logs", base),
        None => "/v1/logs".to_owned(),
    };
    format!("http://{}{}", traces.authority, path)
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::config::Protocol;
    use std::time::Duration;

    fn env(pairs: &[(&str, &str)]) -> (Settings, LogsSettings) {
        let var = |name: &str| {
            pairs
                .iter()
                .find(|(k, _)| *k == name)
                .map(|(_, v)| v.to_string())
        };
        (Settings::from_env(&var), LogsSettings::from_env(&var))
    }

    #[test]
    fn logs_endpoint_from_the_variables_or_next_to_the_traces() {
        let cases: &[(&[(&str, &str)], &str)] = &[
            (&[], "http://localhost:4318/v1/logs"),
            (
                &[("OTEL_EXPORTER_OTLP_ENDPOINT", "http://c:4318/base/")],
                "http://c:4318/base/v1/logs",
            ),
            (
                &[
                    ("OTEL_EXPORTER_OTLP_ENDPOINT", "http://c:1"),
                    ("OTEL_EXPORTER_OTLP_LOGS_ENDPOINT", "http://l:2/x"),
                ],
                "http://l:2/x",
            ),
            (
                &[(
                    "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT",
                    "http://t:3/otlp/v1/traces",
                )],
                "http://t:3/otlp/v1/logs",
            ),
            (
                &[("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://t:3/ingest")],
                "http://t:3/v1/logs",
            ),
            (
                &[
                    ("OTEL_EXPORTER_OTLP_ENDPOINT", "http://c:1"),
                    ("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://t:3/v1/traces"),
                ],
                "http://c:1/v1/logs",
            ),
        ];
        for (vars, want) in cases {
            let (spans, logs) = env(vars);
            let config = logs.resolve(&spans).unwrap().unwrap();
            let url = format!(
                "http://{}{}",
                config.endpoint.authority, config.endpoint.path
            );
            assert_eq!(url, *want, "{vars:?}");
        }
    }

    #[test]
    fn logs_variables_apply_to_logs_only() {
        let (spans, logs) = env(&[
            ("OTEL_EXPORTER_OTLP_HEADERS", "k=all"),
            ("OTEL_EXPORTER_OTLP_TRACES_HEADERS", "t=traces"),
            ("OTEL_EXPORTER_OTLP_LOGS_HEADERS", "l=logs,K=logs"),
            ("OTEL_EXPORTER_OTLP_TIMEOUT", "2000"),
            ("OTEL_EXPORTER_OTLP_LOGS_TIMEOUT", "700"),
            ("OTEL_EXPORTER_OTLP_TRACES_PROTOCOL", "http/json"),
            ("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "7"),
        ]);
        let l = logs.resolve(&spans).unwrap().unwrap().settings;
        let pairs = |v: &[(&str, &str)]| -> Vec<(String, String)> {
            v.iter()
                .map(|(a, b)| (a.to_string(), b.to_string()))
                .collect()
        };
        assert_eq!(l.headers, pairs(&[("l", "logs"), ("K", "logs")]));
        assert_eq!(spans.headers, pairs(&[("k", "all"), ("t", "traces")]));
        assert_eq!(
            (l.timeout, spans.timeout),
            (Duration::from_millis(700), Duration::from_millis(2000))
        );
        assert_eq!(
            (l.protocol, spans.protocol),
            (Protocol::HttpProtobuf, Protocol::HttpJson)
        );
        assert_eq!(l.batch_size, 7);
    }

    #[test]
    fn the_logs_exporter_variable() {
        let cases = [("none", false, 0), ("otlp", true, 0), ("console", true, 1)];
        for (value, enabled, warnings) in cases {
            let (spans, logs) = env(&[("OTEL_LOGS_EXPORTER", value)]);
            assert_eq!(logs.enabled, enabled, "{value}");
            assert_eq!(logs.transport.warnings.len(), warnings, "{value}");
            assert_eq!(logs.resolve(&spans).unwrap().is_some(), enabled);
        }
        let (spans, mut logs) = env(&[]);
        logs.transport.headers = vec![("x".into(), "a\r\nInjected: 1".into())];
        let err = logs.resolve(&spans).unwrap_err();
        assert_eq!(err.kind(), ErrorKind::BadHeader);
        assert!(err.to_string().starts_with("logs: "), "{err}");
    }
}
