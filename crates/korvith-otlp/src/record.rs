//! A live span: its context, readable from any thread without a lock, and, when it is
//! sampled, its body, already encoded as OTLP protobuf (attributes, events, links) so
//! that closing it only copies bytes. Records come from a pool and are never given back to the allocator:
//! a thread that looked one up as another span is closing (and the record reused) still
//! reads valid memory, and the id check tells it the record is no longer the span.

use crate::propagation::context::SpanContext;
use crate::propagation::flags::TraceFlags;
use crate::propagation::ids::{self, SpanId, TraceId};
use crate::wire::model::SpanKind;
use crate::wire::protobuf::Writer;
use std::cell::{RefCell, UnsafeCell};
use std::hint::spin_loop;
use std::sync::atomic::{fence, AtomicBool, AtomicU32, AtomicU64, Ordering};
use std::sync::{Arc, Mutex};

/// The encoded parts of a span, changed only by the thread that holds [`Record::busy`]
/// (or, while the span is being opened or closed, by the one thread doing it).
#[derive(Default)]
pub(crate) struct Body {
    pub(crate) parent: Option<SpanId>,
    pub(crate) trace_state: String,
    pub(crate) name: &'static str,
    pub(crate) kind: Option<SpanKind>,
    pub(crate) start_unix_nano: u64,
    /// `Span.attributes` fields (number 9), each a whole `KeyValue`.
    pub(crate) attributes: Vec<u8>,
    /// Where each attribute's entry and key are in `attributes`, in order.
    pub(crate) keys: Vec<Key>,
    pub(crate) dropped_attributes: u32,
    /// `Span.events` fields (number 11).
    pub(crate) events: Vec<u8>,
    pub(crate) event_count: u32,
    pub(crate) dropped_events: u32,
    /// `Span.links` fields (number 13).
    pub(crate) links: Vec<u8>,
    pub(crate) link_count: u32,
    pub(crate) dropped_links: u32,
    /// The span ended in error (status code ERROR), with `status` as the message.
    pub(crate) error: bool,
    pub(crate) status: String,
    /// Room for rewriting the attributes and for an event's attributes.
    pub(crate) scratch: Vec<u8>,
    /// An event's name while its fields are read.
    pub(crate) event_name: String,
}

/// An attribute's place in the encoded list.
#[derive(Clone, Copy, Debug)]
pub(crate) struct Key {
    /// Where its entry starts (it ends where the next one starts).
    pub(crate) at: usize,
    /// Where its key's bytes start, and how many.
    pub(crate) key: usize,
    pub(crate) len: usize,
}

impl Body {
    fn clear(&mut self) {
        self.parent = None;
        self.trace_state.clear();
        self.kind = None;
        self.attributes.clear();
        self.keys.clear();
        self.dropped_attributes = 0;
        self.events.clear();
        self.event_count = 0;
        self.dropped_events = 0;
        self.links.clear();
        self.link_count = 0;
        self.dropped_links = 0;
        self.error = false;
        self.status.clear();
        self.scratch.clear();
        self.event_name.clear();
    }
}

pub(crate) struct Record {
    /// The runtime's id of the span this record holds; 0 while it is written or free.
    /// Readers on other threads check it before and after reading the context: a
    /// sequence lock whose sequence numbers are span ids, which are never reused.
    id: AtomicU64,
    trace_high: AtomicU64,
    trace_low: AtomicU64,
    span_id: AtomicU64,
    /// The trace flags (low byte) and whether the trace carries a `tracestate` (in the
    /// body, read under `busy`): `HAS_STATE`.
    meta: AtomicU32,
    busy: AtomicBool,
    body: UnsafeCell<Body>,
}

// The body is reached only through `Record::lock` (or by the one thread that opens or
// closes the span); everything else is atomic.
unsafe impl Sync for Record {}

/// Exclusive access to a record's body; released when dropped, also by a panic in a
/// field's formatting.
pub(crate) struct Locked<'a> {
    record: &'a Record,
}

impl std::ops::Deref for Locked<'_> {
    type Target = Body;
    fn deref(&self) -> &Body {
        // SAFETY: `busy` is held.
        unsafe { &*self.record.body.get() }
    }
}

impl std::ops::DerefMut for Locked<'_> {
    fn deref_mut(&mut self) -> &mut Body {
        // SAFETY: `busy` is held.
        unsafe { &mut *self.record.body.get() }
    }
}

impl Drop for Locked<'_> {
    fn drop(&mut self) {
        self.record.busy.store(false, Ordering::Release);
    }
}

const HAS_STATE: u32 = 1 << 8;

/// What [`Record::ids`] reads: trace id, span id, flags, and whether there is a
/// tracestate.
pub(crate) struct Ids {
    pub(crate) trace_id: TraceId,
    pub(crate) span_id: SpanId,
    pub(crate) flags: TraceFlags,
    pub(crate) has_state: bool,
}

impl Record {
    fn new() -> Record {
        Record {
            id: AtomicU64::new(0),
            trace_high: AtomicU64::new(0),
            trace_low: AtomicU64::new(0),
            span_id: AtomicU64::new(0),
            meta: AtomicU32::new(0),
            busy: AtomicBool::new(false),
            body: UnsafeCell::new(Body::default()),
        }
    }

    pub(crate) fn id(&self) -> u64 {
        self.id.load(Ordering::Acquire)
    }

    /// The body while this thread alone can reach the record (opening or closing it).
    ///
    /// # Safety
    /// No other thread may use the body meanwhile: the record is not yet published, or
    /// the span's last handle is gone.
    #[allow(clippy::mut_from_ref)]
    pub(crate) unsafe fn body_mut(&self) -> &mut Body {
        &mut *self.body.get()
    }

    /// Locks the body (for fields recorded later, events, links).
    pub(crate) fn lock(&self) -> Locked<'_> {
        let mut spins = 0u32;
        while self
            .busy
            .compare_exchange_weak(false, true, Ordering::Acquire, Ordering::Relaxed)
            .is_err()
        {
            spins += 1;
            if spins < 64 {
                spin_loop();
            } else {
                std::thread::yield_now();
            }
        }
        Locked { record: self }
    }

    /// Starts writing the record for span `id`: readers stop taking it for any span.
    /// The ids are set, then [`Record::publish`] makes it span `id`.
    pub(crate) fn begin(
        &self,
        trace_id: TraceId,
        span_id: SpanId,
        flags: TraceFlags,
        has_state: bool,
    ) {
        self.id.store(0, Ordering::Relaxed);
        fence(Ordering::Release);
        let t = trace_id.to_bytes();
        let (high, low) = t.split_at(8);
        self.trace_high.store(
            u64::from_be_bytes(high.try_into().unwrap()),
            Ordering::Relaxed,
        );
        self.trace_low.store(
            u64::from_be_bytes(low.try_into().unwrap()),
            Ordering::Relaxed,
        );
        self.span_id
            .store(u64::from_be_bytes(span_id.to_bytes()), Ordering::Relaxed);
        let meta = u32::from(flags.bits()) | if has_state { HAS_STATE } else { 0 };
        self.meta.store(meta, Ordering::Relaxed);
    }

    pub(crate) fn publish(&self, id: u64) {
        self.id.store(id, Ordering::Release);
    }

    /// Marks the record free (no span) and clears its body: done when the span closes.
    fn retire(&self) {
        if self.meta.load(Ordering::Relaxed) & HAS_STATE != 0 {
            // Another thread may be reading the tracestate under the lock.
            let mut body = self.lock();
            self.id.store(0, Ordering::Release);
            body.clear();
        } else {
            self.id.store(0, Ordering::Release);
            // SAFETY: without a tracestate no other thread reads the body, and the
            // span's handles are gone.
            unsafe { self.body_mut() }.clear();
        }
    }

    /// The ids, as they were while the record held span `id`; `None` when it holds
    /// another span (or none) by now.
    pub(crate) fn ids(&self, id: u64) -> Option<Ids> {
        if self.id.load(Ordering::Acquire) != id {
            return None;
        }
        let high = self.trace_high.load(Ordering::Relaxed);
        let low = self.trace_low.load(Ordering::Relaxed);
        let span = self.span_id.load(Ordering::Relaxed);
        let meta = self.meta.load(Ordering::Relaxed);
        fence(Ordering::Acquire);
        if self.id.load(Ordering::Relaxed) != id {
            return None;
        }
        Some(Ids {
            trace_id: ids::trace_from_halves(high, low)?,
            span_id: ids::span_from_bits(span)?,
            flags: TraceFlags::from_bits(meta as u8),
            has_state: meta & HAS_STATE != 0,
        })
    }

    /// The context of span `id`, tracestate included, if the record still holds it.
    /// `with` gets it without building a `SpanContext` when there is no tracestate.
    pub(crate) fn with_context<R>(&self, id: u64, with: impl FnOnce(&Ids, &str) -> R) -> Option<R> {
        let ids = self.ids(id)?;
        if !ids.has_state {
            return Some(with(&ids, ""));
        }
        // The span's closing retires the record under the lock: holding it, the id
        // check below is certain.
        let body = self.lock();
        // Taken for another span while waiting: not this span's state.
        if self.id.load(Ordering::Acquire) != id {
            return None;
        }
        Some(with(&ids, &body.trace_state))
    }

    pub(crate) fn context(&self, id: u64) -> Option<SpanContext> {
        self.with_context(id, |ids, state| {
            let state = (!state.is_empty()).then(|| Arc::from(state));
            SpanContext::from_parts(ids.trace_id, ids.span_id, ids.flags, state)
        })
    }

    /// Whether the record holds a sampled span (read by a thread that holds the span).
    pub(crate) fn is_sampled(&self) -> bool {
        TraceFlags::from_bits(self.meta.load(Ordering::Relaxed) as u8).is_sampled()
    }

    /// Writes the finished span as a `ScopeSpans.spans` field (number 2).
    ///
    /// # Safety
    /// As [`Record::body_mut`]: the span's last handle is gone.
    pub(crate) unsafe fn encode(&self, id: u64, end_unix_nano: u64, w: &mut Writer) {
        let ids = match self.ids(id) {
            Some(ids) => ids,
            None => return,
        };
        let b = &*self.body.get();
        crate::wire::traces::span(w, &ids, b, end_unix_nano.max(b.start_unix_nano));
    }
}

// Free records: a list per thread, and a shared one that takes what a thread has too
// many of (a thread that closes more spans than it opens) and what an exiting thread
// leaves; nothing is ever freed.
const LOCAL_MAX: usize = 256;
const MOVE: usize = 128;

static SHARED: Mutex<Vec<&'static Record>> = Mutex::new(Vec::new());

struct Local(RefCell<Vec<&'static Record>>);

impl Drop for Local {
    fn drop(&mut self) {
        let mut shared = SHARED.lock().unwrap_or_else(|p| p.into_inner());
        shared.append(self.0.get_mut());
    }
}

thread_local! {
    static LOCAL: Local = const { Local(RefCell::new(Vec::new())) };
}

/// A free record, from this thread's list, else the shared one, else a new one.
pub(crate) fn take() -> &'static Record {
    let local = LOCAL.try_with(|l| {
        let mut free = l.0.borrow_mut();
        if free.is_empty() {
            let mut shared = SHARED.lock().unwrap_or_else(|p| p.into_inner());
            let n = shared.len().min(MOVE);
            let at = shared.len() - n;
            free.extend(shared.drain(at..));
        }
        free.pop()
    });
    match local {
        Ok(Some(r)) => r,
        Ok(None) => Box::leak(Box::new(Record::new())),
        Err(_) => {
            let mut shared = SHARED.lock().unwrap_or_else(|p| p.into_inner());
            shared
                .pop()
                .unwrap_or_else(|| Box::leak(Box::new(Record::new())))
        }
    }
}

/// Gives a record back once no span is in it (its room is kept).
pub(crate) fn give_back(r: &'static Record) {
    r.retire();
    let kept = LOCAL.try_with(|l| {
        let mut free = l.0.borrow_mut();
        if free.len() >= LOCAL_MAX {
            let mut shared = SHARED.lock().unwrap_or_else(|p| p.into_inner());
            let at = free.len() - MOVE;
            shared.extend(free.drain(at..));
        }
        free.push(r);
    });
    if kept.is_err() {
        SHARED.lock().unwrap_or_else(|p| p.into_inner()).push(r);
    }
}
