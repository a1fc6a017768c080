//! What the collector keeps of each live span, and how a closed span becomes an OTLP
//! span: ids and parents, attributes from fields, events, status and links, encoded as
//! the span goes and closed into this thread's batch, each step without a lock.

use crate::live::Live;
use crate::propagation::context::SpanContext;
use crate::propagation::flags::TraceFlags;
use crate::propagation::ids;
use crate::record::{self, Record};
use crate::sampler::Sampler;
use crate::wire::protobuf::Writer;
use crate::wire::span_fields as fields;
use korvith::field::Fields;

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

/// Wall-clock time now: the runtime's anchor plus the monotonic time since, so one
/// clock reading per time and never a step backwards within a span.
pub(crate) fn now_unix_nano() -> u64 {
    korvith::Timestamp::now().unix_nanos()
}

/// Live spans by the runtime's span id: sampled spans with their encoded body,
/// unsampled ones with their context alone.
///
/// An unsampled span keeps its trace's id, flags and `tracestate` and has an id of its
/// own, so that what it passes on continues the trace (with the sampled flag cleared);
/// it reads no fields and no clock.
pub(crate) struct Table {
    live: Live,
    sampler: Sampler,
    /// The runtime's wall-clock anchor (Unix nanoseconds at its monotonic zero), read
    /// once: a span's times are this plus the monotonic reading.
    anchor: u64,
}

/// A closed span's record, out of the table: encoded with [`Closed::encode`], then given
/// back to the pool when dropped.
pub(crate) struct Closed {
    id: u64,
    record: &'static Record,
    end_unix_nano: u64,
}

impl Closed {
    /// Appends the span, as a `ScopeSpans.spans` field, to `out`.
    pub(crate) fn encode(&self, out: &mut Vec<u8>) {
        let mut w = Writer::with(std::mem::take(out));
        // SAFETY: the span's last handle is gone and it is out of the table.
        unsafe { self.record.encode(self.id, self.end_unix_nano, &mut w) };
        *out = w.finish();
    }
}

impl Drop for Closed {
    fn drop(&mut self) {
        record::give_back(self.record);
    }
}

/// Where a new span's tracestate comes from.
enum State<'a> {
    Local(&'static Record, u64),
    Remote(&'a str),
}

/// A record being opened: given back to the pool if its fields' formatting panics.
struct Opening(Option<&'static Record>);

impl Drop for Opening {
    fn drop(&mut self) {
        if let Some(r) = self.0.take() {
            record::give_back(r);
        }
    }
}

impl Table {
    pub(crate) fn new(sampler: Sampler) -> Table {
        Table {
            live: Live::new(),
            sampler,
            anchor: korvith::Timestamp::from_nanos(0).unix_nanos(),
        }
    }

    /// Wall-clock time now, as [`now_unix_nano`] reads it.
    #[inline]
    fn now(&self) -> u64 {
        self.anchor
            .saturating_add(korvith::Timestamp::now().as_nanos())
    }

    /// The context of live span `id`, sampled or not.
    pub(crate) fn context(&self, id: u64) -> Option<SpanContext> {
        self.live.get(id)?.context(id)
    }

    /// The record of live sampled span `id`.
    fn sampled(&self, id: u64) -> Option<&'static Record> {
        self.live.get(id).filter(|r| r.is_sampled())
    }

    /// Starts span `id`. The trace, the sampling decision, the flags and the `tracestate`
    /// come from the parent; a root span starts a new trace (its id random, and flagged
    /// so) and asks the sampler. A span whose local parent is not here (a collector in
    /// front filtered the parent out) is taken as a root that is not sampled. Returns
    /// whether the span is sampled; only then are its fields read and the clock.
    pub(crate) fn open(
        &self,
        id: u64,
        name: &'static str,
        parent: ParentRef<'_>,
        fields: &Fields<'_>,
    ) -> bool {
        // The trace, the parent span when there is one, the flags, where the
        // tracestate comes from; the span's own id.
        let (trace_id, parent_span_id, flags, state, span_id) = match parent {
            ParentRef::Local(pid) => {
                match self.live.get(pid).and_then(|p| Some((p, p.ids(pid)?))) {
                    Some((p, ids)) => {
                        let state = ids.has_state.then_some(State::Local(p, pid));
                        (
                            ids.trace_id,
                            Some(ids.span_id),
                            ids.flags,
                            state,
                            ids::span(),
                        )
                    }
                    None => {
                        let (t, s) = ids::trace_and_span();
                        (t, None, TraceFlags::RANDOM, None, s)
                    }
                }
            }
            ParentRef::Remote(ctx) => (
                ctx.trace_id(),
                Some(ctx.span_id()),
                ctx.flags(),
                Some(State::Remote(ctx.tracestate())),
                ids::span(),
            ),
            ParentRef::Root => {
                let (t, s) = ids::trace_and_span();
                let flags = if self.sampler.samples(t) {
                    TraceFlags::SAMPLED | TraceFlags::RANDOM
                } else {
                    TraceFlags::RANDOM
                };
                (t, None, flags, None, s)
            }
        };
        let sampled = flags.is_sampled();
        let mut opening = Opening(Some(record::take()));
        let r = opening.0.unwrap();
        // SAFETY: the record is not published: no other thread reaches it.
        let body = unsafe { r.body_mut() };
        match state {
            Some(State::Local(p, pid)) => {
                p.with_context(pid, |_, state| body.trace_state.push_str(state));
            }
            Some(State::Remote(state)) => body.trace_state.push_str(state),
            None => {}
        }
        r.begin(trace_id, span_id, flags, !body.trace_state.is_empty());
        if sampled {
            body.parent = parent_span_id;
            body.name = name;
            body.start_unix_nano = self.now();
            fields::each(fields, |k, v| fields::set_attribute(body, k, v));
        }
        opening.0 = None;
        r.publish(id);
        self.live.insert(id, r);
        sampled
    }

    /// Fields recorded later, on a live sampled span.
    pub(crate) fn record(&self, id: u64, fields: &Fields<'_>) {
        if let Some(r) = self.sampled(id) {
            let mut body = r.lock();
            fields::each(fields, |k, v| fields::set_attribute(&mut body, k, v));
        }
    }

    /// A link from span `id` to `cause`, when both are sampled.
    pub(crate) fn follows_from(&self, id: u64, cause: u64) {
        let r = match self.sampled(id) {
            Some(r) => r,
            None => return,
        };
        // The cause's context is copied out before this span's body is locked: two spans
        // linking each other at once never hold one lock while waiting for the other.
        let cause = match self.sampled(cause).and_then(|c| c.context(cause)) {
            Some(ctx) => ctx,
            None => return,
        };
        let mut body = r.lock();
        let (t, s) = (cause.trace_id().to_bytes(), cause.span_id().to_bytes());
        fields::add_link(&mut body, &t, &s, cause.tracestate());
    }

    /// Adds an event to span `id` (see [`fields::add_event`]).
    pub(crate) fn event(&self, id: u64, level: korvith::Level, target: &str, fields: &Fields<'_>) {
        if let Some(r) = self.sampled(id) {
            let time = self.now();
            let mut body = r.lock();
            fields::add_event(&mut body, time, level, target, fields);
        }
    }

    /// What an event sent only as a log record does to span `id`: its status, as
    /// [`Table::event`] sets it, and no span event.
    pub(crate) fn event_status(&self, id: u64, level: korvith::Level, fields: &Fields<'_>) {
        if let Some(r) = self.sampled(id) {
            fields::add_event_status(&mut r.lock(), level, fields);
        }
    }

    /// Ends span `id`: its record, when it was sampled, to be encoded.
    pub(crate) fn close(&self, id: u64) -> Option<Closed> {
        let record = self.live.remove(id)?;
        if !record.is_sampled() {
            record::give_back(record);
            return None;
        }
        Some(Closed {
            id,
            record,
            end_unix_nano: self.now(),
        })
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::wire::model::{AttrValue, KeyValue, SpanKind, SpanLink, SpanRecord};
    use korvith::field::Value;

    fn fields<'a>(entries: &'a [korvith::field::Entry<'a>]) -> Fields<'a> {
        Fields::new(entries)
    }

    fn none() -> Fields<'static> {
        Fields::new(&[])
    }

    /// Closes span `id` and reads back what it encoded.
    fn close(t: &Table, id: u64) -> Option<SpanRecord> {
        let closed = t.close(id)?;
        let mut out = Vec::new();
        closed.encode(&mut out);
        let mut spans = Vec::new();
        crate::wire::decode::spans(&out, &mut spans);
        assert_eq!(spans.len(), 1);
        spans.pop()
    }

    fn s(v: &str) -> AttrValue {
        AttrValue::Str(v.to_owned())
    }

    #[test]
    fn children_share_the_trace_and_name_their_parent() {
        let t = Table::new(Sampler::Always);
        let (one, two, half) = (1i64, true, 2.5f64);
        let kind: &dyn Value = &"SERVER";
        assert!(t.open(
            1,
            "root",
            ParentRef::Root,
            &fields(&[Fields::entry("otel.kind", kind), Fields::entry("a", &one)])
        ));
        t.open(2, "child", ParentRef::Local(1), &none());
        t.follows_from(2, 1);
        t.record(
            2,
            &fields(&[Fields::entry("a", &two), Fields::entry("a", &half)]),
        );
        let (root, child) = (t.context(1).unwrap(), t.context(2).unwrap());
        let c = close(&t, 2).unwrap();
        let r = close(&t, 1).unwrap();
        assert_eq!(c.trace_id, root.trace_id());
        assert_eq!(c.parent_span_id, Some(root.span_id()));
        assert_eq!(c.span_id, child.span_id());
        assert_eq!(r.parent_span_id, None);
        assert_eq!((r.name.as_str(), c.name.as_str()), ("root", "child"));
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
        assert!(t.close(1).is_none() && t.context(1).is_none());
    }

    #[test]
    fn names_keys_and_values_of_any_length_read_back_exactly() {
        // Around the lengths where an entry or a span's first fields stop being put
        // together on the stack and are written to the buffer as they go, and where an
        // entry's own length stops fitting in one byte (a 63-byte key and a 59-byte
        // value make an entry of 128), and every short length up to 18, which a short
        // attribute's key and text are copied at a few bytes at a time.
        let t = Table::new(Sampler::Always);
        let same = (0usize..=17).chain([40, 50, 60, 63, 64, 65, 100, 127, 128, 129, 200, 300]);
        let cases = same.map(|n| (n + 1, n)).chain([
            (63, 59),
            (63, 58),
            (62, 59),
            (62, 60),
            (63, 60),
            (1, 59),
        ]);
        for (i, (key_len, n)) in cases.enumerate() {
            // Bytes that differ along the text, so that one copied to the wrong place shows.
            let letters =
                |n: usize| -> String { (0..n).map(|i| (b'a' + (i % 26) as u8) as char).collect() };
            let text = letters(n);
            let key = format!("k{}", letters(key_len - 1));
            let name: &'static str = Box::leak("n".repeat(n + 1).into_boxed_str());
            let (num, flag, half) = (-(n as i64), n % 2 == 0, n as f64 / 2.0);
            // An integer of every varint length from 1 to 9 bytes.
            let wide = 1u64 << (n * 7 % 63);
            let id = 100 + i as u64;
            t.open(
                id,
                name,
                ParentRef::Root,
                &fields(&[
                    Fields::entry(&key, &text.as_str()),
                    Fields::entry("int", &num),
                    Fields::entry("bool", &flag),
                    Fields::entry("double", &half),
                    Fields::entry("wide", &wide),
                ]),
            );
            let r = close(&t, id).unwrap();
            assert_eq!(r.name, name);
            assert_eq!(
                r.attributes,
                vec![
                    KeyValue::new(&key, s(&text)),
                    KeyValue::new("int", AttrValue::Int(num)),
                    KeyValue::new("bool", AttrValue::Bool(flag)),
                    KeyValue::new("double", AttrValue::Double(half)),
                    KeyValue::new("wide", AttrValue::Int(wide as i64)),
                ],
                "key {key_len}, value {n}"
            );
        }
    }

    #[test]
    fn a_span_whose_field_panics_is_left_out_and_frees_its_slot() {
        struct Panics;
        impl std::fmt::Debug for Panics {
            fn fmt(&self, _: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
                panic!("a field that cannot be formatted")
            }
        }
        let t = Table::new(Sampler::Always);
        let value = korvith::field::debug(Panics);
        let opened = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| {
            t.open(
                7,
                "s",
                ParentRef::Root,
                &fields(&[Fields::entry("p", &value)]),
            )
        }));
        assert!(opened.is_err());
        assert!(t.context(7).is_none() && t.close(7).is_none());
        // The slot is free again: a span whose id shares it goes into it, not beside it.
        let same = (8u64..).find(|&id| crate::live::slot_index(id) == crate::live::slot_index(7));
        let same = same.unwrap();
        t.open(same, "next", ParentRef::Root, &none());
        assert_eq!(t.live.overflowed(), 0);
        assert_eq!(close(&t, same).unwrap().name, "next");
    }

    #[test]
    fn a_field_recorded_later_whose_formatting_panics_leaves_the_others() {
        struct Panics;
        impl std::fmt::Display for Panics {
            fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
                f.write_str("partly written")?;
                panic!("a field that cannot be formatted")
            }
        }
        let t = Table::new(Sampler::Always);
        let (a, c) = (1i64, 2i64);
        t.open(1, "s", ParentRef::Root, &fields(&[Fields::entry("a", &a)]));
        let value = korvith::field::display(Panics);
        let recorded = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| {
            t.record(1, &fields(&[Fields::entry("b", &value)]))
        }));
        assert!(recorded.is_err());
        // The span goes on (the runtime stops a collector's panic): later fields are
        // kept beside the earlier ones, and the one that panicked is left out.
        t.record(1, &fields(&[Fields::entry("c", &c)]));
        let attributes = close(&t, 1).unwrap().attributes;
        assert_eq!(
            attributes,
            vec![
                KeyValue::new("a", AttrValue::Int(a)),
                KeyValue::new("c", AttrValue::Int(c)),
            ]
        );
    }

    #[test]
    fn a_later_value_replaces_the_earlier_in_its_place() {
        let t = Table::new(Sampler::Always);
        let (a, b, c, b2) = (1i64, "two", 3u64, false);
        t.open(
            1,
            "s",
            ParentRef::Root,
            &fields(&[
                Fields::entry("a", &a),
                Fields::entry("b", &b),
                Fields::entry("c", &c),
            ]),
        );
        // Each replacement changes the entry's length: the places after it move.
        let (c2, a2) = (4i64, "a longer text than before");
        t.record(1, &fields(&[Fields::entry("b", &b2)]));
        t.record(
            1,
            &fields(&[Fields::entry("c", &c2), Fields::entry("a", &a2)]),
        );
        t.record(1, &fields(&[Fields::entry("b", &b2)]));
        let keys: Vec<(String, AttrValue)> = close(&t, 1)
            .unwrap()
            .attributes
            .into_iter()
            .map(|kv| (kv.key, kv.value))
            .collect();
        assert_eq!(
            keys,
            vec![
                ("a".into(), s(a2)),
                ("b".into(), AttrValue::Bool(false)),
                ("c".into(), AttrValue::Int(4)),
            ]
        );
    }

    #[test]
    fn sampling_follows_the_parent_local_or_remote() {
        let never = Table::new(Sampler::Never);
        assert!(!never.open(1, "root", ParentRef::Root, &none()));
        assert!(!never.open(2, "child", ParentRef::Local(1), &none()));
        assert!(never.close(2).is_none());
        let sampled = SpanContext::extract(
            "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
            Some("k=v"),
        )
        .unwrap();
        assert!(never.open(3, "from remote", ParentRef::Remote(&sampled), &none()));
        // The tracestate goes to the children too.
        assert!(never.open(8, "grandchild", ParentRef::Local(3), &none()));
        assert_eq!(never.context(8).unwrap().tracestate(), "k=v");
        let g = close(&never, 8).unwrap();
        let r = close(&never, 3).unwrap();
        assert_eq!(r.trace_id, sampled.trace_id());
        assert_eq!(r.parent_span_id, Some(sampled.span_id()));
        assert_eq!(
            (r.trace_state.as_str(), g.trace_state.as_str()),
            ("k=v", "k=v")
        );
        let always = Table::new(Sampler::Always);
        let unsampled = SpanContext::extract(
            "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00",
            None,
        )
        .unwrap();
        assert!(!always.open(4, "x", ParentRef::Remote(&unsampled), &none()));
        // A child of an unsampled span is unsampled, even under `Always`.
        assert!(always.open(5, "sampled root", ParentRef::Root, &none()));
        assert!(!always.open(6, "child of unsampled", ParentRef::Local(4), &none()));
        assert!(always.open(7, "child of sampled", ParentRef::Local(5), &none()));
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
        assert!(!always.open(8, "orphan", ParentRef::Local(99), &none()));
        let orphan = always.context(8).unwrap();
        assert!(!orphan.is_sampled() && orphan.trace_id() != unsampled.trace_id());
        // The root's flags: sampled, and a random trace id.
        let root = always.context(5).unwrap();
        assert_eq!(root.flags(), TraceFlags::SAMPLED | TraceFlags::RANDOM);
    }

    #[test]
    fn spans_with_a_tracestate_link_each_other_from_two_threads_at_once() {
        let t = std::sync::Arc::new(Table::new(Sampler::Always));
        let remote = SpanContext::extract(
            "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
            Some("k=v"),
        )
        .unwrap();
        t.open(1, "a", ParentRef::Remote(&remote), &none());
        t.open(2, "b", ParentRef::Remote(&remote), &none());
        let links = |from: u64, to: u64| {
            let t = std::sync::Arc::clone(&t);
            std::thread::spawn(move || {
                for _ in 0..20_000 {
                    t.follows_from(from, to);
                }
            })
        };
        // Bounded: a deadlock fails the test instead of hanging it.
        let (done, finished) = std::sync::mpsc::channel();
        for (from, to) in [(1, 2), (2, 1)] {
            let done = done.clone();
            let link = links(from, to);
            std::thread::spawn(move || done.send(link.join().is_ok()));
        }
        for _ in 0..2 {
            let ok = finished.recv_timeout(std::time::Duration::from_secs(10));
            assert_eq!(ok, Ok(true), "both threads finish linking");
        }
        let (a, b) = (close(&t, 1).unwrap(), close(&t, 2).unwrap());
        assert_eq!((a.links.len(), a.dropped_links), (MAX_LINKS, 20_000 - 128));
        assert_eq!(a.links[0].span_id, b.span_id);
        assert_eq!(b.links[0].trace_state, "k=v");
    }

    #[test]
    fn spans_whose_ids_share_a_slot_are_kept_apart() {
        let t = Table::new(Sampler::Always);
        let (x, y) = (1i64, 2i64);
        let slot = crate::live::slot_index;
        let far = (6u64..).find(|&id| slot(id) == slot(5)).unwrap();
        t.open(
            5,
            "first",
            ParentRef::Root,
            &fields(&[Fields::entry("x", &x)]),
        );
        t.open(
            far,
            "second",
            ParentRef::Local(5),
            &fields(&[Fields::entry("y", &y)]),
        );
        assert_eq!(
            t.context(far).unwrap().trace_id(),
            t.context(5).unwrap().trace_id()
        );
        let first = close(&t, 5).unwrap();
        let second = close(&t, far).unwrap();
        assert_eq!(
            (first.name.as_str(), second.name.as_str()),
            ("first", "second")
        );
        assert_eq!(second.parent_span_id, Some(first.span_id));
        assert!(t.close(far).is_none());
    }

    #[test]
    fn events_name_status_and_limits() {
        let t = Table::new(Sampler::Always);
        t.open(1, "s", ParentRef::Root, &none());
        let (hello, two, no_row) = ("hello", 2i64, "no row 8");
        t.event(
            1,
            korvith::Level::INFO,
            "app",
            &fields(&[Fields::entry("message", &hello), Fields::entry("n", &two)]),
        );
        t.event(
            1,
            korvith::Level::WARN,
            "app",
            &fields(&[Fields::entry("error", &no_row)]),
        );
        for i in 0..MAX_EVENTS as i64 {
            t.event(
                1,
                korvith::Level::DEBUG,
                "app",
                &fields(&[Fields::entry("i", &i)]),
            );
        }
        let r = close(&t, 1).unwrap();
        assert_eq!(r.error.as_deref(), Some("no row 8"));
        assert_eq!(r.events[0].name, "hello");
        assert_eq!(
            r.events[0].attributes[0],
            KeyValue::new("n", AttrValue::Int(2))
        );
        assert_eq!(r.events[0].attributes[1], KeyValue::new("level", s("INFO")));
        assert_eq!(r.events[0].attributes[2], KeyValue::new("target", s("app")));
        assert_eq!(r.events[1].name, "event");
        assert_eq!((r.events.len(), r.dropped_events), (MAX_EVENTS, 2));
        // An ERROR event without an `error` field: its message is the status.
        t.open(2, "s", ParentRef::Root, &none());
        let failed = "failed";
        t.event(
            2,
            korvith::Level::ERROR,
            "app",
            &fields(&[Fields::entry("message", &failed)]),
        );
        assert_eq!(close(&t, 2).unwrap().error.as_deref(), Some("failed"));
        // An event that went to the logs only sets the status all the same.
        let cases: [(korvith::Level, &[korvith::field::Entry], Option<&str>); 3] = [
            (
                korvith::Level::WARN,
                &[Fields::entry("error", &no_row)],
                Some("no row 8"),
            ),
            (
                korvith::Level::ERROR,
                &[Fields::entry("message", &failed)],
                Some("failed"),
            ),
            (
                korvith::Level::INFO,
                &[Fields::entry("message", &hello)],
                None,
            ),
        ];
        for (level, entries, want) in cases {
            t.open(4, "s", ParentRef::Root, &none());
            t.event_status(4, level, &fields(entries));
            let r = close(&t, 4).unwrap();
            assert_eq!((r.error.as_deref(), r.events.len()), (want, 0), "{level}");
        }
        let names: Vec<String> = (0..MAX_ATTRIBUTES + 3).map(|i| format!("k{i}")).collect();
        let entries: Vec<_> = names.iter().map(|n| Fields::entry(n, &0i64)).collect();
        t.open(3, "s", ParentRef::Root, &fields(&entries));
        let r = close(&t, 3).unwrap();
        assert_eq!((r.attributes.len(), r.dropped_attributes), (128, 3));
    }
}
