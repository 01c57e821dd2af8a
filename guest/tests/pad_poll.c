/* Puts the controller in analog mode through its configuration commands,
   then polls it once a frame and prints the frame's buttons and sticks;
   Cross and Circle drive the two vibration motors. The host tests compare
   the lines with the input they scripted. */
#include "bios.h"
#include "pad.h"

#define I_STAT (*(volatile unsigned int*)0x1F801070)
#define IRQ_VBLANK 0x0001

static void wait_vblank(void) {
    while (!(I_STAT & IRQ_VBLANK)) {
    }
    I_STAT = ~IRQ_VBLANK;
}

int main(void) {
    static const unsigned char map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    struct PadState s;
    unsigned char status[6], old[6];
    I_STAT = ~IRQ_VBLANK;
    printf("pad: id %02x\n", pad_read(&s, 0));
    printf("pad: config %02x\n", pad_config(1));
    printf("pad: mode %02x\n", pad_set_mode(1, 1));
    pad_status(status);
    printf("pad: status %02x %02x %02x %02x %02x %02x\n", status[0], status[1], status[2], status[3], status[4],
           status[5]);
    pad_set_vibration_map(map, old);
    printf("pad: old map %02x %02x\n", old[0], old[1]);
    printf("pad: leave %02x\n", pad_config(0));
    unsigned char motors[2] = {0, 0};
    for (int frame = 1;; frame++) {
        wait_vblank();
        pad_read(&s, motors);
        motors[0] = (s.buttons & PAD_CROSS) ? 1 : 0;
        motors[1] = (s.buttons & PAD_CIRCLE) ? 0xC0 : 0;
        printf("pad %d: %04x %02x %02x %02x %02x id %02x\n", frame, s.buttons, s.left_x, s.left_y, s.right_x,
               s.right_y, s.id);
    }
}
