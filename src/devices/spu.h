#pragma once
#include <cstddef>
#include <cstdint>

#include "state/state.h"

// The sound processor: 512 KiB of sound RAM with ADPCM samples, 24 voices,
// a reverb unit working in sound RAM and the CD audio input, mixed to
// 44100 Hz stereo. Frames are made lazily: scheduler slot 7 every 32
// frames, and every register or DMA write first makes those already due.

constexpr uint32_t SPU_RAM_SIZE = 0x80000;
constexpr int SPU_VOICES = 24;
constexpr int64_t SPU_FRAME_CYCLES = 768;
constexpr uint32_t SPU_BATCH = 32;  // frames per slot 7 event and per hand-over

// One voice, saved whole.
struct SpuVoice {
    int16_t vol_left;  // bit 15 (sweep) plays at full volume, else value x 2
    int16_t vol_right;
    uint16_t pitch;           // 0x1000 = 44100 Hz
    uint16_t start_address;   // / 8
    uint16_t adsr1;
    uint16_t adsr2;
    int16_t env_level;        // 0..0x7FFF
    uint16_t repeat_address;  // / 8
    uint32_t address;         // byte address of the current block
    uint32_t pitch_counter;   // bits 12+: sample in the block, bits 4-11: interpolation phase
    int16_t samples[28];      // the current block, decoded
    int16_t history[4];       // 1-3: the previous block's last three samples
    int32_t adpcm_s1, adpcm_s2;
    uint8_t block_flags;
    uint8_t decoded;         // samples hold the block at address
    uint8_t repeat_written;  // the guest set repeat_address since the key-on
    uint8_t pad0;
    uint32_t env_phase;  // SpuPhase
    int32_t env_wait;    // frames before the next envelope step
    int16_t output;      // the last sample, after the envelope
    uint8_t pad1[2];
};
static_assert(offsetof(SpuVoice, address) == 16);
static_assert(offsetof(SpuVoice, samples) == 24);
static_assert(offsetof(SpuVoice, history) == 80);
static_assert(offsetof(SpuVoice, adpcm_s1) == 88);
static_assert(offsetof(SpuVoice, block_flags) == 96);
static_assert(offsetof(SpuVoice, env_phase) == 100);
static_assert(offsetof(SpuVoice, output) == 108);
static_assert(sizeof(SpuVoice) == 112);

enum SpuPhase : uint32_t { PHASE_OFF, PHASE_ATTACK, PHASE_DECAY, PHASE_SUSTAIN, PHASE_RELEASE };

// Global registers and mixer state, saved whole.
struct SpuRegs {
    uint16_t main_vol_left, main_vol_right;
    int16_t reverb_vol_left, reverb_vol_right;
    uint32_t key_on, key_off;  // the last masks written
    uint32_t pitch_mod, noise, reverb_on, endx;
    uint16_t reverb_base;       // work area start / 8
    uint16_t irq_address;       // / 8
    uint16_t transfer_address;  // / 8, as written
    uint16_t pad0;
    uint32_t transfer_current;  // byte address of the next transfer
    uint16_t spucnt, spustat, transfer_control;
    int16_t cd_vol_left, cd_vol_right;
    int16_t ext_vol_left, ext_vol_right;
    uint16_t pad1;
    uint16_t reverb[32];      // dAPF1 .. vRIN
    uint32_t reverb_current;  // byte address in the work area
    uint16_t noise_value;
    uint16_t pad2;
    int32_t noise_timer;
    int64_t last_sample;  // cycle of the last frame made
    int16_t reverb_held_left, reverb_held_right;
    uint32_t reverb_phase;  // 0 on the frames where the reverb runs
    uint16_t stored[512];   // the last value written to every register
};
static_assert(offsetof(SpuRegs, reverb_base) == 32);
static_assert(offsetof(SpuRegs, spucnt) == 44);
static_assert(offsetof(SpuRegs, reverb) == 60);
static_assert(offsetof(SpuRegs, noise_value) == 128);
static_assert(offsetof(SpuRegs, last_sample) == 136);
static_assert(offsetof(SpuRegs, stored) == 152);
static_assert(sizeof(SpuRegs) == 1176);

// SPUCNT bits.
constexpr uint16_t SPUCNT_CD_ENABLE = 1u << 0;
constexpr uint16_t SPUCNT_CD_REVERB = 1u << 2;
constexpr uint16_t SPUCNT_IRQ_ENABLE = 1u << 6;
constexpr uint16_t SPUCNT_REVERB_MASTER = 1u << 7;
constexpr uint16_t SPUCNT_UNMUTE = 1u << 14;
constexpr uint16_t SPUCNT_ENABLE = 1u << 15;
// SPUSTAT bits.
constexpr uint16_t SPUSTAT_IRQ = 1u << 6;

// ADPCM block flag bits.
constexpr uint8_t ADPCM_LOOP_END = 1u << 0;
constexpr uint8_t ADPCM_REPEAT = 1u << 1;
constexpr uint8_t ADPCM_LOOP_START = 1u << 2;

void spu_reset();
uint32_t spu_read(uint32_t address, int width);
void spu_write(uint32_t address, uint32_t value, int width);
// DMA channel 4.
void spu_dma_write(uint32_t address, uint32_t words);
void spu_dma_read(uint32_t address, uint32_t words);
void spu_state_section(StateStream& s);

// Makes every frame due up to `time` (cycles).
void spu_catch_up(int64_t time);

// Where CD audio comes from: fills `frames` stereo frames, returns how many
// were real (the rest are silent). Absent: the CD input is silent.
void spu_set_cd_input(uint32_t (*input)(int16_t* out, uint32_t frames));
// Where finished frames go: interleaved stereo (left first), up to 32 at a
// time. Absent: they are dropped.
void spu_set_audio_output(void (*output)(const int16_t* frames, uint32_t count));

// For tests, tools and the debugger.
uint8_t* spu_ram();
SpuVoice* spu_voices();
