/* Programs that misuse the machine on purpose; built once per case (the
   CASE_ macros). Each must end in a defined way: the frame limit, a clear
   fatal message, or its own last line. */
#include "bios.h"

#define I_MASK (*(volatile unsigned int*)0x1F801074)
#define DMA_REG(offset) (*(volatile unsigned int*)(0x1F801080 + (offset)))

#if defined(CASE_EVENT_RECURSION)
/* An event callback that delivers its own event: each delivery calls it again. */
static void again(void) {
    DeliverEvent(0xF0000099, 0x20);
}

int main(void) {
    int e = OpenEvent(0xF0000099, 0x20, 0x1000, again);
    EnableEvent(e);
    printf("delivering\n");
    DeliverEvent(0xF0000099, 0x20);
    printf("returned\n");
    return 0;
}

#elif defined(CASE_IRQ_REENTRY)
/* An interrupt handler that enables interrupts again without acknowledging
   its own: every instruction it runs could take the same interrupt again. */
static int entries;

static int handler(void) {
    entries++;
    ExitCriticalSection();
    for (volatile int i = 0; i < 1000; i++)
        ;
    return 0;
}

static unsigned int node[4] = {0, 0, 0, 0};

int main(void) {
    node[2] = (unsigned int)handler;
    SysEnqIntRP(0, node);
    I_MASK = 1; /* vertical blank */
    printf("waiting\n");
    for (;;)
        ;
}

#elif defined(CASE_DMA_STORM)
/* DMA transfers whose work has no end on the console. */
static unsigned int list[4];

int main(void) {
    /* 4 G words in blocks to the GPU. */
    DMA_REG(0x70) = 0x00000800;
    DMA_REG(0x20) = 0x00010000;
    DMA_REG(0x24) = 0xFFFF0000;
    DMA_REG(0x28) = 0x01000201;
    printf("block done\n");
    /* A list whose only node holds a full-VRAM fill and links to itself. */
    list[0] = 0x03000000 | ((unsigned int)list & 0xFFFFFF);
    list[1] = 0x02FF00FF;
    list[2] = 0;
    list[3] = 0x01FF03F0;
    DMA_REG(0x20) = (unsigned int)list & 0xFFFFFF;
    DMA_REG(0x24) = 0;
    DMA_REG(0x28) = 0x01000401;
    printf("list done\n");
    /* Patterns in every I/O word but the DMA and interrupt registers. */
    static const unsigned int patterns[] = {0xFFFFFFFF, 0x01000201, 0x55555555, 0xAAAAAAAA};
    for (unsigned int p = 0; p < 4; p++)
        for (unsigned int a = 0x1F801000; a < 0x1F803000; a += 4)
            if (a < 0x1F801070 || a >= 0x1F801100)
                *(volatile unsigned int*)a = patterns[p];
    printf("registers done\n");
    /* Every bit set in every DMA register: every channel runs, and those
       that write RAM overwrite this program, as on the console. */
    for (unsigned int r = 0; r < 0x80; r += 4)
        DMA_REG(r) = 0xFFFFFFFF;
    printf("still here\n");
    return 0;
}

#elif defined(CASE_LOADEXEC_LOOP)
/* A program that loads itself again, for ever. */
int main(void) {
    LoadExec("cdrom:\\QRUS_417.28;1", 0, 0);
    return 0;
}
#endif
