// Tokens for the bridge's comparison with rustc: long texts, deep nesting, every delimiter.
fn a_rather_long_identifier_that_takes_more_than_one_hundred_and_twenty_eight_bytes_to_write_down_in_full_here() {}
const LONG: &str = "a string literal longer than one hundred and twenty-eight bytes, so that its length needs a two-byte prefix on the wire";
r##"a raw string with "quotes" and #hashes# that is also long enough to need a wider length prefix on the wire"##
((((((((([[[[{{{{ deep }}}}]]]])))))))))
'a: loop { break 'a; } -1 - -2.5e-3f64 x.0.1 b'\n' c"c" 'ü' "ü" über
/// doc with "quotes"
#![inner] $ # ? @
