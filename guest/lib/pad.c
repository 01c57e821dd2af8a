/* Controller driver: see pad.h. */
#include "pad.h"

#define SIO_DATA (*(volatile unsigned char*)0x1F801040)
#define SIO_STAT (*(volatile unsigned short*)0x1F801044)
#define SIO_CTRL (*(volatile unsigned short*)0x1F80104A)
#define SIO_BAUD (*(volatile unsigned short*)0x1F80104E)
#define SIO_MODE (*(volatile unsigned short*)0x1F801048)
#define I_STAT (*(volatile unsigned int*)0x1F801070)

#define STAT_RX_READY 0x0002
#define STAT_IRQ 0x0200
#define CTRL_TX_ENABLE 0x0001
#define CTRL_SELECT 0x0002
#define CTRL_ACKNOWLEDGE 0x0010
#define CTRL_ACK_IRQ 0x1000
#define IRQ_SIO 0x0080
#define POLL_LIMIT 20000

/* Written again with every acknowledge, so that the controller stays selected between bytes. */
#define CTRL_ON (CTRL_TX_ENABLE | CTRL_SELECT | CTRL_ACK_IRQ)

/* One byte each way; returns 1 when the controller acknowledged it. */
static int exchange(unsigned char tx, unsigned char* rx, int wait_ack) {
    int i;
    SIO_DATA = tx;
    for (i = 0; i < POLL_LIMIT && !(SIO_STAT & STAT_RX_READY); i++) {
    }
    *rx = SIO_DATA;
    /* A controller does not acknowledge the last byte of a transfer, so the caller says when not
       to wait. */
    if (!wait_ack)
        return 0;
    for (i = 0; i < POLL_LIMIT && !(SIO_STAT & STAT_IRQ); i++) {
    }
    if (!(SIO_STAT & STAT_IRQ))
        return 0;
    /* The port's own interrupt flag is cleared before the bit in I_STAT; if it stayed set, the
       wait for the next byte would end at once. */
    SIO_CTRL = CTRL_ON | CTRL_ACKNOWLEDGE;
    I_STAT = ~IRQ_SIO;
    return 1;
}

int pad_transfer(int command, const unsigned char* params, int count, unsigned char* reply) {
    /* Two bytes are enough to learn the ID; the real length is set once that has arrived. */
    int length = 2, n = 0;
    SIO_MODE = 0x000D; /* 8 bits, baud factor 1 */
    SIO_BAUD = 0x0088;
    /* Dropping the select line first makes the controller start a new transfer. */
    SIO_CTRL = 0;
    SIO_CTRL = CTRL_ON;
    while (n < length) {
        unsigned char tx = n == 0 ? 0x01 : n == 1 ? (unsigned char)command : 0;
        /* Parameters begin at byte 3, after the address, the command and a zero byte. */
        if (n >= 3 && n - 3 < count)
            tx = params[n - 3];
        /* While the ID byte is exchanged, length is still 2, so n < 2 is what makes it wait for
           that acknowledge. */
        int acked = exchange(tx, &reply[n], n + 1 < length || n < 2);
        n++;
        if (n == 2) {
            /* The ID's low nibble counts halfwords of data: 0x41 gives 3 + 2 = 5 bytes and 0x73
               gives 3 + 6 = 9, the size of the reply buffer. */
            length = 3 + (reply[1] & 0x0F) * 2;
            if (length > 9)
                length = 9;
        }
        if (!acked && n < length)
            break;
    }
    SIO_CTRL = 0;
    /* With nothing connected the line reads as 0xFF. */
    if (n < 2 || reply[1] == 0xFF)
        return 0;
    return n;
}

int pad_read(struct PadState* state, const unsigned char* motors) {
    unsigned char reply[9] = {0};
    int n = pad_transfer(0x42, motors, motors ? 2 : 0, reply);
    state->id = n ? reply[1] : 0;
    /* The controller sends 0 for a pressed button. Bytes FF BF form 0xBFFF, which inverts to
       0x4000, PAD_CROSS. */
    state->buttons = n >= 5 ? (unsigned)(~(reply[3] | reply[4] << 8) & 0xFFFF) : 0;
    state->right_x = state->right_y = state->left_x = state->left_y = 0x80;
    if (n >= 9) {
        state->right_x = reply[5];
        state->right_y = reply[6];
        state->left_x = reply[7];
        state->left_y = reply[8];
    }
    return state->id;
}

int pad_config(int enter) {
    unsigned char reply[9] = {0};
    unsigned char param = enter ? 1 : 0;
    return pad_transfer(0x43, &param, 1, reply) ? reply[1] : 0;
}

int pad_set_mode(int analog, int lock) {
    unsigned char reply[9] = {0};
    unsigned char params[2];
    params[0] = analog ? 1 : 0;
    params[1] = lock ? 3 : 0;
    return pad_transfer(0x44, params, 2, reply) ? reply[1] : 0;
}

int pad_status(unsigned char out[6]) {
    unsigned char reply[9] = {0};
    /* The six status bytes follow the three header bytes. Any that did not arrive are 0, because
       reply starts cleared. */
    int n = pad_transfer(0x45, 0, 0, reply);
    for (int i = 0; i < 6; i++)
        out[i] = reply[3 + i];
    return n ? reply[1] : 0;
}

int pad_set_vibration_map(const unsigned char map[6], unsigned char old[6]) {
    unsigned char reply[9] = {0};
    /* Bytes are exchanged both ways at once, so the previous map comes back in the positions where
       the new one is sent. */
    int n = pad_transfer(0x4D, map, 6, reply);
    if (old)
        for (int i = 0; i < 6; i++)
            old[i] = reply[3 + i];
    return n ? reply[1] : 0;
}
