#!/usr/bin/env bash
# The macro's build script under the compilers and flags users have: a table of scenarios,
# each building a small crate that uses #[korvith::instrument] with some variables set. A
# scenario that must build also runs the program; one that must fail must say so in the one
# message of its row, given once, and with no other error line (no raw compiler errors).
# Compilers that misbehave in a given way are small scripts written below.
set -uo pipefail
ROOT=${KORVITH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$ROOT" || exit 1
WORK=$ROOT/build/checks/build-messages
rm -rf "$WORK/user" "$WORK/fake"
mkdir -p "$WORK/user/src" "$WORK/fake"
# No debug info: these builds only have to work, and build faster without it.
export CARGO_TARGET_DIR=$WORK/target CARGO_PROFILE_DEV_DEBUG=0
HOST=$(rustc -vV | sed -n 's/^host: //p')

cat >"$WORK/user/Cargo.toml" <<TOML
[package]
name = "user"
version = "0.1.0"
edition = "2021"

[dependencies]
korvith = { path = "$ROOT/crates/korvith" }

[workspace]
TOML
cat >"$WORK/user/src/main.rs" <<'RUST'
#[korvith::instrument(ret)]
fn double(n: u32) -> u32 {
    n * 2
}

fn main() {
    korvith::printer::install().expect("the first collector");
    double(21);
}
RUST

fake() { printf '#!/bin/sh\n%s\n' "$2" >"$WORK/fake/$1" && chmod +x "$WORK/fake/$1"; }
# A compiler that has no C++20 (a later -std wins).
fake cxx17 'exec g++ "$@" -std=c++17'
# gcc without its C++ front end installed, as Debian's gcc without g++ answers.
fake c-only "echo \"gcc: fatal error: cannot execute 'cc1plus': execvp: No such file or directory\" >&2; exit 1"
# Compilers that pass the check on the tiny probe file but fail, or write nothing, on the core.
fake core-fails 'case "$*" in */probe/*) exec g++ "$@" ;; esac; echo "core.cpp:1:1: error: injected failure" >&2; exit 1'
fake core-no-object 'case "$*" in */probe/*) exec g++ "$@" ;; esac; exit 0'
# Compilers that succeed and write nothing, to see which variable was chosen.
fake from-host 'exit 0'
fake from-target-dash 'exit 0'
fake from-target-underscore 'exit 0'
fake from-target 'exit 0'
F=$WORK/fake
TARGET_US=${HOST//-/_}

PASSED=0
FAILED=0
VARS=(CXX CXXFLAGS HOST_CXX TARGET_CXX "CXX_$HOST" "CXX_$TARGET_US" HOST_CXXFLAGS "CXXFLAGS_$HOST" AR)

# row NAME ok|fail PATTERN [VAR=VALUE ...]: builds (and for ok, runs) the user crate with
# exactly these variables set. ok: the build succeeds, the program prints its event, and
# PATTERN (when not empty) is a warning of the build; fail: the build fails and PATTERN is
# its only error line.
row() {
  local name=$1 expect=$2 pattern=$3
  shift 3
  local unset_args=() v
  for v in "${VARS[@]}"; do unset_args+=(-u "$v"); done
  local log="$WORK/$name.log"
  (cd "${ROW_DIR:-$WORK/user}" && env "${unset_args[@]}" "$@" ${ROW_COMMAND:-cargo run --offline}) >"$log" 2>&1
  local status=$?
  local problem=""
  # The build script's own error lines, as cargo shows them ("  error: ...").
  local errors matches
  errors=$(grep -cE '^  error: ' "$log")
  matches=$(grep -cE -- "$pattern" "$log")
  if [ "$expect" = ok ]; then
    if [ "$status" != 0 ]; then problem="the build failed"
    elif ! grep -qx 'INFO double{n=21}: user: return=42' "$log"; then problem="the program did not print its event"
    elif [ -n "$pattern" ] && [ "$matches" != 1 ]; then problem="expected the warning once, found it $matches times"
    fi
  else
    if [ "$status" = 0 ]; then problem="the build succeeded"
    elif [ "$matches" != 1 ]; then problem="expected the message once, found it $matches times"
    elif [ "$errors" != 1 ]; then problem="$errors error lines instead of one"
    fi
  fi
  if [ -z "$problem" ]; then
    PASSED=$((PASSED + 1))
    printf 'ok    %-26s %s\n' "$name" "$(grep -m1 -E -- "${pattern:-^INFO}" "$log" | sed 's/^ *//' | cut -c1-220)"
  else
    FAILED=$((FAILED + 1))
    printf 'FAIL  %-26s %s (%s). Output:\n' "$name" "$problem" "$*"
    sed 's/^/      /' "$log" | tail -n 30
  fi
}

row "CXX=gcc"                ok   ''                                                    CXX=gcc
row "CXX=clang"              ok   ''                                                    CXX=clang
row "CXXFLAGS=-std=c++17"    ok   'the C\+\+ flags ask for -std=c\+\+17 \(CXXFLAGS\), but the korvith core needs C\+\+20' CXXFLAGS=-std=c++17
row "CXXFLAGS=-flto=auto"    ok   ''                                                    CXXFLAGS=-flto=auto
row "fat LTO objects"        ok   ''                                                    "CXXFLAGS=-flto=auto -ffat-lto-objects"
# Fat LTO objects are kept as asked (rustc links their machine code): no -fno-lto was added.
STAMP=$(ls -t "$CARGO_TARGET_DIR"/debug/build/korvith-macros-*/out/obj/command-line | head -n 1)
LTO_KEPT=0
if grep -q -- '-ffat-lto-objects' "$STAMP" && ! grep -q -- '-fno-lto' "$STAMP"; then LTO_KEPT=1; fi
row "bad flag"               fail "error: the C\+\+ compiler rejects the flags of CXXFLAGS=-fbogus-flag: .*-fbogus-flag" CXXFLAGS=-fbogus-flag
row "writes nothing"         fail 'error: the C\+\+ compiler wrote no object: `/bin/true .*probe/cxx20.cpp -o ' CXX=/bin/true
row "no compiler"            fail 'error: cannot run the C\+\+ compiler `/nonexistent` \(CXX=/nonexistent\): .*install a C\+\+20 compiler' CXX=/nonexistent
row "compiler not on PATH"   fail 'error: cannot run the C\+\+ compiler `korvith-no-such-c\+\+` .*install a C\+\+20 compiler' CXX=korvith-no-such-c++
row "no C++20"               fail "error: the C\+\+ compiler \`$F/cxx17\` \(CXX=$F/cxx17\) does not support C\+\+20, which the korvith core needs .*install a C\+\+20 compiler" "CXX=$F/cxx17"
row "no C++20, in a wrapper"  fail "error: the C\+\+ compiler \`env\` \(CXX=env $F/cxx17\) does not support C\+\+20" "CXX=env $F/cxx17"
row "C driver without C++"   fail "error: \`$F/c-only\` \(CXX=$F/c-only\) cannot compile C\+\+ .*cc1plus.*needs a C\+\+ compiler" "CXX=$F/c-only"
row "every file fails"       fail "error: every C\+\+ source file of the korvith core \([0-9]+ files\) failed to compile with CXX=$F/core-fails; the first, " "CXX=$F/core-fails"
row "core object missing"    fail "error: every C\+\+ source file .* with CXX=$F/core-no-object" "CXX=$F/core-no-object"
row "HOST_CXX over CXX"      fail "wrote no object: \`$F/from-host " CXX=/nonexistent "HOST_CXX=$F/from-host"
row "CXX_<target>"           fail "wrote no object: \`$F/from-target-dash " "HOST_CXX=$F/from-host" "CXX_$HOST=$F/from-target-dash"
row "CXX_<target_>"          fail "wrote no object: \`$F/from-target-underscore " "HOST_CXX=$F/from-host" "CXX_$TARGET_US=$F/from-target-underscore"
row "TARGET_CXX not for host" fail "wrote no object: \`$F/from-host " "TARGET_CXX=/nonexistent" "HOST_CXX=$F/from-host"
# A program cross-built for another target (its build script sees TARGET != HOST) takes
# TARGET_CXX; the build script runs before the missing standard library for it matters.
ROW_DIR=$ROOT ROW_COMMAND="cargo build --offline -p korvith-expand --target aarch64-unknown-linux-gnu" \
  row "TARGET_CXX, cross-built CLI" fail "wrote no object: \`$F/from-target " "HOST_CXX=$F/from-host" "TARGET_CXX=$F/from-target"
row "HOST_CXXFLAGS"          fail "rejects the flags of HOST_CXXFLAGS=-fbogus-host" CXXFLAGS=-O1 HOST_CXXFLAGS=-fbogus-host

# Each row's extra facts: `fact DESCRIPTION COMMAND...` passes when the command does.
fact() {
  local what=$1
  shift
  if "$@"; then PASSED=$((PASSED + 1)); echo "ok    $what"; else FAILED=$((FAILED + 1)); echo "FAIL  $what"; fi
}
fact "every file fails: the injected error is shown once" \
  test "$(grep -c 'injected failure' "$WORK/every file fails.log")" = 1
fact "core object missing: the message names the compile command once" \
  test "$(grep -c "the C++ compiler wrote no object: \`$F/core-no-object .* -c .* -o " "$WORK/core object missing.log")" = 1

fact "fat LTO objects: compiled with LTO, no -fno-lto added" test "$LTO_KEPT" = 1

# The runtime alone, with no C++ compiler anywhere.
if (cd "$ROOT" && CXX=/nonexistent cargo build --offline --quiet -p korvith --no-default-features) >"$WORK/runtime-only.log" 2>&1; then
  PASSED=$((PASSED + 1)); echo "ok    korvith, default-features = false, CXX=/nonexistent: builds"
else
  FAILED=$((FAILED + 1)); echo "FAIL  korvith without its default features needs the C++ compiler:"; cat "$WORK/runtime-only.log"
fi

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
