#!/usr/bin/env bash
# Runs a command under a virtual X server of its own and returns its status.
# The server picks a free display and tells its number (-displayfd), so any
# number of these may start at once, unlike xvfb-run -a, whose display choice
# races with another started beside it. Usage: with_xvfb.sh WxHxD command...
set -u
size=$1
shift
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is missing: skipped"
  exit 77
fi
work=$(mktemp -d)
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
# The read ends when the server writes its number, or with nothing when it
# ends without starting.
read -r number <"$work/display"
if [ -z "${number:-}" ]; then
  echo "the virtual X server did not start:"
  cat "$work/xvfb.log"
  rm -rf "$work"
  exit 1
fi
DISPLAY=":$number" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$work"
exit $status
