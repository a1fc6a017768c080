#!/bin/sh
# Instructions rustc executes to expand and resolve a generated file of N functions written
# in #[instrument]'s output shape, against the runtime of each commit given (the working
# tree for "tree"): a deterministic count (valgrind's cachegrind, to 0.05%) for changes to
# the runtime's macros too small for the noise of timed runs. See bench/README.md, "The
# runtime's macros made cheaper to expand".
#
#   bench/expand-instructions.sh 1655366 main tree
#   FUNCTIONS=500 FIELDS=2 EVENTS=1 bench/expand-instructions.sh main tree
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$ROOT/bench/out/expand-instructions
FUNCTIONS=${FUNCTIONS:-500}
FIELDS=${FIELDS:-0}
EVENTS=${EVENTS:-0}
SYSROOT=$(rustc --print sysroot)
mkdir -p "$OUT"

# The prologue #[instrument] writes for `fn fI(a: u32, b: u32)`, with FIELDS of its
# parameters recorded (0, 1 or 2).
case $FIELDS in
  0) fields= ;;
  1) fields=' a = a,' ;;
  2) fields=' a = a, b = ::korvith::field::debug(\&b),' ;;
  *) echo "FIELDS: 0, 1 or 2" >&2; exit 2 ;;
esac
# With EVENTS=1, the body records an event the way `err` does.
case $EVENTS in
  0) event= ;;
  1) event='::korvith::event!(target: module_path!(), ::korvith::Level::ERROR, error = %a);' ;;
  *) echo "EVENTS: 0 or 1" >&2; exit 2 ;;
esac
source_file=$OUT/gen-$FUNCTIONS-$FIELDS-$EVENTS.rs
i=0
: > "$source_file"
while [ $i -lt "$FUNCTIONS" ]; do
  sed "s/@I@/$i/g; s/@FIELDS@/$fields/; s/@EVENT@/$event/" >> "$source_file" <<'EOF'
pub fn f@I@(a: u32, b: u32) -> u32 {
    #[allow(clippy::suspicious_else_formatting)]
    {
        let __korvith_attr_span;
        let __korvith_attr_guard;
        if ::korvith::level_enabled!(::korvith::Level::INFO) || ::korvith::if_log_enabled!(::korvith::Level::INFO, { true } else { false }) {
            __korvith_attr_span = ::korvith::span!(target: module_path!(), ::korvith::Level::INFO, "f@I@",@FIELDS@);
            __korvith_attr_guard = __korvith_attr_span.enter();
        }
        { @EVENT@ a + b }
    }
}
EOF
  i=$((i + 1))
done

for side in "$@"; do
  # The runtime crate alone (without the attribute, which needs the C++ core), as rustc
  # builds it for a dependency.
  if [ "$side" = tree ]; then
    runtime=$ROOT/crates/korvith
  else
    runtime=$OUT/trees/$(git -C "$ROOT" rev-parse --short "$side")
    rm -rf "$runtime"
    mkdir -p "$runtime"
    git -C "$ROOT" archive "$side" crates/korvith | tar -x -C "$runtime" --strip-components=2
    # Early commits re-export the attribute unconditionally.
    sed -i 's/^pub use korvith_macros::instrument;/#[cfg(any())] pub use korvith_macros::instrument;/' \
      "$runtime/src/lib.rs"
  fi
  lib=$OUT/lib-$side
  rm -rf "$lib"
  mkdir -p "$lib"
  rustc --edition 2021 --crate-type rlib --crate-name korvith --cap-lints=allow \
    "$runtime/src/lib.rs" --out-dir "$lib" 2> "$lib/build.log" || {
    cat "$lib/build.log" >&2
    exit 1
  }
  count=$(RUSTC_BOOTSTRAP=1 LD_LIBRARY_PATH=$SYSROOT/lib valgrind --tool=cachegrind \
    --cache-sim=no --cachegrind-out-file=/dev/null "$SYSROOT/bin/rustc" --edition 2021 \
    --crate-type lib --crate-name gen -Z no-analysis -Z threads=1 --emit=metadata \
    --out-dir "$lib" --extern korvith="$lib/libkorvith.rlib" "$source_file" 2>&1 |
    awk '/I *refs/ {gsub(",", "", $4); print $4}')
  echo "$side: $count instructions ($FUNCTIONS functions, $FIELDS fields each, $EVENTS events)"
done
