#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: once in the release build,
# then the unit tests again under AddressSanitizer and UBSan, then the
# Windows build's tests under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/build.sh" "$root/build"
python3 "$root/scripts/include_cycles.py"
python3 "$root/scripts/uncalled_test.py"
python3 "$root/scripts/uncalled.py"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

if [ "${MORVEK_SKIP_SANITIZE:-0}" != 1 ]; then
  "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DMORVEK_SANITIZE=ON
  # Runs that open a GPU device: the Vulkan driver is unloaded before the
  # leak check, so what it keeps cannot be told from ours; they are checked
  # for memory errors without the leak report.
  gpu_runs='WindowedRun|HeadlessRun|GpuDevice|WindowedRunFeedsTheStream|WindowSizeUnderXvfb|HardwareAtScaleOneShootsAsSoftware|RendererComparison|ControllerStepsReachThePad|PgxpShot|ReplacementDrawing|DemoPack|DemoDump|Launcher\.|Overlay\.|StandIn\.RunsInAWindow|StandIn\.PreciseQuadShortcut|WidescreenStandIn|PreciseStandIn|Continuation\.|QuickKeys\.'
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -L unit -E "$gpu_runs"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -L unit -R "$gpu_runs"
fi

# The cross-built Windows program: machine tests and a headless run under
# Wine. Cold (toolchain, Windows SDL3, Wine prefix) it adds the most time;
# see the README for the figures.
if [ "${MORVEK_SKIP_WINDOWS:-0}" != 1 ]; then
  "$root/scripts/windows.sh"
fi
