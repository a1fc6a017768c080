#!/usr/bin/env bash
# The OTLP exporter against a backend answering at random from a pool of hostile answers
# (endless interim answers, numbers beyond 64 bits, resets, cut heads, answers that are
# not HTTP, ...), at length: 5,000 batches over four seeds in a release build, every
# flush finished and every span counted once (crates/korvith-otlp/tests/hostile_soak.rs,
# whose short run is part of cargo test). KORVITH_OTLP_SOAK_BATCHES sets the length.
set -euo pipefail
ROOT=${KORVITH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$ROOT"
export PATH="$HOME/.cargo/bin:$PATH"
export KORVITH_OTLP_SOAK_BATCHES=${KORVITH_OTLP_SOAK_BATCHES:-5000}
cargo test --offline --release -q -p korvith-otlp --test hostile_soak -- --ignored
