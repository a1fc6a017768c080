//! Field values as JSON, each in its own type: integers and floats stay numbers, `bool`
//! stays a boolean, strings and `Debug`/`Display` renderings become escaped strings, and
//! fields declared empty are left out.

use crate::collectors::support::field_text::{self, FieldText, Filler};
use crate::collectors::support::json::{self, Object};
use crate::field::{Fields, Visit};
use std::fmt::{self, Write as _};

/// Somewhere named JSON values go: an object being written, or a span's field list.
pub(crate) trait Members {
    /// The text to append the JSON value of the member `name` to (append only: it may
    /// hold text before the value).
    fn member(&mut self, name: &str) -> &mut String;
}

impl Members for Object<'_> {
    fn member(&mut self, name: &str) -> &mut String {
        self.key(name)
    }
}

/// A visitor that writes each field it is given as a member of `M`.
pub(crate) struct Json<'m, M: Members + ?Sized>(pub(crate) &'m mut M);

impl<M: Members + ?Sized> Visit for Json<'_, M> {
    fn record_debug(&mut self, name: &str, value: &dyn fmt::Debug) {
        json::push_fmt(self.0.member(name), format_args!("{:?}", value));
    }
    fn record_display(&mut self, name: &str, value: &dyn fmt::Display) {
        json::push_fmt(self.0.member(name), format_args!("{}", value));
    }
    fn record_value(&mut self, name: &str, value: &dyn fmt::Display) {
        json::push_fmt(self.0.member(name), format_args!("{}", value));
    }
    fn record_bool(&mut self, name: &str, value: bool) {
        self.0
            .member(name)
            .push_str(if value { "true" } else { "false" });
    }
    fn record_i64(&mut self, name: &str, value: i64) {
        json::push_i64(self.0.member(name), value);
    }
    fn record_u64(&mut self, name: &str, value: u64) {
        json::push_u64(self.0.member(name), value);
    }
    fn record_i128(&mut self, name: &str, value: i128) {
        let _ = write!(self.0.member(name), "{}", value);
    }
    fn record_u128(&mut self, name: &str, value: u128) {
        let _ = write!(self.0.member(name), "{}", value);
    }
    fn record_f64(&mut self, name: &str, value: f64) {
        json::push_f64(self.0.member(name), value);
    }
    fn record_f32(&mut self, name: &str, value: f32) {
        let out = self.0.member(name);
        if value.is_finite() {
            // `f32`'s own shortest form: `0.1`, not the `f64` widening's digits.
            let _ = write!(out, "{:?}", value);
        } else {
            json::push_f64(out, f64::from(value));
        }
    }
    fn record_str(&mut self, name: &str, value: &str) {
        json::push_str(self.0.member(name), value);
    }
}

/// A span's fields as JSON values, in the order first written; recording a name again
/// replaces its value (the later value is the one a reader wants). Kept in a pooled
/// buffer: no allocation per span once warm.
pub(crate) struct FieldList {
    text: FieldText,
}

impl Members for Filler<'_> {
    fn member(&mut self, name: &str) -> &mut String {
        Filler::member(self, name, 0)
    }
}

impl FieldList {
    /// The fields' JSON values.
    pub(crate) fn of(fields: &Fields<'_>) -> FieldList {
        let mut list = FieldList {
            text: FieldText::new(field_text::JSON),
        };
        list.update(fields);
        list
    }

    /// Takes in newly recorded values.
    pub(crate) fn update(&mut self, fields: &Fields<'_>) {
        self.text.fill(|filler| fields.visit(&mut Json(filler)));
    }

    /// Writes the fields as members of `object`.
    pub(crate) fn write_members(&self, object: &mut Object<'_>) {
        object.raw_members(self.text.text());
    }

    /// Appends the fields as one JSON object.
    pub(crate) fn write_object(&self, out: &mut String) {
        out.push('{');
        out.push_str(self.text.text());
        out.push('}');
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::field::{self, Empty};

    #[test]
    fn every_type_becomes_its_json_form() {
        let (b, i, u, big, neg, f, g, s) = (
            true,
            -3i8,
            7u64,
            u128::MAX,
            i128::MIN,
            0.5f64,
            0.1f32,
            "q\"\n",
        );
        let shown = "shown";
        let nan = f64::NAN;
        let entries = [
            Fields::entry("b", &b),
            Fields::entry("i", &i),
            Fields::entry("u", &u),
            Fields::entry("big", &big),
            Fields::entry("neg", &neg),
            Fields::entry("f", &f),
            Fields::entry("g", &g),
            Fields::entry("s", &s),
            Fields::entry("nan", &nan),
            Fields::entry("empty", &Empty),
        ];
        let debugged = field::debug(&shown);
        let displayed = field::display(&shown);
        let sigils = [
            Fields::entry("dbg", &debugged),
            Fields::entry("disp", &displayed),
        ];
        let mut out = String::new();
        let mut object = Object::open(&mut out);
        Fields::new(&entries).visit(&mut Json(&mut object));
        Fields::new(&sigils).visit(&mut Json(&mut object));
        object.close();
        assert_eq!(
            out,
            concat!(
                r#"{"b":true,"i":-3,"u":7,"big":340282366920938463463374607431768211455,"#,
                r#""neg":-170141183460469231731687303715884105728,"f":0.5,"g":0.1,"#,
                r#""s":"q\"\n","nan":"NaN","dbg":"\"shown\"","disp":"shown"}"#
            )
        );
    }

    #[test]
    fn a_field_list_keeps_order_and_takes_the_latest_value() {
        let (one, two, later) = (1u8, "two", 9u8);
        let entries = [Fields::entry("a", &one), Fields::entry("b", &two)];
        let mut list = FieldList::of(&Fields::new(&entries));
        let recorded = [Fields::entry("a", &later), Fields::entry("c", &later)];
        list.update(&Fields::new(&recorded));
        let mut out = String::new();
        list.write_object(&mut out);
        assert_eq!(out, r#"{"a":9,"b":"two","c":9}"#);
    }
}
