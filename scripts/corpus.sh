#!/usr/bin/env bash
# Parses and round-trips every .rs file of a fixed set of Debian-packaged crates:
#
#   bash scripts/corpus.sh [KORVITH_EXPAND]
#
# Installs the packages when missing (as root, through apt), then runs
# `korvith-expand --parse --round-trip` on each file of those crates' directories under
# /usr/share/cargo/registry, in parallel. Prints `N files, M accepted, K exact round trips`
# and every failure; exits non-zero when any file fails. These files all compile with rustc,
# so every failure is a parser bug.
#
# The binary is the first argument, else $KORVITH_EXPAND, else build/default/korvith-expand.
set -euo pipefail

cd "$(dirname "$0")/.."

PACKAGES=(
  librust-syn-dev librust-nom-dev librust-itertools-dev librust-bytes-dev
  librust-semver-dev librust-base64-dev librust-walkdir-dev librust-proc-macro2-dev
  librust-quote-dev
)

EXPAND=${1:-${KORVITH_EXPAND:-build/default/korvith-expand}}
if [ ! -x "$EXPAND" ]; then
  echo "corpus: $EXPAND is not built (cmake --preset default && cmake --build --preset default)" >&2
  exit 2
fi
EXPAND=$(cd "$(dirname "$EXPAND")" && pwd)/$(basename "$EXPAND")

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for pkg in "${PACKAGES[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "corpus: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# Each package's crate directory, e.g. /usr/share/cargo/registry/syn-1.0.107.
dirs=()
for pkg in "${PACKAGES[@]}"; do
  while IFS= read -r d; do
    dirs+=("$d")
  done < <(dpkg -L "$pkg" | grep -E '^/usr/share/cargo/registry/[^/]+$' || true)
done
if [ ${#dirs[@]} -eq 0 ]; then
  echo "corpus: no crate directories found" >&2
  exit 2
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT

# One line per file: `exact FILE`, `accepted FILE: MESSAGE` (round trip differs) or
# `rejected FILE: MESSAGE`.
find "${dirs[@]}" -name '*.rs' -type f -print0 | sort -z |
  xargs -0 -r -n 8 -P "${KORVITH_JOBS:-$(nproc)}" sh -c '
    for f; do
      if out=$("$0" --parse --round-trip "$f" 2>&1); then
        echo "exact $f"
      elif printf "%s" "$out" | grep -q ": error: round trip"; then
        echo "accepted $f: $(printf "%s" "$out" | head -n 1)"
      else
        echo "rejected $f: $(printf "%s" "$out" | head -n 1)"
      fi
    done' "$EXPAND" >"$results"

total=$(wc -l <"$results")
exact=$(grep -c '^exact ' "$results" || true)
accepted=$((exact + $(grep -c '^accepted ' "$results" || true)))

grep -v '^exact ' "$results" | sort || true
echo "$total files, $accepted accepted, $exact exact round trips"
[ "$total" -gt 0 ] && [ "$exact" -eq "$total" ]
