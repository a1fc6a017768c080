#!/usr/bin/env bash
# The documentation builds clean: every crate of the workspace under rustdoc with all of
# rustdoc's lints, warnings denied (broken links, bad HTML, unclosed code, ...). The
# examples in it run as doctests in the cargo section, whose builds this reuses.
set -euo pipefail
cd "${KORVITH_ROOT:-$(dirname "$0")/../..}"
RUSTDOCFLAGS="-D warnings -W rustdoc::all" \
  cargo doc --no-deps --workspace --offline
