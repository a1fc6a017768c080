#!/usr/bin/env bash
# Fetches @opentelemetry/otlp-grpc-exporter-base@0.34.0 with `npm pack` and checks that the
# .proto files kept in opentelemetry-proto/ are those of its build/protos/, byte for byte once
# strip_doc_links has taken out the comment lines that only point to the upstream
# documentation site. With --update, copies them over (stripped) instead. Needs npm and the npm registry; the tests never
# run this.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent @opentelemetry/otlp-grpc-exporter-base@0.34.0 >/dev/null && tar xzf ./*.tgz)
# Comment lines that only point to the upstream documentation; protoc ignores comments.
strip_doc_links() {
  sed -e '/^ *\/\/.*[Ss]pecification/d' -e '/^ *\/\/ For the semantics of status codes see$/d' "$1"
}
status=0
while read -r _ file; do
  if [ "${1:-}" = --update ]; then
    strip_doc_links "$work/package/build/protos/$file" >"$here/opentelemetry-proto/$file"
  elif ! strip_doc_links "$work/package/build/protos/$file" | cmp -s - "$here/opentelemetry-proto/$file"; then
    echo "differs: $file"; status=1
  fi
done <"$here/opentelemetry-proto/SHA256SUMS"
[ "$status" = 0 ] && echo "the kept .proto files match the npm package"
exit "$status"
