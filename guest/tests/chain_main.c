/* Main executable of the chain test: marks its run and returns to the BIOS. */
#include "bios.h"

static int counter; /* in bss: zeroed by the loader */

int main(void) {
    counter++;
    RESULTS[2] = 0x3A1 + counter;
    return 0;
}
