#!/usr/bin/env bash
# The C++ of the directories below is formatted as clang-format-14 writes it with the
# repository's .clang-format. A directory joins the list once it has been formatted
# (clang-format-14 -i DIR/*.cpp DIR/*.hpp); the test command installs clang-format.
# Prints each file that differs, with the first lines of the difference.
set -uo pipefail
cd "${KORVITH_ROOT:-$(dirname "$0")/../..}" || exit 1

DIRS=(src/syntax src/attr src/lib src/expand src/bridge tools tests/cpp tests/cpp/support)

FORMAT=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$FORMAT" ]; then
  echo "clang-format is not installed (apt-get install clang-format)"
  exit 1
fi

bad=0
files=0
for dir in "${DIRS[@]}"; do
  for f in "$dir"/*.cpp "$dir"/*.hpp; do
    [ -f "$f" ] || continue
    files=$((files + 1))
    if ! out=$("$FORMAT" --style=file "$f" | diff -u "$f" - ); then
      echo "not formatted: $f"
      printf '%s\n' "$out" | sed -n '3,12p'
      bad=$((bad + 1))
    fi
  done
done
echo "clang-format: $files files, $bad not formatted ($("$FORMAT" --version))"
[ "$bad" -eq 0 ]
