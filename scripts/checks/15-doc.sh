#!/usr/bin/env bash
# The documentation builds clean: every crate of the workspace under rustdoc with all of
# rustdoc's lints, warnings denied (broken links, bad HTML, unclosed code, ...). The
# examples in it run as doctests in the cargo section, whose builds this reuses.
set -euo pipefail
cd "${KORVITH_ROOT:-$(dirname "$0")/../..}"
RUSTDOCFLAGS="-D warnings -W rustdoc::all" \
  cargo doc --no-deps --workspace --offline

# Every public item of the runtime has an example that runs as a doctest, by rustdoc's own
# rule of which items need one. The lint is unstable, so this part runs on nightly; the
# runtime alone (no default features) needs no C++ build there.
if ! cargo +nightly --version >/dev/null 2>&1; then
  echo "FAIL: no nightly toolchain for the example-coverage lint (rustup toolchain install nightly)"
  exit 1
fi
RUSTDOCFLAGS="-Z unstable-options -Zcrate-attr=feature(rustdoc_missing_doc_code_examples) -D rustdoc::missing_doc_code_examples" \
  CARGO_TARGET_DIR=build/checks/doc-nightly \
  cargo +nightly doc --no-deps -p korvith --no-default-features --offline
