/* Controller driver for guest programs, on the serial port's registers
   (port 0 only). Each byte waits for the controller's acknowledge by
   polling the port's interrupt flag, so a program needs no interrupt
   handler; a missing acknowledge ends the transfer. */
#ifndef GUEST_PAD_H
#define GUEST_PAD_H

enum {
    PAD_SELECT = 0x0001, PAD_L3 = 0x0002, PAD_R3 = 0x0004, PAD_START = 0x0008,
    PAD_UP = 0x0010, PAD_RIGHT = 0x0020, PAD_DOWN = 0x0040, PAD_LEFT = 0x0080,
    PAD_L2 = 0x0100, PAD_R2 = 0x0200, PAD_L1 = 0x0400, PAD_R1 = 0x0800,
    PAD_TRIANGLE = 0x1000, PAD_CIRCLE = 0x2000, PAD_CROSS = 0x4000, PAD_SQUARE = 0x8000,
};

enum { PAD_ID_DIGITAL = 0x41, PAD_ID_ANALOG = 0x73, PAD_ID_CONFIG = 0xF3 };

struct PadState {
    int id;               /* 0 when nothing answered */
    unsigned buttons;     /* 1 = pressed */
    unsigned char right_x, right_y, left_x, left_y; /* 0x80 centre; digital pads report centre */
};

/* Sends the address byte 01h, the command and `count` parameter bytes
   (missing ones are sent as 0), and stores every byte that came back in
   reply (room for 9). Returns the bytes exchanged: 0 when nothing
   answered, otherwise 3 + the data bytes the controller's ID announces. */
int pad_transfer(int command, const unsigned char* params, int count, unsigned char* reply);

/* Polls buttons and sticks; with motors (two bytes, or null) also drives
   the vibration motors through the vibration map. Returns the ID. */
int pad_read(struct PadState* state, const unsigned char* motors);

/* Configuration mode: enter (1) or leave (0). Returns the reply's ID. */
int pad_config(int enter);
/* In configuration mode: analog (1) or digital (0), locked or not. */
int pad_set_mode(int analog, int lock);
/* In configuration mode: six bytes of controller status (45h). */
int pad_status(unsigned char out[6]);
/* In configuration mode: which poll bytes drive which motor (0 small,
   1 large, FFh none); the previous map goes to old when not null. */
int pad_set_vibration_map(const unsigned char map[6], unsigned char old[6]);

#endif
