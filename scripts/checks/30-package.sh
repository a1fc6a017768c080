#!/usr/bin/env bash
# The published crates as a registry user gets them: `cargo package` of korvith-macros,
# korvith and korvith-otlp, offline (cargo verifies each by building it from its .crate),
# then the .crate files unpacked into a fresh directory and user crates built and run
# against them. One is the quick start of crates/korvith/README.md, copied from it: what it
# prints on stderr must be the output the README shows. The other is the quick start of
# crates/korvith-otlp/README.md, run against a loopback OTLP sink: its span and its log
# record must be accepted.
set -euo pipefail
ROOT=${KORVITH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$ROOT"
WORK=$ROOT/build/checks/package
rm -rf "$WORK"
mkdir -p "$WORK/unpacked" "$WORK/quickstart/src" "$WORK/otlp-quickstart/src"
export CARGO_TARGET_DIR=$WORK/target
# cargo unpacks the packages it verifies under CARGO_HOME, in a directory named after the
# temporary registry's path and the version, and reuses one it finds there: after korvith
# changed, an earlier run's korvith-0.1.0 was built instead (the same path, the same
# version). A CARGO_HOME of the check's own, made anew with $WORK, keeps every run fresh.
export CARGO_HOME=$WORK/cargo-home

# --allow-dirty: the check also runs on a working tree with uncommitted changes.
cargo package -p korvith-macros -p korvith -p korvith-otlp --offline --allow-dirty
for name in korvith-macros korvith korvith-otlp; do
  tar -xzf "$CARGO_TARGET_DIR/package/$name-0.1.0.crate" -C "$WORK/unpacked"
done
# The macro's package must hold its C++ core as plain files, not a link back into a checkout.
if [ -L "$WORK/unpacked/korvith-macros-0.1.0/cpp" ] || [ ! -f "$WORK/unpacked/korvith-macros-0.1.0/cpp/bridge/c_api.cpp" ]; then
  echo "FAIL: the korvith-macros package does not carry the core's sources in cpp/"
  exit 1
fi

# The first block of a kind (`block KIND FILE`): the README's first rust block is the
# program, its first text block the expected output.
block() { awk -v kind="$1" '$0 == "```" kind {on = 1; next} on && $0 == "```" {exit} on' "$2"; }
block rust crates/korvith/README.md >"$WORK/quickstart/src/main.rs"
# The root README shows the same program and output.
if ! diff <(block rust README.md) "$WORK/quickstart/src/main.rs" >/dev/null ||
  [[ "$(cat README.md)" != *"$(block text crates/korvith/README.md)"* ]]; then
  echo "FAIL: the quick start in README.md is not the one of crates/korvith/README.md"
  exit 1
fi
block text crates/korvith/README.md >"$WORK/expected.txt"
cat >"$WORK/quickstart/Cargo.toml" <<'TOML'
[package]
name = "quickstart"
version = "0.1.0"
edition = "2021"

[dependencies]
korvith = "0.1"

# The registry's korvith and korvith-macros are the unpacked packages.
[patch.crates-io]
korvith = { path = "../unpacked/korvith-0.1.0" }
korvith-macros = { path = "../unpacked/korvith-macros-0.1.0" }

[workspace]
TOML
(cd "$WORK/quickstart" && cargo run --offline --quiet 2>"$WORK/stderr.txt" >/dev/null) || {
  cat "$WORK/stderr.txt"
  echo "FAIL: the quick start did not build or run against the unpacked packages"
  exit 1
}
if ! diff -u "$WORK/expected.txt" "$WORK/stderr.txt"; then
  echo "FAIL: the quick start printed something else than crates/korvith/README.md shows"
  exit 1
fi

# korvith-otlp's quick start (its README's first rust block, which the doctests only
# compile), exporting to a sink on 127.0.0.1 that answers 200 and counts what it took.
block rust,no_run crates/korvith-otlp/README.md >"$WORK/otlp-quickstart/src/main.rs"
cat >"$WORK/otlp-quickstart/Cargo.toml" <<'TOML'
[package]
name = "otlp-quickstart"
version = "0.1.0"
edition = "2021"

[dependencies]
korvith = "0.1"
korvith-otlp = "0.1"

[patch.crates-io]
korvith = { path = "../unpacked/korvith-0.1.0" }
korvith-macros = { path = "../unpacked/korvith-macros-0.1.0" }
korvith-otlp = { path = "../unpacked/korvith-otlp-0.1.0" }

[workspace]
TOML
(cd "$WORK/otlp-quickstart" && cargo build --offline --quiet) || {
  echo "FAIL: korvith-otlp's quick start did not build against the unpacked packages"
  exit 1
}
cat >"$WORK/sink.py" <<'PY'
import http.server, sys
class Sink(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        sys.stdout.write(self.path + "\n")
        sys.stdout.flush()
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Sink)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
coproc SINK { exec python3 "$WORK/sink.py" 2>/dev/null; }
trap 'kill "$SINK_PID" 2>/dev/null || true' EXIT
read -r -t 10 port <&"${SINK[0]}"
# The OTEL_* variables of the environment are left out: only the sink counts.
mapfile -t unset_otel < <(env | sed -n 's/^\(OTEL_[A-Za-z0-9_]*\)=.*/-u\n\1/p')
env "${unset_otel[@]}" OTEL_EXPORTER_OTLP_ENDPOINT="http://127.0.0.1:$port" OTEL_BSP_SCHEDULE_DELAY=100 \
  timeout 30 "$CARGO_TARGET_DIR/debug/otlp-quickstart" 2>"$WORK/otlp-stderr.txt" || {
  cat "$WORK/otlp-stderr.txt"
  echo "FAIL: korvith-otlp's quick start did not run"
  exit 1
}
want="1 spans exported, 0 failed; 1 log records exported, 0 failed"
if [ "$(cat "$WORK/otlp-stderr.txt")" != "$want" ]; then
  cat "$WORK/otlp-stderr.txt"
  echo "FAIL: korvith-otlp's quick start printed something else than: $want"
  exit 1
fi
echo "ok: the three packages verified offline; korvith's README quick start, built from them, prints what it shows; korvith-otlp's exports its span and its log record"
