#!/usr/bin/env bash
# #[korvith::instrument] against the real async-trait rewriting macro: builds
# tests/async-trait-crate (its own workspace) offline against Debian's packaged crates,
# checks that exactly the two lint warnings its lib.rs expects appear (inner attributes of
# instrumented bodies stay inside their functions), and runs its recorder tests.
# Installs the Debian packages it needs when they are missing.
set -euo pipefail

ROOT=${KORVITH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
CRATE="$ROOT/tests/async-trait-crate"
export CARGO_TARGET_DIR="$ROOT/build/async-trait-crate"
export PATH="$HOME/.cargo/bin:$PATH"

# ---- packages: async-trait and the three crates it is built from, nothing else ----
PACKAGES=(librust-async-trait-dev librust-syn-dev librust-quote-dev librust-proc-macro2-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
fi
echo "async-trait $(dpkg-query -W -f '${Version}' librust-async-trait-dev) from /usr/share/cargo/registry"

cd "$CRATE"
passed=0
failed=0

# ---- build: the expected warnings, and no others ----
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cargo build --lib --offline --message-format=short 2>"$log"; then
  cat "$log"
  echo "the crate does not build"
  echo "$passed passed, $((failed + 1)) failed"
  exit 1
fi
# `src/lib.rs:100:13: warning: MESSAGE: help: ...` -> `src/lib.rs: warning: MESSAGE`
warnings=$(grep -E '^src/[^:]+:[0-9]+:[0-9]+: warning: ' "$log" \
  | sed -E 's/^([^:]+):[0-9]+:[0-9]+: warning: (.*)$/\1: warning: \2/; s/: help: .*$//' | sort)
expected=$(printf '%s\n' \
  'src/lib.rs: warning: function `never_used` is never used' \
  'src/lib.rs: warning: unused variable: `unused_here`' | sort)
while IFS= read -r line; do
  if grep -qxF "$line" <<<"$warnings"; then
    echo "ok: $line"
    passed=$((passed + 1))
  else
    echo "MISSING: $line"
    failed=$((failed + 1))
  fi
done <<<"$expected"
unexpected=$(comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$warnings") | sed '/^$/d')
if [ -n "$unexpected" ]; then
  echo "unexpected warnings:"
  printf '  %s\n' "$unexpected"
  cat "$log"
  failed=$((failed + 1))
fi

# ---- the recorder tests ----
test_log=$(mktemp)
trap 'rm -f "$log" "$test_log"' EXIT
if cargo test --offline 2>&1 | tee "$test_log"; then test_ok=1; else test_ok=0; fi
read -r tp tf < <(sed -nE 's/^test result: [a-zA-Z]+\. ([0-9]+) passed; ([0-9]+) failed.*/\1 \2/p' "$test_log" \
  | awk '{p += $1; f += $2} END {print p + 0, f + 0}')
passed=$((passed + tp))
failed=$((failed + tf))
if [ "$test_ok" != 1 ] && [ "$tf" -eq 0 ]; then failed=$((failed + 1)); fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
