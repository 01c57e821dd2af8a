#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 120)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
deps=$("$root/scripts/setup.sh")
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DMORVEK_DEPS_FILE="$deps" \
  -DMORVEK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-fuzz" --target cue_fuzz iso_fuzz gpu_fuzz
for target in cue_fuzz iso_fuzz gpu_fuzz; do
  corpus="$root/build-fuzz/corpus-$target"
  mkdir -p "$corpus"
  extra=(-max_len=65536)
  # Drawing is costly: short command streams explore more of it per second.
  [ "$target" = gpu_fuzz ] && extra=(-max_len=512)
  if [ "$target" = cue_fuzz ]; then
    cp "$root"/tests/fuzz/cue_seed/* "$corpus/"
    extra+=(-dict="$root/tests/fuzz/cue.dict")
  fi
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
