#!/usr/bin/env bash
# Cross-builds the Windows program with MinGW-w64 into build-win/ and tests it
# under Wine, without a display:
#   scripts/windows.sh [setup|build|test|all]      (all by default)
# The cross build takes its host tools (icon, guest discs) and the reference
# results of its tests from the native build in build/, which is brought up
# to date first. Prints how long each step took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=${MORVEK_NATIVE_BUILD:-$root/build}
win=${MORVEK_WINDOWS_BUILD:-$root/build-win}
step=${1:-all}
case $step in setup|build|test|all) ;; *) echo "usage: $0 [setup|build|test|all]" >&2; exit 2 ;; esac

timed() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  printf 'windows: %s took %ds\n' "$name" $((SECONDS - start)) >&2
}

deps=""
setup() { deps=$("$root/scripts/setup.sh" --windows); }

build() {
  [ -n "$deps" ] || setup
  "$root/scripts/build.sh" "$native"
  cmake -S "$root" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DMORVEK_DEPS_FILE="$deps" -DMORVEK_NATIVE_BUILD="$native" >/dev/null
  cmake --build "$win"
  cmake --build "$win" --target dist >/dev/null
}

run_tests() {
  [ -n "$deps" ] || setup
  local prefix
  prefix=$(sed -n 's/^set(MORVEK_WINEPREFIX "\(.*\)")$/\1/p' "$deps")
  # No display: the tests here need none, and Wine must not look for one.
  env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv=" \
    ctest --test-dir "$win" --output-on-failure -j "$(nproc)"
}

case $step in
  setup) timed setup setup ;;
  build) timed build build ;;
  test) timed test run_tests ;;
  all) timed setup setup; timed build build; timed test run_tests ;;
esac
