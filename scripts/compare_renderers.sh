#!/usr/bin/env bash
# Runs the vram_cases guest program headless twice, on the software
# rasteriser and on the hardware renderer at internal scale N, and compares
# the two VRAM shots area by area with vramcompare (each area's tolerance is
# explained in guest/tests/vram_cases.h).
#   scripts/compare_renderers.sh [--scale N] [--build DIR] [--keep DIR]
# --keep leaves both shots and logs in DIR. The hardware run uses the Vulkan
# driver the environment gives (VK_DRIVER_FILES chooses one, e.g. Mesa's
# lavapipe). Exit code 0: the shots agree; 1: they do not, or a run failed;
# 77: no hardware renderer ran (none built yet, or no GPU device), so
# nothing was compared.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
scale=1
keep=
while [ $# -gt 0 ]; do
    case $1 in
    --scale) scale=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    *) echo "usage: $0 [--scale N] [--build DIR] [--keep DIR]" >&2; exit 1 ;;
    esac
done
disc=$build/guest/vram_cases.cue
for f in "$build/morvek" "$build/vramcompare" "$disc"; do
    [ -e "$f" ] || { echo "$f is missing: build the project first" >&2; exit 1; }
done
if [ -n "$keep" ]; then
    out=$keep
    mkdir -p "$out"
else
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
fi

# The guest draws everything at once, then idles; the shot is taken a few
# frames later. Widescreen would squeeze 2D primitives and precision
# geometry could move polygons: both stay off for the comparison.
run() {
    local name=$1
    shift
    rm -rf "$out/$name"
    mkdir -p "$out/$name"
    env -u DISPLAY -u WAYLAND_DISPLAY "$build/morvek" --headless --save-dir "$out/$name" --disc "$disc" \
        --aspect 4:3 --no-pgxp --frames 10 --vram-shot "8:$out/$name.png" "$@" >"$out/$name/output.txt" 2>&1
    local code=$?
    if [ $code -ne 0 ] || [ ! -s "$out/$name.png" ]; then
        echo "the $name run failed (exit code $code):" >&2
        tail -20 "$out/$name/output.txt" >&2
        exit 1
    fi
}

run sw --renderer sw
run hw --renderer hw --scale "$scale"
log=$out/hw/morvek.log
if ! grep -q "GPU device: .*, hardware renderer" "$log"; then
    reason=$(grep -E "hardware renderer not available|no usable GPU device|GPU device: " "$log" | head -1)
    echo "SKIPPED: no hardware renderer ran, nothing compared: ${reason:-see $log}"
    exit 77
fi
grep "GPU device: " "$log"
"$build/vramcompare" --scale "$scale" "$out/sw.png" "$out/hw.png"
