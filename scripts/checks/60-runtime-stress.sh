#!/usr/bin/env bash
# The runtime under load and under AddressSanitizer (about a minute, most of it builds):
#   asan     the runtime's unit and integration tests, and the concurrent workloads of
#            `korvith-stress shapes`, built with nightly's -Zsanitizer=address (leaks
#            included); `editions` is left out, as it runs rustc on programs of its own
#   memory   `korvith-stress memory`, release build: resident memory after 10 million
#            spans on 8 threads is where it was after 1 million, and after 100,000
#            short-lived threads (making spans in their locals' destructors) where it was
#            after 10,000
#   slots    with KORVITH_STRESS_LONG=1 only (minutes): `korvith-stress slot-reuse`, one
#            span slot reused 2^32 times under a leaked guard's pointer
# Prints `N passed, M failed` over these parts.
set -uo pipefail
cd "${KORVITH_ROOT:-$(dirname "$0")/../..}" || exit 1

TARGET=x86_64-unknown-linux-gnu
PASSED=0
FAILED=0
verdict() {
  if [ "$1" = 0 ]; then PASSED=$((PASSED + 1)); echo "ok    $2"; else FAILED=$((FAILED + 1)); echo "FAIL  $2"; fi
}

if ! cargo +nightly --version >/dev/null 2>&1; then
  echo "FAIL: no nightly toolchain for AddressSanitizer (rustup toolchain install nightly)"
  exit 1
fi

# Every integration test of the runtime but `editions`.
tests=()
for file in crates/korvith/tests/*.rs; do
  name=$(basename "$file" .rs)
  [ "$name" = editions ] || tests+=(--test "$name")
done
asan() {
  # --target keeps the sanitizer off the procedural macro, which rustc loads.
  CARGO_TARGET_DIR=build/checks/asan RUSTFLAGS="-Zsanitizer=address" \
    ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}" cargo +nightly "$@" --target "$TARGET" --offline
}
asan test -p korvith --lib "${tests[@]}"
verdict $? "asan: the runtime's tests"
asan build -p korvith-stress && build/checks/asan/$TARGET/debug/korvith-stress shapes --rounds 2000
verdict $? "asan: korvith-stress shapes --rounds 2000"

CARGO_TARGET_DIR=build/checks/stress cargo build --release -p korvith-stress --offline &&
  build/checks/stress/release/korvith-stress memory --spans 10_000_000 --threads 100_000
verdict $? "memory: 10 million spans, 100,000 threads"

if [ "${KORVITH_STRESS_LONG:-0}" = 1 ]; then
  build/checks/stress/release/korvith-stress slot-reuse
  verdict $? "slots: 2^32 reuses of one slot"
else
  echo "skip  slots: 2^32 reuses of one slot (KORVITH_STRESS_LONG=1 runs it)"
fi

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
