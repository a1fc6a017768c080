#!/bin/sh
# The macro's expansion time on real crates, this tree against an earlier commit: a ratio
# with its 95% interval. See bench/README.md, "Expansion against a base commit".
#
#   bench/expand-ratio.sh                     the working tree against the pinned base
#   bench/expand-ratio.sh --base C --new D    two commits
#   bench/expand-ratio.sh --help              every option
exec python3 "$(dirname "$0")/expand_ratio.py" "$@"
