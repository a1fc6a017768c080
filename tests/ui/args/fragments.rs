// An invalid value that reaches an argument through a `macro_rules!` fragment: the error
// points at the fragment's tokens in the macro call, not at the attribute. `via_KIND!`
// captures the value as that fragment kind and hands it on to `instrumented!`.
use korvith::instrument;

macro_rules! instrumented {
    (level $v:tt) => { #[instrument(level = $v)] fn level() {} };
    (name $v:tt) => { #[instrument(name = $v)] fn name() {} };
    (bare_name $v:tt) => { #[instrument($v)] fn bare_name() {} };
    (target $v:tt) => { #[instrument(target = $v)] fn target() {} };
    (parent $v:tt) => { #[instrument(parent = $v)] fn parent() {} };
    (follows_from $v:tt) => { #[instrument(follows_from = $v)] fn follows_from() {} };
    (field_value $v:tt) => { #[instrument(fields(a = $v))] fn field_value() {} };
    (field_name $v:tt) => { #[instrument(fields($v = 1))] fn field_name() {} };
    (skip $v:tt) => { #[instrument(skip($v))] fn skip(a: u8) {} };
    (err_level $v:tt) => { #[instrument(err(level = $v))] fn err_level() {} };
    (ret_level $v:tt) => { #[instrument(ret(level = $v))] fn ret_level() {} };
}
macro_rules! via_expr { ($arg:ident $v:expr) => { instrumented!($arg $v); }; }
macro_rules! via_literal { ($arg:ident $v:literal) => { instrumented!($arg $v); }; }
macro_rules! via_path { ($arg:ident $v:path) => { instrumented!($arg $v); }; }
macro_rules! via_ty { ($arg:ident $v:ty) => { instrumented!($arg $v); }; }

via_literal!(level -1);
via_expr!(level korvith::Level::WARN + 1);
via_path!(name a::b);
// Not an argument at all: the warning for an unrecognised token is on the literal.
via_literal!(bare_name 1);
via_ty!(target fn());
via_ty!(parent fn());
via_ty!(follows_from dyn Send);
via_ty!(field_value impl Send);
via_literal!(field_name 1);
via_expr!(skip a.b);
// Past the value, at the end of the fragment: on the fragment.
via_literal!(err_level "verbose");
via_literal!(ret_level -1);

fn main() {}
