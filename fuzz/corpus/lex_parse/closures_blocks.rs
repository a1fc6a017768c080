fn c() {
    let f = async move || {}; let g = for<'a> |x: &'a u8| -> &'a u8 { x };
    let h = || || || 1; 'l: { break 'l 3 }; const { 5 }; unsafe {}; loop { continue }
    let _ = if a { b } else { c } + 1; { x } - 1; match () { () => () }
}
