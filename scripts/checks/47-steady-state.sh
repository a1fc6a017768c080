#!/usr/bin/env bash
# Spans in the steady state, at length: ten million instrumented calls per case (sync,
# sync with `ret`, async; timed and untimed) under a counting collector, in a release
# build: no allocation after warm-up and a live heap that stays flat
# (crates/korvith-tests/tests/steady_state.rs, whose short run is part of cargo test).
set -euo pipefail
ROOT=${KORVITH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$ROOT"
export PATH="$HOME/.cargo/bin:$PATH"
cargo test --offline --release -q -p korvith-tests --test steady_state -- --ignored
