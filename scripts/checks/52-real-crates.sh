#!/usr/bin/env bash
# Real crates, every function instrumented: copies the Debian sources of semver, itertools,
# base64 and bytes, puts `#[korvith::instrument(skip_all)]` on every function with a body
# that is not a `const fn` (korvith-expand --annotate-all over src/), builds each crate
# with the macro and the runtime through cargo, offline, and runs the crate's own tests
# (unit tests, every integration test, doc tests) on the instrumented and on an untouched
# copy. A third copy holds the instrumented sources pre-expanded by korvith-expand (the
# text it prints compiled as is, with no macro run), built and tested the same way. A test
# target that does not build even untouched (its dev-dependencies are not packaged) is
# left out, and the output says which and why. Each crate keeps its edition.
#
#   scripts/checks/52-real-crates.sh [CRATE...]     (default: all four)
#
# Cases per crate: the instrumented build, its warnings (none added), the pre-expanded
# build, and per test target one for the instrumented and one for the pre-expanded run,
# which pass when they pass every test and as many as the untouched run. Last line
# `N passed, M failed`.
# Work and logs stay in build/real-crates/ (KORVITH_REAL_CRATES_DIR overrides it).
set -uo pipefail

ROOT=${KORVITH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
EXPAND=${KORVITH_EXPAND:-$ROOT/build/default/korvith-expand}
WORK=${KORVITH_REAL_CRATES_DIR:-$ROOT/build/real-crates}
REGISTRY=/usr/share/cargo/registry
ATTRIBUTE='#[korvith::instrument(skip_all)]'
export PATH="$HOME/.cargo/bin:$PATH"
export CARGO_TERM_COLOR=never
# These sources predate today's rustc, whose newer lints fire on them; base64's
# `#![deny(warnings)]` would make those errors even untouched. Capped at warn for both
# copies, and the instrumented build may not add a single warning.
export RUSTFLAGS="--cap-lints=warn" RUSTDOCFLAGS="--cap-lints=warn"

declare -A PACKAGE=(
  [semver]=librust-semver-dev [itertools]=librust-itertools-dev
  [base64]=librust-base64-dev [bytes]=librust-bytes-dev
)
CRATES=("$@")
[ ${#CRATES[@]} -gt 0 ] || CRATES=(semver itertools base64 bytes)

if [ ! -x "$EXPAND" ]; then
  echo "real_crates: $EXPAND is not built (cmake --preset default && cmake --build --preset default)" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

# ---- packages: only the four crates (scripts/corpus.sh installs the same ones) ----
missing=()
for c in "${CRATES[@]}"; do
  p=${PACKAGE[$c]:-}
  if [ -z "$p" ]; then echo "real_crates: unknown crate $c" >&2; exit 2; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null ||
    { apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null; } ||
    { echo "real_crates: cannot install ${missing[*]}"; echo "0 passed, 1 failed"; exit 1; }
fi

mkdir -p "$WORK"
# Cargo reads this for every copy below: crates.io is Debian's directory of sources.
mkdir -p "$WORK/.cargo"
cat >"$WORK/.cargo/config.toml" <<EOF
[source.crates-io]
replace-with = "debian"

[source.debian]
directory = "$REGISTRY"

[net]
offline = true
EOF

# Rewrites a copied crate's Cargo.toml: its own workspace; dependencies that Debian does
# not package dropped (dev-dependencies, and optional ones no default feature needs),
# each named on stdout; with a second argument, a `korvith` dependency by that path.
fix_manifest() {
  python3 "$ROOT/scripts/real_crate_manifest.py" "$REGISTRY" "$@"
}

# "passed failed ignored" summed over the `test result:` lines of a cargo test log.
count_results() {
  awk '/^test result:/ {
         for (i = 1; i <= NF; i++) {
           if ($(i+1) ~ /^passed;?$/) p += $i
           if ($(i+1) ~ /^failed;?$/) f += $i
           if ($(i+1) ~ /^ignored;?$/) g += $i
         }
       }
       END { printf "%d %d %d\n", p, f, g }' "$1"
}

# The instrumented and the pre-expanded copies build in one target directory: both need the
# runtime and the macro (its C++ core included), built there once; cargo keeps the two
# copies of the crate apart by their paths.
target_dir() {
  case $1 in
    plain) echo "$WORK/target-plain" ;;
    *) echo "$WORK/target-instrumented" ;;
  esac
}

# Runs one test target of one copy (plain, instrumented, expanded) into LOG; false when it
# did not get as far as running tests.
run_tests() {
  local variant=$1 target=$2 log=$3
  # shellcheck disable=SC2086
  (cd "$dir/$variant" && CARGO_TARGET_DIR="$(target_dir "$variant")" cargo test $target --offline) >"$log" 2>&1
  grep -q '^test result:' "$log"
}

passed=0
failed=0
report=()
pass() { passed=$((passed + 1)); report+=("ok      $*"); }
fail() { failed=$((failed + 1)); report+=("FAILED  $*"); }
note() { report+=("note    $*"); }

for crate in "${CRATES[@]}"; do
  src=$(dpkg -L "${PACKAGE[$crate]}" | grep -E "^$REGISTRY/$crate-[0-9][^/]*$" | head -n 1)
  if [ -z "$src" ] || [ ! -d "$src" ]; then
    fail "$crate: no source directory in ${PACKAGE[$crate]}"
    continue
  fi
  version=${src##*/}
  dir="$WORK/$crate"
  rm -rf "$dir"
  mkdir -p "$dir/logs"
  cp -r "$src" "$dir/plain"
  cp -r "$src" "$dir/instrumented"
  echo "==== $version ($(grep -m1 -E '^edition' "$src/Cargo.toml" | tr -d ' "'))"
  dropped=$(fix_manifest "$dir/plain/Cargo.toml")
  fix_manifest "$dir/instrumented/Cargo.toml" "$ROOT/crates/korvith" >/dev/null
  [ -z "$dropped" ] || note "$crate: not packaged, dropped from Cargo.toml: $(printf '%s' "$dropped" | paste -sd ',' | sed 's/,/, /g')"

  # The attribute on every function with a body, in every source file of the crate.
  annotated=0
  annotate_ok=1
  while IFS= read -r -d '' f; do
    if ! "$EXPAND" --annotate-all "--attribute=$ATTRIBUTE" "$f" >"$f.annotated" 2>>"$dir/logs/annotate.log"; then
      annotate_ok=0
      rm -f "$f.annotated"
      continue
    fi
    annotated=$((annotated + $(grep -o -F "$ATTRIBUTE" "$f.annotated" | wc -l) - $(grep -o -F "$ATTRIBUTE" "$f" | wc -l)))
    mv "$f.annotated" "$f"
  done < <(find "$dir/instrumented/src" -name '*.rs' -type f -print0 | sort -z)
  if [ "$annotate_ok" = 0 ]; then
    fail "$crate: korvith-expand --annotate-all rejected a file: $(head -n 1 "$dir/logs/annotate.log")"
    continue
  fi
  echo "$annotated functions instrumented"

  # The library, untouched and instrumented: it must build, with no warning added.
  if ! (cd "$dir/plain" && CARGO_TARGET_DIR="$(target_dir plain)" cargo build --lib --offline --message-format=short) \
      >"$dir/logs/build-plain.log" 2>&1; then
    fail "$crate: does not build even untouched: $(grep -m1 -E '(^|: )error' "$dir/logs/build-plain.log") (log: $dir/logs/build-plain.log)"
    continue
  fi
  if ! (cd "$dir/instrumented" && CARGO_TARGET_DIR="$(target_dir instrumented)" cargo build --lib --offline --message-format=short) \
      >"$dir/logs/build.log" 2>&1; then
    fail "$crate: the instrumented library does not build: $(grep -m1 -E '(^|: )error' "$dir/logs/build.log") (log: $dir/logs/build.log)"
    continue
  fi
  pass "$crate: builds with $annotated functions instrumented"
  warnings=$(grep -c ': warning: ' "$dir/logs/build.log" || true)
  plain_warnings=$(grep -c ': warning: ' "$dir/logs/build-plain.log" || true)
  if [ "$warnings" -le "$plain_warnings" ]; then
    pass "$crate: no warning added ($warnings, as untouched)"
  else
    fail "$crate: $warnings warnings instrumented, $plain_warnings untouched (log: $dir/logs/build.log)"
  fi

  # The same sources pre-expanded: korvith-expand's text must compile as it is.
  cp -r "$dir/instrumented" "$dir/expanded"
  expanded_ok=1
  while IFS= read -r -d '' f; do
    if ! "$EXPAND" "$f" >"$f.expanded" 2>>"$dir/logs/expand.log"; then expanded_ok=0; fi
    mv "$f.expanded" "$f"
  done < <(find "$dir/expanded/src" -name '*.rs' -type f -print0 | sort -z)
  if [ "$expanded_ok" = 0 ]; then
    fail "$crate: korvith-expand reported errors: $(grep -m1 ': error: ' "$dir/logs/expand.log") (log: $dir/logs/expand.log)"
  elif ! (cd "$dir/expanded" && CARGO_TARGET_DIR="$(target_dir expanded)" cargo build --lib --offline --message-format=short) \
      >"$dir/logs/build-expanded.log" 2>&1; then
    expanded_ok=0
    fail "$crate: the pre-expanded library does not build: $(grep -m1 -E '(^|: )error' "$dir/logs/build-expanded.log") (log: $dir/logs/build-expanded.log)"
  else
    pass "$crate: pre-expanded by korvith-expand, builds"
  fi

  # Test targets: the unit tests, each integration test, the doc tests.
  targets=("--lib")
  if [ -d "$dir/plain/tests" ]; then
    while IFS= read -r t; do targets+=("--test $t"); done < <(
      find "$dir/plain/tests" -maxdepth 1 -name '*.rs' -type f -printf '%f\n' | sed 's/\.rs$//' | sort)
  fi
  targets+=("--doc")
  for target in "${targets[@]}"; do
    name=${target#--}
    name=${name// /-}
    label="$crate ${target#--}"
    if ! run_tests plain "$target" "$dir/logs/$name-plain.log"; then
      note "$label: not run, it does not build untouched either: $(grep -m1 -E '^error(\[E[0-9]+\])?: ' "$dir/logs/$name-plain.log")"
      continue
    fi
    read -r pp pf pi <<<"$(count_results "$dir/logs/$name-plain.log")"
    variants=(instrumented)
    [ "$expanded_ok" = 1 ] && variants+=(expanded)
    for variant in "${variants[@]}"; do
      log="$dir/logs/$name-$variant.log"
      if ! run_tests "$variant" "$target" "$log"; then
        fail "$label, $variant: does not build: $(grep -m1 -E '^error' "$log") (log: $log)"
        continue
      fi
      read -r ip if_ ii <<<"$(count_results "$log")"
      line="$label, $variant: $ip passed, $if_ failed, $ii ignored; untouched $pp passed, $pf failed, $pi ignored"
      if [ "$if_" -eq 0 ] && [ "$ip" -eq "$pp" ]; then pass "$line"; else fail "$line (log: $log)"; fi
    done
  done
done

echo
printf '%s\n' "${report[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
