// A snippet with `fn main` is compiled as a binary.
fn main() {
    undefined_function(1);
}
