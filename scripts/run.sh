#!/usr/bin/env bash
# Sets up and builds Orvenna, then starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -x build/app/Orvenna ]; then
  exec build/app/Orvenna "$@"
fi
echo "The application itself is not built yet: running the smoke check of the test suite instead."
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} build/tests/platform/platform_tests --gtest_filter='Smoke*'
