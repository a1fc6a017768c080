fn t<'a>(x: &'a str) -> char {
    let _ = (1., 1..2, 0x1f_u8, 1e-3f64, 0b1010, 0o17i32, 'x', b'y', '\'', '\u{1F600}');
    let _ = ("s\"q", b"bytes", c"cstr", r#"raw " str"#, br##"x"#y"##, r"\n");
    let _ = x.0.1; let r#type = 3; 'outer: loop { break 'outer; }
    a::<b>::c >>= d; e ..= f; g && !h || i != j; k -> l => m;
    '\n'
}
