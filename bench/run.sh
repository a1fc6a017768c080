#!/bin/sh
# The benchmarks of korvith-macros: one command, one table. See bench/README.md.
#
#   bench/run.sh                  core, e2e and build sections, N=2000, pinned to cores 0,1
#   bench/run.sh e2e --n 500      one section, smaller crate
#   bench/run.sh opt              the C++ optimisation levels of the core
#   bench/run.sh --help           every option
#
# Every command run is printed and appended to bench/out/commands.log; the table goes to
# standard output and bench/out/results.md.
exec python3 "$(dirname "$0")/driver.py" "$@"
