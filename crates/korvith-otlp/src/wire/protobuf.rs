//! A minimal protobuf writer: the wire types OTLP's messages use (varint, fixed64,
//! fixed32, length-delimited), with nested messages written in place.

use std::fmt;
use std::mem::MaybeUninit;

pub(crate) struct Writer {
    buf: Vec<u8>,
}

const VARINT: u32 = 0;
const FIXED64: u32 = 1;
const LEN: u32 = 2;
const FIXED32: u32 = 5;

impl Writer {
    pub(crate) fn new() -> Writer {
        Writer { buf: Vec::new() }
    }

    /// A writer that appends to `buf` (its room is kept: a reused buffer allocates
    /// nothing once it is large enough).
    pub(crate) fn with(buf: Vec<u8>) -> Writer {
        Writer { buf }
    }

    /// The buffer, for [`append_exact`].
    pub(crate) fn buf(&mut self) -> &mut Vec<u8> {
        &mut self.buf
    }

    pub(crate) fn finish(self) -> Vec<u8> {
        self.buf
    }

    pub(crate) fn len(&self) -> usize {
        self.buf.len()
    }

    /// Drops what was written after `len`.
    pub(crate) fn truncate(&mut self, len: usize) {
        self.buf.truncate(len);
    }

    /// Bytes that are already encoded fields, copied as they are.
    #[inline]
    pub(crate) fn raw(&mut self, bytes: &[u8]) {
        self.buf.extend_from_slice(bytes);
    }

    /// The tag and length of a length-delimited field whose `len` bytes the caller
    /// writes next.
    #[inline]
    pub(crate) fn len_prefix(&mut self, field: u32, len: usize) {
        self.tag(field, LEN);
        self.varint(len as u64);
    }

    /// A string field written even when empty, its text formatted straight into the
    /// buffer (no string in between).
    pub(crate) fn string_fmt(&mut self, field: u32, f: impl FnOnce(&mut dyn fmt::Write)) {
        self.message(field, |w| f(&mut Text(&mut w.buf)));
    }

    #[inline]
    fn varint(&mut self, v: u64) {
        Out::varint(self, v);
    }

    #[inline]
    fn tag(&mut self, field: u32, wire: u32) {
        Out::tag(self, field, wire);
    }

    /// A `uint32`, `int32` (non-negative here) or enum field; zero is the default and is
    /// not written.
    #[inline]
    pub(crate) fn uint(&mut self, field: u32, v: u64) {
        self.put_uint(field, v);
    }

    /// An `int64` field: two's complement in ten bytes when negative.
    #[inline]
    pub(crate) fn int64(&mut self, field: u32, v: i64) {
        self.tag(field, VARINT);
        self.varint(v as u64);
    }

    #[inline]
    pub(crate) fn bool(&mut self, field: u32, v: bool) {
        self.tag(field, VARINT);
        self.varint(u64::from(v));
    }

    /// A `fixed64` field (written even when zero: it is a timestamp).
    #[inline]
    pub(crate) fn fixed64(&mut self, field: u32, v: u64) {
        self.put_fixed64(field, v);
    }

    /// A `fixed32` field; zero is the default and is not written.
    pub(crate) fn fixed32(&mut self, field: u32, v: u32) {
        if v != 0 {
            self.tag(field, FIXED32);
            self.buf.extend_from_slice(&v.to_le_bytes());
        }
    }

    #[inline]
    pub(crate) fn double(&mut self, field: u32, v: f64) {
        self.tag(field, FIXED64);
        self.buf.extend_from_slice(&v.to_bits().to_le_bytes());
    }

    /// A `string` or `bytes` field; empty is the default and is not written.
    #[inline]
    pub(crate) fn bytes(&mut self, field: u32, v: &[u8]) {
        self.put_bytes(field, v);
    }

    /// A string field that is written even when empty (a oneof member, where presence
    /// is the information).
    #[inline]
    pub(crate) fn string_always(&mut self, field: u32, v: &str) {
        self.tag(field, LEN);
        self.varint(v.len() as u64);
        self.buf.extend_from_slice(v.as_bytes());
    }

    /// A nested message written by `f`. Its length comes first on the wire; one byte is
    /// reserved for it and the body moved when the length needs more.
    #[inline]
    pub(crate) fn message(&mut self, field: u32, f: impl FnOnce(&mut Writer)) {
        self.tag(field, LEN);
        let at = self.buf.len();
        self.buf.push(0);
        f(self);
        let len = self.buf.len() - at - 1;
        if len < 0x80 {
            self.buf[at] = len as u8;
            return;
        }
        let mut prefix = [0u8; 10];
        let mut n = 0;
        let mut v = len as u64;
        while v >= 0x80 {
            prefix[n] = v as u8 | 0x80;
            v >>= 7;
            n += 1;
        }
        prefix[n] = v as u8;
        n += 1;
        if n > 1 {
            self.buf
                .splice(at + 1..at + 1, std::iter::repeat(0).take(n - 1));
        }
        self.buf[at..at + n].copy_from_slice(&prefix[..n]);
    }
}

/// Where an encoder that is written once for both writes: the growing buffer of a
/// [`Writer`], or the [`Room`] of an entry whose length is known.
pub(crate) trait Out {
    fn byte(&mut self, b: u8);
    fn slice(&mut self, bytes: &[u8]);

    #[inline]
    fn varint(&mut self, mut v: u64) {
        while v >= 0x80 {
            self.byte(v as u8 | 0x80);
            v >>= 7;
        }
        self.byte(v as u8);
    }

    #[inline]
    fn tag(&mut self, field: u32, wire: u32) {
        self.varint(u64::from(field << 3 | wire));
    }

    /// A `uint32`, `int32` (non-negative here) or enum field; zero is the default and is
    /// not written.
    #[inline]
    fn put_uint(&mut self, field: u32, v: u64) {
        if v != 0 {
            self.tag(field, VARINT);
            self.varint(v);
        }
    }

    /// A `fixed64` field (written even when zero: it is a timestamp).
    #[inline]
    fn put_fixed64(&mut self, field: u32, v: u64) {
        self.tag(field, FIXED64);
        self.slice(&v.to_le_bytes());
    }

    /// A `string` or `bytes` field; empty is the default and is not written.
    #[inline]
    fn put_bytes(&mut self, field: u32, v: &[u8]) {
        if !v.is_empty() {
            self.tag(field, LEN);
            self.varint(v.len() as u64);
            self.slice(v);
        }
    }
}

impl Out for Writer {
    #[inline]
    fn byte(&mut self, b: u8) {
        self.buf.push(b);
    }
    #[inline]
    fn slice(&mut self, bytes: &[u8]) {
        self.buf.extend_from_slice(bytes);
    }
}

/// Appends exactly `len` bytes, which `f` writes in order through a [`Room`], to `buf`:
/// one reservation and no growing checks byte by byte, for an entry whose length is
/// worked out first.
#[inline]
pub(crate) fn append_exact(buf: &mut Vec<u8>, len: usize, f: impl FnOnce(&mut Room<'_>)) {
    buf.reserve(len);
    let mut room = Room {
        out: &mut buf.spare_capacity_mut()[..len],
        at: 0,
    };
    f(&mut room);
    // Every byte below `at` was written, in order; a writer that wrote more than `len`
    // has panicked on the slice's bounds already.
    assert_eq!(room.at, len, "the length as worked out");
    // SAFETY: the `len` bytes past the old length are initialized (above) and within
    // the reserved capacity.
    unsafe { buf.set_len(buf.len() + len) };
}

/// The room [`append_exact`] writes into.
pub(crate) struct Room<'a> {
    out: &'a mut [MaybeUninit<u8>],
    at: usize,
}

impl Out for Room<'_> {
    #[inline]
    fn byte(&mut self, b: u8) {
        self.out[self.at] = MaybeUninit::new(b);
        self.at += 1;
    }
    #[inline]
    fn slice(&mut self, bytes: &[u8]) {
        let to = &mut self.out[self.at..self.at + bytes.len()];
        // SAFETY: `to` is exactly as long as `bytes` (the bounds checked above), and a
        // slice of the buffer's spare room cannot overlap the bytes copied into it.
        unsafe {
            std::ptr::copy_nonoverlapping(
                bytes.as_ptr(),
                to.as_mut_ptr().cast::<u8>(),
                bytes.len(),
            );
        }
        self.at += bytes.len();
    }
}

/// How many bytes `v` takes as a varint.
#[inline]
pub(crate) fn varint_len(v: u64) -> usize {
    // Most lengths and values here are one byte.
    if v < 0x80 {
        return 1;
    }
    (64 - v.leading_zeros() as usize + 6) / 7
}

/// How many bytes a `bytes`/`string` field of `n` bytes takes, with a one-byte tag
/// (field numbers below 16); nothing when empty, as [`Writer::bytes`] writes.
#[inline]
pub(crate) fn bytes_len(n: usize) -> usize {
    if n == 0 {
        0
    } else {
        1 + varint_len(n as u64) + n
    }
}

/// How many bytes a `uint` field takes (one-byte tag; nothing when zero).
#[inline]
pub(crate) fn uint_len(v: u64) -> usize {
    if v == 0 {
        0
    } else {
        1 + varint_len(v)
    }
}

/// `fmt::Write` into the buffer: formatted text lands where the field's bytes go.
struct Text<'a>(&'a mut Vec<u8>);

impl fmt::Write for Text<'_> {
    fn write_str(&mut self, s: &str) -> fmt::Result {
        self.0.extend_from_slice(s.as_bytes());
        Ok(())
    }
}

/// Reads what [`Writer`] wrote: a field at a time, each as its number and value.
pub(crate) struct Reader<'a> {
    buf: &'a [u8],
}

/// A field's value, by wire type.
#[derive(Clone, Copy, Debug, PartialEq)]
pub(crate) enum Value<'a> {
    Varint(u64),
    Fixed64(u64),
    Fixed32(u32),
    Len(&'a [u8]),
}

impl<'a> Reader<'a> {
    pub(crate) fn new(buf: &'a [u8]) -> Reader<'a> {
        Reader { buf }
    }

    /// How many bytes are left to read.
    pub(crate) fn remaining(&self) -> usize {
        self.buf.len()
    }

    fn varint(&mut self) -> Option<u64> {
        let mut v = 0u64;
        for (i, &b) in self.buf.iter().enumerate().take(10) {
            v |= u64::from(b & 0x7f) << (7 * i);
            if b < 0x80 {
                self.buf = &self.buf[i + 1..];
                return Some(v);
            }
        }
        None
    }

    fn take(&mut self, n: usize) -> Option<&'a [u8]> {
        let head = self.buf.get(..n)?;
        self.buf = &self.buf[n..];
        Some(head)
    }

    /// The next field; `None` at the end (or at bytes that are not a field).
    pub(crate) fn next_field(&mut self) -> Option<(u32, Value<'a>)> {
        if self.buf.is_empty() {
            return None;
        }
        let tag = self.varint()?;
        let field = u32::try_from(tag >> 3).ok()?;
        let value = match (tag & 7) as u32 {
            VARINT => Value::Varint(self.varint()?),
            FIXED64 => Value::Fixed64(u64::from_le_bytes(self.take(8)?.try_into().ok()?)),
            FIXED32 => Value::Fixed32(u32::from_le_bytes(self.take(4)?.try_into().ok()?)),
            LEN => {
                let n = usize::try_from(self.varint()?).ok()?;
                Value::Len(self.take(n)?)
            }
            _ => return None,
        };
        Some((field, value))
    }
}

impl<'a> Iterator for Reader<'a> {
    type Item = (u32, Value<'a>);
    fn next(&mut self) -> Option<(u32, Value<'a>)> {
        self.next_field()
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    type Case = (Box<dyn Fn(&mut Writer)>, Vec<u8>);

    #[test]
    fn scalars_have_their_wire_form() {
        let cases: Vec<Case> = vec![
            (Box::new(|w| w.uint(1, 150)), vec![0x08, 0x96, 0x01]),
            (Box::new(|w| w.uint(1, 0)), vec![]),
            (
                Box::new(|w| w.int64(3, -1)),
                vec![
                    0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,
                ],
            ),
            (Box::new(|w| w.bool(2, false)), vec![0x10, 0x00]),
            (
                Box::new(|w| w.fixed64(7, 1)),
                vec![0x39, 1, 0, 0, 0, 0, 0, 0, 0],
            ),
            (
                Box::new(|w| w.double(4, 1.0)),
                vec![0x21, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f],
            ),
            (
                Box::new(|w| w.bytes(2, b"testing")),
                vec![0x12, 0x07, b't', b'e', b's', b't', b'i', b'n', b'g'],
            ),
            (Box::new(|w| w.string_always(1, "")), vec![0x0a, 0x00]),
            (Box::new(|w| w.uint(16, 1)), vec![0x80, 0x01, 0x01]),
            (Box::new(|w| w.fixed32(8, 1)), vec![0x45, 1, 0, 0, 0]),
            (Box::new(|w| w.fixed32(8, 0)), vec![]),
        ];
        for (i, (write, want)) in cases.into_iter().enumerate() {
            let mut w = Writer::new();
            write(&mut w);
            assert_eq!(w.finish(), want, "case {i}");
        }
    }

    #[test]
    fn sizes_match_what_is_written() {
        for v in [0u64, 1, 127, 128, 300, 16_383, 16_384, u64::MAX] {
            let mut w = Writer::new();
            w.varint(v);
            assert_eq!(w.len(), varint_len(v), "{v}");
            let mut w = Writer::new();
            w.uint(3, v);
            assert_eq!(w.len(), uint_len(v), "{v}");
        }
        for n in [0usize, 1, 127, 128, 20_000] {
            let mut w = Writer::new();
            w.bytes(5, &vec![1; n]);
            assert_eq!(w.len(), bytes_len(n), "{n}");
        }
    }

    #[test]
    fn what_is_written_reads_back() {
        let mut w = Writer::new();
        w.uint(1, 300);
        w.fixed64(2, 7);
        w.fixed32(3, 9);
        w.message(4, |w| {
            w.string_fmt(1, |f| {
                let _ = write!(f, "n={}", 5);
            })
        });
        w.int64(5, -2);
        let out = w.finish();
        let fields: Vec<(u32, Value<'_>)> = Reader::new(&out).collect();
        assert_eq!(
            fields,
            vec![
                (1, Value::Varint(300)),
                (2, Value::Fixed64(7)),
                (3, Value::Fixed32(9)),
                (4, Value::Len(&[0x0a, 3, b'n', b'=', b'5'])),
                (5, Value::Varint(-2i64 as u64)),
            ]
        );
        // A length past the end, a tag with an unknown wire type: no field.
        assert_eq!(Reader::new(&[0x0a, 5, 1]).next_field(), None);
        assert_eq!(Reader::new(&[0x0b]).next_field(), None);
    }

    #[test]
    fn nested_lengths_grow_in_place() {
        for len in [0usize, 1, 127, 128, 300, 16_383, 16_384, 70_000] {
            let mut w = Writer::new();
            w.message(5, |w| {
                w.message(1, |w| w.bytes(2, &vec![7u8; len]));
            });
            let out = w.finish();
            // Decode it back by hand: tag, length, inner tag, length, payload.
            let mut pos = 0;
            let read = |out: &[u8], pos: &mut usize| {
                let (mut v, mut shift) = (0u64, 0);
                loop {
                    let b = out[*pos];
                    *pos += 1;
                    v |= u64::from(b & 0x7f) << shift;
                    shift += 7;
                    if b < 0x80 {
                        return v;
                    }
                }
            };
            assert_eq!(read(&out, &mut pos), 5 << 3 | 2);
            let outer = read(&out, &mut pos) as usize;
            assert_eq!(outer, out.len() - pos, "len {len}");
            assert_eq!(read(&out, &mut pos), 1 << 3 | 2);
            let inner = read(&out, &mut pos) as usize;
            assert_eq!(inner, out.len() - pos);
            if len > 0 {
                assert_eq!(read(&out, &mut pos), 2 << 3 | 2);
                assert_eq!(read(&out, &mut pos) as usize, len);
                assert_eq!(out.len() - pos, len);
            }
        }
    }
}
