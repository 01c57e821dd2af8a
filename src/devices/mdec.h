#pragma once
#include <cstddef>
#include <cstdint>

#include "state/state.h"

// The MDEC: run-length coded, quantised DCT blocks in through the command
// port or DMA channel 0, pixels out through the data port or DMA channel 1.
// A decode command runs in full when its last parameter word arrives; its
// words then wait in the output queue until read.

// The saved record, in the order the "MDEC" section writes it; the two
// queues (input halfwords, output words) go between its fields.
struct MdecState {
    uint8_t quant_luma[64];    // zigzag order
    uint8_t quant_chroma[64];
    int16_t idct_table[64];    // row-major, as sent by command 3
    uint32_t command;
    int32_t params_left;       // parameter words still expected
    uint32_t unused;           // always saved as zero
    uint32_t quant_pos;        // bytes of quantisation table received
    uint32_t idct_pos;         // halfwords of IDCT table received
    uint8_t pad0[4];
    uint64_t read_pos;         // next output word to read
    uint8_t in_request;        // control bit 30
    uint8_t out_request;       // control bit 29
    uint8_t pad1[6];
};
static_assert(offsetof(MdecState, idct_table) == 128);
static_assert(offsetof(MdecState, command) == 256);
static_assert(offsetof(MdecState, params_left) == 260);
static_assert(offsetof(MdecState, unused) == 264);
static_assert(offsetof(MdecState, read_pos) == 280);
static_assert(offsetof(MdecState, out_request) == 289);
static_assert(sizeof(MdecState) == 296);

constexpr uint32_t MDEC_DATA = 0x1F801820;     // command/parameter writes, pixel reads
constexpr uint32_t MDEC_CONTROL = 0x1F801824;  // control writes, status reads

// Command word: bits 29-31 the command; for a decode, bits 27-28 the
// depth, bit 26 signed output, bit 25 bit 15 of 15-bit pixels, bits 0-15
// the parameter words.
enum MdecCommand : uint32_t { MDEC_CMD_DECODE = 1, MDEC_CMD_QUANT = 2, MDEC_CMD_IDCT = 3 };
enum MdecDepth : uint32_t { MDEC_DEPTH_4 = 0, MDEC_DEPTH_8 = 1, MDEC_DEPTH_24 = 2, MDEC_DEPTH_15 = 3 };
constexpr uint32_t MDEC_CMD_SHIFT = 29;
constexpr uint32_t MDEC_DEPTH_SHIFT = 27;
constexpr uint32_t MDEC_SIGNED = 1u << 26;
constexpr uint32_t MDEC_SET_BIT15 = 1u << 25;
constexpr uint32_t MDEC_QUANT_BOTH = 1u << 0;  // command 2: the colour table follows the luminance one
constexpr uint32_t MDEC_WORDS_MASK = 0xFFFF;

// Control writes.
constexpr uint32_t MDEC_CTRL_RESET = 1u << 31;
constexpr uint32_t MDEC_CTRL_IN_REQUEST = 1u << 30;
constexpr uint32_t MDEC_CTRL_OUT_REQUEST = 1u << 29;

// Status reads.
constexpr uint32_t MDEC_STAT_OUT_EMPTY = 1u << 31;
constexpr uint32_t MDEC_STAT_BUSY = 1u << 29;
constexpr uint32_t MDEC_STAT_IN_REQUEST = 1u << 28;
constexpr uint32_t MDEC_STAT_OUT_REQUEST = 1u << 27;
constexpr uint32_t MDEC_STAT_FORMAT_SHIFT = 23;  // command bits 25-28

// The console's decoder stalls when nobody drains it; here a guest that
// never reads would grow the queue without end, so a decode stops (with a
// warning) before the queue passes this many words, more than twenty
// 640 x 480 frames in 15-bit.
constexpr uint32_t MDEC_OUTPUT_LIMIT = 1u << 22;

void mdec_reset();
uint32_t mdec_read(uint32_t address, int width);
void mdec_write(uint32_t address, uint32_t value, int width);
// DMA channel 0: RAM words taken as writes to the data port.
void mdec_dma_in(uint32_t address, uint32_t words);
// DMA channel 1: output words into RAM, 0 once the queue is used up.
void mdec_dma_out(uint32_t address, uint32_t words);
void mdec_state_section(StateStream& s);
