//! Span and event fields as OTLP attribute values, each in its own type.

use crate::wire::model::AttrValue;
use korvith::field::Visit;
use std::fmt;

/// Collects fields as `(name, value)`: booleans, integers that fit in 64 signed bits and
/// floats keep their types; everything else (`?` and `%` fields, larger integers, a
/// user's own values) becomes a string. Fields declared empty are left out.
#[derive(Default)]
pub(crate) struct Attributes(pub(crate) Vec<(String, AttrValue)>);

impl Attributes {
    fn push(&mut self, name: &str, value: AttrValue) {
        self.0.push((name.to_owned(), value));
    }
}

impl Visit for Attributes {
    fn record_debug(&mut self, name: &str, value: &dyn fmt::Debug) {
        self.push(name, AttrValue::Str(format!("{:?}", value)));
    }

    fn record_display(&mut self, name: &str, value: &dyn fmt::Display) {
        self.push(name, AttrValue::Str(value.to_string()));
    }

    fn record_value(&mut self, name: &str, value: &dyn fmt::Display) {
        self.push(name, AttrValue::Str(value.to_string()));
    }

    fn record_bool(&mut self, name: &str, value: bool) {
        self.push(name, AttrValue::Bool(value));
    }

    fn record_i64(&mut self, name: &str, value: i64) {
        self.push(name, AttrValue::Int(value));
    }

    fn record_u64(&mut self, name: &str, value: u64) {
        match i64::try_from(value) {
            Ok(v) => self.push(name, AttrValue::Int(v)),
            Err(_) => self.push(name, AttrValue::Str(value.to_string())),
        }
    }

    fn record_i128(&mut self, name: &str, value: i128) {
        match i64::try_from(value) {
            Ok(v) => self.push(name, AttrValue::Int(v)),
            Err(_) => self.push(name, AttrValue::Str(value.to_string())),
        }
    }

    fn record_u128(&mut self, name: &str, value: u128) {
        match i64::try_from(value) {
            Ok(v) => self.push(name, AttrValue::Int(v)),
            Err(_) => self.push(name, AttrValue::Str(value.to_string())),
        }
    }

    fn record_f64(&mut self, name: &str, value: f64) {
        self.push(name, AttrValue::Double(value));
    }

    fn record_f32(&mut self, name: &str, value: f32) {
        self.push(name, AttrValue::Double(f64::from(value)));
    }

    fn record_str(&mut self, name: &str, value: &str) {
        self.push(name, AttrValue::Str(value.to_owned()));
    }

    fn record_empty(&mut self, _name: &str) {}
}
