//! `err` and `ret`: the events on Err and on return, their formats and levels, and an early
//! return through `?`.
use std::fmt;

#[derive(Debug)]
struct NotFound(u64);

impl fmt::Display for NotFound {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "no row {}", self.0)
    }
}

#[korvith::instrument(err)]
fn find(id: u64) -> Result<u64, NotFound> {
    if id > 5 {
        Err(NotFound(id))
    } else {
        Ok(id)
    }
}

#[korvith::instrument(err(Debug, level = "warn"), ret)]
fn both(id: u64) -> Result<u64, NotFound> {
    let found = find(id)?;
    Ok(found * 10)
}

#[korvith::instrument(ret(Display, level = "debug"))]
fn label(id: u64) -> String {
    format!("row {}", id)
}

fn main() {
    korvith::printer::install().expect("the first collector");
    let _ = both(1);
    let _ = both(7);
    let _ = label(2);
}

// stderr: INFO both{id=1}: err_ret: return=10
// stderr: ERROR both{id=7}:find{id=7}: err_ret: error=no row 7
// stderr: WARN both{id=7}: err_ret: error=NotFound(7)
// stderr: DEBUG label{id=2}: err_ret: return=row 2
