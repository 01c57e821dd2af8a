/*
 * Feeds compressed data to the MDEC through DMA channel 0 and collects decoded pixels through
 * channel 1. mdec_init has to run first, since it enables both channels. Sending and receiving
 * each start a transfer and then poll its busy bit, without reporting whether it finished.
 */
#include "mdec.h"

#define MDEC_DATA (*(volatile unsigned int*)0x1F801820)
#define MDEC_CONTROL (*(volatile unsigned int*)0x1F801824)
#define DMA_IN_MADR (*(volatile unsigned int*)0x1F801080)
#define DMA_IN_BCR (*(volatile unsigned int*)0x1F801084)
#define DMA_IN_CHCR (*(volatile unsigned int*)0x1F801088)
#define DMA_OUT_MADR (*(volatile unsigned int*)0x1F801090)
#define DMA_OUT_BCR (*(volatile unsigned int*)0x1F801094)
#define DMA_OUT_CHCR (*(volatile unsigned int*)0x1F801098)
#define DMA_DPCR (*(volatile unsigned int*)0x1F8010F0)

#define CHCR_BUSY 0x01000000
#define CHCR_TRIGGER 0x10000000
#define CHCR_BLOCKS 0x00000200 /* sync mode 1 */
#define CHCR_FROM_RAM 0x00000001

static void wait(volatile unsigned int* chcr) {
    for (int n = 0; (*chcr & CHCR_BUSY) && n < 1000000; n++) {
    }
}

void mdec_init(void) {
    MDEC_CONTROL = 0x80000000;
    /* Written after the reset, which would clear these two DMA request enables. */
    MDEC_CONTROL = 0x60000000;
    DMA_DPCR |= 0x88;
}

void mdec_send(unsigned command, const unsigned* words, unsigned count) {
    MDEC_DATA = command;
    /* 100 words make 3 blocks of 32 and a rest of 4, which starts at words + 96. */
    unsigned blocks = count / 32, rest = count % 32;
    if (blocks) {
        DMA_IN_MADR = (unsigned)words;
        DMA_IN_BCR = blocks << 16 | 32;
        DMA_IN_CHCR = CHCR_BUSY | CHCR_BLOCKS | CHCR_FROM_RAM;
        wait(&DMA_IN_CHCR);
    }
    if (rest) {
        DMA_IN_MADR = (unsigned)(words + 32 * blocks);
        DMA_IN_BCR = rest;
        DMA_IN_CHCR = CHCR_BUSY | CHCR_TRIGGER | CHCR_FROM_RAM;
        wait(&DMA_IN_CHCR);
    }
}

void mdec_receive(unsigned* out, unsigned count) {
    DMA_OUT_MADR = (unsigned)out;
    /* The count is in whole blocks, so words beyond a multiple of 32 are not fetched. */
    DMA_OUT_BCR = (count / 32) << 16 | 32;
    DMA_OUT_CHCR = CHCR_BUSY | CHCR_BLOCKS;
    wait(&DMA_OUT_CHCR);
}
