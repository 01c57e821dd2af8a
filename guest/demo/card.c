#include "bios.h"
#include "demo.h"

#define CAMERA_FILE "bu00:MORVEKDEMO"
#define CAMERA_MAGIC 0x4443564Du /* "MVCD" */
#define CARD_FILE_CREATE 0x00010200 /* create, one block */

typedef struct {
    unsigned int magic;
    Camera camera;
    unsigned int sum;
    unsigned char pad[128 - 4 - sizeof(Camera) - 4];
} CameraRecord;

static int card_event = -1;

static unsigned int sum_of(const Camera* c) {
    const unsigned int* w = (const unsigned int*)c;
    unsigned int s = 0x9E3779B9u;
    for (unsigned int i = 0; i < sizeof *c / 4; i++)
        s = (s ^ w[i]) * 16777619u;
    return s;
}

static void card_start(void) {
    if (card_event >= 0)
        return;
    card_event = OpenEvent(EVENT_CARD, 4, EVENT_READY_MODE, 0);
    EnableEvent(card_event);
    _bu_init();
}

int card_load_camera(Camera* camera) {
    card_start();
    static CameraRecord record;
    int fd = open(CAMERA_FILE, 1);
    if (fd < 0)
        return 0;
    int got = read(fd, &record, sizeof record);
    if (got == (int)sizeof record)
        WaitEvent(card_event);
    close(fd);
    if (got != (int)sizeof record || record.magic != CAMERA_MAGIC || record.sum != sum_of(&record.camera))
        return 0;
    *camera = record.camera;
    return 1;
}

int card_save_camera(const Camera* camera) {
    card_start();
    static CameraRecord record;
    memset(&record, 0, sizeof record);
    record.magic = CAMERA_MAGIC;
    record.camera = *camera;
    record.sum = sum_of(camera);
    int fd = open(CAMERA_FILE, 2);
    if (fd < 0)
        fd = open(CAMERA_FILE, CARD_FILE_CREATE);
    if (fd < 0)
        return 0;
    int put = write(fd, &record, sizeof record);
    int ok = put == (int)sizeof record && WaitEvent(card_event) == 1;
    close(fd);
    return ok;
}
