//! Span and event fields written straight into OTLP protobuf: each value once, in its
//! own type, with no string or list in between.

use crate::record::{Body, Key};
use crate::spans::{self, KIND_FIELD};
use crate::wire::model::SpanKind;
use crate::wire::protobuf::{append_exact, bytes_len, varint_len, Out, Reader, Value, Writer};
use korvith::field::{Fields, Visit};
use std::fmt::{self, Write};

const MAX_ATTRIBUTES: u32 = spans::MAX_ATTRIBUTES as u32;
const MAX_EVENTS: u32 = spans::MAX_EVENTS as u32;
const MAX_LINKS: u32 = spans::MAX_LINKS as u32;

/// A field's value as OTLP types it: booleans, integers that fit in 64 signed bits and
/// floats keep their types; everything else (`?` and `%` fields, larger integers, a
/// user's own values) is text.
#[derive(Clone, Copy)]
pub(crate) enum FieldValue<'a> {
    Str(&'a str),
    Debug(&'a dyn fmt::Debug),
    Display(&'a dyn fmt::Display),
    Bool(bool),
    Int(i64),
    Double(f64),
}

impl FieldValue<'_> {
    fn is_text(&self) -> bool {
        matches!(
            self,
            FieldValue::Str(_) | FieldValue::Debug(_) | FieldValue::Display(_)
        )
    }

    /// The value as text (an error's status message).
    fn write_text(&self, out: &mut dyn Write) {
        let _ = match *self {
            FieldValue::Str(s) => out.write_str(s),
            FieldValue::Debug(v) => write!(out, "{:?}", v),
            FieldValue::Display(v) => write!(out, "{}", v),
            FieldValue::Bool(b) => write!(out, "{}", b),
            FieldValue::Int(i) => write!(out, "{}", i),
            FieldValue::Double(d) => write!(out, "{:?}", d),
        };
    }

    /// `AnyValue`'s oneof: string 1, bool 2, int 3, double 4.
    fn write_any(&self, w: &mut Writer) {
        match *self {
            FieldValue::Str(s) => w.string_always(1, s),
            FieldValue::Bool(b) => w.bool(2, b),
            FieldValue::Int(i) => w.int64(3, i),
            FieldValue::Double(d) => w.double(4, d),
            text => w.string_fmt(1, |out| text.write_text(out)),
        }
    }
}

/// Writes a `KeyValue` as field `field` (a number below 16); returns where its key's
/// bytes start, from the entry's start, when that is known without reading it back.
pub(crate) fn key_value(
    w: &mut Writer,
    field: u32,
    key: &str,
    value: FieldValue<'_>,
) -> Option<usize> {
    // The common values' lengths are known: no room to make afterwards.
    let any = match value {
        FieldValue::Str(s) => Some(1 + varint_len(s.len() as u64) + s.len()),
        FieldValue::Bool(_) => Some(2),
        FieldValue::Int(i) => Some(1 + varint_len(i as u64)),
        FieldValue::Double(_) => Some(9),
        FieldValue::Debug(_) | FieldValue::Display(_) => None,
    };
    match any {
        Some(any) => {
            let kv = bytes_len(key.len()) + 1 + varint_len(any as u64) + any;
            let total = 1 + varint_len(kv as u64) + kv;
            append_exact(w.buf(), total, |o| {
                known_entry(o, field, key, value, kv, any)
            });
            let key_tag = if key.is_empty() {
                0
            } else {
                1 + varint_len(key.len() as u64)
            };
            Some(1 + varint_len(kv as u64) + key_tag)
        }
        None => {
            w.message(field, |w| {
                w.bytes(1, key.as_bytes());
                w.message(2, |w| value.write_any(w));
            });
            None
        }
    }
}

/// A `KeyValue` whose value's length is known (`any` bytes, the whole entry `kv`), as
/// field `field`: the tag and lengths, the key, and the value in `AnyValue`'s oneof
/// (string 1, bool 2, int 3, double 4).
#[inline]
fn known_entry(
    o: &mut impl Out,
    field: u32,
    key: &str,
    value: FieldValue<'_>,
    kv: usize,
    any: usize,
) {
    o.byte((field << 3 | 2) as u8);
    o.varint(kv as u64);
    if !key.is_empty() {
        o.byte(1 << 3 | 2);
        o.varint(key.len() as u64);
        o.slice(key.as_bytes());
    }
    o.byte(2 << 3 | 2);
    o.varint(any as u64);
    match value {
        FieldValue::Str(v) => {
            o.byte(1 << 3 | 2);
            o.varint(v.len() as u64);
            o.slice(v.as_bytes());
        }
        FieldValue::Bool(b) => {
            o.byte(2 << 3);
            o.byte(u8::from(b));
        }
        FieldValue::Int(i) => {
            o.byte(3 << 3);
            o.varint(i as u64);
        }
        FieldValue::Double(d) => {
            o.byte(4 << 3 | 1);
            o.slice(&d.to_bits().to_le_bytes());
        }
        FieldValue::Debug(_) | FieldValue::Display(_) => {
            unreachable!("text of unknown length goes through Writer::message")
        }
    }
}

/// Calls `f` with each field of `fields` (fields declared empty are left out).
pub(crate) fn each(fields: &Fields<'_>, f: impl FnMut(&str, FieldValue<'_>)) {
    struct Each<F>(F);
    impl<F: FnMut(&str, FieldValue<'_>)> Each<F> {
        fn int<T: Copy + fmt::Display + TryInto<i64>>(&mut self, name: &str, value: T) {
            match value.try_into() {
                Ok(v) => (self.0)(name, FieldValue::Int(v)),
                Err(_) => (self.0)(name, FieldValue::Display(&value)),
            }
        }
    }
    impl<F: FnMut(&str, FieldValue<'_>)> Visit for Each<F> {
        fn record_debug(&mut self, name: &str, value: &dyn fmt::Debug) {
            (self.0)(name, FieldValue::Debug(value));
        }
        fn record_display(&mut self, name: &str, value: &dyn fmt::Display) {
            (self.0)(name, FieldValue::Display(value));
        }
        fn record_value(&mut self, name: &str, value: &dyn fmt::Display) {
            (self.0)(name, FieldValue::Display(value));
        }
        fn record_bool(&mut self, name: &str, value: bool) {
            (self.0)(name, FieldValue::Bool(value));
        }
        fn record_i64(&mut self, name: &str, value: i64) {
            (self.0)(name, FieldValue::Int(value));
        }
        fn record_u64(&mut self, name: &str, value: u64) {
            self.int(name, value);
        }
        fn record_i128(&mut self, name: &str, value: i128) {
            self.int(name, value);
        }
        fn record_u128(&mut self, name: &str, value: u128) {
            self.int(name, value);
        }
        fn record_f64(&mut self, name: &str, value: f64) {
            (self.0)(name, FieldValue::Double(value));
        }
        fn record_f32(&mut self, name: &str, value: f32) {
            (self.0)(name, FieldValue::Double(f64::from(value)));
        }
        fn record_str(&mut self, name: &str, value: &str) {
            (self.0)(name, FieldValue::Str(value));
        }
        fn record_empty(&mut self, _name: &str) {}
    }
    fields.visit(&mut Each(f));
}

/// A `String` as `fmt::Write` into the same room, for a kind named by a field.
struct Small {
    buf: [u8; 16],
    len: usize,
    overflow: bool,
}

impl Write for Small {
    fn write_str(&mut self, s: &str) -> fmt::Result {
        let end = self.len + s.len();
        if end > self.buf.len() {
            self.overflow = true;
        } else {
            self.buf[self.len..end].copy_from_slice(s.as_bytes());
            self.len = end;
        }
        Ok(())
    }
}

/// The kind a text field names, if it names one.
fn kind_of(value: FieldValue<'_>) -> Option<SpanKind> {
    if !value.is_text() {
        return None;
    }
    let mut text = Small {
        buf: [0; 16],
        len: 0,
        overflow: false,
    };
    value.write_text(&mut text);
    if text.overflow {
        return None;
    }
    SpanKind::parse(std::str::from_utf8(&text.buf[..text.len]).ok()?)
}

/// Where the key is in an encoded `KeyValue` entry (a whole field with a one-byte tag):
/// its offset in the entry and its length.
fn key_in(entry: &[u8]) -> (usize, usize) {
    let mut r = Reader::new(entry);
    if let Some((_, Value::Len(kv))) = r.next_field() {
        let at = entry.len() - r.remaining() - kv.len();
        let mut inner = Reader::new(kv);
        if let Some((1, Value::Len(k))) = inner.next_field() {
            return (at + (kv.len() - inner.remaining() - k.len()), k.len());
        }
        return (at, 0);
    }
    (0, 0)
}

/// The common attribute, written the short way: a new key (not one the span has), under
/// the limit, a value of known length, and every length one byte (the key's, the
/// value's and the whole entry's, each under 128). Returns whether it was.
///
/// The entry's layout is then fixed, so it is stored byte by byte at offsets worked out
/// from those lengths, with one reservation and no check per byte: this runs for most
/// fields of every sampled span.
#[inline]
fn short_attribute(body: &mut Body, key: &str, value: FieldValue<'_>) -> bool {
    let key = key.as_bytes();
    // The value's tag in `AnyValue`'s oneof (string 1, bool 2, int 3, double 4) and the
    // value's length with it.
    let (tag, any) = match value {
        FieldValue::Str(s) if s.len() < 60 => (1 << 3 | 2, 2 + s.len()),
        FieldValue::Bool(_) => (2 << 3, 2),
        FieldValue::Int(i) => (3 << 3, 1 + varint_len(i as u64)),
        FieldValue::Double(_) => (4 << 3 | 1, 9),
        _ => return false,
    };
    // The entry: key tag and length, key, value tag and length, value.
    let kv = 2 + key.len() + 2 + any;
    if key.is_empty() || kv >= 0x80 || body.keys.len() >= MAX_ATTRIBUTES as usize {
        return false;
    }
    // Lengths, then first bytes, then the whole keys.
    let first = key[0];
    let list = &body.attributes;
    let taken = body
        .keys
        .iter()
        .any(|k| k.len == key.len() && list[k.key] == first && list[k.key..k.key + k.len] == *key);
    if taken {
        return false;
    }
    let list = &mut body.attributes;
    let start = list.len();
    let total = 2 + kv;
    list.reserve(total);
    let p = list.spare_capacity_mut()[..total].as_mut_ptr().cast::<u8>();
    // SAFETY: `p` starts `total` reserved bytes (the slice above checked it). The
    // writes below end at 2 + 2 + key + 3 + (any - 1) = 2 + kv = `total`: a string
    // value's length byte and text are any - 1 bytes, a bool's byte 1, an integer's
    // varint `varint_len` bytes, a double's 8. Every byte before `total` is written
    // before the length is set, and neither `key` nor a text value is in `list`.
    unsafe {
        p.write(9 << 3 | 2);
        p.add(1).write(kv as u8);
        p.add(2).write(1 << 3 | 2);
        p.add(3).write(key.len() as u8);
        copy_short(key, p.add(4));
        let v = p.add(4 + key.len());
        v.write(2 << 3 | 2);
        v.add(1).write(any as u8);
        v.add(2).write(tag);
        let v = v.add(3);
        match value {
            FieldValue::Str(s) => {
                v.write(s.len() as u8);
                copy_short(s.as_bytes(), v.add(1));
            }
            FieldValue::Bool(b) => v.write(u8::from(b)),
            FieldValue::Int(i) => {
                let (mut rest, mut at) = (i as u64, v);
                while rest >= 0x80 {
                    at.write(rest as u8 | 0x80);
                    rest >>= 7;
                    at = at.add(1);
                }
                at.write(rest as u8);
            }
            FieldValue::Double(d) => {
                v.cast::<[u8; 8]>()
                    .write_unaligned(d.to_bits().to_le_bytes());
            }
            FieldValue::Debug(_) | FieldValue::Display(_) => unreachable!("left out above"),
        }
        list.set_len(start + total);
    }
    body.keys.push(Key {
        at: start,
        key: start + 4,
        len: key.len(),
    });
    true
}

/// Copies `src` to `dst` without a call to `memcpy` for the short keys and texts most
/// fields have (a call for a few bytes costs more than the copy).
///
/// # Safety
///
/// `dst` is valid for `src.len()` bytes of writes and does not overlap `src`.
#[inline(always)]
unsafe fn copy_short(src: &[u8], dst: *mut u8) {
    let (n, s) = (src.len(), src.as_ptr());
    // Two copies of a power of two that together cover the bytes, the second ending at
    // the last byte (they overlap when `n` is not twice the width).
    if (8..=16).contains(&n) {
        let a = s.cast::<u64>().read_unaligned();
        let b = s.add(n - 8).cast::<u64>().read_unaligned();
        dst.cast::<u64>().write_unaligned(a);
        dst.add(n - 8).cast::<u64>().write_unaligned(b);
    } else if (4..8).contains(&n) {
        let a = s.cast::<u32>().read_unaligned();
        let b = s.add(n - 4).cast::<u32>().read_unaligned();
        dst.cast::<u32>().write_unaligned(a);
        dst.add(n - 4).cast::<u32>().write_unaligned(b);
    } else if (1..4).contains(&n) {
        dst.write(*s);
        dst.add(n / 2).write(*s.add(n / 2));
        dst.add(n - 1).write(*s.add(n - 1));
    } else if n > 16 {
        std::ptr::copy_nonoverlapping(s, dst, n);
    }
}

/// Appends an entry to `list` with `write`. When the write unwinds (a field's `Debug` or
/// `Display` panicked; the runtime stops the panic and the span goes on), `list` is left
/// as it was: taken out into the writer, it would be lost, and with it every attribute
/// before, while the keys still point into it.
fn append_entry<R>(list: &mut Vec<u8>, write: impl FnOnce(&mut Writer) -> R) -> R {
    struct PutBack<'a> {
        list: &'a mut Vec<u8>,
        w: Writer,
        keep: usize,
    }
    impl Drop for PutBack<'_> {
        fn drop(&mut self) {
            let mut bytes = std::mem::take(self.w.buf());
            bytes.truncate(self.keep);
            *self.list = bytes;
        }
    }
    let keep = list.len();
    let mut put_back = PutBack {
        w: Writer::with(std::mem::take(list)),
        list,
        keep,
    };
    let result = write(&mut put_back.w);
    put_back.keep = put_back.w.len();
    result
}

/// Sets an attribute of the span: `otel.kind` sets the kind instead; a later value of
/// the same key replaces the earlier one in its place; past the limit, attributes are
/// counted as dropped.
pub(crate) fn set_attribute(body: &mut Body, key: &str, value: FieldValue<'_>) {
    if key == KIND_FIELD {
        if let Some(kind) = kind_of(value) {
            body.kind = Some(kind);
            return;
        }
    }
    if short_attribute(body, key, value) {
        return;
    }
    let start = body.attributes.len();
    let known = append_entry(&mut body.attributes, |w| key_value(w, 9, key, value));
    let mut list = std::mem::take(&mut body.attributes);
    let (at, len) = match known {
        Some(at) => (at, key.len()),
        None => key_in(&list[start..]),
    };
    // Lengths, then first bytes, then the whole keys: most fields are told apart before
    // their bytes are compared.
    let first = key.as_bytes().first();
    let earlier = body.keys.iter().position(|k| {
        k.len == len && list.get(k.key) == first && list[k.key..k.key + len] == *key.as_bytes()
    });
    if let Some(i) = earlier {
        // The new entry takes the old one's place; the entries after it move.
        let from = body.keys[i].at;
        let to = body.keys.get(i + 1).map_or(start, |k| k.at);
        let mut rebuilt = std::mem::take(&mut body.scratch);
        rebuilt.clear();
        rebuilt.extend_from_slice(&list[..from]);
        rebuilt.extend_from_slice(&list[start..]);
        rebuilt.extend_from_slice(&list[to..start]);
        let grown = (list.len() - start) as isize - (to - from) as isize;
        body.keys[i].key = from + at;
        for k in &mut body.keys[i + 1..] {
            k.at = (k.at as isize + grown) as usize;
            k.key = (k.key as isize + grown) as usize;
        }
        body.scratch = std::mem::replace(&mut list, rebuilt);
        body.attributes = list;
        return;
    }
    if body.keys.len() >= MAX_ATTRIBUTES as usize {
        list.truncate(start);
        body.dropped_attributes += 1;
    } else {
        body.keys.push(Key {
            at: start,
            key: start + at,
            len,
        });
    }
    body.attributes = list;
}

/// Adds an event to the span. Its name is its first text `message` field (else `event`);
/// an `error` field (what `#[instrument(err)]` records, at any level) or the level ERROR
/// sets the span's status to ERROR, with the `error` field (else the message) as the
/// status message. `level` and `target` follow the fields as attributes.
pub(crate) fn add_event(
    body: &mut Body,
    time_unix_nano: u64,
    level: korvith::Level,
    target: &str,
    fields: &Fields<'_>,
) {
    let mut attrs = Writer::with(std::mem::take(&mut body.scratch));
    attrs.truncate(0);
    let named = read_event(body, level, fields, |key, value| {
        key_value(&mut attrs, 3, key, value);
    });
    let name = std::mem::take(&mut body.event_name);
    key_value(&mut attrs, 3, "level", FieldValue::Display(&level));
    key_value(&mut attrs, 3, "target", FieldValue::Str(target));
    let attrs = attrs.finish();
    if body.event_count < MAX_EVENTS {
        let mut w = Writer::with(std::mem::take(&mut body.events));
        // Span.Event { time_unix_nano = 1, name = 2, attributes = 3 }
        w.message(11, |w| {
            w.fixed64(1, time_unix_nano);
            w.bytes(2, if named { name.as_bytes() } else { b"event" });
            w.raw(&attrs);
        });
        body.events = w.finish();
        body.event_count += 1;
    } else {
        body.dropped_events += 1;
    }
    body.scratch = attrs;
    body.event_name = name;
}

/// What an event does to the span's status, as `add_event` does it, without the span
/// event (for an event sent as a log record instead).
pub(crate) fn add_event_status(body: &mut Body, level: korvith::Level, fields: &Fields<'_>) {
    read_event(body, level, fields, |_, _| {});
}

/// Reads an event's fields for its span: the first text `message` field into
/// `body.event_name` (whether there was one is returned), the status an `error` field or
/// the level ERROR sets, and every other field handed to `other`.
fn read_event(
    body: &mut Body,
    level: korvith::Level,
    fields: &Fields<'_>,
    mut other: impl FnMut(&str, FieldValue<'_>),
) -> bool {
    let mut name = std::mem::take(&mut body.event_name);
    name.clear();
    let mut named = false;
    let mut error = false;
    each(fields, |key, value| {
        if key == "message" && value.is_text() && !named {
            named = true;
            value.write_text(&mut name);
            return;
        }
        if key == "error" {
            error = true;
            body.status.clear();
            value.write_text(&mut body.status);
        }
        other(key, value);
    });
    if level == korvith::Level::ERROR || error {
        if !error {
            body.status.clear();
            body.status.push_str(&name);
        }
        body.error = true;
    }
    body.event_name = name;
    named
}

/// Adds a link to another span's context.
pub(crate) fn add_link(body: &mut Body, trace_id: &[u8], span_id: &[u8], trace_state: &str) {
    if body.link_count >= MAX_LINKS {
        body.dropped_links += 1;
        return;
    }
    let mut w = Writer::with(std::mem::take(&mut body.links));
    // Span.Link { trace_id = 1, span_id = 2, trace_state = 3 }
    w.message(13, |w| {
        w.bytes(1, trace_id);
        w.bytes(2, span_id);
        w.bytes(3, trace_state.as_bytes());
    });
    body.links = w.finish();
    body.link_count += 1;
}
