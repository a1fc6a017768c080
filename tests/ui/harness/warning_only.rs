//@ check-pass
// No error, so it must compile; its warnings are still compared.
pub fn f() {
    let unused = 1;
}
