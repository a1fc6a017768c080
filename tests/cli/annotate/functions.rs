// korvith-expand --annotate-all: the attribute goes before every function with a body that
// is not a `const fn`, after its attributes and before its visibility.

/// Documented.
#[inline]
pub fn free(x: u8) -> u8 {
    fn nested() {}
    nested();
    let _closure = |y: u8| y + 1;
    x
}

pub(crate) async unsafe fn qualified() {}

const fn constant() -> u8 {
    1
}

extern "C" {
    fn declared(x: i32) -> i32;
}

pub unsafe extern "C" fn with_abi() {}

pub trait Tr {
    fn required(&self);
    fn provided(&self) -> u8 {
        0
    }
}

impl Tr for u8 {
    fn required(&self) {}
}

macro_rules! generated {
    () => {
        fn inside_macro_rules() {}
    };
}

some_macro! {
    fn inside_a_macro_call() {}
}

#[cfg(test)]
mod tests {
    #[test]
    fn a_test() {}
}
