#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET...]]   (default 120 s, every target)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
deps=$("$root/scripts/setup.sh")
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DMORVEK_DEPS_FILE="$deps" \
  -DMORVEK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(cue_fuzz iso_fuzz gpu_fuzz exe_fuzz card_fuzz printf_fuzz settings_fuzz device_fuzz replace_fuzz state_fuzz)
[ $# -ge 2 ] && targets=("${@:2}")
cmake --build "$root/build-fuzz" --target "${targets[@]}"
# Real states for state_fuzz to start from: the stand-in and the demo disc,
# saved in game by the normal build's program (build/), once; without that
# build it starts from the machine as power-on leaves it.
make_states() {
  local states="$root/build-fuzz/state_bases" program="$root/build/morvek"
  mkdir -p "$states"
  if [ ! -x "$program" ]; then
    echo "fuzz: no $program: state_fuzz starts from power-on only"
    return
  fi
  # A request waits for the safe point of the game loop; these frames reach it.
  [ -s "$states/standin.state" ] || "$program" --headless --log -1 --save-dir "$states" \
    --disc "$root/build/guest/standin.cue" --save-state 150:"$states/standin.state" --frames 200 || true
  [ -s "$states/demo.state" ] || "$program" --headless --log -1 --save-dir "$states" \
    --demo --save-state 300:"$states/demo.state" --frames 310 || true
  export MORVEK_FUZZ_STATES="$states"
}
if [[ " ${targets[*]} " == *" state_fuzz "* ]]; then
  make_states
fi
for target in "${targets[@]}"; do
  corpus="$root/build-fuzz/corpus-$target"
  mkdir -p "$corpus"
  extra=(-max_len=65536)
  # Drawing is costly: short command streams explore more of it per second.
  [ "$target" = gpu_fuzz ] && extra=(-max_len=512)
  # A whole card image, and whole executables up to a few sectors.
  [ "$target" = card_fuzz ] && extra=(-max_len=131072)
  [ "$target" = exe_fuzz ] && extra=(-max_len=16384)
  # Device operations are a few bytes each; time passing makes them costly.
  [ "$target" = device_fuzz ] && extra=(-max_len=4096)
  # Records written into a base state: a few hundred of them at most.
  [ "$target" = state_fuzz ] && extra=(-max_len=2048)
  seeds="$root/tests/fuzz/${target%_fuzz}_seed"
  [ -d "$seeds" ] && cp "$seeds"/* "$corpus/"
  dict="$root/tests/fuzz/${target%_fuzz}.dict"
  [ -f "$dict" ] && extra+=(-dict="$dict")
  echo "fuzz: $target for $seconds s"
  "$root/build-fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "${extra[@]}" \
    -artifact_prefix="$root/build-fuzz/$target-" "$corpus" 2>&1 | grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' || true
  # Slow units are reported by libFuzzer but are not failures.
  for kind in crash leak oom timeout; do
    if compgen -G "$root/build-fuzz/$target-$kind-*" >/dev/null; then
      echo "fuzz: $target found a failing input: $(compgen -G "$root/build-fuzz/$target-$kind-*")"
      exit 1
    fi
  done
done
