/* MDEC driver for guest programs: the decoder fed by DMA channel 0 and
   drained by DMA channel 1, the way a game plays its movies. Waits poll the
   channels' busy bits and give up after a bounded number of polls. */
#ifndef GUEST_MDEC_H
#define GUEST_MDEC_H

enum {
    MDEC_DECODE = 0x20000000,      /* command 1; bits 0-15 the parameter words */
    MDEC_DEPTH_15 = 0x18000000,
    MDEC_DEPTH_24 = 0x10000000,
    MDEC_SIGNED = 0x04000000,
    MDEC_SET_BIT15 = 0x02000000,
    MDEC_QUANT_TABLES = 0x40000001, /* both tables: 32 words */
    MDEC_IDCT_TABLE = 0x60000000,   /* 32 words */
};

/* Resets the decoder, turns on its DMA requests and enables channels 0 and 1. */
void mdec_init(void);

/* Writes a command word, then sends its `count` parameter words by DMA:
   blocks of 32 words, then the rest in one block. */
void mdec_send(unsigned command, const unsigned* words, unsigned count);

/* Reads `count` output words (a multiple of 32) by DMA. */
void mdec_receive(unsigned* out, unsigned count);

#endif
