//! What the export thread needs of the items it sends (span batches, log records): their
//! name in messages, how many spans or records each carries, how a batch of them becomes
//! a request body, and what the application threads hold before it is queued.

use crate::config::Protocol;
use crate::queue::handoff::{Batch, Handoff};
use crate::wire::decode;
use crate::wire::model::Resource;
use crate::wire::traces as encode;
use crate::wire::traces_json as encode_json;

pub(crate) trait Signal: Send + Sized + 'static {
    /// The items in messages: "the backend refused the spans".
    const NOUN: &'static str;
    /// The export thread's name.
    const THREAD_NAME: &'static str;
    /// Whether an item comes to the queue whole, a batch ready to send (span batches),
    /// rather than one record of a batch to make.
    const WHOLE: bool = false;
    /// What the application threads fill before items are queued.
    type Front: Front<Self>;
    /// The front for a queue of `capacity` (spans or records) sent `batch_size` at a time.
    fn front(capacity: usize, batch_size: usize) -> Self::Front;
    /// How many spans or records this item carries.
    fn count(&self) -> usize {
        1
    }
    /// The request body that carries `batch`, into `body` (whose room is kept from
    /// request to request).
    fn encode(resource: &Resource, batch: &[Self], protocol: Protocol, body: &mut Vec<u8>);
}

/// Items in the making on the application threads, which the export thread collects on
/// its timer, for a flush and at shutdown.
pub(crate) trait Front<T>: Send + Sync + 'static {
    /// The items partly filled, into `out`.
    fn collect(&self, _out: &mut Vec<T>) {}
    /// `item` leaves the queue to be sent: its room goes back.
    fn taken(&self, _item: &mut T) {}
    /// `item` is sent (or given up on): kept for reuse.
    fn done(&self, _item: T) {}
    /// From now on new items are dropped.
    fn close(&self) {}
    /// The exporter has finished: how many spans or records were left in the making.
    fn finish(&self) -> u64 {
        0
    }
    /// Spans or records left in the making that were found after the exporter finished.
    fn late(&self) -> u64 {
        0
    }
}

/// Items queued one by one (log records).
pub(crate) struct Direct;

impl<T> Front<T> for Direct {}

pub(crate) fn content_type(protocol: Protocol) -> &'static str {
    match protocol {
        Protocol::HttpProtobuf => "application/x-protobuf",
        Protocol::HttpJson => "application/json",
    }
}

/// Finished spans, encoded by the thread that closed them.
pub(crate) struct SpanBatch(pub(crate) Box<Batch>);

impl Signal for SpanBatch {
    const NOUN: &'static str = "spans";
    const THREAD_NAME: &'static str = "korvith-otlp";
    const WHOLE: bool = true;
    type Front = Handoff;
    fn front(capacity: usize, batch_size: usize) -> Handoff {
        Handoff::new(capacity, batch_size)
    }
    fn count(&self) -> usize {
        self.0.spans
    }
    fn encode(resource: &Resource, batch: &[SpanBatch], protocol: Protocol, body: &mut Vec<u8>) {
        match protocol {
            Protocol::HttpProtobuf => {
                let spans = batch.iter().map(|b| &b.0.bytes[..]);
                encode::Head::new(resource).request(spans, body);
            }
            Protocol::HttpJson => {
                let mut spans = Vec::new();
                for b in batch {
                    decode::spans(&b.0.bytes, &mut spans);
                }
                *body = encode_json::request(resource, &spans);
            }
        }
    }
}

impl Front<SpanBatch> for Handoff {
    fn collect(&self, out: &mut Vec<SpanBatch>) {
        Handoff::collect(self, |batch| out.push(SpanBatch(batch)));
    }
    fn taken(&self, item: &mut SpanBatch) {
        self.release(&mut item.0);
    }
    fn done(&self, item: SpanBatch) {
        self.recycle(item.0);
    }
    fn close(&self) {
        Handoff::close(self);
    }
    fn finish(&self) -> u64 {
        Handoff::finish(self)
    }
    fn late(&self) -> u64 {
        Handoff::late(self)
    }
}
