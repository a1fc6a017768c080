//! What the collector keeps of each live span, and how a closed span becomes an OTLP
//! span: ids and parents, attributes from fields, events, status and links.

use crate::context::SpanContext;
use crate::flags::TraceFlags;
use crate::ids::{SpanId, TraceId};
use crate::model::{AttrValue, KeyValue, SpanEvent, SpanKind, SpanLink, SpanRecord};
use crate::sampler::Sampler;
use std::collections::HashMap;
use std::hash::{BuildHasherDefault, Hasher};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{Arc, Mutex, MutexGuard};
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
type ContextShard = HashMap<u64, SpanContext, BuildHasherDefault<IdHasher>>;

/// Live spans by the runtime's span id, in shards so that threads working on different
/// spans rarely meet on one lock: sampled spans with their records, unsampled ones with
/// their context alone.
///
/// An unsampled span keeps its trace's id, flags and `tracestate` and has an id of its
/// own, so that what it passes on continues the trace (with the sampled flag cleared);
/// it reads no fields and no clock. While no span of a kind is live, looking for one
/// costs one atomic load.
pub(crate) struct Table {
    shards: Vec<Mutex<Shard>>,
    unsampled: Vec<Mutex<ContextShard>>,
    sampler: Sampler,
    live: AtomicUsize,
    unsampled_live: AtomicUsize,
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
            unsampled: (0..SHARDS)
                .map(|_| Mutex::new(ContextShard::default()))
                .collect(),
            sampler,
            live: AtomicUsize::new(0),
            unsampled_live: AtomicUsize::new(0),
        }
    }

    fn shard(&self, id: u64) -> MutexGuard<'_, Shard> {
        self.shards[shard_index(id)]
            .lock()
            .unwrap_or_else(|p| p.into_inner())
    }

    fn unsampled_shard(&self, id: u64) -> MutexGuard<'_, ContextShard> {
        self.unsampled[shard_index(id)]
            .lock()
            .unwrap_or_else(|p| p.into_inner())
    }

    fn any_live(&self) -> bool {
        self.live.load(Ordering::Relaxed) > 0
    }

    /// The context of live sampled span `id`.
    fn sampled_context(&self, id: u64) -> Option<SpanContext> {
        if !self.any_live() {
            return None;
        }
        self.shard(id).get(&id).map(|r| {
            let state = (!r.trace_state.is_empty()).then(|| Arc::from(r.trace_state.as_str()));
            SpanContext::from_parts(r.trace_id, r.span_id, r.flags, state)
        })
    }

    /// The context of live span `id`, sampled or not.
    pub(crate) fn context(&self, id: u64) -> Option<SpanContext> {
        if let Some(ctx) = self.sampled_context(id) {
            return Some(ctx);
        }
        if self.unsampled_live.load(Ordering::Relaxed) == 0 {
            return None;
        }
        self.unsampled_shard(id).get(&id).cloned()
    }

    /// Keeps unsampled span `id` of trace `trace_id`: an id of its own, the sampled flag
    /// cleared.
    fn open_unsampled(
        &self,
        id: u64,
        trace_id: TraceId,
        flags: TraceFlags,
        trace_state: Option<Arc<str>>,
    ) {
        let flags = flags.with_sampled(false);
        let ctx = SpanContext::from_parts(trace_id, SpanId::random(), flags, trace_state);
        self.unsampled_live.fetch_add(1, Ordering::Relaxed);
        if self.unsampled_shard(id).insert(id, ctx).is_some() {
            self.unsampled_live.fetch_sub(1, Ordering::Relaxed);
        }
    }

    /// Starts span `id`. The trace, the sampling decision, the flags and the `tracestate`
    /// come from the parent; a root span starts a new trace (its id random, and flagged
    /// so) and asks the sampler. A span whose local parent is not here (a collector in
    /// front filtered the parent out) is taken as a root that is not sampled. Returns
    /// whether the span is sampled.
    /// `fields` is called only for a sampled span: an unsampled one reads nothing.
    pub(crate) fn open(
        &self,
        id: u64,
        name: &'static str,
        parent: ParentRef<'_>,
        fields: impl FnOnce() -> Vec<(String, AttrValue)>,
    ) -> bool {
        // (trace, parent span, flags, tracestate) of a sampled parent; `None` for a root.
        let local;
        let parent = match parent {
            ParentRef::Local(pid) => {
                local = self.context(pid);
                match &local {
                    Some(p) => Some(p),
                    None => {
                        self.open_unsampled(id, TraceId::random(), TraceFlags::RANDOM, None);
                        return false;
                    }
                }
            }
            ParentRef::Remote(ctx) => Some(ctx),
            ParentRef::Root => None,
        };
        let (trace_id, parent_span_id, flags, trace_state) = match parent {
            Some(p) if p.is_sampled() => (
                p.trace_id(),
                Some(p.span_id()),
                p.flags(),
                p.tracestate().to_owned(),
            ),
            Some(p) => {
                self.open_unsampled(id, p.trace_id(), p.flags(), p.shared_tracestate());
                return false;
            }
            None => {
                let t = TraceId::random();
                if !self.sampler.samples(t) {
                    self.open_unsampled(id, t, TraceFlags::RANDOM, None);
                    return false;
                }
                (
                    t,
                    None,
                    TraceFlags::SAMPLED | TraceFlags::RANDOM,
                    String::new(),
                )
            }
        };
        let mut r = Box::new(SpanRecord {
            trace_id,
            span_id: SpanId::random(),
            parent_span_id,
            flags,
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

    /// A link from span `id` to `cause`, when both are sampled.
    pub(crate) fn follows_from(&self, id: u64, cause: u64) {
        if let Some(cause) = self.sampled_context(cause) {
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
        let record = if self.any_live() {
            self.shard(id).remove(&id)
        } else {
            None
        };
        let mut record = match record {
            Some(r) => *r,
            None => {
                if self.unsampled_live.load(Ordering::Relaxed) > 0
                    && self.unsampled_shard(id).remove(&id).is_some()
                {
                    self.unsampled_live.fetch_sub(1, Ordering::Relaxed);
                }
                return None;
            }
        };
        self.live.fetch_sub(1, Ordering::Relaxed);
        record.end_unix_nano = now_unix_nano().max(record.start_unix_nano);
        Some(record)
    }
}

/// Runtime ids are sequential per thread or process: mixed before picking a shard.
fn shard_index(id: u64) -> usize {
    (id.wrapping_mul(0x9e37_79b9_7f4a_7c15) >> 59) as usize % SHARDS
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
        // A child of an unsampled span is unsampled, even under `Always`.
        assert!(always.open(5, "sampled root", ParentRef::Root, Vec::new));
        assert!(!always.open(6, "child of unsampled", ParentRef::Local(4), Vec::new));
        assert!(always.open(7, "child of sampled", ParentRef::Local(5), Vec::new));
        // Unsampled spans continue their trace with ids of their own.
        let (x, child) = (always.context(4).unwrap(), always.context(6).unwrap());
        for ctx in [&x, &child] {
            assert_eq!(ctx.trace_id(), unsampled.trace_id());
            assert!(!ctx.is_sampled() && !ctx.is_remote());
        }
        assert_ne!(x.span_id(), unsampled.span_id());
        assert_ne!(child.span_id(), x.span_id());
        assert!(always.close(6).is_none() && always.close(4).is_none());
        assert!(always.context(4).is_none());
        // A span whose parent the table never saw starts a trace of its own, unsampled.
        assert!(!always.open(8, "orphan", ParentRef::Local(99), Vec::new));
        let orphan = always.context(8).unwrap();
        assert!(!orphan.is_sampled() && orphan.trace_id() != unsampled.trace_id());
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
