#!/usr/bin/env bash
# Compares `korvith-expand --tokens` on a .rs file with what a real proc macro receives.
# The file's first line must be a plain comment: it is replaced by the macro invocation's
# opening so that every token keeps its line and column.
#
#   tests/lexer/check_with_rustc.sh KORVITH_EXPAND FILE.rs [EXPECTED_OUT]
#
# Prints the probe's listing to EXPECTED_OUT (default: stdout) and diffs it against
# korvith-expand's. Needs cargo; builds a scratch crate under a temporary directory.
set -euo pipefail
expand=$1
file=$2
out=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/probe/src" "$work/user/src"
cat > "$work/Cargo.toml" <<'TOML'
[workspace]
resolver = "2"
members = ["probe", "user"]
TOML
cat > "$work/probe/Cargo.toml" <<'TOML'
[package]
name = "probe"
version = "0.1.0"
edition = "2021"
[lib]
proc-macro = true
TOML
cat > "$work/user/Cargo.toml" <<'TOML'
[package]
name = "user"
version = "0.1.0"
edition = "2021"
[dependencies]
probe = { path = "../probe" }
TOML
cp "$here/probe_lib.rs" "$work/probe/src/lib.rs"
{
  echo 'probe::dump! {'
  tail -n +2 "$file"
  printf '\n}\nfn main() {}\n'
} > "$work/user/src/main.rs"
export KORVITH_PROBE_OUT="$work/probe.tokens"
(cd "$work" && cargo build -q --offline)
"$expand" --tokens "$file" > "$work/mine.tokens"
if [ -n "$out" ]; then cp "$work/probe.tokens" "$out"; else cat "$work/probe.tokens"; fi
diff -u "$work/probe.tokens" "$work/mine.tokens" >&2 && echo "same tokens as rustc" >&2
