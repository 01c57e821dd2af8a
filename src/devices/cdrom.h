#pragma once
#include <cstddef>
#include <cstdint>

#include "state/state.h"

// The CD-ROM controller: four byte registers behind an index, a command set
// with parameter and response queues, a queue of timed interrupts (slot 5),
// sector reading and CD audio (slot 6), DMA channel 3, and the XA ADPCM and
// CD-DA audio ring that the sound processor drains.

// One queued interrupt.
struct CdIrq {
    uint8_t number;  // 1-5
    uint8_t length;
    uint8_t bytes[22];
    int64_t due;
    uint8_t is_data;  // a data-ready interrupt that announces pending_sector
    uint8_t pad[7];
};
static_assert(offsetof(CdIrq, due) == 24);
static_assert(sizeof(CdIrq) == 40);

// The controller record, saved byte for byte as the start of the "CD  "
// section, so its layout is a file format.
struct CdromState {
    uint8_t index;
    uint8_t params[16];
    uint8_t pad0[3];
    uint32_t param_count;
    uint8_t response[16];
    uint32_t response_size;
    uint32_t response_pos;
    uint8_t irq_enable;
    uint8_t irq_flags;  // number of the interrupt being serviced, 0 when none
    uint8_t pad1[6];
    CdIrq queue[8];
    uint32_t queue_count;
    uint8_t busy;
    uint8_t stat;
    uint8_t mode;
    uint8_t pad2;
    uint32_t seek_target;
    uint8_t seek_pending;
    uint8_t pad3[3];
    uint32_t lba;
    uint8_t reading, playing;
    uint8_t filter_file, filter_channel;
    uint8_t muted;
    uint8_t adpcm_muted;
    uint8_t last_sector[2352];
    uint8_t pending_sector[2352];
    uint8_t ready_sector[2352];
    uint8_t sector_ready;
    uint8_t data[2352];
    uint8_t pad4;
    uint32_t data_size;
    uint32_t data_pos;
    uint8_t vol_pending[4];  // left-to-left, left-to-right, right-to-left, right-to-right
    uint8_t vol_active[4];
    uint32_t track;
    uint32_t report_count;
    uint8_t pad5[4];
};
static_assert(offsetof(CdromState, param_count) == 20);
static_assert(offsetof(CdromState, irq_enable) == 48);
static_assert(offsetof(CdromState, queue) == 56);
static_assert(offsetof(CdromState, queue_count) == 376);
static_assert(offsetof(CdromState, seek_target) == 384);
static_assert(offsetof(CdromState, lba) == 392);
static_assert(offsetof(CdromState, last_sector) == 402);
static_assert(offsetof(CdromState, sector_ready) == 7458);
static_assert(offsetof(CdromState, data_size) == 9812);
static_assert(offsetof(CdromState, track) == 9828);
static_assert(sizeof(CdromState) == 9840);

// Stat bits (the drive status byte of most responses).
constexpr uint8_t STAT_ERROR = 1u << 0;
constexpr uint8_t STAT_MOTOR_ON = 1u << 1;
constexpr uint8_t STAT_SHELL_OPEN = 1u << 4;
constexpr uint8_t STAT_READING = 1u << 5;
constexpr uint8_t STAT_SEEKING = 1u << 6;
constexpr uint8_t STAT_PLAYING = 1u << 7;

// Setmode bits.
constexpr uint8_t MODE_AUTO_PAUSE = 1u << 1;
constexpr uint8_t MODE_REPORT = 1u << 2;
constexpr uint8_t MODE_XA_FILTER = 1u << 3;
constexpr uint8_t MODE_WHOLE_SECTOR = 1u << 5;  // 2340 bytes from the header instead of 2048
constexpr uint8_t MODE_XA_ADPCM = 1u << 6;
constexpr uint8_t MODE_DOUBLE_SPEED = 1u << 7;

constexpr uint32_t CD_AUDIO_RING = 32768;  // stereo frames at 44100 Hz

void cdrom_reset();
// The bus window 0x1F801800-0x1F801803; byte registers whatever the width.
uint32_t cdrom_read(uint32_t address, int width);
void cdrom_write(uint32_t address, uint32_t value, int width);
// DMA channel 3: words from the data buffer into RAM.
void cdrom_dma_read(uint32_t address, uint32_t words);
// Fills `frames` interleaved stereo frames (left first) from the audio ring
// through the active volume matrix; returns the frames taken from the ring,
// the rest of `out` is zero.
uint32_t cdrom_audio_mix(int16_t* out, uint32_t frames);
// Frames waiting in the audio ring.
uint32_t cdrom_audio_available();
void cdrom_state_section(StateStream& s);
