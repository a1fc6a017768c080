#!/usr/bin/env bash
# The test command: bash scripts/test.sh
#
# On a fresh Debian 12 machine (as root; apt is the only network it needs) it installs what
# the tests need, then runs these sections in order and stops at the first failure:
#
#   cpp       C++ build and ctest (CMake preset `default`; KORVITH_RUSTC set to rustc)
#   asan      the same under AddressSanitizer + UndefinedBehaviorSanitizer (preset `asan`)
#   cargo     cargo test --workspace --offline
#   clippy    cargo clippy --workspace --all-targets --offline -- -D warnings
#   corpus    scripts/corpus.sh, when it exists
#   fuzz      every fuzz/*_fuzz.cpp target for KORVITH_FUZZ_SECONDS each (preset `fuzz`)
#   checks    every executable scripts/checks/*.sh, in name order
#
# Adding a check: put an executable script in scripts/checks/ (name it NN-what.sh; the
# number sets the order; `chmod +x` it and commit the mode). It runs from the repository
# root, after the sections above, with these variables set:
#   KORVITH_ROOT         the repository root
#   KORVITH_BUILD_DIR    the `default` CMake build (korvith-expand and the tests are there)
#   KORVITH_EXPAND       build/default/korvith-expand
#   KORVITH_JOBS         how many jobs to run at once
#   PATH                 includes cargo's bin directory
# Exit status 0 means it passed. A check that runs many cases may print a line
# `N passed, M failed`; its last such line then counts instead of a single pass or fail.
# A .sh file there that is not executable is not run (a note says so).
#
# The last line of the output is always `N passed, M failed`: the totals of ctest and
# cargo test cases, plus one per other section or check (or its own counts). The exit
# status is non-zero when anything failed.
#
# Local knobs (CI sets none of them): KORVITH_SKIP="asan fuzz" skips sections by name;
# KORVITH_KEEP_GOING=1 runs every section even after a failure; KORVITH_JOBS overrides
# nproc; KORVITH_FUZZ_SECONDS (default 30) is each fuzzer's time.
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT" || exit 1

JOBS=${KORVITH_JOBS:-$(nproc 2>/dev/null || echo 2)}
FUZZ_SECONDS=${KORVITH_FUZZ_SECONDS:-30}
SKIP=" ${KORVITH_SKIP:-} "
KEEP_GOING=${KORVITH_KEEP_GOING:-0}
LOGS="$ROOT/build/test-logs"
mkdir -p "$LOGS"

PASSED=0
FAILED=0
CURRENT_LOG=""  # the running section's log, named when it fails
START=$(date +%s)
SUMMARY=()

header() {
  printf '\n==================== %s ====================\n' "$1"
}

finish() {
  local status=$1
  header "summary"
  local line
  for line in "${SUMMARY[@]}"; do printf '%s\n' "$line"; done
  printf 'total time: %ss\n' "$(($(date +%s) - START))"
  printf '%d passed, %d failed\n' "$PASSED" "$FAILED"
  exit "$status"
}

# Records a section's result. With counts, they are added; without, the section counts one.
# A failure ends the run.
record() {
  local name=$1 ok=$2 seconds=$3 passed=${4:-} failed=${5:-}
  if [ -z "$passed" ]; then
    if [ "$ok" = 1 ]; then passed=1 failed=0; else passed=0 failed=1; fi
  fi
  # A failing command whose output showed no failed case still counts as a failure.
  if [ "$ok" != 1 ] && [ "$failed" -eq 0 ]; then failed=1; fi
  PASSED=$((PASSED + passed))
  FAILED=$((FAILED + failed))
  local verdict=ok
  [ "$ok" = 1 ] || verdict=FAILED
  SUMMARY+=("$(printf '%-28s %-7s %5ss  (%s passed, %s failed)' "$name" "$verdict" "$seconds" "$passed" "$failed")")
  if [ "$ok" != 1 ]; then
    if [ "$KEEP_GOING" = 1 ]; then
      printf '\n*** %s failed; going on (KORVITH_KEEP_GOING). Its full output: %s\n' "$name" "$CURRENT_LOG"
      return 1
    fi
    printf '\n*** %s failed; stopping. Its full output: %s\n' "$name" "$CURRENT_LOG"
    finish 1
  fi
}

skipped() {
  case "$SKIP" in *" $1 "*) SUMMARY+=("$(printf '%-28s skipped (KORVITH_SKIP)' "$1")"); return 0 ;; esac
  return 1
}

# Runs a command, showing and logging its output; sets RUN_OK and RUN_SECONDS.
run_logged() {
  local log=$1
  shift
  CURRENT_LOG=$log
  local t0
  t0=$(date +%s)
  printf '+ %s\n' "$*"
  if "$@" 2>&1 | tee -a "$log"; then RUN_OK=1; else RUN_OK=0; fi
  RUN_SECONDS=$(($(date +%s) - t0))
}

# ---- the machine ----

install_packages() {
  header "packages"
  local wanted=(cmake ninja-build g++ clang clang-format libclang-rt-14-dev libgtest-dev libbenchmark-dev python3)
  local missing=() p
  for p in "${wanted[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "all present: ${wanted[*]}"
    return 0
  fi
  echo "installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo -n); else
      echo "not root and no sudo: install these by hand: ${missing[*]}"
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update &&
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

rust_toolchain() {
  header "rust toolchain"
  local home=${HOME:-/root}
  if [ -d "$home/.cargo/bin" ]; then
    case ":$PATH:" in *":$home/.cargo/bin:"*) ;; *) export PATH="$home/.cargo/bin:$PATH" ;; esac
  fi
  if ! command -v cargo >/dev/null 2>&1; then
    echo "cargo is not installed (looked on PATH and in $home/.cargo/bin)."
    echo "Install a stable Rust toolchain with rustup; this script cannot fetch one offline."
    return 1
  fi
  rustc --version && cargo --version || return 1
  local c
  for c in clippy rustfmt; do
    local probe=(cargo clippy --version)
    [ "$c" = rustfmt ] && probe=(cargo fmt --version)
    if ! "${probe[@]}" >/dev/null 2>&1; then
      echo "$c is missing; trying: rustup component add $c"
      if ! { command -v rustup >/dev/null 2>&1 && rustup component add "$c"; }; then
        echo "*** could not add the rustup component $c (offline?). Install it with"
        echo "*** 'rustup component add $c' on a machine with network access."
        [ "$c" = clippy ] && return 1
      fi
    fi
    "${probe[@]}" 2>/dev/null || true
  done
}

# ---- sections ----

# ctest's own summary: "100% tests passed, 0 tests failed out of 12".
ctest_counts() {
  local line total failed
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [ -z "$line" ]; then echo ""; return; fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
  total=$(sed -E 's/.*failed out of ([0-9]+).*/\1/' <<<"$line")
  echo "$((total - failed)) $failed"
}

cmake_section() {
  local name=$1 preset=$2
  skipped "$name" && return 0
  header "$name: C++ build and ctest (preset $preset)"
  local log="$LOGS/$name.log" t0
  : >"$log"
  t0=$(date +%s)
  run_logged "$log" cmake --preset "$preset"
  if [ "$RUN_OK" = 1 ]; then run_logged "$log" cmake --build --preset "$preset" -j "$JOBS"; fi
  if [ "$RUN_OK" != 1 ]; then record "$name (build)" 0 $(($(date +%s) - t0)) || return 0; fi
  # In the plain build the parse tables' Rustc* rows also ask rustc itself to accept the
  # fixtures and reject every rejection row, so the tables cannot drift from the language.
  local rustc_env=()
  if [ "$preset" = default ] && command -v rustc >/dev/null 2>&1; then
    rustc_env=(env "KORVITH_RUSTC=$(command -v rustc)")
  fi
  run_logged "$log" "${rustc_env[@]}" ctest --preset "$preset" -j "$JOBS"
  local counts
  counts=$(ctest_counts "$log")
  # shellcheck disable=SC2086
  record "$name" "$RUN_OK" $(($(date +%s) - t0)) $counts
}

# Sums cargo's "test result: ok. 5 passed; 0 failed; ..." lines.
cargo_counts() {
  awk '/^test result: / {
         for (i = 1; i <= NF; i++) {
           if ($(i) ~ /^passed;?$/) p += $(i-1)
           if ($(i) ~ /^failed;?$/) f += $(i-1)
         }
       } END { if (NR > 0) printf "%d %d", p, f }' "$1"
}

cargo_test_section() {
  skipped cargo && return 0
  header "cargo: cargo test --workspace"
  local log="$LOGS/cargo-test.log"
  : >"$log"
  run_logged "$log" cargo test --workspace --offline --no-fail-fast
  local counts
  counts=$(cargo_counts "$log")
  # shellcheck disable=SC2086
  record "cargo test" "$RUN_OK" "$RUN_SECONDS" $counts
}

clippy_section() {
  skipped clippy && return 0
  header "clippy: warnings denied, every target"
  local log="$LOGS/clippy.log"
  : >"$log"
  run_logged "$log" cargo clippy --workspace --all-targets --offline -- -D warnings
  record "clippy" "$RUN_OK" "$RUN_SECONDS"
}

# The last "N passed, M failed" line a script printed, as "N M".
own_counts() {
  grep -E '^[0-9]+ passed, [0-9]+ failed$' "$1" | tail -n 1 | sed -E 's/^([0-9]+) passed, ([0-9]+) failed$/\1 \2/'
}

# A named section that runs one command (a script) and may print its own counts.
script_section() {
  local name=$1
  shift
  local log="$LOGS/${name// /-}.log"
  : >"$log"
  run_logged "$log" "$@"
  local counts
  counts=$(own_counts "$log")
  # shellcheck disable=SC2086
  record "$name" "$RUN_OK" "$RUN_SECONDS" $counts
}

corpus_section() {
  skipped corpus && return 0
  if [ ! -f scripts/corpus.sh ]; then
    SUMMARY+=("$(printf '%-28s not present yet (scripts/corpus.sh)' corpus)")
    return 0
  fi
  header "corpus: scripts/corpus.sh"
  script_section corpus bash scripts/corpus.sh
}

fuzz_section() {
  skipped fuzz && return 0
  local sources=(fuzz/*_fuzz.cpp)
  [ -e "${sources[0]}" ] || return 0
  header "fuzz: each target for ${FUZZ_SECONDS}s under ASan + UBSan (preset fuzz)"
  local log="$LOGS/fuzz.log" t0
  : >"$log"
  t0=$(date +%s)
  run_logged "$log" cmake --preset fuzz
  if [ "$RUN_OK" = 1 ]; then run_logged "$log" cmake --build --preset fuzz -j "$JOBS"; fi
  if [ "$RUN_OK" != 1 ]; then record "fuzz (build)" 0 $(($(date +%s) - t0)) || return 0; fi

  # Targets run side by side, up to JOBS at a time, each on a scratch copy of its corpus
  # (new inputs land there, not in the repository's seeds).
  local src name pids=() names=() i
  for src in "${sources[@]}"; do
    name=$(basename "$src" .cpp)
    local target=${name%_fuzz}
    local work="build/fuzz/work/$target" artifacts="build/fuzz/artifacts/$target/"
    mkdir -p "$work" "$artifacts" "fuzz/corpus/$target"
    local args=("$work" "fuzz/corpus/$target" "-max_total_time=$FUZZ_SECONDS" -timeout=20
      -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 "-artifact_prefix=$artifacts")
    [ -f "fuzz/$target.dict" ] && args+=("-dict=fuzz/$target.dict")
    [ -d "fuzz/regressions/$target" ] && args+=("fuzz/regressions/$target")
    printf '+ build/fuzz/%s %s\n' "$name" "${args[*]}"
    "build/fuzz/$name" "${args[@]}" >"$LOGS/fuzz-$target.log" 2>&1 &
    pids+=($!)
    names+=("$target")
    if [ ${#pids[@]} -ge "$JOBS" ]; then
      wait "${pids[0]}"
      echo "${names[0]}: exit $?" >>"$LOGS/fuzz-status"
      pids=("${pids[@]:1}")
      names=("${names[@]:1}")
    fi
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}"
    echo "${names[$i]}: exit $?" >>"$LOGS/fuzz-status"
  done

  local ok=1 passed=0 failed=0 line target status
  while read -r line; do
    target=${line%%:*}
    status=${line##* }
    if [ "$status" = 0 ]; then
      passed=$((passed + 1))
      printf '%s: no finding; %s\n' "$target" \
        "$(grep -E '^stat::number_of_executed_units' "$LOGS/fuzz-$target.log" | tail -n 1)"
    else
      failed=$((failed + 1))
      ok=0
      printf '\n%s FOUND A PROBLEM (exit %s). Last lines of %s:\n' "$target" "$status" "$LOGS/fuzz-$target.log"
      tail -n 40 "$LOGS/fuzz-$target.log"
      printf '\nThe input is in build/fuzz/artifacts/%s/. Copy it to fuzz/regressions/%s/,\n' "$target" "$target"
      printf 'fix the bug and commit both: fuzz_regression_test replays it from then on.\n'
    fi
  done <"$LOGS/fuzz-status"
  rm -f "$LOGS/fuzz-status"
  record "fuzz" "$ok" $(($(date +%s) - t0)) "$passed" "$failed"
}

checks_section() {
  skipped checks && return 0
  local script found=0
  for script in scripts/checks/*.sh; do
    [ -e "$script" ] || continue
    if [ ! -x "$script" ]; then
      echo "note: $script is not executable, so it is not run (chmod +x and commit the mode)"
      continue
    fi
    found=1
    header "check: $script"
    script_section "check $(basename "$script" .sh)" "./$script"
  done
  [ "$found" = 1 ] || SUMMARY+=("$(printf '%-28s none registered (scripts/checks/*.sh)' checks)")
}

# ---- main ----

# CI runs without a terminal; keep tools from waiting for one.
exec </dev/null
if [ "${CI:-}" = true ]; then export CARGO_TERM_COLOR=never CARGO_INCREMENTAL=0; fi
export KORVITH_ROOT="$ROOT" KORVITH_BUILD_DIR="$ROOT/build/default" \
  KORVITH_EXPAND="$ROOT/build/default/korvith-expand" KORVITH_JOBS="$JOBS" \
  CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" CTEST_PARALLEL_LEVEL="$JOBS" CARGO_BUILD_JOBS="$JOBS"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

printf 'korvith-macros tests: %s jobs, started %s\n' "$JOBS" "$(date -u '+%Y-%m-%d %H:%M:%S UTC')"
# Setup steps are not counted as tests, but a failed one stops the run.
for step in install_packages rust_toolchain; do
  t0=$(date +%s)
  if "$step"; then  # not in a pipe: rust_toolchain sets PATH for the rest
    SUMMARY+=("$(printf '%-28s ok      %5ss' "$step" $(($(date +%s) - t0)))")
  else
    KEEP_GOING=0 record "$step" 0 $(($(date +%s) - t0))
  fi
done

cmake_section cpp default
cmake_section asan asan
cargo_test_section
clippy_section
corpus_section
fuzz_section
checks_section

if [ "$FAILED" -gt 0 ]; then finish 1; fi
finish 0
