//! Inner doc comment.
#![allow(unused)]
/** Block doc. */
fn f<'a, T: Iterator<Item = Vec<u8>>>(x: &'a u8, y: &&u8) -> Option<Vec<Vec<u8>>> where T: Clone {
    let a = x / *y; let b = & &x; let c = *x - -1; let d = 1.max(2) + 1.0f32 as u8;
    let e = r#"raw "string""#; let g = |x: u8, y| x | y; let h = || 1; let v = Vec::<u8>::new();
    let t = (1,).0; let u = t.0.1; x?; a..=b; ..; !a; a != b; a <= b; a << 2; a >>= 2; a->b; a=>b;
    <T as Tr>::f(); 'l: loop { break 'l; } $x; #x; b'a'; 'a'; c"c"; br"b"; a && &b; a || !b;
    match v { Some(x) if x > 1 => {} | None => (), _ => {} }
    if let Some(x) = y { } else if a < b && c > d { } else { }
    S { a, b: 1, ..Default::default() }; [0u8; 4]; &mut *x; *&x; r#match; async move {}.await;
    x.0 .1; 1. + 2.; 1 .. 2; -> !; / *x; * /x; < -x; & &&x; & =; ! =; = =; - >; . .; : :;
    m!(0 . , 1 .); m!(1. .); m!(0x1f .); m!(0 .. 1); t.0. 0; 1.pow(2);
}
