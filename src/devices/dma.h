#pragma once
#include <cstdint>

#include "state/state.h"

// The DMA controller: seven channels moving words between RAM and devices.
// A transfer happens in full when it starts; only its end is timed.

// What a channel's device does with a block. Devices plug in as they are
// built; a channel whose device is absent moves nothing (logged at debug).
struct DmaDevice {
    void (*to_device)(uint32_t address, uint32_t words);    // RAM -> device (direction bit 1)
    void (*from_device)(uint32_t address, uint32_t words);  // device -> RAM (direction bit 0)
    uint32_t (*list)(uint32_t address);                      // linked list; returns words walked
};
constexpr int DMA_CHANNELS = 7;
// The most words one transfer moves (all of RAM), linked lists included.
constexpr uint32_t DMA_WORD_LIMIT = 2 * 1024 * 1024 / 4;
void dma_attach(int channel, DmaDevice device);

// Told the range of every ordering table cleared by channel 6 (the GPU).
extern void (*dma_ordering_table_hook)(uint32_t first, uint32_t last);

void dma_reset();
uint32_t dma_read(uint32_t address, int width);
void dma_write(uint32_t address, uint32_t value, int width);
void dma_state_section(StateStream& s);
