#!/usr/bin/env bash
# The outputs over ten million spans each (the Chrome trace, the printer's close lines,
# JSON lines): once warm, an instrumented call allocates nothing and the bytes held do not
# grow (crates/korvith/tests/output_allocations.rs, which cargo test runs over 20,000
# spans, run here in release over 10,000,000).
set -euo pipefail
cd "${KORVITH_ROOT:-$(dirname "$0")/../..}"
KORVITH_STEADY_SPANS=10000000 cargo test --release --offline -q -p korvith \
  --test output_allocations -- --test-threads=1
