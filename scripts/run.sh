#!/usr/bin/env bash
# Sets up and builds Orvenna, then starts it with the example photo (or with
# the arguments given, for example another photo).
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the program needs: the window, the RAW converter and the data
# they copy beside them; the tests and benchmarks wait for scripts/test.sh.
ORVENNA_BUILD_TARGETS="orvenna Korvid" bash scripts/setup.sh
if [ $# -eq 0 ]; then
  set -- "$(pwd)/data/examples/by_the_water.jpg"
fi
exec build/app/orvenna "$@"
