/* CD-ROM driver: see cd.h. */
#include "cd.h"

#define CD_REG0 (*(volatile unsigned char*)0x1F801800) /* status; index select */
#define CD_REG1 (*(volatile unsigned char*)0x1F801801) /* response; command */
#define CD_REG2 (*(volatile unsigned char*)0x1F801802) /* data; parameter, interrupt enable */
#define CD_REG3 (*(volatile unsigned char*)0x1F801803) /* flags, enable; request, acknowledge */

/* Channel 3 of the DMA controller serves the CD drive; DMA_DPCR is the enable register shared by
   all channels, so it is only changed by OR-ing bits in. */
#define DMA_CD_MADR (*(volatile unsigned int*)0x1F8010B0)
#define DMA_CD_BCR (*(volatile unsigned int*)0x1F8010B4)
#define DMA_CD_CHCR (*(volatile unsigned int*)0x1F8010B8)
#define DMA_DPCR (*(volatile unsigned int*)0x1F8010F0)

#define STATUS_RESPONSE 0x20
#define STATUS_DATA 0x40
#define POLL_LIMIT 4000000

/* Tens go in the high nibble and units in the low one: 42 gives 4 << 4 | 2 = 0x42. The result fits
   a byte only for 0 to 99. */
int cd_to_bcd(int v) {
    return (v / 10) << 4 | (v % 10);
}

int cd_from_bcd(int v) {
    return (v >> 4) * 10 + (v & 15);
}

/* Writing 1 to CD_REG0 selects the register bank in which CD_REG3 holds the interrupt flags, and
   writing ones there clears them. Bank 0 is put back because command and parameter writes need it. */
void cd_ack(void) {
    CD_REG0 = 1;
    CD_REG3 = 0x1F;
    CD_REG0 = 0;
}

void cd_init(void) {
    CD_REG0 = 1;
    CD_REG2 = 0x1F;
    CD_REG3 = 0x5F; /* acknowledge and empty the parameter queue */
    CD_REG0 = 0;
}

/* Polls the flags up to `limit` times, then drains the response bytes into r. The interrupt stays
   pending, so the caller has to acknowledge it before the next one can be seen. On a time-out r
   holds irq 0 and size 0. */
static int poll_for(struct CdResponse* r, int limit) {
    int flags = 0;
    r->irq = 0;
    r->size = 0;
    CD_REG0 = 1;
    for (int i = 0; i < limit && !flags; i++)
        flags = CD_REG3 & 7;
    CD_REG0 = 0;
    if (!flags)
        return 0;
    /* The status bit stays set while response bytes remain; the limit of 16 is the size of
       r->bytes. */
    while ((CD_REG0 & STATUS_RESPONSE) && r->size < 16)
        r->bytes[r->size++] = CD_REG1;
    r->irq = flags;
    return flags;
}

int cd_poll(struct CdResponse* r) {
    return poll_for(r, POLL_LIMIT);
}

int cd_check(struct CdResponse* r) {
    return poll_for(r, 1);
}

int cd_wait(struct CdResponse* r) {
    int irq = cd_poll(r);
    if (irq)
        cd_ack();
    return irq;
}

/* Parameters have to be queued before the command byte, since writing that byte starts the
   command. With count 0, params is not read and may be null. */
int cd_command(int command, const unsigned char* params, int count, struct CdResponse* r) {
    CD_REG0 = 0;
    for (int i = 0; i < count; i++)
        CD_REG2 = params[i];
    CD_REG1 = command;
    /* A data interrupt is acknowledged and its sector dropped; anything else ends the wait,
       including 0 for a time-out. */
    for (;;) {
        int irq = cd_wait(r);
        if (irq != CD_INT_DATA)
            return irq;
    }
}

/* A command whose first response is all it gives. */
static int simple(int command, const unsigned char* params, int count) {
    struct CdResponse r;
    return cd_command(command, params, count, &r);
}

int cd_setloc(unsigned lba) {
    /* Disc addresses start two seconds (150 sectors) before sector 0, at 75 sectors a second.
       Sector 16 becomes 166, which is minute 0, second 2, frame 16, sent as 00 02 16 in BCD. */
    unsigned a = lba + 150;
    unsigned char p[3] = {cd_to_bcd(a / 4500), cd_to_bcd(a / 75 % 60), cd_to_bcd(a % 75)};
    return simple(CD_SETLOC, p, 3);
}

int cd_setmode(int mode) {
    unsigned char p[1] = {mode};
    return simple(CD_SETMODE, p, 1);
}

int cd_setfilter(int file, int channel) {
    unsigned char p[2] = {file, channel};
    return simple(CD_SETFILTER, p, 2);
}

int cd_readn(void) {
    return simple(CD_READN, 0, 0);
}

int cd_reads(void) {
    return simple(CD_READS, 0, 0);
}

int cd_pause(void) {
    struct CdResponse r;
    if (cd_command(CD_PAUSE, 0, 0, &r) != CD_INT_ACK)
        return r.irq;
    /* Sectors that were already on their way can arrive between the two responses, so they are
       skipped. The result is 2 on completion, 5 on an error and 0 on a time-out. */
    while (cd_wait(&r) == CD_INT_DATA) {
    }
    return r.irq;
}

int cd_play(int track) {
    unsigned char p[1] = {cd_to_bcd(track)};
    return simple(CD_PLAY, p, track ? 1 : 0);
}

int cd_gettn(int* first, int* last) {
    struct CdResponse r;
    /* Byte 0 of the response is the drive status, so the two BCD track numbers are bytes 1 and 2.
       On failure the outputs are left untouched. */
    if (cd_command(CD_GETTN, 0, 0, &r) != CD_INT_ACK || r.size < 3)
        return 0;
    *first = cd_from_bcd(r.bytes[1]);
    *last = cd_from_bcd(r.bytes[2]);
    return 1;
}

int cd_gettd(int track, int* minutes, int* seconds) {
    struct CdResponse r;
    unsigned char p[1] = {cd_to_bcd(track)};
    if (cd_command(CD_GETTD, p, 1, &r) != CD_INT_ACK || r.size < 3)
        return 0;
    *minutes = cd_from_bcd(r.bytes[1]);
    *seconds = cd_from_bcd(r.bytes[2]);
    return 1;
}

int cd_getlocp(unsigned char out[8]) {
    struct CdResponse r;
    if (cd_command(CD_GETLOCP, 0, 0, &r) != CD_INT_ACK || r.size < 8)
        return 0;
    for (int i = 0; i < 8; i++)
        out[i] = r.bytes[i];
    return 1;
}

/* The data buffer, `size` bytes, by DMA channel 3 in one block. */
static void read_dma(void* to, int size) {
    DMA_DPCR |= 0x8000;
    DMA_CD_MADR = (unsigned)to;
    /* One block, its length in words rounded up: 2048 bytes are 512 words and 2340 bytes are 585. */
    DMA_CD_BCR = 0x00010000 | (unsigned)(size + 3) / 4;
    DMA_CD_CHCR = 0x11000000;
    while (DMA_CD_CHCR & 0x01000000) {
    }
}

void cd_take_sector(void* to, int size) {
    CD_REG0 = 0;
    /* Bit 7 of the request register, reached through bank 0, asks the controller to make the
       sector available in its data buffer; it must come before any byte is read. */
    CD_REG3 = 0x80;
    read_dma(to, size);
}

static void read_register(unsigned char* to, int size) {
    for (int i = 0; i < size; i++)
        to[i] = CD_REG2;
}

int cd_read(unsigned lba, int count, void* buffer, int mode, int use_dma) {
    int size = mode & CD_MODE_WHOLE_SECTOR ? 2340 : 2048;
    unsigned char* to = buffer;
    /* Cleared so that the test after the loop sees irq 0 when count is 0 and nothing was polled. */
    struct CdResponse r = {0};
    int done = 0;
    if (cd_setmode(mode) != CD_INT_ACK || cd_setloc(lba) != CD_INT_ACK || cd_readn() != CD_INT_ACK)
        return 0;
    while (done < count && cd_poll(&r) == CD_INT_DATA) {
        CD_REG0 = 0;
        CD_REG3 = 0x80;
        if (use_dma)
            read_dma(to, size);
        else
            read_register(to, size);
        /* Acknowledged only after the bytes are out, because the controller holds back its next
           interrupt until then. */
        cd_ack();
        to += size;
        done++;
    }
    /* cd_poll leaves its interrupt pending, so one that ended the loop, such as an error, is
       cleared here; otherwise cd_pause would take it for its own response. */
    if (r.irq && r.irq != CD_INT_DATA)
        cd_ack();
    /* The drive keeps delivering sectors after a read command until it is paused. */
    cd_pause();
    return done;
}

static int upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

static unsigned le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24;
}

/* Does a directory record's name (with its ";1") match the component of
   length n? */
static int name_matches(const unsigned char* record, const char* name, int n) {
    /* The name's length is byte 32 of the record and its text starts at byte 33. "SYSTEM.CNF"
       matches "SYSTEM.CNF;1", but "SYSTEM" does not, as the character after it is neither the end
       nor a semicolon. */
    int length = record[32];
    const unsigned char* id = record + 33;
    int i;
    for (i = 0; i < n; i++)
        if (i >= length || upper(id[i]) != upper(name[i]))
            return 0;
    return i == length || id[i] == ';';
}

/* Shared by cd_find_file and find_in; each read overwrites it, so values are copied out before the
   next one. */
static unsigned char sector[2048];

/* Looks for a name in a directory; fills the entry's extent, size and
   directory flag. */
static int find_in(unsigned extent, unsigned size, const char* name, int n, unsigned* found, unsigned* found_size,
                   int* is_dir) {
    /* The extent and size are passed by value, so the caller may give the same variables as
       outputs. */
    for (unsigned at = 0; at < size; at += 2048) {
        if (cd_read(extent + at / 2048, 1, sector, CD_MODE_DOUBLE_SPEED, 0) != 1)
            return 0;
        /* Records do not cross sectors: a length byte of 0 means the rest of this sector is
           unused, and the search goes on in the next. */
        for (int pos = 0; pos < 2048 && sector[pos];) {
            const unsigned char* record = sector + pos;
            if (name_matches(record, name, n)) {
                *found = le32(record + 2);
                *found_size = le32(record + 10);
                *is_dir = record[25] & 2;
                return 1;
            }
            pos += record[0];
        }
    }
    return 0;
}

int cd_find_file(const char* path, unsigned* lba, unsigned* size) {
    if (cd_read(16, 1, sector, CD_MODE_DOUBLE_SPEED, 0) != 1 || sector[0] != 1)
        return 0;
    /* Sector 16 holds the primary volume descriptor (type 1), with the root directory's record at
       byte 156. Extent and size sit at bytes 2 and 10 of a record. */
    unsigned extent = le32(sector + 156 + 2), length = le32(sector + 156 + 10);
    int is_dir = 1;
    while (*path) {
        while (*path == '\\' || *path == '/')
            path++;
        int n = 0;
        while (path[n] && path[n] != '\\' && path[n] != '/' && path[n] != ';')
            n++;
        /* Fails on an empty component, as after a trailing separator, and on a path that goes on
           below a plain file. */
        if (!n || !is_dir)
            return 0;
        if (!find_in(extent, length, path, n, &extent, &length, &is_dir))
            return 0;
        path += n;
        if (*path == ';')
            while (*path && *path != '\\' && *path != '/')
                path++;
    }
    /* An empty path never enters the loop and still names the root directory, so it fails here
       too. */
    if (is_dir)
        return 0;
    *lba = extent;
    *size = length;
    return 1;
}
