//@ check-pass
// Every argument form, in any order, with optional and repeated commas, compiles.
use korvith::instrument;
use korvith::Level;

const SPAN_NAME: &str = "named by a constant";
const TARGET: &str = "app::db";
const MY_LEVEL: Level = Level::WARN;

#[derive(Debug)]
struct Conn;

#[derive(Debug)]
struct Error;

impl std::fmt::Display for Error {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.write_str("error")
    }
}

#[instrument("bare name", level = "DEBUG", target = "app")]
fn bare_name() {}

#[instrument(name = SPAN_NAME, target = TARGET, level = 2)]
fn names_by_constants() {}

#[instrument(level = Level::WARN, skip(conn), err)]
fn fetch(conn: &Conn, id: u64) -> Result<u64, Error> {
    let _ = conn;
    Ok(id)
}

#[instrument(level = MY_LEVEL, skip_all, ret(level = "trace", Display))]
fn level_path_and_ret(conn: Conn) -> u64 {
    let _ = conn;
    1
}

#[instrument(err(Debug, level = 5), ret(level = 1u8,))]
fn both_events(x: u64) -> Result<u64, Error> {
    Ok(x)
}

#[instrument(fields(result, ?req, %shown = x, next = x + 1, {"braced"} = 3, a.b.c = 4,))]
fn custom_fields(x: u64, req: Conn) {}

#[instrument(,, skip(), skip_all ,)]
fn commas_everywhere(x: u64) {
    let _ = x;
}

#[instrument(parent = None, follows_from = Vec::<korvith::Id>::new())]
fn parent_and_causes() {}

#[instrument(err, err(Display), ret(Debug), ret)]
fn later_err_and_ret_replace(x: u64) -> Result<u64, Error> {
    Ok(x)
}

fn main() {
    bare_name();
    names_by_constants();
    let _ = fetch(&Conn, 1);
    let _ = level_path_and_ret(Conn);
    let _ = both_events(1);
    custom_fields(1, Conn);
    commas_everywhere(1);
    parent_and_causes();
    let _ = later_err_and_ret_replace(1);
}
