#!/usr/bin/env bash
# korvith-expand's output is Rust that rustc accepts as it is: every fixture of
# tests/cli/expand whose expected exit status is 0 builds with cargo against the runtime
# twice, as written (the macro runs) and pre-expanded by korvith-expand (no macro runs), the
# latter in editions 2018, 2021 and 2024. (That the printer keeps every token: 53-reprint.sh.)
# Scratch crates and logs in build/expand-compiles/. Last line `N passed, M failed`.
set -uo pipefail

ROOT=${KORVITH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
EXPAND=${KORVITH_EXPAND:-$ROOT/build/default/korvith-expand}
WORK=${KORVITH_EXPAND_COMPILES_DIR:-$ROOT/build/expand-compiles}
export PATH="$HOME/.cargo/bin:$PATH"
export CARGO_TERM_COLOR=never CARGO_TARGET_DIR="$WORK/target"

if [ ! -x "$EXPAND" ]; then
  echo "expand_compiles: $EXPAND is not built" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok      $*"; }
bad() { failed=$((failed + 1)); echo "FAILED  $*"; }

# Builds SOURCE as the lib.rs of a scratch crate in EDITION; LOG gets cargo's output.
build_as_crate() {
  local source=$1 edition=$2 log=$3
  local crate="$WORK/crate-$edition"
  mkdir -p "$crate/src"
  cat >"$crate/Cargo.toml" <<EOF
[package]
name = "expand-fixture"
version = "0.0.0"
edition = "$edition"
publish = false

[dependencies]
korvith = { path = "$ROOT/crates/korvith" }

[workspace]
EOF
  cp "$source" "$crate/src/lib.rs"
  (cd "$crate" && cargo build --offline --message-format=short) >"$log" 2>&1
}

mkdir -p "$WORK/logs"
for fixture in "$ROOT"/tests/cli/expand/*.rs; do
  name=$(basename "$fixture" .rs)
  expected="${fixture%.rs}.err"
  tail -n 1 "$expected" 2>/dev/null | grep -qx 'exit status: 0' || continue
  if build_as_crate "$fixture" 2021 "$WORK/logs/$name-macro.log"; then
    ok "$name: builds through the macro"
  else
    bad "$name: does not build through the macro: $(grep -m1 -E '(^|: )error' "$WORK/logs/$name-macro.log")"
  fi
  if ! (cd "$(dirname "$fixture")" && "$EXPAND" "$name.rs") >"$WORK/$name.expanded.rs" 2>"$WORK/logs/$name-expand.log"; then
    bad "$name: korvith-expand failed: $(head -n 1 "$WORK/logs/$name-expand.log")"
    continue
  fi
  for edition in 2018 2021 2024; do
    log="$WORK/logs/$name-expanded-$edition.log"
    if build_as_crate "$WORK/$name.expanded.rs" "$edition" "$log"; then
      ok "$name: pre-expanded, builds in edition $edition"
    else
      bad "$name: pre-expanded, does not build in edition $edition: $(grep -m1 -E '(^|: )error' "$log") (log: $log)"
    fi
  done
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
