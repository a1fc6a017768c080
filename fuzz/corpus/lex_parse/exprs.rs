fn e(v: Vec<i32>) -> Option<i32> {
    let x = -1 + 2 * 3 - 4 / 5 % 6 << 7 & 8 ^ 9 | 10 as i64 as i32;
    let c = move |a: i32, b| -> i32 { a + b };
    let s = S { a: 1, ..Default::default() };
    if let Some(y) = v.first() && *y > 0 { return Some(*y); } else if x == 0 { }
    match v.len() { 0 => None, n if n > 3 => Some(n as i32), _ => { v.iter().copied().max() } }
    for (i, z) in v.iter().enumerate().rev() { while i > 0 { break; } }
    let arr = [0u8; 16]; let t = (1,); let r = &raw const arr; let m = &mut t.0;
    let Some(q) = v.get(0) else { return None };
    async { 1 }.await; unsafe { core::hint::unreachable_unchecked() }
    (a, b) = (b, a); x?; y.await?.z[0].w::<T>()
}
