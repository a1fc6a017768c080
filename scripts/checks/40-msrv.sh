#!/usr/bin/env bash
# The minimum Rust version, 1.63, for real: Debian 12's own rustc and cargo (installed here
# when missing), with no rustup on PATH, build the example, korvith-expand and the
# instrumented programs of crates/korvith-msrv and run them. Each program must print on stderr
# exactly the lines its source lists as `// stderr: ` comments; the example, the output the
# README shows. The runtime's unit and integration tests run there too (`cargo test -p korvith
# --lib --tests`); its doc examples run in the main cargo test (on 2 cores, compiling the 239
# examples one by one again with 1.63 took 82 s).
set -uo pipefail
ROOT=${KORVITH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$ROOT" || exit 1
WORK=$ROOT/build/checks/msrv
mkdir -p "$WORK"
MSRV=1.63

# Debian's rustc and cargo are the only Rust packages installed here.
if ! dpkg -s rustc cargo >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo -n)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq &&
    "${sudo[@]}" apt-get install -y --no-install-recommends rustc cargo || {
    echo "FAIL: could not install Debian's rustc and cargo"
    exit 1
  }
fi

# Debian's tools only: a clean environment, PATH without cargo's or rustup's directories.
debian() {
  env -i HOME="$WORK/home" PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    CARGO_TARGET_DIR="$WORK/target" CARGO_BUILD_JOBS="${KORVITH_JOBS:-2}" "$@"
}
version=$(debian rustc --version)
echo "$version; $(debian cargo --version)"
case "$version" in
  "rustc $MSRV."*) ;;
  *) echo "FAIL: /usr/bin/rustc is not $MSRV"; exit 1 ;;
esac

PASSED=0
FAILED=0
verdict() {
  if [ "$1" = 0 ]; then PASSED=$((PASSED + 1)); echo "ok    $2"; else FAILED=$((FAILED + 1)); echo "FAIL  $2"; fi
}

# The crates under test, copied with the same layout into a workspace of their own, so that
# newer manifests elsewhere in the repository (other editions, newer keys) do not matter.
# cp -L turns korvith-macros/cpp, a link, into the directory it points at.
TREE=$WORK/tree
rm -rf "$TREE"
mkdir -p "$TREE/crates"
for crate in korvith korvith-macros korvith-example korvith-msrv korvith-expand; do
  cp -rL "crates/$crate" "$TREE/crates/"
done
cp -r tools "$TREE/"
printf '[workspace]\nmembers = ["crates/*"]\n' >"$TREE/Cargo.toml"
if ! (cd "$TREE" && debian cargo build --offline -p korvith-example -p korvith-msrv -p korvith-expand --bins); then
  echo "FAIL: the example, the programs or korvith-expand do not build with rustc $MSRV"
  echo "0 passed, 1 failed"
  exit 1
fi
# The README's output of the example, the block after `cargo run -p korvith-example`.
# Span timings and the trace file's place differ between runs and machines: both sides
# compare with them masked (`time.busy=<d>`, `trace written to <path>`).
mask_run() {
  sed -E -e 's/time\.(busy|idle)=[0-9.]+(ns|µs|ms|s)/time.\1=<d>/g' \
    -e 's/^trace written to .*/trace written to <path>/'
}
expected_example=$(awk '/^    cargo run -p korvith-example$/ {seen = 1} seen && /^```text$/ {on = 1; next} on && /^```$/ {exit} on' README.md | mask_run)
actual=$("$WORK/target/debug/korvith-example" "$WORK/example.trace.json" 2>&1 | mask_run)
[ "$actual" = "$expected_example" ]
verdict $? "korvith-example prints what the README shows"
if [ "$actual" != "$expected_example" ]; then diff <(echo "$expected_example") <(echo "$actual"); fi

# The CLI built by cargo 1.65 runs: it expands the example's functions.
expansion=$("$WORK/target/debug/korvith-expand" crates/korvith-example/src/main.rs)
status=$?
[ "$status" = 0 ] && grep -q '__korvith_attr_span' <<<"$expansion"
verdict $? "korvith-expand (exit $status) expands the example"

# The runtime's own unit and integration tests on the minimum version.
(cd "$TREE" && debian cargo test --offline -p korvith --lib --tests) >"$WORK/runtime-tests.log" 2>&1
verdict $? "cargo test -p korvith --lib --tests (log: $WORK/runtime-tests.log)"
grep -E '^test result: FAILED|^test .* FAILED$|panicked at|^error' "$WORK/runtime-tests.log" | head -n 20

for source in crates/korvith-msrv/src/bin/*.rs; do
  name=$(basename "$source" .rs)
  expected=$(sed -n 's|^// stderr: ||p' "$source")
  actual=$("$WORK/target/debug/$name" 2>&1)
  status=$?
  [ "$status" = 0 ] && [ "$actual" = "$expected" ]
  verdict $? "$name (exit $status)"
  if [ "$actual" != "$expected" ]; then diff <(echo "$expected") <(echo "$actual"); fi
done
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
