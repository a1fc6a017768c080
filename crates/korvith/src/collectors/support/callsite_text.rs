//! Text that depends on a call site alone (a record's level, target and name, escaped and
//! quoted), rendered once per thread and call site instead of once per record: a small
//! table per thread, one slot per call site, found from the address of its metadata.

use crate::Metadata;
use std::cell::RefCell;

/// What a text is for, so that two outputs' texts of one call site stay apart.
#[derive(Clone, Copy, PartialEq, Eq)]
pub(crate) struct Kind(u8);

/// The texts there are, one per output and record.
pub(crate) const JSON_SPAN: Kind = Kind(1);
pub(crate) const JSON_EVENT: Kind = Kind(2);
pub(crate) const CHROME_SLICE: Kind = Kind(3);

const SLOTS: usize = 64;

struct Slot {
    key: (usize, Kind),
    text: String,
}

thread_local! {
    static TABLE: RefCell<Vec<Slot>> = const { RefCell::new(Vec::new()) };
}

/// Appends the text `render` writes for `metadata`'s call site and `kind` to `out`:
/// rendered the first time on this thread (and again if another call site has taken
/// its slot since), copied after that.
pub(crate) fn push(
    out: &mut String,
    metadata: &'static Metadata,
    kind: Kind,
    render: impl FnOnce(&mut String, &'static Metadata),
) {
    let mut render = Some(render);
    let key = (metadata as *const Metadata as usize, kind);
    let done = TABLE
        .try_with(|table| {
            let mut table = table.try_borrow_mut().ok()?;
            if table.is_empty() {
                table.extend((0..SLOTS).map(|_| Slot {
                    key: (0, Kind(0)),
                    text: String::new(),
                }));
            }
            // Metadata are statics at least 8 bytes apart.
            let at = (key.0 / 8 + usize::from(kind.0) * 7) % SLOTS;
            let slot = &mut table[at];
            if slot.key != key {
                slot.text.clear();
                (render.take()?)(&mut slot.text, metadata);
                slot.key = key;
            }
            out.push_str(&slot.text);
            Some(())
        })
        .ok()
        .flatten();
    if done.is_none() {
        if let Some(render) = render {
            render(out, metadata);
        }
    }
}
