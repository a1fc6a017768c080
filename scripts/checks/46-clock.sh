#!/usr/bin/env bash
# The clock kept in step with the OS clock, at length: six seconds of readings on two
# threads checked against each other while the time-stamp counter is stepped forward
# every tenth of a second, its offset against Instant watched for three of them
# (crates/korvith/tests/clock.rs, whose short tests are part of cargo test). Then the
# spans' times across threads in a release build (crates/korvith/tests/span_timestamps.rs,
# also part of cargo test): only optimised is the path from a thread's last load to its
# next reading short enough that a reading taken without the fence shows up out of order.
set -euo pipefail
ROOT=${KORVITH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$ROOT"
export PATH="$HOME/.cargo/bin:$PATH"
cargo test --offline --release -q -p korvith --test clock -- --ignored
cargo test --offline --release -q -p korvith --test span_timestamps
