#!/usr/bin/env bash
# Starts the program under a virtual X server with a photo, lets it save its window,
# and checks that the picture exists and is not one flat colour.
set -u
program=$1
photo=$2
out=$3
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is missing: screenshot test skipped"
  exit 77
fi
mkdir -p "$(dirname "$out")"
rm -f "$out"
unset QT_QPA_PLATFORM
export QT_QUICK_BACKEND=software
export XDG_CONFIG_HOME=$(mktemp -d)
bash "$(dirname "$0")/with_xvfb.sh" 1280x800x24 "$program" "$photo" --screenshot "$out"
status=$?
rm -rf "$XDG_CONFIG_HOME"
if [ $status -ne 0 ]; then
  echo "the program ended with status $status"
  exit 1
fi
if [ ! -s "$out" ]; then
  echo "no screenshot at $out"
  exit 1
fi
deviation=$(convert "$out" -colorspace Gray -format "%[fx:standard_deviation]" info:)
echo "screenshot $out, grey standard deviation $deviation"
awk -v d="$deviation" 'BEGIN { exit (d > 0.02) ? 0 : 1 }' || { echo "the screenshot is uniform"; exit 1; }
# The photo (1.6:1) fits the 1280 x 800 window by its height: the strip left
# of it shows the window's background, not a stray copy of the view.
margin=$(convert "$out" -crop 20x20+5+300 +repage -format "%[fx:mean]" info:)
echo "left margin mean $margin"
awk -v m="$margin" 'BEGIN { exit (m > 0.15 && m < 0.25) ? 0 : 1 }' || { echo "the view is drawn outside the picture"; exit 1; }
