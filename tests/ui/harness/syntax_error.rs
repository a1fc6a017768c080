// A syntax error that has nothing to do with the macro: rustc's parser reports it.
pub fn f() -> u32 {
    let x = ;
    x
}
