#!/usr/bin/env bash
# The published crates as a registry user gets them: `cargo package` of korvith-macros and
# korvith, offline (cargo verifies each by building it from its .crate), then the .crate
# files unpacked into a fresh directory and a user crate built and run against them. The
# user crate is the quick start of crates/korvith/README.md, copied from it: what it prints
# on stderr must be the output the README shows.
set -euo pipefail
ROOT=${KORVITH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$ROOT"
WORK=$ROOT/build/checks/package
rm -rf "$WORK"
mkdir -p "$WORK/unpacked" "$WORK/quickstart/src"
export CARGO_TARGET_DIR=$WORK/target

# --allow-dirty: the check also runs on a working tree with uncommitted changes.
cargo package -p korvith-macros -p korvith --offline --allow-dirty
for crate in "$CARGO_TARGET_DIR"/package/korvith-macros-0.1.0.crate "$CARGO_TARGET_DIR"/package/korvith-0.1.0.crate; do
  tar -xzf "$crate" -C "$WORK/unpacked"
done
# The macro's package must hold its C++ core as plain files, not a link back into a checkout.
if [ -L "$WORK/unpacked/korvith-macros-0.1.0/cpp" ] || [ ! -f "$WORK/unpacked/korvith-macros-0.1.0/cpp/bridge/c_api.cpp" ]; then
  echo "FAIL: the korvith-macros package does not carry the core's sources in cpp/"
  exit 1
fi

# The README's first rust block is the program, its first text block the expected output.
block() { awk -v kind="$1" '$0 == "```" kind {on = 1; next} on && $0 == "```" {exit} on' crates/korvith/README.md; }
block rust >"$WORK/quickstart/src/main.rs"
block text >"$WORK/expected.txt"
cat >"$WORK/quickstart/Cargo.toml" <<'TOML'
[package]
name = "quickstart"
version = "0.1.0"
edition = "2021"

[dependencies]
korvith = "0.1"

# The registry's korvith and korvith-macros are the unpacked packages.
[patch.crates-io]
korvith = { path = "../unpacked/korvith-0.1.0" }
korvith-macros = { path = "../unpacked/korvith-macros-0.1.0" }

[workspace]
TOML
(cd "$WORK/quickstart" && cargo run --offline --quiet 2>"$WORK/stderr.txt" >/dev/null) || {
  cat "$WORK/stderr.txt"
  echo "FAIL: the quick start did not build or run against the unpacked packages"
  exit 1
}
if ! diff -u "$WORK/expected.txt" "$WORK/stderr.txt"; then
  echo "FAIL: the quick start printed something else than crates/korvith/README.md shows"
  exit 1
fi
echo "ok: both packages verified offline; the README's quick start, built from them, prints what it shows"
