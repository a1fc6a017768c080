//! `fields(...)`: values, sigils, dotted and computed names, an empty field recorded later,
//! and a field that replaces a parameter.
use korvith::Level;

const KEY: &str = "request.id";

#[derive(Debug)]
struct Request {
    path: String,
}

#[korvith::instrument(fields(attempt = 1, ?req, %user, size = req.path.len(), http.method = "GET", {KEY} = 42, result))]
fn serve(req: Request, user: &str) {
    korvith::Span::current().record("result", "ok");
    korvith::event!(Level::INFO, "served");
}

#[korvith::instrument(fields(id = id * 10))]
fn replace(id: u64) {
    korvith::event!(Level::INFO, "replaced");
}

fn main() {
    korvith::printer::install().expect("the first collector");
    serve(
        Request {
            path: "/x".to_string(),
        },
        "ann",
    );
    replace(7);
}

// stderr: INFO serve{attempt=1 req=Request { path: "/x" } user=ann size=2 http.method=GET request.id=42 result=ok}: fields: served
// stderr: INFO replace{id=70}: fields: replaced
