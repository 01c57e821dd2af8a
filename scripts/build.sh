#!/usr/bin/env bash
# Sets up the dependencies, then configures and builds morvek.
#   scripts/build.sh [BUILD_DIR [extra cmake arguments]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
deps=$("$root/scripts/setup.sh")
cmake -S "$root" -B "$build" -G Ninja -DMORVEK_DEPS_FILE="$deps" "$@" >/dev/null
cmake --build "$build"
