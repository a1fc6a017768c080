//! The exporter as a korvith collector: runtime callbacks turned into OTLP spans.

use crate::propagation::context::SpanContext;
use crate::spans::ParentRef;
use crate::{Extracted, OtlpCollector};
use korvith::field::Fields;
use korvith::{AsParent, Collector, Event, Id, NewSpan, Parent, RemoteParent, SpanRef, Timing};

impl Collector for OtlpCollector {
    // The runtime's clock readings are not needed: a sampled span reads the wall clock
    // when it starts and ends, an unsampled one never.
    fn wants_timing(&self) -> bool {
        false
    }

    fn on_new_span(&self, span: &NewSpan<'_>) {
        let remote = span
            .remote_parent()
            .and_then(|r| r.downcast_ref::<SpanContext>());
        let parent = match (remote, span.parent()) {
            (Some(ctx), _) => ParentRef::Remote(ctx),
            (None, Some(id)) => ParentRef::Local(id.into_u64()),
            (None, None) => ParentRef::Root,
        };
        let table = &self.inner.table;
        table.open(
            span.id().into_u64(),
            span.metadata().name(),
            parent,
            span.fields(),
        );
    }

    fn on_record(&self, span: SpanRef, fields: &Fields<'_>) {
        self.inner.table.record(span.id().into_u64(), fields);
    }

    fn on_follows_from(&self, span: SpanRef, cause: Id) {
        self.inner
            .table
            .follows_from(span.id().into_u64(), cause.into_u64());
    }

    fn on_close(&self, span: SpanRef, _timing: Option<Timing>) {
        if let Some(closed) = self.inner.table.close(span.id().into_u64()) {
            self.inner.exporter.push_span(|out| closed.encode(out));
        }
    }

    fn on_event(&self, event: &Event<'_>) {
        if let Some(logs) = &self.inner.logs {
            let span = event.span().map(Id::into_u64);
            if !logs.take(event, span, &self.inner.table) {
                return;
            }
        }
        match event.span() {
            Some(id) => {
                let meta = event.metadata();
                self.inner
                    .table
                    .event(id.into_u64(), meta.level(), meta.target(), event.fields());
            }
            None => self.inner.exporter.count_event_outside_spans(),
        }
    }
}

/// A context from another process is a parent for `span!(parent: ...)` and
/// `#[instrument(parent = ...)]`.
impl AsParent for SpanContext {
    fn as_parent(&self) -> Parent {
        Parent::Remote(RemoteParent::new(self.clone()))
    }
}

/// The caller's context when there was one, else a root span.
impl AsParent for Extracted {
    fn as_parent(&self) -> Parent {
        match &self.0 {
            Some(ctx) => ctx.as_parent(),
            None => Parent::Root,
        }
    }
}

impl AsParent for &SpanContext {
    fn as_parent(&self) -> Parent {
        (**self).as_parent()
    }
}

impl AsParent for &Extracted {
    fn as_parent(&self) -> Parent {
        (**self).as_parent()
    }
}
