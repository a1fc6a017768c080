#!/usr/bin/env bash
# The core's modules stand in one order, each using only those below it:
#   syntax < attr < expand < lib < bridge
# A file under src/MODULE/ may include "OTHER/..." only when OTHER is MODULE or below it;
# an include without a module directory, or of a directory that is no module, fails too.
# A module's internal header (MODULE/internal.hpp) is for that module's files alone.
# tools/, tests/, fuzz/ and bench/ sit above every module and may include any of them.
# Prints each offending include as FILE:LINE: MODULE includes OTHER.
set -uo pipefail
cd "${KORVITH_ROOT:-$(dirname "$0")/../..}" || exit 1

LAYERS=(syntax attr expand lib bridge)
declare -A RANK
for i in "${!LAYERS[@]}"; do RANK[${LAYERS[$i]}]=$i; done

bad=0
checked=0
while IFS= read -r file; do
  module=${file#src/}
  module=${module%%/*}
  if [ -z "${RANK[$module]+x}" ]; then
    echo "$file: src/$module is not a module (known: ${LAYERS[*]})"
    bad=$((bad + 1))
    continue
  fi
  while IFS=: read -r line target; do
    checked=$((checked + 1))
    other=${target%%/*}
    if [ "$other" = "$target" ] || [ -z "${RANK[$other]+x}" ]; then
      echo "$file:$line: $module includes \"$target\", which is in no module"
      bad=$((bad + 1))
    elif [ "${RANK[$other]}" -gt "${RANK[$module]}" ]; then
      echo "$file:$line: $module includes \"$target\", from $other, above $module"
      bad=$((bad + 1))
    elif [ "$other" != "$module" ] && [ "${target#*/}" = internal.hpp ]; then
      echo "$file:$line: $module includes \"$target\", the internals of $other"
      bad=$((bad + 1))
    fi
  done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p;T;=' "$file" |
           paste -d: - - | awk -F: '{print $2":"$1}')
done < <(find src -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.inc' \) | sort)

echo "layers: $checked includes checked, $bad against the layers"
[ "$bad" -eq 0 ]
