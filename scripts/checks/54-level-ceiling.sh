#!/usr/bin/env bash
# The level ceiling of korvith's cargo features, end to end through rustc:
#  - crates/korvith/tests/static_ceiling.rs built with each combination of features and
#    profile in the table below: the ceiling it must give (the most restrictive feature
#    wins; release_max_level_* only without debug assertions), set_max_level only narrowing
#    it, and span!, event!, level_enabled!, if_log_enabled! and an instrumented function
#    disabled above it;
#  - bench/runtime-ceiling built for release with `max_level_info`: the function
#    instrumented at level = "debug" has the machine code of the plain function
#    (objdump -d -r of both, relocations included), while the one at "info" does not;
#    built without the ceiling, the debug one differs from the plain one too.
# Builds in build/checks/level-ceiling/. Last line `N passed, M failed`.
set -uo pipefail
ROOT=${KORVITH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$ROOT" || exit 1
WORK=$ROOT/build/checks/level-ceiling
mkdir -p "$WORK"
export PATH="$HOME/.cargo/bin:$PATH" CARGO_TERM_COLOR=never CARGO_TARGET_DIR=$WORK/target
JOBS=(-j "${KORVITH_JOBS:-2}")

passed=0
failed=0
verdict() {
  if [ "$1" = 0 ]; then passed=$((passed + 1)); echo "ok      $2"; else failed=$((failed + 1)); echo "FAILED  $2"; fi
}

# features | profile | the ceiling they give
ROWS=(
  "|dev|trace"
  "max_level_info|dev|info"
  "max_level_info max_level_warn|dev|warn"
  "max_level_trace max_level_off|dev|off"
  "max_level_debug release_max_level_error|dev|debug"
  "max_level_debug release_max_level_error|release|error"
  "release_max_level_info max_level_trace|release|info"
)
for row in "${ROWS[@]}"; do
  IFS='|' read -r features profile want <<<"$row"
  flags=()
  [ "$profile" = release ] && flags+=(--release)
  [ -n "$features" ] && flags+=(--features "$features")
  log=$WORK/test-${features// /+}-$profile.log
  KORVITH_EXPECT_CEILING=$want cargo test "${JOBS[@]}" --offline -p korvith --test static_ceiling "${flags[@]}" >"$log" 2>&1
  verdict $? "features [${features:-none}], $profile profile: ceiling $want (log: $log)"
done

# The named function's instructions with their relocations, without its address or name.
instructions() {
  local section
  section=$(objdump -t "$1" | awk -v s="$2" '$NF == s && $3 == "F" {print $4; exit}')
  [ -n "$section" ] || { echo "no function $2 in $1"; return; }
  objdump -d -r --no-show-raw-insn -j "$section" "$1" | awk '/^ *[0-9a-f]+:/ || /R_X86_64/' |
    sed -E 's/^ *[0-9a-f]+:[[:space:]]*//'
}

disassemble() {
  local name=$1
  shift
  rm -rf "$CARGO_TARGET_DIR/release/deps/libkorvith_runtime_ceiling-"*
  if ! cargo build "${JOBS[@]}" --offline --release --lib --manifest-path bench/runtime-ceiling/Cargo.toml "$@" \
      >"$WORK/build-$name.log" 2>&1; then
    verdict 1 "bench/runtime-ceiling builds ($name; log: $WORK/build-$name.log)"
    return 1
  fi
  local rlib
  rlib=$(ls "$CARGO_TARGET_DIR"/release/deps/libkorvith_runtime_ceiling-*.rlib | head -n 1)
  for f in ceiling_plain ceiling_at_debug ceiling_at_info; do
    instructions "$rlib" "$f" >"$WORK/$name-$f.s"
  done
}

same() { cmp -s "$WORK/$1-$2.s" "$WORK/$1-$3.s"; }
if disassemble ceiling; then
  same ceiling ceiling_plain ceiling_at_debug
  verdict $? "max_level_info, release: level = \"debug\" compiles to the plain function's $(wc -l <"$WORK/ceiling-ceiling_plain.s") instructions"
  ! same ceiling ceiling_plain ceiling_at_info
  verdict $? "max_level_info, release: level = \"info\" keeps its span ($(wc -l <"$WORK/ceiling-ceiling_at_info.s") lines)"
fi
if disassemble control --no-default-features; then
  ! same control ceiling_plain ceiling_at_debug
  verdict $? "no ceiling, release: level = \"debug\" keeps its span ($(wc -l <"$WORK/control-ceiling_at_debug.s") lines)"
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
