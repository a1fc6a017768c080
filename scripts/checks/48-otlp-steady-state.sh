#!/usr/bin/env bash
# The OTLP exporter over ten million sampled spans: once warm, the thread that makes the
# spans allocates nothing and the bytes held (every thread's) stay flat
# (crates/korvith-otlp/tests/steady_state.rs, whose short run is part of cargo test).
set -euo pipefail
cd "${KORVITH_ROOT:-$(dirname "$0")/../..}"
KORVITH_OTLP_STEADY_SPANS=10000000 timeout 600 cargo test --release --offline -q \
  -p korvith-otlp --test steady_state
