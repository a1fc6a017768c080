#!/usr/bin/env bash
# Fetches @opentelemetry/otlp-grpc-exporter-base@0.34.0 with `npm pack` and checks that the
# .proto files kept in opentelemetry-proto/ are byte-identical to those in its build/protos/.
# With --update, copies them over instead. Needs npm and the npm registry; the tests never
# run this.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent @opentelemetry/otlp-grpc-exporter-base@0.34.0 >/dev/null && tar xzf ./*.tgz)
status=0
while read -r _ file; do
  if [ "${1:-}" = --update ]; then
    cp "$work/package/build/protos/$file" "$here/opentelemetry-proto/$file"
  elif ! cmp -s "$work/package/build/protos/$file" "$here/opentelemetry-proto/$file"; then
    echo "differs: $file"; status=1
  fi
done <"$here/opentelemetry-proto/SHA256SUMS"
[ "$status" = 0 ] && echo "the kept .proto files match the npm package"
exit "$status"
