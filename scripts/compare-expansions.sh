#!/usr/bin/env bash
# Whether two builds of korvith-expand expand real code to the same bytes: every .rs file
# of the packaged crates under /usr/share/cargo/registry and of this repository, with the
# attribute put on every function with a body (--annotate-all), expanded by both.
#
#   scripts/compare-expansions.sh OLD_EXPAND NEW_EXPAND
#
# Prints each file whose expansion differs, then `N files, M functions, K differ`; exit
# status 1 when any differs. Scratch files in build/compare-expansions/.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OLD=$1 NEW=$2
WORK=$ROOT/build/compare-expansions
mkdir -p "$WORK"
files=0 functions=0 differ=0
while IFS= read -r -d '' f; do
  annotated=$WORK/annotated.rs
  "$NEW" --annotate-all "$f" >"$annotated" 2>/dev/null || cp "$f" "$annotated"
  files=$((files + 1))
  functions=$((functions + $(grep -o -F '#[korvith::instrument' "$annotated" | wc -l)))
  "$OLD" "$annotated" >"$WORK/old.out" 2>&1
  old_status=$?
  "$NEW" "$annotated" >"$WORK/new.out" 2>&1
  new_status=$?
  if [ "$old_status" != "$new_status" ] || ! cmp -s "$WORK/old.out" "$WORK/new.out"; then
    differ=$((differ + 1))
    echo "differs: $f (exit $old_status, now $new_status)"
  fi
done < <(find /usr/share/cargo/registry "$ROOT/crates" "$ROOT/tests" "$ROOT/bench" -name '*.rs' -type f \
  -not -path '*/target/*' -not -path '*/out/*' -print0 | sort -z)
echo "$files files, $functions functions, $differ differ"
[ "$differ" = 0 ]
