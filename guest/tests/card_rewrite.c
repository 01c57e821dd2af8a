/* Rewrites one save on the memory card for ever, a new generation each
   time: word 0 holds the generation, word i the generation's pattern. At
   start it reports the generation it finds and whether that save is whole,
   then carries on from it. The host kills the process at random moments and
   checks the card it leaves. */
#include "bios.h"

#define WORDS 2048
#define NAME "bu00:BASLUS-00001KILL"

static char heap[16384];
static unsigned words[WORDS];

static unsigned pattern(unsigned gen, int i) {
    return i == 0 ? gen : gen * 0x9E3779B1u + (unsigned)i;
}

int main(void) {
    InitHeap(heap, sizeof heap);
    int done = OpenEvent(EVENT_CARD, 4, EVENT_READY_MODE, 0);
    EnableEvent(done);
    _bu_init();

    unsigned gen = 0;
    int fd = open(NAME, 1);
    if (fd >= 0) {
        int whole = read(fd, (char*)words, sizeof words) == (int)sizeof words;
        WaitEvent(done);
        close(fd);
        gen = words[0];
        for (int i = 1; i < WORDS; i++)
            whole = whole && words[i] == pattern(gen, i);
        printf("found %u %s\n", gen, whole ? "whole" : "broken");
    } else {
        fd = open(NAME, 0x00010200);
        close(fd);
        printf("found none\n");
    }
    for (;;) {
        gen++;
        for (int i = 0; i < WORDS; i++)
            words[i] = pattern(gen, i);
        fd = open(NAME, 2);
        int ok = write(fd, (char*)words, sizeof words) == (int)sizeof words;
        ok = WaitEvent(done) == 1 && ok;
        close(fd);
        printf("saved %u %s\n", gen, ok ? "ok" : "failed");
    }
    return 0;
}
