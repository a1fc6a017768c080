// The hollow-body rule, one table for both sides: the shim decides from a body's top-level
// trees whether the core needs its content (`needs_parsing`, crates/korvith-macros/src/
// bridge.rs); the core decides what the expansion is. `#[hollow_verdict(NAME, ARGS)]`
// expands each function below three ways through the macro's real entry (the shim's choice,
// the whole body, a body forced hollow) and names the outcome in NAME; the table says which
// outcome each body must have. A body the shim keeps while the core's expansion depends on
// it reads "WRONG: ..." and fails; so does a rule that starts parsing a body it kept before,
// or stops parsing one the core needs.
// The functions are only examined by the attribute, never called.
#![allow(dead_code)]
// The bodies are written in the shapes under test, not the shortest way.
#![allow(clippy::manual_async_fn, clippy::let_and_return)]

use korvith_bridge_probe::hollow_verdict;
use std::future::Future;
use std::pin::Pin;

type BoxFuture<'a, T> = Pin<Box<dyn Future<Output = T> + Send + 'a>>;

#[hollow_verdict(PLAIN)]
fn plain(x: u8) -> u8 {
    let y = x + 1;
    y * 2
}

#[hollow_verdict(EARLY_EXITS, err, ret)]
fn early_exits(x: u8) -> Result<u8, String> {
    if x == 0 {
        return Err("zero".to_string());
    }
    let y: u8 = "7".parse().map_err(|_| "parse".to_string())?;
    Ok(x + y)
}

#[hollow_verdict(FIELDS_AND_SKIPS, skip(b), fields(sum = a + 1, ?a))]
fn fields_and_skips(a: u8, b: u8) -> u8 {
    a + b
}

#[hollow_verdict(INNER_ATTRIBUTE)]
fn inner_attribute() -> u8 {
    #![allow(unused_variables)]
    let unused = 1;
    2
}

#[hollow_verdict(OUTER_ATTRIBUTE_IN_BODY)]
fn outer_attribute_in_body() -> u8 {
    #[allow(unused_variables)]
    let unused = 1;
    2
}

#[hollow_verdict(ASYNC_FN)]
async fn async_fn(x: u8) -> u8 {
    let f = Box::pin(async move { x });
    f.await
}

#[hollow_verdict(PINNED_ASYNC_BLOCK)]
fn pinned_async_block(x: u8) -> BoxFuture<'static, u8> {
    Box::pin(async move { x })
}

#[hollow_verdict(PINNED_ASYNC_BLOCK_FULL_PATH)]
fn pinned_async_block_full_path(x: u8) -> BoxFuture<'static, u8> {
    std::boxed::Box::pin(async move { x })
}

#[hollow_verdict(BARE_ASYNC_BLOCK)]
fn bare_async_block(x: u8) -> impl Future<Output = u8> {
    async move { x }
}

#[hollow_verdict(INNER_ASYNC_FN)]
fn inner_async_fn(x: u8) -> BoxFuture<'static, u8> {
    async fn __inner_async_fn(x: u8) -> u8 {
        x
    }
    Box::pin(__inner_async_fn(x))
}

// An async block below the top level is no async-trait shape.
#[hollow_verdict(NESTED_ASYNC_BLOCK)]
fn nested_async_block(x: u8) -> impl Future<Output = u8> {
    {
        async move { x }
    }
}

// `pin` and `async` at the top level of a body that is no async-trait shape.
#[hollow_verdict(PIN_AS_A_NAME)]
fn pin_as_a_name() -> u8 {
    let pin = 3;
    pin
}

#[hollow_verdict(UNUSED_ASYNC_BLOCK)]
fn unused_async_block() -> u8 {
    let _f = async { 1 };
    2
}

#[hollow_verdict(CONST_FN)]
const fn const_fn() -> u8 {
    1
}

// A macro's fragment arrives in an invisible group, which may hold any of the shapes, so
// the shim sends it; the core looks for the shapes in the body's own trees, not inside a
// fragment's group.
macro_rules! with_body {
    ($name:ident, $verdict:ident, $ret:ty, $body:expr) => {
        #[hollow_verdict($verdict)]
        fn $name() -> $ret {
            $body
        }
    };
}
with_body!(
    fragment_pinned_async,
    FRAGMENT_PINNED_ASYNC,
    BoxFuture<'static, u8>,
    Box::pin(async { 1 })
);
with_body!(fragment_plain, FRAGMENT_PLAIN, u8, 1 + 1);

#[test]
fn the_shim_keeps_exactly_the_bodies_the_core_does_not_need() {
    let table = [
        ("plain", PLAIN, "hollow"),
        ("early_exits", EARLY_EXITS, "hollow"),
        ("fields_and_skips", FIELDS_AND_SKIPS, "hollow"),
        ("inner_attribute", INNER_ATTRIBUTE, "needed"),
        ("outer_attribute_in_body", OUTER_ATTRIBUTE_IN_BODY, "hollow"),
        ("async_fn", ASYNC_FN, "hollow"),
        ("pinned_async_block", PINNED_ASYNC_BLOCK, "needed"),
        (
            "pinned_async_block_full_path",
            PINNED_ASYNC_BLOCK_FULL_PATH,
            "needed",
        ),
        ("bare_async_block", BARE_ASYNC_BLOCK, "needed"),
        ("inner_async_fn", INNER_ASYNC_FN, "needed"),
        ("nested_async_block", NESTED_ASYNC_BLOCK, "hollow"),
        ("pin_as_a_name", PIN_AS_A_NAME, "conservative"),
        ("unused_async_block", UNUSED_ASYNC_BLOCK, "conservative"),
        ("const_fn", CONST_FN, "conservative"),
        (
            "fragment_pinned_async",
            FRAGMENT_PINNED_ASYNC,
            "conservative",
        ),
        ("fragment_plain", FRAGMENT_PLAIN, "conservative"),
    ];
    let wrong: Vec<String> = table
        .iter()
        .filter(|(_, got, want)| got != want)
        .map(|(name, got, want)| format!("{}: {} (the table says {})", name, got, want))
        .collect();
    assert!(wrong.is_empty(), "{}", wrong.join("\n"));
}
