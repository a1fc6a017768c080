#!/usr/bin/env bash
# The runtime's modules stand in layers, checked from the paths each file names:
#   crates/korvith/src/engine/      the core, in the order engine/mod.rs lists in its
#                                   docs (`//! - `name`: ...`); each names only `crate::engine::M` for M at or
#                                   before its own place (no root re-exports, no collector);
#   crates/korvith/src/collectors/  each collector (a file or a directory) uses the public
#                                   API (`crate::Item`, `crate::field`, other collectors'
#                                   public modules) and the outputs' shared `support`, never
#                                   `crate::engine` nor another collector's files;
#   collectors/support/             uses the public API and itself only.
# lib.rs, macros.rs and __private.rs sit above everything. Comments and `#[cfg(test)]`
# modules are not checked. korvith-otlp uses no hidden plumbing of the runtime
# (`korvith::__private`). Prints each offending path as FILE:LINE: what it names.
set -uo pipefail
cd "${KORVITH_ROOT:-$(dirname "$0")/../..}" || exit 1
SRC=crates/korvith/src

# Known exception, with its reason: the recorder's per-thread level and `log` overrides
# are the runtime's facility for tests, kept out of the public API.
EXCEPTIONS=("$SRC/collectors/recorder/settings.rs:crate::engine::max_level")

mapfile -t ORDER < <(sed -n -E 's|^//! - `([a-z_]+)`:.*|\1|p' "$SRC/engine/mod.rs")
declare -A RANK
for i in "${!ORDER[@]}"; do RANK[${ORDER[$i]}]=$i; done

bad=0
checked=0
complain() {
  echo "$1"
  bad=$((bad + 1))
}

# Prints LINE<TAB>PATH for each `crate::...` path in FILE's code (not comments, not tests).
paths() {
  awk '/^#\[cfg\(test\)\]/ { exit } { sub(/\/\/.*/, ""); print NR "\t" $0 }' "$1" |
    grep -v '^[0-9]*\t\s*$' |
    perl -ne '($n, $l) = split /\t/, $_, 2; while ($l =~ /(?<![\$\w])crate::(\{|[A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)/g) { print "$n\t$1\n" }'
}

excepted() {
  local e
  for e in "${EXCEPTIONS[@]}"; do [ "$e" = "$1:$2" ] && return 0; done
  return 1
}

while IFS= read -r file; do
  rel=${file#"$SRC"/}
  case $rel in
    engine/*)
      me=${rel#engine/}
      me=${me%%/*}
      me=${me%.rs}
      [ "$me" = mod ] && continue
      while IFS=$'\t' read -r line path; do
        checked=$((checked + 1))
        case $path in
          engine::*)
            other=${path#engine::}
            other=${other%%::*}
            if [ -z "${RANK[$other]+x}" ]; then
              complain "$file:$line: crate::$path: engine has no module $other"
            elif [ "${RANK[$other]}" -gt "${RANK[$me]}" ]; then
              complain "$file:$line: crate::$path: $other stands after $me in engine/mod.rs"
            fi
            ;;
          *) complain "$file:$line: crate::$path: the core names its own modules only" ;;
        esac
      done < <(paths "$file")
      ;;
    collectors/support/*)
      while IFS=$'\t' read -r line path; do
        checked=$((checked + 1))
        case $path in
          engine::*) complain "$file:$line: crate::$path: support uses the public API, not the core's internals" ;;
          collectors::support::*) ;;
          collectors::*) complain "$file:$line: crate::$path: support uses no collector" ;;
          chrome_trace* | fanout* | filter* | json_lines* | printer* | recorder*)
            complain "$file:$line: crate::$path: support uses no collector" ;;
        esac
      done < <(paths "$file")
      ;;
    collectors/*)
      me=${rel#collectors/}
      me=${me%%/*}
      me=${me%.rs}
      [ "$me" = mod ] && continue
      while IFS=$'\t' read -r line path; do
        checked=$((checked + 1))
        case $path in
          engine::*)
            excepted "$file" "crate::engine::$(p=${path#engine::}; echo "${p%%::*}")" && continue
            complain "$file:$line: crate::$path: a collector uses the public API, not crate::engine"
            ;;
          collectors::support::*) ;;
          collectors::*) complain "$file:$line: crate::$path: a collector uses another by its public path only" ;;
        esac
      done < <(paths "$file")
      ;;
  esac
done < <(find "$SRC/engine" "$SRC/collectors" -name '*.rs' | sort)

# The exporter stands on the runtime's public API.
while IFS=: read -r file line _; do
  complain "$file:$line: korvith::__private is the runtime's macros' own"
done < <(grep -rn 'korvith::__private' crates/korvith-otlp/src || true)

echo "rust layers: $checked paths checked, $bad against the layers"
[ "$bad" -eq 0 ]
