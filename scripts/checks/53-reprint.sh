#!/usr/bin/env bash
# The token printer never changes a token: every .rs file of the packaged crates under
# /usr/share/cargo/registry, every .rs file of this repository (tests/, crates/, bench/) and
# every fuzz input
# (fuzz/corpus/*/ and fuzz/regressions/*/) is printed by `korvith-expand --reprint`, which
# lexes the printed text again and fails on the first token whose kind, text, delimiter or
# meaningful spacing differs. Inputs that do not lex are skipped: they are not the
# printer's business. Last line `N passed, M failed`.
set -uo pipefail

ROOT=${KORVITH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
EXPAND=${KORVITH_EXPAND:-$ROOT/build/default/korvith-expand}

if [ ! -x "$EXPAND" ]; then
  echo "reprint: $EXPAND is not built" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

passed=0
failed=0

# Reprints the NUL-separated files on stdin; prints `differs FILE: ERROR` for each file
# that lexes but does not print back, then `checked N` (the files that lex).
reprint_all() {
  xargs -0 -r -n 16 -P "${KORVITH_JOBS:-$(nproc)}" sh -c '
    for f; do
      if "$0" --reprint "$f" >/dev/null 2>/dev/null; then
        echo "lexes"
      elif "$0" --tokens "$f" >/dev/null 2>&1; then
        echo "lexes"
        echo "differs $f: $("$0" --reprint "$f" 2>&1 >/dev/null | head -n 1)"
      fi
    done
    true' "$EXPAND"
}

# One case per set of inputs: NAME, then the find arguments that list its files.
check_set() {
  local name=$1
  shift
  local results
  results=$(find "$@" -type f -print0 2>/dev/null | sort -z | reprint_all)
  local lexed differing
  lexed=$(printf '%s\n' "$results" | grep -c '^lexes$')
  differing=$(printf '%s\n' "$results" | grep '^differs ' || true)
  if [ "$lexed" -eq 0 ]; then
    echo "note    $name: no input that lexes, skipped"
  elif [ -n "$differing" ]; then
    printf '%s\n' "$differing" | head -n 20
    failed=$((failed + 1))
    echo "FAILED  $name: $(printf '%s\n' "$differing" | wc -l) of $lexed files do not print back to the same tokens"
  else
    passed=$((passed + 1))
    echo "ok      $name: all $lexed files that lex print back to the same tokens"
  fi
}

check_set "packaged crates" /usr/share/cargo/registry -name '*.rs'
check_set "this repository" "$ROOT/tests" "$ROOT/crates" "$ROOT/bench" -name '*.rs'
fuzz_dirs=()
for d in "$ROOT/fuzz/corpus" "$ROOT/fuzz/regressions"; do
  [ -d "$d" ] && fuzz_dirs+=("$d")
done
if [ ${#fuzz_dirs[@]} -gt 0 ]; then
  check_set "fuzz inputs" "${fuzz_dirs[@]}"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
