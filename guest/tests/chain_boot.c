/* Boot executable of the chain test: hands over to MORVEK.BIN. */
#include "bios.h"

int main(void) {
    RESULTS[0] = 0xB007;
    LoadExec("cdrom:\\MORVEK.BIN;1", 0, 0);
    RESULTS[1] = 0xBAD; /* LoadExec never returns */
    return 0;
}
