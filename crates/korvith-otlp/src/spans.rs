//! What the collector keeps of each live span, and how a closed span becomes an OTLP
//! span: ids and parents, attributes from fields, events, status and links.

use crate::context::SpanContext;
use crate::ids::{SpanId, TraceId};
use crate::model::{AttrValue, KeyValue, SpanEvent, SpanKind, SpanLink, SpanRecord};
use crate::sampler::Sampler;
use std::collections::HashMap;
use std::hash::{BuildHasherDefault, Hasher};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{Mutex, MutexGuard};
use std::time::{SystemTime, UNIX_EPOCH};

pub(crate) const MAX_ATTRIBUTES: usize = 128;
pub(crate) const MAX_EVENTS: usize = 128;
pub(crate) const MAX_LINKS: usize = 128;

/// The field that sets a span's kind (`server`, `client`, `producer`, `consumer`,
/// `internal`); it is not exported as an attribute.
pub(crate) const KIND_FIELD: &str = "otel.kind";

/// The parent a new span names.
pub(crate) enum ParentRef<'a> {
    /// A span of this process, by the runtime's id.
    Local(u64),
    /// A context from another process.
    Remote(&'a SpanContext),
    /// A root span.
    Root,
}

const SHARDS: usize = 32;

/// Span ids are unique numbers: a multiply spreads them well enough for a hash map, at a
/// fraction of the default hasher's cost.
#[derive(Default)]
pub(crate) struct IdHasher(u64);

impl Hasher for IdHasher {
    fn finish(&self) -> u64 {
        self.0
    }
    fn write(&mut self, bytes: &[u8]) {
        for &b in bytes {
            self.0 = (self.0 ^ u64::from(b)).wrapping_mul(0x100_0000_01b3);
        }
    }
    fn write_u64(&mut self, n: u64) {
        self.0 = (n ^ (n >> 29)).wrapping_mul(0xbf58_476d_1ce4_e5b9);
    }
}

type Shard = HashMap<u64, Box<SpanRecord>, BuildHasherDefault<IdHasher>>;

/// Live sampled spans by the runtime's span id, in shards so that threads working on
/// different spans rarely meet on one lock.
///
/// Unsampled spans are not kept at all: a span whose local parent is not here is
/// unsampled (its parent was), so an unsampled span costs no lock, no allocation and no
/// clock reading, and while no sampled span is live not even a lookup.
pub(crate) struct Table {
    shards: Vec<Mutex<Shard>>,
    sampler: Sampler,
    live: AtomicUsize,
}

pub(crate) fn now_unix_nano() -> u64 {
    SystemTime::now()
        .duration_since(UNIX_EPOCH)
        .map(|d| d.as_nanos() as u64)
        .unwrap_or(0)
}

impl Table {
    pub(crate) fn new(sampler: Sampler) -> Table {
        Table {
            shards: (0..SHARDS).map(|_| Mutex::new(Shard::default())).collect(),
            sampler,
            live: AtomicUsize::new(0),
        }
    }

    fn shard(&self, id: u64) -> MutexGuard<'_, Shard> {
        // Runtime ids are sequential per thread or process: mix before picking a shard.
        let i = (id.wrapping_mul(0x9e37_79b9_7f4a_7c15) >> 59) as usize % SHARDS;
        self.shards[i].lock().unwrap_or_else(|p| p.into_inner())
    }

    fn any_live(&self) -> bool {
        self.live.load(Ordering::Relaxed) > 0
    }

    /// The context of live sampled span `id`.
    pub(crate) fn context(&self, id: u64) -> Option<SpanContext> {
        if !self.any_live() {
            return None;
        }
        self.shard(id)
            .get(&id)
            .map(|r| SpanContext::new(r.trace_id, r.span_id, true, &r.trace_state))
    }

    /// Starts span `id`. The trace, the sampling decision and the `tracestate` come from
    /// the parent; a root span starts a new trace and asks the sampler. Returns whether
    /// the span is sampled (only then is it kept).
    /// `fields` is called only for a sampled span: an unsampled one reads nothing.
    pub(crate) fn open(
        &self,
        id: u64,
        name: &'static str,
        parent: ParentRef<'_>,
        fields: impl FnOnce() -> Vec<(String, AttrValue)>,
    ) -> bool {
        // (trace, parent span, tracestate) of a sampled parent; `None` for a root.
        let inherited = match parent {
            ParentRef::Local(pid) => match self.context(pid) {
                Some(p) => Some((p.trace_id(), p.span_id(), p.tracestate().to_owned())),
                None => return false,
            },
            ParentRef::Remote(ctx) if ctx.is_sampled() => {
                Some((ctx.trace_id(), ctx.span_id(), ctx.tracestate().to_owned()))
            }
            ParentRef::Remote(_) => return false,
            ParentRef::Root => None,
        };
        let (trace_id, parent_span_id, trace_state) = match inherited {
            Some((t, p, state)) => (t, Some(p), state),
            None => {
                let t = TraceId::random();
                if !self.sampler.samples(t) {
                    return false;
                }
                (t, None, String::new())
            }
        };
        let mut r = Box::new(SpanRecord {
            trace_id,
            span_id: SpanId::random(),
            parent_span_id,
            trace_state,
            name,
            kind: SpanKind::Internal,
            start_unix_nano: now_unix_nano(),
            end_unix_nano: 0,
            attributes: Vec::new(),
            events: Vec::new(),
            links: Vec::new(),
            error: None,
            dropped_attributes: 0,
            dropped_events: 0,
            dropped_links: 0,
        });
        set_attributes(&mut r, fields());
        self.live.fetch_add(1, Ordering::Relaxed);
        if self.shard(id).insert(id, r).is_some() {
            self.live.fetch_sub(1, Ordering::Relaxed);
        }
        true
    }

    /// Applies `f` to the record of span `id`, when it is live and sampled.
    pub(crate) fn with_record(&self, id: u64, f: impl FnOnce(&mut SpanRecord)) {
        if !self.any_live() {
            return;
        }
        if let Some(r) = self.shard(id).get_mut(&id) {
            f(r);
        }
    }

    /// Fields recorded later; `fields` is called only for a sampled span.
    pub(crate) fn record(&self, id: u64, fields: impl FnOnce() -> Vec<(String, AttrValue)>) {
        self.with_record(id, |r| {
            for (k, v) in fields() {
                set_attribute(r, k, v);
            }
        });
    }

    pub(crate) fn follows_from(&self, id: u64, cause: u64) {
        if let Some(cause) = self.context(cause) {
            self.with_record(id, |r| {
                if r.links.len() < MAX_LINKS {
                    r.links.push(SpanLink {
                        trace_id: cause.trace_id(),
                        span_id: cause.span_id(),
                        trace_state: cause.tracestate().to_owned(),
                    });
                } else {
                    r.dropped_links += 1;
                }
            });
        }
    }

    /// Adds an event to span `id`. Its name is its `message` field when it has one
    /// (else `event`). An event with an `error` field (what `#[instrument(err)]` records,
    /// at any level) or at level ERROR sets the span's status to ERROR, with the
    /// `error` field (else the message) as the status message.
    /// `fields` is called only for a sampled span.
    pub(crate) fn event(
        &self,
        id: u64,
        level: korvith::Level,
        target: &str,
        fields: impl FnOnce() -> Vec<(String, AttrValue)>,
    ) {
        self.with_record(id, |r| {
            let time = now_unix_nano();
            let fields = fields();
            let mut name = None;
            let mut error = None;
            let mut attributes = Vec::with_capacity(fields.len() + 2);
            for (k, v) in fields {
                match (k.as_str(), &v) {
                    ("message", AttrValue::Str(s)) if name.is_none() => name = Some(s.clone()),
                    _ => {
                        if k == "error" {
                            error = Some(text(&v));
                        }
                        attributes.push(KeyValue { key: k, value: v });
                    }
                }
            }
            if level == korvith::Level::ERROR || error.is_some() {
                r.error = Some(error.or_else(|| name.clone()).unwrap_or_default());
            }
            attributes.push(KeyValue::new("level", AttrValue::Str(level.to_string())));
            attributes.push(KeyValue::new("target", AttrValue::Str(target.to_owned())));
            if r.events.len() < MAX_EVENTS {
                r.events.push(SpanEvent {
                    time_unix_nano: time,
                    name: name.unwrap_or_else(|| "event".to_owned()),
                    attributes,
                });
            } else {
                r.dropped_events += 1;
            }
        });
    }

    /// Ends span `id`: its record, when it was sampled, with its end time.
    pub(crate) fn close(&self, id: u64) -> Option<SpanRecord> {
        if !self.any_live() {
            return None;
        }
        let mut record = *self.shard(id).remove(&id)?;
        self.live.fetch_sub(1, Ordering::Relaxed);
        record.end_unix_nano = now_unix_nano().max(record.start_unix_nano);
        Some(record)
    }
}

fn text(v: &AttrValue) -> String {
    match v {
        AttrValue::Str(s) => s.clone(),
        AttrValue::Bool(b) => b.to_string(),
        AttrValue::Int(i) => i.to_string(),
        AttrValue::Double(d) => format!("{:?}", d),
    }
}

/// The span's first attributes: the list is kept as it is (no copy) unless it names the
/// kind or repeats a key.
fn set_attributes(r: &mut SpanRecord, fields: Vec<(String, AttrValue)>) {
    let plain = fields.iter().enumerate().all(|(i, (k, _))| {
        k != KIND_FIELD
            && i < MAX_ATTRIBUTES
            && !fields[..i].iter().any(|(earlier, _)| earlier == k)
    });
    if plain {
        r.attributes = fields
            .into_iter()
            .map(|(key, value)| KeyValue { key, value })
            .collect();
    } else {
        for (k, v) in fields {
            set_attribute(r, k, v);
        }
    }
}

/// Sets an attribute: `otel.kind` sets the kind instead; a later value of the same key
/// replaces the earlier one; past the limit, attributes are counted as dropped.
fn set_attribute(r: &mut SpanRecord, key: String, value: AttrValue) {
    if key == KIND_FIELD {
        if let AttrValue::Str(s) = &value {
            if let Some(kind) = SpanKind::parse(s) {
                r.kind = kind;
                return;
            }
        }
    }
    if let Some(slot) = r.attributes.iter_mut().find(|a| a.key == key) {
        slot.value = value;
    } else if r.attributes.len() < MAX_ATTRIBUTES {
        r.attributes.push(KeyValue { key, value });
    } else {
        r.dropped_attributes += 1;
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn s(v: &str) -> AttrValue {
        AttrValue::Str(v.to_owned())
    }

    #[test]
    fn children_share_the_trace_and_name_their_parent() {
        let t = Table::new(Sampler::Always);
        assert!(t.open(1, "root", ParentRef::Root, || vec![
            ("otel.kind".into(), s("SERVER")),
            ("a".into(), AttrValue::Int(1))
        ]));
        t.open(2, "child", ParentRef::Local(1), Vec::new);
        t.follows_from(2, 1);
        t.record(2, || {
            vec![
                ("a".into(), AttrValue::Bool(true)),
                ("a".into(), AttrValue::Double(2.5)),
            ]
        });
        let (root, child) = (t.context(1).unwrap(), t.context(2).unwrap());
        let c = t.close(2).unwrap();
        let r = t.close(1).unwrap();
        assert_eq!(c.trace_id, root.trace_id());
        assert_eq!(c.parent_span_id, Some(root.span_id()));
        assert_eq!(c.span_id, child.span_id());
        assert_eq!(r.parent_span_id, None);
        assert_eq!(r.kind, SpanKind::Server);
        assert_eq!(c.kind, SpanKind::Internal);
        assert_eq!(r.attributes, vec![KeyValue::new("a", AttrValue::Int(1))]);
        assert_eq!(
            c.attributes,
            vec![KeyValue::new("a", AttrValue::Double(2.5))]
        );
        assert_eq!(
            c.links,
            vec![SpanLink {
                trace_id: root.trace_id(),
                span_id: root.span_id(),
                trace_state: String::new()
            }]
        );
        assert!(
            r.start_unix_nano <= r.end_unix_nano && r.start_unix_nano > 1_600_000_000_000_000_000
        );
        assert!(t.close(1).is_none());
    }

    #[test]
    fn sampling_follows_the_parent_local_or_remote() {
        let never = Table::new(Sampler::Never);
        assert!(!never.open(1, "root", ParentRef::Root, Vec::new));
        assert!(!never.open(2, "child", ParentRef::Local(1), Vec::new));
        assert!(never.close(2).is_none());
        let sampled = SpanContext::extract(
            "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
            Some("k=v"),
        )
        .unwrap();
        assert!(never.open(3, "from remote", ParentRef::Remote(&sampled), Vec::new));
        let r = never.close(3).unwrap();
        assert_eq!(r.trace_id, sampled.trace_id());
        assert_eq!(r.parent_span_id, Some(sampled.span_id()));
        assert_eq!(r.trace_state, "k=v");
        let always = Table::new(Sampler::Always);
        let unsampled = SpanContext::extract(
            "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00",
            None,
        )
        .unwrap();
        assert!(!always.open(4, "x", ParentRef::Remote(&unsampled), Vec::new));
        assert!(always.context(4).is_none() && always.close(4).is_none());
        // A child of an unsampled span is unsampled, even under `Always`.
        assert!(always.open(5, "sampled root", ParentRef::Root, Vec::new));
        assert!(!always.open(6, "child of unsampled", ParentRef::Local(4), Vec::new));
        assert!(always.open(7, "child of sampled", ParentRef::Local(5), Vec::new));
    }

    #[test]
    fn events_name_status_and_limits() {
        let t = Table::new(Sampler::Always);
        t.open(1, "s", ParentRef::Root, Vec::new);
        t.event(1, korvith::Level::INFO, "app", || {
            vec![
                ("message".into(), s("hello")),
                ("n".into(), AttrValue::Int(2)),
            ]
        });
        t.event(1, korvith::Level::WARN, "app", || {
            vec![("error".into(), s("no row 8"))]
        });
        for i in 0..MAX_EVENTS {
            t.event(1, korvith::Level::DEBUG, "app", || {
                vec![("i".into(), AttrValue::Int(i as i64))]
            });
        }
        let r = t.close(1).unwrap();
        assert_eq!(r.error.as_deref(), Some("no row 8"));
        assert_eq!(r.events[0].name, "hello");
        assert_eq!(
            r.events[0].attributes[0],
            KeyValue::new("n", AttrValue::Int(2))
        );
        assert_eq!(r.events[0].attributes[1], KeyValue::new("level", s("INFO")));
        assert_eq!(r.events[1].name, "event");
        assert_eq!((r.events.len(), r.dropped_events), (MAX_EVENTS, 2));
        let t = Table::new(Sampler::Always);
        t.open(1, "s", ParentRef::Root, || {
            (0..MAX_ATTRIBUTES + 3)
                .map(|i| (format!("k{i}"), AttrValue::Int(0)))
                .collect()
        });
        assert_eq!(t.close(1).unwrap().dropped_attributes, 3);
    }
}
