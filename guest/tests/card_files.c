/* BIOS services end to end: prints, allocates, and keeps a save on the
   memory card: create, write, read back, list, delete, each waited for
   through the card's completion event. The host test reads the log lines
   and the card image this leaves behind. */
#include "bios.h"

static char heap[32768];

static int failures;

static void check(int ok, const char* what) {
    if (!ok) {
        failures++;
        printf("FAIL %s\n", what);
    }
}

int main(void) {
    printf("card test %d %s %x\n", 42, "start", 0xBEEF);
    InitHeap(heap, sizeof heap);
    char* a = malloc(100);
    char* b = malloc(200);
    check(a && b && b > a, "malloc");
    free(a);

    int done = OpenEvent(EVENT_CARD, 4, EVENT_READY_MODE, 0);
    EnableEvent(done);
    _bu_init();

    char* data = malloc(8192);
    for (int i = 0; i < 8192; i++)
        data[i] = (char)(i * 7 + 3);

    int fd = open("bu00:BASLUS-00001SAVE", 0x00010200);
    check(fd >= 2, "create");
    check(write(fd, data, 8192) == 8192, "write");
    check(WaitEvent(done) == 1, "write event");
    close(fd);

    fd = open("bu00:BASLUS-00001SAVE", 1);
    char* back = malloc(8192);
    check(back != 0, "malloc 8192");
    memset(back, 0, 8192);
    check(read(fd, back, 8192) == 8192, "read");
    WaitEvent(done);
    check(memcmp(back, data, 8192) == 0, "read back");
    check(read(fd, back, 16) == 0, "read at the end");
    close(fd);

    fd = open("bu00:TEMPFILE", 0x00020200);
    close(fd);
    struct DIRENTRY entry;
    int files = 0;
    for (struct DIRENTRY* e = firstfile("bu00:*", &entry); e; e = nextfile(&entry)) {
        printf("file %s %d\n", entry.name, entry.size);
        files++;
    }
    check(files == 2, "directory");
    check(delete("bu00:TEMPFILE") == 1, "delete");
    check(open("bu00:TEMPFILE", 1) == -1, "deleted");
    check(open("cdrom:\\SYSTEM.CNF", 1) == -1, "other device");

    printf("card test %s, %d failures\n", failures ? "failed" : "passed", failures);
    return 0;
}
