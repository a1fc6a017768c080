#!/usr/bin/env bash
# OTLP export end to end: the korvith-otlp example programs export to a receiver generated
# with protoc from the official OTLP .proto files, which decodes every request strictly with
# the generated classes; see crates/korvith-otlp/tests/receiver/e2e.py. The .proto files are
# fetched from their npm package and cached outside the work tree
# (crates/korvith-otlp/tests/receiver/fetch-protos.sh, pinned version and SHA-256 sums).
# Installs Debian's protobuf-compiler, python3-protobuf and npm when they are missing.
set -euo pipefail
cd "${KORVITH_ROOT:-$(dirname "$0")/../..}"
here=crates/korvith-otlp/tests/receiver
gen=build/otlp-receiver/gen

missing=()
for p in protobuf-compiler python3-protobuf; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo -n)
  echo "installing: ${missing[*]}"
  if ! { DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; }; then
    echo "SKIPPED: cannot install ${missing[*]} (not root and no sudo?); the OTLP end-to-end tests did not run"
    exit 0
  fi
fi

# Debian's python3 is the one python3-protobuf belongs to, whatever else is on PATH.
python=/usr/bin/python3
protos_dir=$(bash "$here/fetch-protos.sh") || {
  echo "FAIL: the official OTLP .proto files could not be had (see above)"
  exit 1
}
rm -rf "$gen" && mkdir -p "$gen"
protos=$(cd "$protos_dir" && find opentelemetry -name '*.proto' | sort)
out="$PWD/$gen"
# shellcheck disable=SC2086
(cd "$protos_dir" && protoc --python_out="$out" $protos)
find "$gen" -type d -exec touch {}/__init__.py \;

# The library with the minimum Rust version, Debian's rustc 1.63 (which 40-msrv installs).
if [ -x /usr/bin/cargo ] && /usr/bin/rustc --version | grep -q '^rustc 1\.63\.'; then
  msrv=$PWD/build/checks/msrv-otlp
  env -i HOME="$msrv/home" PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    CARGO_TARGET_DIR="$msrv/target" CARGO_BUILD_JOBS="${KORVITH_JOBS:-2}" \
    /usr/bin/cargo build --offline -p korvith-otlp --lib
  echo "korvith-otlp builds with $(/usr/bin/rustc --version)"
else
  echo "note: Debian's rustc 1.63 is not installed (scripts/checks/40-msrv.sh installs it); the 1.63 build of korvith-otlp is skipped"
fi

cargo build -p korvith-otlp --examples --offline -j "${KORVITH_JOBS:-4}"
PYTHONDONTWRITEBYTECODE=1 KORVITH_OTLP_GEN="$PWD/$gen" timeout 300 "$python" "$here/e2e.py" "${CARGO_TARGET_DIR:-$PWD/target}/debug/examples"
# W3C Trace Context across a service built the README's way (needs only the examples).
PYTHONDONTWRITEBYTECODE=1 timeout 120 "$python" crates/korvith-otlp/tests/trace_context.py "${CARGO_TARGET_DIR:-$PWD/target}/debug/examples"
