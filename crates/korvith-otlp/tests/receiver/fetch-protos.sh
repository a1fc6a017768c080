#!/usr/bin/env bash
# Prints the directory that holds the official OTLP .proto files the test receiver is
# generated from (opentelemetry/proto/...), fetching them first when they are not cached.
#
# They come from the npm package @opentelemetry/otlp-grpc-exporter-base@0.34.0 (folder
# build/protos/), fetched with `npm pack`; the tarball and every file are checked against
# SHA256SUMS beside this script. The cache is outside the work tree:
# ${KORVITH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvith}/otlp-proto/. A cached copy whose
# sums do not match is fetched again. Exit status 3 when the registry cannot be reached.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
package=@opentelemetry/otlp-grpc-exporter-base@0.34.0
sums=$here/SHA256SUMS
# Without HOME (a bare CI environment), bash's ~ is the user's home from the password file.
cache=${KORVITH_CACHE:-${XDG_CACHE_HOME:-${HOME:-$(cd ~ && pwd)}/.cache}/korvith}/otlp-proto
dest=$cache/otlp-grpc-exporter-base-0.34.0

# The .proto lines of SHA256SUMS (the tarball's line is checked on download only).
proto_sums() { grep '\.proto$' "$sums"; }

if [ -d "$dest" ] && (cd "$dest" && proto_sums | sha256sum --check --status 2>/dev/null); then
  echo "$dest"
  exit 0
fi

if ! command -v npm >/dev/null; then
  echo "fetch-protos: npm is not installed; the OTLP tests fetch the official .proto files with it (apt-get install npm)" >&2
  exit 3
fi
mkdir -p "$cache"
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && npm pack --loglevel=error --fetch-retries=1 "$package" >npm.out 2>npm.err); then
  {
    echo "fetch-protos: cannot fetch $package from the npm registry:"
    grep -m 3 "error" "$work/npm.err" | sed 's/^/  /'
    echo "The OTLP end-to-end tests need the official .proto files from that package; reach the"
    echo "registry once (the files are then cached in $cache) and run them again."
  } >&2
  exit 3
fi
tarball=$(grep '\.tgz$' "$sums" | awk '{print $2}')
if ! (cd "$work" && grep '\.tgz$' "$sums" | sha256sum --check --status); then
  echo "fetch-protos: $tarball from the registry does not have the SHA-256 that SHA256SUMS pins" >&2
  exit 1
fi
tar -xzf "$work/$tarball" -C "$work"
mkdir -p "$work/out"
proto_sums | while read -r _ file; do
  mkdir -p "$work/out/$(dirname "$file")"
  cp "$work/package/build/protos/$file" "$work/out/$file"
done
cp "$work/package/LICENSE" "$work/out/LICENSE"
if ! (cd "$work/out" && proto_sums | sha256sum --check --quiet); then
  echo "fetch-protos: the package's .proto files do not have the SHA-256 sums of SHA256SUMS" >&2
  exit 1
fi
rm -rf "$dest"
mv "$work/out" "$dest"
echo "$dest"
