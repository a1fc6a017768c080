//! A span's fields kept between callbacks as the very text an output writes for them:
//! `a=1 b=x` for the printer, `"a":1,"b":"x"` for JSON, so that writing them is one copy.
//! The members' places in that text are kept beside it, for reading them one by one and
//! for replacing a value recorded again. Buffers come from a per-thread pool and go back
//! to it when the text is dropped, so keeping a span's fields allocates nothing once the
//! pool is warm.

use crate::collectors::support::json;
use std::cell::RefCell;

/// How members are written: between two members, between a name and its value, and
/// whether names are JSON strings.
#[derive(Clone, Copy)]
pub(crate) struct Form {
    between: &'static str,
    join: &'static str,
    json_names: bool,
}

/// `a=1 b=x`.
pub(crate) const PRINTED: Form = Form {
    between: " ",
    join: "=",
    json_names: false,
};

/// `"a":1,"b":"x"`: the members of a JSON object.
pub(crate) const JSON: Form = Form {
    between: ",",
    join: ":",
    json_names: true,
};

/// The members of a span's fields, in the order first set.
pub(crate) struct FieldText {
    form: Form,
    buffers: Buffers,
}

#[derive(Default)]
struct Buffers {
    // The shown members, joined.
    text: String,
    // The names of members that show nothing (fields declared empty), one after another.
    hidden: String,
    marks: Vec<Mark>,
}

/// Where one member is: its name (in `hidden` for a hidden member) and value in the text.
#[derive(Clone, Copy)]
struct Mark {
    name: (usize, usize),
    value: (usize, usize),
    kind: u8,
    hidden: bool,
}

/// One member, borrowed from a [`FieldText`].
pub(crate) struct Member<'a> {
    /// The name as written (a JSON string for [`JSON`]).
    pub(crate) name: &'a str,
    /// What the output made of the value's kind.
    pub(crate) kind: u8,
    pub(crate) value: &'a str,
    /// A member that shows nothing (its name is kept for a value recorded later).
    pub(crate) hidden: bool,
}

// Buffers kept per thread for the next span, and how large one may be to be kept.
const POOL: usize = 256;
const KEPT_CAPACITY: usize = 4096;

thread_local! {
    static POOLED: RefCell<Vec<Buffers>> = const { RefCell::new(Vec::new()) };
}

impl FieldText {
    /// No members, in buffers from this thread's pool.
    pub(crate) fn new(form: Form) -> FieldText {
        let buffers = POOLED
            .try_with(|pool| pool.try_borrow_mut().ok().and_then(|mut p| p.pop()))
            .ok()
            .flatten()
            .unwrap_or_default();
        FieldText { form, buffers }
    }

    /// The shown members as the output writes them, joined.
    pub(crate) fn text(&self) -> &str {
        &self.buffers.text
    }

    fn member_at(&self, mark: &Mark) -> Member<'_> {
        let b = &self.buffers;
        let names = if mark.hidden { &b.hidden } else { &b.text };
        Member {
            name: &names[mark.name.0..mark.name.1],
            kind: mark.kind,
            value: &b.text[mark.value.0..mark.value.1],
            hidden: mark.hidden,
        }
    }

    /// The members, in order.
    pub(crate) fn iter(&self) -> impl Iterator<Item = Member<'_>> + Clone {
        self.buffers.marks.iter().map(move |m| self.member_at(m))
    }

    /// Empties the text, keeping its buffers.
    pub(crate) fn clear(&mut self) {
        let b = &mut self.buffers;
        b.text.clear();
        b.hidden.clear();
        b.marks.clear();
    }

    /// Writes members through `fill`, which gets a [`Filler`] to add them with; a name
    /// that is there already (or comes twice) has its value replaced where it stands
    /// (the later value is the one a reader wants).
    pub(crate) fn fill(&mut self, fill: impl FnOnce(&mut Filler<'_>)) {
        if self.buffers.marks.is_empty() {
            if self.fill_noting_names(fill) && self.has_repeated_names() {
                let members = self.owned();
                self.rebuild(members);
            }
            return;
        }
        // A value recorded after the span was made: rare, so built apart.
        let mut incoming = FieldText::new(self.form);
        incoming.fill_appending(fill);
        let mut members = self.owned();
        members.extend(incoming.owned());
        self.rebuild(members);
    }

    /// [`FieldText::fill`], but every member is appended, names already there included.
    pub(crate) fn fill_appending(&mut self, fill: impl FnOnce(&mut Filler<'_>)) {
        self.fill_noting_names(fill);
    }

    /// Appends members; `true` when two of them may have the same name.
    fn fill_noting_names(&mut self, fill: impl FnOnce(&mut Filler<'_>)) -> bool {
        let mut filler = Filler {
            form: self.form,
            buffers: &mut self.buffers,
            open: false,
            names_seen: 0,
            maybe_repeated: false,
        };
        fill(&mut filler);
        filler.close();
        filler.maybe_repeated
    }

    fn has_repeated_names(&self) -> bool {
        let marks = &self.buffers.marks;
        (1..marks.len()).any(|i| {
            let name = self.member_at(&marks[i]).name;
            marks[..i].iter().any(|m| self.member_at(m).name == name)
        })
    }

    fn owned(&self) -> Vec<(String, u8, String, bool)> {
        self.iter()
            .map(|m| (m.name.to_owned(), m.kind, m.value.to_owned(), m.hidden))
            .collect()
    }

    /// Writes `members` (written names) anew, each name once: a later member of a name
    /// replaces the earlier one where it stands.
    fn rebuild(&mut self, members: Vec<(String, u8, String, bool)>) {
        let mut merged: Vec<(String, u8, String, bool)> = Vec::new();
        for member in members {
            match merged.iter_mut().find(|m| m.0 == member.0) {
                Some(place) => *place = member,
                None => merged.push(member),
            }
        }
        self.clear();
        let form = self.form;
        let b = &mut self.buffers;
        for (name, kind, value, hidden) in merged {
            if hidden {
                let start = b.hidden.len();
                b.hidden.push_str(&name);
                b.marks.push(Mark {
                    name: (start, b.hidden.len()),
                    value: (0, 0),
                    kind,
                    hidden,
                });
                continue;
            }
            if !b.text.is_empty() {
                b.text.push_str(form.between);
            }
            let start = b.text.len();
            b.text.push_str(&name);
            let name_end = b.text.len();
            b.text.push_str(form.join);
            let value_start = b.text.len();
            b.text.push_str(&value);
            b.marks.push(Mark {
                name: (start, name_end),
                value: (value_start, b.text.len()),
                kind,
                hidden,
            });
        }
    }
}

impl Drop for FieldText {
    fn drop(&mut self) {
        let mut buffers = std::mem::take(&mut self.buffers);
        let capacity = buffers.text.capacity() + buffers.hidden.capacity();
        if capacity == 0 || capacity > KEPT_CAPACITY || buffers.marks.capacity() > 64 {
            return;
        }
        buffers.text.clear();
        buffers.hidden.clear();
        buffers.marks.clear();
        let _ = POOLED.try_with(|pool| {
            if let Ok(mut pool) = pool.try_borrow_mut() {
                if pool.len() < POOL {
                    pool.push(buffers);
                }
            }
        });
    }
}

/// Adds members to a [`FieldText`], each written in place: [`Filler::member`] writes the
/// name and gives the text to write the value into.
pub(crate) struct Filler<'t> {
    form: Form,
    buffers: &'t mut Buffers,
    // Whether the last mark's value is still being written.
    open: bool,
    // A bit per name's length and first byte seen, and whether one came twice: names
    // are compared only then.
    names_seen: u64,
    maybe_repeated: bool,
}

impl Filler<'_> {
    fn close(&mut self) {
        if self.open {
            let end = self.buffers.text.len();
            if let Some(mark) = self.buffers.marks.last_mut() {
                mark.value.1 = end;
            }
            self.open = false;
        }
    }

    fn note(&mut self, name: &str) {
        let first = name.bytes().next().map_or(0, usize::from);
        let bit = 1u64 << ((name.len() * 31 + first) % 64);
        self.maybe_repeated |= self.names_seen & bit != 0;
        self.names_seen |= bit;
    }

    /// Starts the member `name` of `kind` and returns the text to append its value to
    /// (append only: the member's name and others are before it).
    pub(crate) fn member(&mut self, name: &str, kind: u8) -> &mut String {
        self.close();
        self.note(name);
        let form = self.form;
        let text = &mut self.buffers.text;
        if !text.is_empty() {
            text.push_str(form.between);
        }
        let start = text.len();
        if form.json_names {
            json::push_str(text, name);
        } else {
            text.push_str(name);
        }
        let name_end = text.len();
        text.push_str(form.join);
        let value = text.len();
        self.buffers.marks.push(Mark {
            name: (start, name_end),
            value: (value, value),
            kind,
            hidden: false,
        });
        self.open = true;
        &mut self.buffers.text
    }

    /// A member that shows nothing until a value is recorded for it (a field declared
    /// empty), with its name kept for then.
    pub(crate) fn hidden(&mut self, name: &str, kind: u8) {
        self.close();
        self.note(name);
        let hidden = &mut self.buffers.hidden;
        let start = hidden.len();
        if self.form.json_names {
            json::push_str(hidden, name);
        } else {
            hidden.push_str(name);
        }
        let end = hidden.len();
        self.buffers.marks.push(Mark {
            name: (start, end),
            value: (0, 0),
            kind,
            hidden: true,
        });
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn members(text: &FieldText) -> Vec<(String, u8, String)> {
        text.iter()
            .map(|m| (m.name.to_owned(), m.kind, m.value.to_owned()))
            .collect()
    }

    fn owned(members: &[(&str, u8, &str)]) -> Vec<(String, u8, String)> {
        members
            .iter()
            .map(|(n, k, v)| (n.to_string(), *k, v.to_string()))
            .collect()
    }

    #[test]
    fn members_are_written_as_the_output_shows_them() {
        let cases: &[(Form, &str)] = &[
            (PRINTED, "x=10 y=é \"q\" x=11"),
            (JSON, "\"x\":10,\"y\":é \"q\",\"x\":11"),
        ];
        for (form, shown) in cases {
            let mut text = FieldText::new(*form);
            text.fill_appending(|f| {
                f.member("x", 1).push_str("10");
                f.hidden("e", 3);
                f.member("y", 2).push_str("é \"q\"");
                f.member("x", 4).push_str("11");
            });
            assert_eq!(text.text(), *shown);
            let hidden: Vec<bool> = text.iter().map(|m| m.hidden).collect();
            assert_eq!(hidden, [false, true, false, false]);
        }
    }

    #[test]
    fn a_name_set_again_has_its_value_replaced_in_place() {
        let mut text = FieldText::new(PRINTED);
        text.fill(|f| {
            f.member("a", 0).push('1');
            f.member("bb", 1).push_str("two");
            f.hidden("c", 3);
            f.member("a", 0).push_str("first again");
        });
        assert_eq!(text.text(), "a=first again bb=two");
        text.fill(|f| {
            f.member("bb", 2).push_str("a longer value");
            f.member("c", 0).push_str("");
            f.member("d", 3).push('4');
        });
        let expected = owned(&[
            ("a", 0, "first again"),
            ("bb", 2, "a longer value"),
            ("c", 0, ""),
            ("d", 3, "4"),
        ]);
        assert_eq!(members(&text), expected);
        assert_eq!(text.text(), "a=first again bb=a longer value c= d=4");
    }
}
