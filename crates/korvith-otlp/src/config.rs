//! The exporter's settings: the standard `OTEL_*` environment variables, then the
//! builder's calls on top.

use crate::http::client::Url;
use crate::sampler::Sampler;
use crate::wire::model::{AttrValue, KeyValue, Resource};
use crate::{Error, ErrorKind};
use std::fmt;
use std::time::Duration;

/// The body format of the requests.
///
/// ```
/// let json = korvith_otlp::Builder::from_env().protocol(korvith_otlp::Protocol::HttpJson);
/// # let _ = json;
/// ```
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
#[non_exhaustive]
pub enum Protocol {
    /// `application/x-protobuf` bodies (`http/protobuf`, the default).
    #[default]
    HttpProtobuf,
    /// `application/json` bodies (`http/json`).
    HttpJson,
}

/// The settings, checked, with the endpoint parsed.
#[derive(Clone, Debug)]
pub(crate) struct Config {
    pub(crate) endpoint: Url,
    pub(crate) settings: Settings,
}

/// Settings as given, before they are checked. Their `Debug` form leaves out header
/// values, which often hold credentials.
#[derive(Clone)]
pub(crate) struct Settings {
    pub(crate) endpoint: String,
    pub(crate) headers: Vec<(String, String)>,
    pub(crate) timeout: Duration,
    pub(crate) protocol: Protocol,
    pub(crate) queue_size: usize,
    pub(crate) batch_size: usize,
    pub(crate) delay: Duration,
    pub(crate) max_attempts: u32,
    pub(crate) initial_backoff: Duration,
    pub(crate) max_backoff: Duration,
    pub(crate) shutdown_timeout: Duration,
    pub(crate) sampler: Sampler,
    pub(crate) service_name: Option<String>,
    pub(crate) resource: Vec<(String, String)>,
    /// Export failures told on stderr (by the export thread).
    pub(crate) report_errors: bool,
    /// Problems found in the environment, reported by `build` (a bad variable is
    /// ignored, never fatal).
    pub(crate) warnings: Vec<String>,
}

impl fmt::Debug for Settings {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let headers: Vec<String> = self
            .headers
            .iter()
            .map(|(name, _)| format!("{}: <redacted>", name))
            .collect();
        f.debug_struct("Settings")
            .field("endpoint", &self.endpoint)
            .field("headers", &headers)
            .field("timeout", &self.timeout)
            .field("protocol", &self.protocol)
            .field("queue_size", &self.queue_size)
            .field("batch_size", &self.batch_size)
            .field("delay", &self.delay)
            .field("max_attempts", &self.max_attempts)
            .field("sampler", &self.sampler)
            .field("service_name", &self.service_name)
            .field("resource", &self.resource)
            .field("report_errors", &self.report_errors)
            .finish_non_exhaustive()
    }
}

pub(crate) const DEFAULT_ENDPOINT: &str = "http://localhost:4318/v1/traces";

impl Settings {
    pub(crate) fn defaults() -> Settings {
        Settings {
            endpoint: DEFAULT_ENDPOINT.to_owned(),
            headers: Vec::new(),
            timeout: Duration::from_secs(10),
            protocol: Protocol::HttpProtobuf,
            queue_size: 2048,
            batch_size: 512,
            delay: Duration::from_secs(5),
            max_attempts: 6,
            initial_backoff: Duration::from_secs(1),
            max_backoff: Duration::from_secs(30),
            shutdown_timeout: Duration::from_secs(5),
            sampler: Sampler::Always,
            service_name: None,
            resource: Vec::new(),
            report_errors: true,
            warnings: Vec::new(),
        }
    }

    /// The defaults with the environment applied, read through `var`.
    pub(crate) fn from_env(var: &dyn Fn(&str) -> Option<String>) -> Settings {
        let mut s = Settings::defaults();
        let get = |name: &str| var(name).filter(|v| !v.trim().is_empty());
        if let Some(url) = endpoint_var(&get, "TRACES", "/v1/traces") {
            s.endpoint = url;
        }
        s.transport_vars(&get, "TRACES");
        if let Some(n) = count(&get, "OTEL_BSP_MAX_QUEUE_SIZE", &mut s.warnings) {
            s.queue_size = n;
        }
        if let Some(n) = count(&get, "OTEL_BSP_MAX_EXPORT_BATCH_SIZE", &mut s.warnings) {
            s.batch_size = n;
        }
        if let Some(ms) = millis(&get, "OTEL_BSP_SCHEDULE_DELAY", &mut s.warnings) {
            s.delay = ms;
        }
        // The SDKs' own diagnostics switch; `none` silences export failures, any other
        // level keeps them (they are errors).
        if let Some(level) = get("OTEL_LOG_LEVEL") {
            s.report_errors = !level.trim().eq_ignore_ascii_case("none");
        }
        if let Some(name) = get("OTEL_TRACES_SAMPLER") {
            let arg = get("OTEL_TRACES_SAMPLER_ARG");
            // Sampling here is always parent-based: the plain names set the decision
            // for root spans.
            match name.trim() {
                "always_on" | "parentbased_always_on" => s.sampler = Sampler::Always,
                "always_off" | "parentbased_always_off" => s.sampler = Sampler::Never,
                "traceidratio" | "parentbased_traceidratio" => {
                    let ratio = arg.as_deref().map(str::trim).unwrap_or("1");
                    match ratio.parse::<f64>().ok().map(Sampler::ratio) {
                        Some(Ok(sampler)) => s.sampler = sampler,
                        _ => s.warnings.push(format!(
                            "OTEL_TRACES_SAMPLER_ARG: {:?} is not a number from 0 to 1; sampling every trace",
                            ratio
                        )),
                    }
                }
                other => s
                    .warnings
                    .push(format!("OTEL_TRACES_SAMPLER: {:?} is not supported", other)),
            }
        }
        s.service_name = get("OTEL_SERVICE_NAME").map(|v| v.trim().to_owned());
        if let Some(list) = get("OTEL_RESOURCE_ATTRIBUTES") {
            match parse_pairs(&list) {
                Ok(pairs) => s.resource = pairs,
                Err(e) => s.warnings.push(format!("OTEL_RESOURCE_ATTRIBUTES: {}", e)),
            }
        }
        s
    }

    /// The headers, timeout and protocol variables: the general ones, then those of
    /// `signal` (`TRACES`, `LOGS`), which win.
    pub(crate) fn transport_vars(&mut self, get: &dyn Fn(&str) -> Option<String>, signal: &str) {
        let names = |what: &str| {
            [
                format!("OTEL_EXPORTER_OTLP_{}", what),
                format!("OTEL_EXPORTER_OTLP_{}_{}", signal, what),
            ]
        };
        for name in &names("HEADERS") {
            if let Some(list) = get(name) {
                match parse_pairs(&list) {
                    Ok(pairs) => {
                        for (k, v) in pairs {
                            self.headers
                                .retain(|(old, _)| !old.eq_ignore_ascii_case(&k));
                            self.headers.push((k, v));
                        }
                    }
                    Err(e) => self.warnings.push(format!("{}: {}", name, e)),
                }
            }
        }
        for name in &names("TIMEOUT") {
            if let Some(ms) = millis(get, name, &mut self.warnings) {
                self.timeout = ms;
            }
        }
        for name in &names("PROTOCOL") {
            if let Some(p) = get(name) {
                match p.trim() {
                    "http/protobuf" => self.protocol = Protocol::HttpProtobuf,
                    "http/json" => self.protocol = Protocol::HttpJson,
                    other => self.warnings.push(format!(
                        "{}: {:?} is not supported (http/protobuf or http/json); using http/protobuf",
                        name, other
                    )),
                }
            }
        }
    }

    /// Checks the settings: a usable endpoint and header lines that cannot break the
    /// request apart.
    pub(crate) fn resolve(&self) -> Result<Config, Error> {
        let endpoint =
            Url::parse(&self.endpoint).map_err(|e| Error::new(ErrorKind::BadEndpoint, e))?;
        for (k, v) in &self.headers {
            let token = |c: u8| c.is_ascii_alphanumeric() || b"!#$%&'*+-.^_`|~".contains(&c);
            if k.is_empty() || !k.bytes().all(token) {
                return Err(Error::new(
                    ErrorKind::BadHeader,
                    format!("header name {:?} is not a valid HTTP header name", k),
                ));
            }
            if v.bytes().any(|c| (c < 0x20 && c != b'\t') || c == 0x7f) {
                return Err(Error::new(
                    ErrorKind::BadHeader,
                    format!("the value of header {:?} holds control characters", k),
                ));
            }
        }
        let mut settings = self.clone();
        settings.queue_size = settings.queue_size.max(1);
        settings.batch_size = settings.batch_size.clamp(1, settings.queue_size);
        settings.max_attempts = settings.max_attempts.max(1);
        Ok(Config { endpoint, settings })
    }

    /// The resource: `service.name` from the settings, else the program's file name;
    /// then `OTEL_RESOURCE_ATTRIBUTES` (whose own `service.name` loses to
    /// `OTEL_SERVICE_NAME`), as strings.
    pub(crate) fn resource(&self, program: Option<String>) -> Resource {
        let from_list = self
            .resource
            .iter()
            .find(|(k, _)| k == "service.name")
            .map(|(_, v)| v.clone());
        let service = self
            .service_name
            .clone()
            .or(from_list)
            .or(program)
            .unwrap_or_else(|| "unknown_service".to_owned());
        let mut attributes = vec![KeyValue::new("service.name", AttrValue::Str(service))];
        for (k, v) in &self.resource {
            if k != "service.name" && !attributes.iter().any(|a| &a.key == k) {
                attributes.push(KeyValue::new(k, AttrValue::Str(v.clone())));
            }
        }
        attributes.push(KeyValue::new(
            "telemetry.sdk.name",
            AttrValue::Str("korvith".to_owned()),
        ));
        attributes.push(KeyValue::new(
            "telemetry.sdk.language",
            AttrValue::Str("rust".to_owned()),
        ));
        attributes.push(KeyValue::new(
            "telemetry.sdk.version",
            AttrValue::Str(env!("CARGO_PKG_VERSION").to_owned()),
        ));
        Resource { attributes }
    }
}

/// The running program's file name, `unknown_service:NAME` style being left to the
/// backend: just `NAME`.
pub(crate) fn program_name() -> Option<String> {
    let exe = std::env::args_os().next()?;
    let name = std::path::Path::new(&exe)
        .file_name()?
        .to_string_lossy()
        .into_owned();
    Some(name)
}

/// The endpoint the variables give a signal (`TRACES`, `LOGS`): its own variable is the
/// whole URL; the general one is a base to which the signal's `path` is appended.
pub(crate) fn endpoint_var(
    get: &dyn Fn(&str) -> Option<String>,
    signal: &str,
    path: &str,
) -> Option<String> {
    if let Some(url) = get(&format!("OTEL_EXPORTER_OTLP_{}_ENDPOINT", signal)) {
        return Some(url.trim().to_owned());
    }
    let base = get("OTEL_EXPORTER_OTLP_ENDPOINT")?;
    Some(format!("{}{}", base.trim().trim_end_matches('/'), path))
}

fn millis(
    get: &dyn Fn(&str) -> Option<String>,
    name: &str,
    warnings: &mut Vec<String>,
) -> Option<Duration> {
    let text = get(name)?;
    match text.trim().parse::<u64>() {
        Ok(ms) => Some(Duration::from_millis(ms)),
        Err(_) => {
            warnings.push(format!(
                "{}: {:?} is not a number of milliseconds",
                name, text
            ));
            None
        }
    }
}

fn count(
    get: &dyn Fn(&str) -> Option<String>,
    name: &str,
    warnings: &mut Vec<String>,
) -> Option<usize> {
    let text = get(name)?;
    match text.trim().parse::<usize>() {
        Ok(n) if n > 0 => Some(n),
        _ => {
            warnings.push(format!("{}: {:?} is not a positive number", name, text));
            None
        }
    }
}

/// `key=value,key2=value2`, blanks around items trimmed, values percent-decoded (the
/// W3C baggage form these variables use).
pub(crate) fn parse_pairs(list: &str) -> Result<Vec<(String, String)>, String> {
    let mut out = Vec::new();
    for item in list.split(',') {
        let item = item.trim();
        if item.is_empty() {
            continue;
        }
        let (k, v) = item
            .split_once('=')
            .ok_or_else(|| format!("{:?} is not key=value", item))?;
        let k = percent_decode(k.trim())?;
        if k.is_empty() {
            return Err(format!("{:?} has an empty key", item));
        }
        out.push((k, percent_decode(v.trim())?));
    }
    Ok(out)
}

fn percent_decode(text: &str) -> Result<String, String> {
    let bytes = text.as_bytes();
    let mut out = Vec::with_capacity(bytes.len());
    let mut i = 0;
    while i < bytes.len() {
        if bytes[i] == b'%' {
            // Exactly two hex digits: integer parsing would also take a sign (`%+a`).
            let digit = |at: usize| bytes.get(at).and_then(|&c| (c as char).to_digit(16));
            let hex = match (digit(i + 1), digit(i + 2)) {
                (Some(hi), Some(lo)) => Some((hi << 4 | lo) as u8),
                _ => None,
            };
            match hex {
                Some(b) => {
                    out.push(b);
                    i += 3;
                    continue;
                }
                None => return Err(format!("bad percent escape in {:?}", text)),
            }
        }
        out.push(bytes[i]);
        i += 1;
    }
    String::from_utf8(out).map_err(|_| format!("{:?} does not decode to UTF-8", text))
}

#[cfg(test)]
mod tests {
    use super::*;

    fn env(pairs: &[(&str, &str)]) -> Settings {
        let pairs: Vec<(String, String)> = pairs
            .iter()
            .map(|(k, v)| (k.to_string(), v.to_string()))
            .collect();
        Settings::from_env(&move |name| {
            pairs
                .iter()
                .find(|(k, _)| k == name)
                .map(|(_, v)| v.clone())
        })
    }

    #[test]
    fn endpoints_from_the_variables() {
        let cases: &[(&[(&str, &str)], &str)] = &[
            (&[], "http://localhost:4318/v1/traces"),
            (
                &[("OTEL_EXPORTER_OTLP_ENDPOINT", "http://c:4318")],
                "http://c:4318/v1/traces",
            ),
            (
                &[("OTEL_EXPORTER_OTLP_ENDPOINT", "http://c:4318/base/")],
                "http://c:4318/base/v1/traces",
            ),
            (
                &[
                    ("OTEL_EXPORTER_OTLP_ENDPOINT", "http://c:1"),
                    ("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://t:2/x"),
                ],
                "http://t:2/x",
            ),
            (
                &[("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", " ")],
                "http://localhost:4318/v1/traces",
            ),
        ];
        for (vars, want) in cases {
            assert_eq!(env(vars).endpoint, *want, "{vars:?}");
        }
    }

    #[test]
    fn headers_timeout_protocol_and_batching() {
        let s = env(&[
            (
                "OTEL_EXPORTER_OTLP_HEADERS",
                "api-key=se%20cret, x-tenant = a ,api-key=again",
            ),
            ("OTEL_EXPORTER_OTLP_TRACES_HEADERS", "X-Tenant=b"),
            ("OTEL_EXPORTER_OTLP_TIMEOUT", "2500"),
            ("OTEL_EXPORTER_OTLP_TRACES_PROTOCOL", "http/json"),
            ("OTEL_BSP_MAX_QUEUE_SIZE", "10"),
            ("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "zero"),
            ("OTEL_TRACES_SAMPLER", "parentbased_traceidratio"),
            ("OTEL_TRACES_SAMPLER_ARG", "0.25"),
        ]);
        assert_eq!(
            s.headers,
            vec![
                ("api-key".to_owned(), "again".to_owned()),
                ("X-Tenant".to_owned(), "b".to_owned())
            ]
        );
        assert_eq!(s.timeout, Duration::from_millis(2500));
        assert_eq!(s.protocol, Protocol::HttpJson);
        assert_eq!((s.queue_size, s.batch_size), (10, 512));
        assert_eq!(s.sampler, Sampler::ratio(0.25).unwrap());
        assert_eq!(s.warnings.len(), 1, "{:?}", s.warnings);
        let bad = env(&[
            ("OTEL_EXPORTER_OTLP_HEADERS", "novalue"),
            ("OTEL_EXPORTER_OTLP_PROTOCOL", "grpc"),
        ]);
        assert!(bad.headers.is_empty());
        assert_eq!(bad.protocol, Protocol::HttpProtobuf);
        assert_eq!(bad.warnings.len(), 2);
    }

    #[test]
    fn percent_escapes_take_exactly_two_hex_digits() {
        // `None` where the list must be refused.
        let ok = |pairs: &[(&str, &str)]| {
            Some(
                pairs
                    .iter()
                    .map(|(k, v)| (k.to_string(), v.to_string()))
                    .collect::<Vec<_>>(),
            )
        };
        type Decoded = Option<Vec<(String, String)>>;
        let cases: &[(&str, Decoded)] = &[
            ("k=a%2Cb", ok(&[("k", "a,b")])),
            ("k=a%2cb", ok(&[("k", "a,b")])),
            ("k=%e2%82%AC", ok(&[("k", "\u{20ac}")])),
            ("k%3D=v%25", ok(&[("k=", "v%")])),
            ("k=%20", ok(&[("k", " ")])),
            // A sign is not a hex digit, whatever integer parsing allows.
            ("k=%+a", None),
            ("k=%-1", None),
            ("k=%zz", None),
            ("k=% a", None),
            ("k=%4", None),
            ("k=%", None),
            ("k=%%41", None),
            ("k=%ff", None),
        ];
        for (input, want) in cases {
            assert_eq!(&parse_pairs(input).ok(), want, "{input:?}");
        }
        // A bad escape is a warning that drops the variable, for headers and resource
        // alike; nothing it held reaches the settings.
        let s = env(&[
            ("OTEL_EXPORTER_OTLP_HEADERS", "x-a=1%+a"),
            ("OTEL_RESOURCE_ATTRIBUTES", "team=%+aX"),
        ]);
        assert!(s.headers.is_empty() && s.resource.is_empty(), "{s:?}");
        assert_eq!(s.warnings.len(), 2, "{:?}", s.warnings);
        assert!(s.resolve().is_ok());
    }

    #[test]
    fn debug_output_names_headers_but_hides_their_values() {
        let s = env(&[("OTEL_EXPORTER_OTLP_HEADERS", "x-api-key=s3cr3t")]);
        let text = format!("{:?}", s);
        assert!(
            text.contains("x-api-key: <redacted>") && !text.contains("s3cr3t"),
            "{text}"
        );
    }

    #[test]
    fn header_lines_cannot_be_split_and_https_is_refused() {
        let mut s = Settings::defaults();
        assert!(s.resolve().is_ok());
        s.headers = vec![("x".into(), "a\r\nInjected: 1".into())];
        assert!(s.resolve().is_err());
        s.headers = vec![("bad name".into(), "v".into())];
        assert!(s.resolve().is_err());
        let mut s = Settings::defaults();
        s.endpoint = "https://backend:4318/v1/traces".into();
        assert!(s.resolve().is_err());
    }

    #[test]
    fn resource_service_name_precedence() {
        let name = |vars: &[(&str, &str)], program: Option<&str>| {
            let r = env(vars).resource(program.map(str::to_owned));
            match &r.attributes[0] {
                KeyValue {
                    key,
                    value: AttrValue::Str(v),
                } if key == "service.name" => v.clone(),
                other => panic!("{other:?}"),
            }
        };
        assert_eq!(name(&[], Some("prog")), "prog");
        assert_eq!(name(&[], None), "unknown_service");
        assert_eq!(
            name(
                &[("OTEL_RESOURCE_ATTRIBUTES", "service.name=fromlist")],
                Some("prog")
            ),
            "fromlist"
        );
        assert_eq!(
            name(
                &[
                    ("OTEL_SERVICE_NAME", "svc"),
                    ("OTEL_RESOURCE_ATTRIBUTES", "service.name=fromlist")
                ],
                Some("prog")
            ),
            "svc"
        );
        let r = env(&[(
            "OTEL_RESOURCE_ATTRIBUTES",
            "deployment.environment=prod,team=a%2Cb",
        )])
        .resource(None);
        let keys: Vec<&str> = r.attributes.iter().map(|a| a.key.as_str()).collect();
        assert_eq!(
            keys[..3],
            ["service.name", "deployment.environment", "team"]
        );
        assert_eq!(r.attributes[2].value, AttrValue::Str("a,b".into()));
    }
}
