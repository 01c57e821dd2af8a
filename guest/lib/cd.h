/* CD-ROM driver for guest programs, on the controller's registers. It polls
   the controller's interrupt flags instead of taking interrupt line 2, so a
   program needs no interrupt handler; every wait gives up after a bounded
   number of polls and reports 0. */
#ifndef GUEST_CD_H
#define GUEST_CD_H

enum {
    CD_INT_DATA = 1,     /* a sector is ready, or a play report */
    CD_INT_COMPLETE = 2, /* second response of the slow commands */
    CD_INT_ACK = 3,      /* first response */
    CD_INT_END = 4,      /* play reached the end of its track */
    CD_INT_ERROR = 5,
};

enum {
    CD_GETSTAT = 0x01, CD_SETLOC = 0x02, CD_PLAY = 0x03, CD_READN = 0x06, CD_STOP = 0x08, CD_PAUSE = 0x09,
    CD_INIT = 0x0A, CD_DEMUTE = 0x0C, CD_SETFILTER = 0x0D, CD_SETMODE = 0x0E, CD_GETLOCL = 0x10,
    CD_GETLOCP = 0x11, CD_GETTN = 0x13, CD_GETTD = 0x14, CD_SEEKL = 0x15, CD_TEST = 0x19, CD_READS = 0x1B,
};

enum {
    CD_MODE_AUTO_PAUSE = 0x02,
    CD_MODE_REPORT = 0x04,
    CD_MODE_XA_FILTER = 0x08,
    CD_MODE_WHOLE_SECTOR = 0x20, /* 2340 bytes from the header instead of 2048 */
    CD_MODE_XA_ADPCM = 0x40,
    CD_MODE_DOUBLE_SPEED = 0x80,
};

struct CdResponse {
    int irq;    /* interrupt number, 0 when the wait gave up */
    int size;
    unsigned char bytes[16];
};

int cd_to_bcd(int v);
int cd_from_bcd(int v);

/* Enables every controller interrupt and clears anything pending. */
void cd_init(void);

/* Waits for the next interrupt and reads its response bytes; cd_ack then
   acknowledges it. cd_wait does both. Both return the interrupt number. */
int cd_poll(struct CdResponse* r);
void cd_ack(void);
int cd_wait(struct CdResponse* r);
/* Like cd_poll without waiting: 0 at once when nothing is pending. */
int cd_check(struct CdResponse* r);
/* Takes the announced sector's `size` bytes by DMA channel 3 (after a
   data interrupt, before its acknowledge). */
void cd_take_sector(void* to, int size);

/* Issues a command and waits for its first response (3 or 5), skipping
   data and report interrupts that were already on their way. */
int cd_command(int command, const unsigned char* params, int count, struct CdResponse* r);

int cd_setloc(unsigned lba);
int cd_setmode(int mode);
int cd_setfilter(int file, int channel);
int cd_readn(void);
int cd_reads(void);
/* Pause and its completion (interrupt 2). */
int cd_pause(void);
/* Plays a track (0: from the last Setloc). */
int cd_play(int track);
int cd_gettn(int* first, int* last);
/* Minutes and seconds (binary) of a track's start, or of the disc's end for track 0. */
int cd_gettd(int track, int* minutes, int* seconds);
/* Track, index, relative and absolute position: 8 BCD bytes. */
int cd_getlocp(unsigned char out[8]);

/* Reads `count` sectors from `lba` with the given mode: 2048 bytes each, or
   2340 with CD_MODE_WHOLE_SECTOR; through the data register or, with
   use_dma, DMA channel 3. Returns the sectors read. */
int cd_read(unsigned lba, int count, void* buffer, int mode, int use_dma);

/* Finds a file by its path on the disc ("\DIR\NAME;1", the version and the
   leading backslash optional, letters compared without regard to case).
   Returns 1 with its first sector and size, 0 when it is not there. */
int cd_find_file(const char* path, unsigned* lba, unsigned* size);

#endif
