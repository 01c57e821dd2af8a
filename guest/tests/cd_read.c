/* Reads a file through the CD driver four ways (2048- and 2340-byte
   sectors, by the data register and by DMA, at both speeds) and prints a
   checksum of each; then the track table, a play report and the position
   after a pause. The host test knows the file and the disc's layout. */
#include "bios.h"
#include "cd.h"

#define MAX_SECTORS 6

static unsigned int buffer[MAX_SECTORS * 2340 / 4];

/* FNV-1a, 32 bits. */
static unsigned hash(const unsigned char* p, unsigned n, unsigned h) {
    for (unsigned i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

struct Run {
    int mode;
    int dma;
    const char* name;
};

static const struct Run runs[] = {
    {0, 0, "2048 reg"},
    {CD_MODE_DOUBLE_SPEED, 1, "2048 dma"},
    {CD_MODE_WHOLE_SECTOR | CD_MODE_DOUBLE_SPEED, 0, "2340 reg"},
    {CD_MODE_WHOLE_SECTOR, 1, "2340 dma"},
};

int main(void) {
    cd_init();
    unsigned lba, size;
    if (!cd_find_file("\\DATA\\BIG.BIN;1", &lba, &size)) {
        printf("cd: file not found\n");
        return 0;
    }
    printf("cd: found at %d, %d bytes\n", lba, size);
    int sectors = (int)(size + 2047) / 2048;
    if (sectors > MAX_SECTORS)
        sectors = MAX_SECTORS;
    for (unsigned r = 0; r < sizeof runs / sizeof runs[0]; r++) {
        int whole = runs[r].mode & CD_MODE_WHOLE_SECTOR;
        int step = whole ? 2340 : 2048;
        unsigned char* bytes = (unsigned char*)buffer;
        memset(buffer, 0, sizeof buffer);
        int got = cd_read(lba, sectors, buffer, runs[r].mode, runs[r].dma);
        unsigned h = 2166136261u;
        unsigned left = size;
        for (int s = 0; s < got && left; s++) {
            unsigned n = left < 2048 ? left : 2048;
            h = hash(bytes + s * step + (whole ? 12 : 0), n, h);
            left -= n;
        }
        printf("cd: %s: %d sectors, sum %08x\n", runs[r].name, got, h);
        if (whole)
            printf("cd: %s: header %02x:%02x:%02x mode %d\n", runs[r].name, bytes[0], bytes[1], bytes[2], bytes[3]);
    }

    int first = 0, last = 0;
    cd_gettn(&first, &last);
    printf("cd: tracks %d to %d\n", first, last);
    for (int t = 0; t <= last; t++) {
        int m = 0, s = 0;
        cd_gettd(t, &m, &s);
        printf("cd: track %d at %02d:%02d\n", t, m, s);
    }

    /* Play track 2 until its first position report (the tenth sector). */
    struct CdResponse report;
    cd_setmode(CD_MODE_REPORT);
    cd_play(2);
    cd_wait(&report);
    printf("cd: report INT%d %02x %02x %02x %02x:%02x:%02x\n", report.irq, report.bytes[0], report.bytes[1],
           report.bytes[2], report.bytes[3], report.bytes[4], report.bytes[5]);
    cd_pause();
    unsigned char loc[8] = {0};
    cd_getlocp(loc);
    printf("cd: position track %02x index %02x relative %02x:%02x:%02x absolute %02x:%02x:%02x\n", loc[0], loc[1],
           loc[2], loc[3], loc[4], loc[5], loc[6], loc[7]);
    printf("cd: done\n");
    return 0;
}
