#!/usr/bin/env bash
# A consumer project that depends on this repository through git (a local clone at the
# committed HEAD), vendored with `cargo vendor` and built offline from the vendored copy.
# The consumer's own src/ holds a decoy .cpp that stops any compile that reads it: the
# macro's build must take its C++ core from its own package, never from a path next to it.
set -euo pipefail
ROOT=${KORVITH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$ROOT"
WORK=$ROOT/build/checks/vendor
rm -rf "$WORK"
mkdir -p "$WORK/app/src"

# The clone, with the commit under test on a branch of its own.
REV=$(git rev-parse HEAD)
git init -q "$WORK/clone"
git -C "$WORK/clone" fetch -q "$ROOT" HEAD
git -C "$WORK/clone" update-ref refs/heads/under-test "$REV"

cat >"$WORK/app/Cargo.toml" <<TOML
[package]
name = "app"
version = "0.1.0"
edition = "2021"

[dependencies]
korvith = { git = "file://$WORK/clone", rev = "$REV" }

[workspace]
TOML
cat >"$WORK/app/src/main.rs" <<'RUST'
#[korvith::instrument(ret)]
fn double(n: u32) -> u32 {
    n * 2
}

fn main() {
    korvith::printer::install().expect("the first collector");
    println!("{}", double(21));
}
RUST
printf '#error "the consumer'"'"'s own src/decoy.cpp was compiled into the macro"\n' >"$WORK/app/src/decoy.cpp"

cd "$WORK/app"
# A cargo home of its own: the git checkout and the vendored copy are all there is.
export CARGO_HOME=$WORK/cargo-home CARGO_TARGET_DIR=$WORK/target
mkdir -p .cargo
cargo vendor vendor >"$WORK/config.toml" 2>"$WORK/vendor.log" || { cat "$WORK/vendor.log"; exit 1; }
mv "$WORK/config.toml" .cargo/config.toml
if [ -L vendor/korvith-macros/cpp ] || [ ! -f vendor/korvith-macros/cpp/bridge/c_api.cpp ]; then
  echo "FAIL: the vendored korvith-macros does not hold the core's sources in cpp/"
  exit 1
fi
# The checkout is gone: only the vendored copy can serve the build.
rm -rf "$CARGO_HOME/git"
out=$(cargo run --offline --quiet 2>"$WORK/stderr.txt") || {
  cat "$WORK/stderr.txt"
  echo "FAIL: the vendored project does not build"
  exit 1
}
expected='INFO double{n=21}: app: return=42'
if [ "$out" != 42 ] || [ "$(cat "$WORK/stderr.txt")" != "$expected" ]; then
  printf 'FAIL: the vendored build printed\n%s\n%s\ninstead of\n42\n%s\n' "$out" "$(cat "$WORK/stderr.txt")" "$expected"
  exit 1
fi
echo "ok: vendored from a git clone at $REV, built offline, decoy untouched"
