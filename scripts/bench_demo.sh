#!/usr/bin/env bash
# The whole machine at work: the demo disc headless for one minute of game
# time (3,600 frames) with the software renderer. Prints host frames per
# second and the multiple of real time (59.94 frames a second).
#   scripts/bench_demo.sh [BUILD_DIR] [extra morvek options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
frames=3600
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
start=$(date +%s%N)
"$build/morvek" --demo --headless --renderer sw --frames "$frames" --save-dir "$dir" "$@" >/dev/null 2>&1
end=$(date +%s%N)
awk -v f="$frames" -v ns="$((end - start))" 'BEGIN {
  s = ns / 1e9; fps = f / s;
  printf "demo: %d frames in %.2f s: %.1f frames per second, %.2f x real time\n", f, s, fps, fps / 59.94 }'
