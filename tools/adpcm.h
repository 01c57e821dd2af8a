#pragma once
// Encodes 16-bit PCM into the sound processor's ADPCM blocks, for tests and
// benchmarks that need samples of a known waveform in sound RAM.
#include <cstdint>
#include <vector>

namespace adpcm {

constexpr int BLOCK_SAMPLES = 28;
constexpr int BLOCK_BYTES = 16;

// One block per 28 samples (the last padded with zeros). Every block is
// chosen by trying each filter and shift against the decoder's own
// arithmetic. The last block carries the loop-end flag; with loop_block >= 0
// that block also carries loop start and the last one repeat, so the
// sample plays on from there; it is encoded without prediction so that the
// jump back does not click.
std::vector<uint8_t> encode(const std::vector<int16_t>& pcm, int loop_block = -1);

}  // namespace adpcm
