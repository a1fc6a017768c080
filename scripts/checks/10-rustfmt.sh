#!/usr/bin/env bash
# Every crate of the workspace is formatted as rustfmt writes it.
set -euo pipefail
cd "${KORVITH_ROOT:-$(dirname "$0")/../..}"
cargo fmt --all --check
