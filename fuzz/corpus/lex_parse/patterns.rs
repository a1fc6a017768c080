fn p(&mut self, (a, ref mut b): (u8, u8), S { x, y: [first, .., last], .. }: S, T(_, c @ 1..=9): T, &&d: &&u8) {
    match q { | A | B => {}, C::D { e } | ..=-5 | 10.. => {}, [x, rest @ ..] => {}, const { 1 } => {}, m!() => {} }
}
