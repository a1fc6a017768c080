// Functions annotated with the user-facing attribute compile and run: rustc loaded the shim,
// the tokens went through the core and came back as valid code.

#[korvith_macros::instrument]
fn answer() -> u32 {
    42
}

#[korvith::instrument(level = "debug", name = "renamed")]
fn generic<T: Default>() -> T {
    T::default()
}

struct Counter {
    count: u32,
}

impl Counter {
    #[korvith::instrument(skip(self))]
    fn bump(&mut self) -> u32 {
        self.count += 1;
        self.count
    }
}

#[korvith::instrument]
fn r#match() -> &'static str {
    "raw"
}

#[test]
fn annotated_functions_compile_and_run() {
    assert_eq!(answer(), 42);
    assert_eq!(generic::<String>(), "");
    let mut c = Counter { count: 1 };
    assert_eq!(c.bump(), 2);
    assert_eq!(r#match(), "raw");
}
