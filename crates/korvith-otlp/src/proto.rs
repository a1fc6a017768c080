//! A minimal protobuf writer: the wire types OTLP's messages use (varint, fixed64,
//! fixed32, length-delimited), with nested messages written in place.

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

    pub(crate) fn finish(self) -> Vec<u8> {
        self.buf
    }

    fn varint(&mut self, mut v: u64) {
        while v >= 0x80 {
            self.buf.push(v as u8 | 0x80);
            v >>= 7;
        }
        self.buf.push(v as u8);
    }

    fn tag(&mut self, field: u32, wire: u32) {
        self.varint(u64::from(field << 3 | wire));
    }

    /// A `uint32`, `int32` (non-negative here) or enum field; zero is the default and is
    /// not written.
    pub(crate) fn uint(&mut self, field: u32, v: u64) {
        if v != 0 {
            self.tag(field, VARINT);
            self.varint(v);
        }
    }

    /// An `int64` field: two's complement in ten bytes when negative.
    pub(crate) fn int64(&mut self, field: u32, v: i64) {
        self.tag(field, VARINT);
        self.varint(v as u64);
    }

    pub(crate) fn bool(&mut self, field: u32, v: bool) {
        self.tag(field, VARINT);
        self.varint(u64::from(v));
    }

    /// A `fixed64` field (written even when zero: it is a timestamp).
    pub(crate) fn fixed64(&mut self, field: u32, v: u64) {
        self.tag(field, FIXED64);
        self.buf.extend_from_slice(&v.to_le_bytes());
    }

    /// A `fixed32` field; zero is the default and is not written.
    pub(crate) fn fixed32(&mut self, field: u32, v: u32) {
        if v != 0 {
            self.tag(field, FIXED32);
            self.buf.extend_from_slice(&v.to_le_bytes());
        }
    }

    pub(crate) fn double(&mut self, field: u32, v: f64) {
        self.tag(field, FIXED64);
        self.buf.extend_from_slice(&v.to_bits().to_le_bytes());
    }

    /// A `string` or `bytes` field; empty is the default and is not written.
    pub(crate) fn bytes(&mut self, field: u32, v: &[u8]) {
        if !v.is_empty() {
            self.tag(field, LEN);
            self.varint(v.len() as u64);
            self.buf.extend_from_slice(v);
        }
    }

    /// A string field that is written even when empty (a oneof member, where presence
    /// is the information).
    pub(crate) fn string_always(&mut self, field: u32, v: &str) {
        self.tag(field, LEN);
        self.varint(v.len() as u64);
        self.buf.extend_from_slice(v.as_bytes());
    }

    /// A nested message written by `f`. Its length comes first on the wire; one byte is
    /// reserved for it and the body moved when the length needs more.
    pub(crate) fn message(&mut self, field: u32, f: impl FnOnce(&mut Writer)) {
        self.tag(field, LEN);
        let at = self.buf.len();
        self.buf.push(0);
        f(self);
        let len = self.buf.len() - at - 1;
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
