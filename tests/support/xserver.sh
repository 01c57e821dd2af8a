#!/bin/sh
# Runs a command on an X server of its own: Xvfb picks a free display number
# itself and names it once it accepts connections, so servers started side
# by side (by parallel tests, or by other people's test runs on the same
# machine) never share a number, and the command never starts before its
# server. (xvfb-run guesses a free number from the lock files and, after ten
# lost races, runs the command on a server that is not its own.)
# The server does not reset when its last client leaves: a test that closes
# its connection and opens the next one at once would find it resetting.
#   sh xserver.sh COMMAND [ARGUMENTS...]
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/xserver.XXXXXX") || exit 1
mkfifo "$dir/display" || exit 1
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$dir/display" 2>"$dir/log" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
read -r display <"$dir/display"
if [ -z "$display" ]; then
  echo "xserver.sh: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
DISPLAY=:$display "$@"
status=$?
exit $status
