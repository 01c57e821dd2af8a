#pragma once
#include <cstddef>
#include <cstdint>

#include "state/state.h"

// Serial port 0 and the controller in port 0: a digital pad or a dual
// analog pad with vibration and a configuration mode. Nothing else answers,
// on either port; memory cards are served by the BIOS instead.

constexpr int PAD_PORTS = 2;

// The buttons of PadPort::buttons, in the order the pad sends them.
enum : uint16_t {
    PAD_BUTTON_SELECT = 1u << 0,
    PAD_BUTTON_L3 = 1u << 1,
    PAD_BUTTON_R3 = 1u << 2,
    PAD_BUTTON_START = 1u << 3,
    PAD_BUTTON_UP = 1u << 4,
    PAD_BUTTON_RIGHT = 1u << 5,
    PAD_BUTTON_DOWN = 1u << 6,
    PAD_BUTTON_LEFT = 1u << 7,
    PAD_BUTTON_L2 = 1u << 8,
    PAD_BUTTON_R2 = 1u << 9,
    PAD_BUTTON_L1 = 1u << 10,
    PAD_BUTTON_R1 = 1u << 11,
    PAD_BUTTON_TRIANGLE = 1u << 12,
    PAD_BUTTON_CIRCLE = 1u << 13,
    PAD_BUTTON_CROSS = 1u << 14,
    PAD_BUTTON_SQUARE = 1u << 15,
};

// One controller port, saved byte for byte.
struct PadPort {
    uint16_t buttons;    // 1 = pressed, console bit order; sent inverted
    uint8_t axes[4];     // as sent: right X, right Y, left X, left Y; 0x80 centre
    uint8_t analog;
    uint8_t config;
    uint8_t locked;      // analog or digital locked by command 44h
    uint8_t vib_map[6];  // per received byte: 0 small motor, 1 large motor, else unused
    uint8_t motor_small;
    uint8_t motor_large;
    uint8_t pad;
};
static_assert(offsetof(PadPort, axes) == 2);
static_assert(offsetof(PadPort, vib_map) == 9);
static_assert(offsetof(PadPort, motor_small) == 15);
static_assert(sizeof(PadPort) == 18);

// The port's registers and the transfer in progress, saved byte for byte.
struct SioState {
    uint16_t mode;  // stored only
    uint16_t ctrl;
    uint16_t baud;  // stored only
    uint8_t pad0[2];
    uint32_t irq;   // STAT bit 9
    uint8_t rx_byte;
    uint8_t rx_ready;
    uint8_t ack_pending;  // also STAT bit 7
    uint8_t pad1;
    uint32_t port;      // selected by CTRL bit 13
    uint32_t position;  // bytes exchanged since the port was selected
    uint8_t device;     // 1 while the pad is addressed
    uint8_t command;
    uint8_t reply[34];  // 0xFF, ID, 0x5A, then up to six data bytes
    uint32_t reply_length;
    uint8_t received[32];
};
static_assert(offsetof(SioState, irq) == 8);
static_assert(offsetof(SioState, port) == 16);
static_assert(offsetof(SioState, device) == 24);
static_assert(offsetof(SioState, reply) == 26);
static_assert(offsetof(SioState, reply_length) == 60);
static_assert(offsetof(SioState, received) == 64);
static_assert(sizeof(SioState) == 96);

// Both records cleared, sticks centred, vibration maps unset; installs the
// acknowledge handler in scheduler slot 9.
void sio_reset();
uint32_t sio_read(uint32_t address, int width);
void sio_write(uint32_t address, uint32_t value, int width);

// The host's pad state (port taken AND 1).
void pad_set_buttons(int port, uint16_t buttons);
void pad_set_axes(int port, uint8_t right_x, uint8_t right_y, uint8_t left_x, uint8_t left_y);
// Right X, right Y, left X, left Y.
void pad_get_axes(int port, uint8_t out[4]);
// Motor values the game last sent (for the host's rumble).
void pad_get_motors(int port, uint8_t* small_motor, uint8_t* large_motor);

// The "SIO " section: both ports, then the serial port record.
void sio_state_section(StateStream& s);
