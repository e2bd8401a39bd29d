#!/usr/bin/env bash
# Runs the window tests of app_tests on the xcb platform under a virtual X
# server of its own; every test saves its window into the artefacts folder.
# CTest may run several shards of them at once (GTEST_TOTAL_SHARDS).
set -u
tests=$1
artefacts=$2
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is missing: window tests under X skipped"
  exit 77
fi
mkdir -p "$artefacts"
export QT_QPA_PLATFORM=xcb
export QT_QUICK_BACKEND=software
export ORVENNA_WINDOW_ARTEFACTS=$artefacts
# Under the sanitizers: Qt unloads its plugins before the leak check, so a
# library's leak allocated inside one ends its stack at an unknown module
# when stacks are taken the fast way, and no suppression can name it. Full
# stacks reach the Qt library the suppressions name; a leak of our own
# still shows with its whole stack.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0"
fi
exec bash "$(dirname "$0")/with_xvfb.sh" 1280x800x24 "$tests" --gtest_filter='WindowTest.*:WindowCanvasTest.*:WindowSceneTest.*:WindowSelectionTest.*:WindowEditTest.*:WindowSectionListTest.*:WindowSkySectionTest.*:WindowPresetsTest.*:WindowPanelWordsTest.*:Photos/WindowJourneyTest.*:Orders/WindowProjectSectionsTest.*' --gtest_color=no
