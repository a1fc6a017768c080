// Functions annotated with the user-facing attribute compile and run: rustc loaded the shim,
// the tokens went through the core and came back as valid code.

#[korvith_macros::instrument]
fn add_one(x: u32) -> u32 {
    x + 1
}

#[korvith::instrument(level = "debug")]
fn describe<T: std::fmt::Debug>(value: T, label: &str) -> String {
    format!("{}={:?}", label, value)
}

struct Counter {
    count: u32,
}

impl Counter {
    #[korvith::instrument(skip(self))]
    fn bump(&mut self, by: u32) -> u32 {
        self.count += by;
        self.count
    }
}

#[korvith::instrument]
fn r#match(r#type: &'static str) -> &'static str {
    r#type
}

#[test]
fn annotated_functions_compile_and_run() {
    assert_eq!(add_one(41), 42);
    assert_eq!(describe(Some(3), "x"), "x=Some(3)");
    let mut c = Counter { count: 1 };
    assert_eq!(c.bump(2), 3);
    assert_eq!(r#match("raw"), "raw");
}
