//@ edition: 2024
// `gen` is a reserved keyword from edition 2024 on: the option reaches rustc.
pub fn gen() {}
