//! The trace file: one JSON object `{"traceEvents":[...]}` that is complete after every
//! write, so a program that stops right after a flush leaves a file any reader opens.
//!
//! The first element of the array is the process-name record, written with the header;
//! every later event is written with a leading `,\n`. The closing `]}` is written after
//! each batch, and the next batch overwrites it (the writer seeks back over it), so the
//! file never holds a half document for longer than one write.

use std::io::{self, Seek, SeekFrom, Write};

/// Closes the array and the object.
const TRAILER: &str = "\n]}\n";

pub(crate) struct Document<W: Write + Seek> {
    out: W,
    // Whether the trailer is at the end of what was written so far.
    closed: bool,
}

impl<W: Write + Seek> Document<W> {
    /// Starts a document whose first event is `first` (a JSON object's text), and
    /// writes it complete.
    pub(crate) fn start(mut out: W, first: &str) -> io::Result<Document<W>> {
        out.write_all(b"{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n")?;
        out.write_all(first.as_bytes())?;
        out.write_all(TRAILER.as_bytes())?;
        out.flush()?;
        Ok(Document { out, closed: true })
    }

    /// Appends `events`: each a JSON object preceded by `,\n`. The document is complete
    /// again when this returns `Ok`.
    pub(crate) fn append(&mut self, events: &str) -> io::Result<()> {
        if events.is_empty() {
            return Ok(());
        }
        if self.closed {
            self.out.seek(SeekFrom::Current(-(TRAILER.len() as i64)))?;
            self.closed = false;
        }
        self.out.write_all(events.as_bytes())?;
        self.out.write_all(TRAILER.as_bytes())?;
        self.closed = true;
        self.out.flush()
    }

    /// The writer, for tests that read back what was written.
    #[cfg(test)]
    pub(crate) fn get_ref(&self) -> &W {
        &self.out
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::io::Cursor;

    fn text(doc: &Document<Cursor<Vec<u8>>>) -> String {
        String::from_utf8(doc.get_ref().get_ref().clone()).unwrap()
    }

    #[test]
    fn the_document_is_complete_after_every_append() {
        let mut doc = Document::start(Cursor::new(Vec::new()), "{\"a\":1}").unwrap();
        let head = "{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n{\"a\":1}";
        assert_eq!(text(&doc), format!("{}\n]}}\n", head));
        doc.append(",\n{\"b\":2}").unwrap();
        doc.append("").unwrap();
        doc.append(",\n{\"c\":3},\n{\"d\":4}").unwrap();
        assert_eq!(
            text(&doc),
            format!("{},\n{{\"b\":2}},\n{{\"c\":3}},\n{{\"d\":4}}\n]}}\n", head)
        );
    }
}
