/*
 * Emulates a serial port with a controller attached to it, exchanging one byte each way per data
 * register write. A write passes through exchange, which uses the count of bytes since selection
 * to address the pad, take the command, then collect parameters while replying. The reply is built
 * when the command byte arrives, while the command's own effect is applied at its last byte.
 * Acknowledges come later through the scheduler, so sio_reset must install the handler before any
 * transfer. Control register writes decide when a transfer starts over.
 */
#include "devices/sio.h"
#include "devices/sio_internal.h"

#include <cstring>

#include "app/log.h"
#include "core/sched.h"

// Registers by address AND 0xF.
enum SioRegister : uint32_t { REG_DATA = 0x0, REG_STAT = 0x4, REG_MODE = 0x8, REG_CTRL = 0xA, REG_BAUD = 0xE };

constexpr uint32_t STAT_TX_READY = 1u << 0;
constexpr uint32_t STAT_RX_READY = 1u << 1;
constexpr uint32_t STAT_TX_DONE = 1u << 2;
constexpr uint32_t STAT_ACK_LOW = 1u << 7;  // the device holds /ACK low
constexpr uint32_t STAT_IRQ = 1u << 9;

constexpr uint16_t CTRL_SELECT = 1u << 1;
constexpr uint16_t CTRL_ACKNOWLEDGE = 1u << 4;  // clears the interrupt flag; not kept
constexpr uint16_t CTRL_RESET = 1u << 6;
constexpr uint16_t CTRL_ACK_IRQ = 1u << 12;
constexpr uint16_t CTRL_PORT2 = 1u << 13;

constexpr uint8_t ADDRESS_PAD = 0x01;
constexpr uint8_t ID_DIGITAL = 0x41;
constexpr uint8_t ID_ANALOG = 0x73;
constexpr uint8_t ID_CONFIG = 0xF3;
constexpr uint8_t REPLY_READY = 0x5A;
// Lengths count the three header bytes: 3 + 2 button bytes = 5, and 3 + 6 data bytes = 9.
constexpr uint32_t LENGTH_DIGITAL = 5;
constexpr uint32_t LENGTH_FULL = 9;
constexpr uint32_t DATA_START = 3;  // first data byte after 0xFF, ID, 0x5A

enum PadCommand : uint8_t {
    CMD_POLL_CONFIG = 0x42,   // poll, and set the motors from the vibration map
    CMD_CONFIG_MODE = 0x43,   // enter or leave configuration mode
    CMD_SET_MODE = 0x44,      // digital or analog, and the lock
    CMD_STATUS = 0x45,        // controller type and current mode
    CMD_ACT_TABLE = 0x46,     // actuator tables
    CMD_COMB_TABLE = 0x47,
    CMD_MODE_TABLE = 0x4C,
    CMD_VIBRATION_MAP = 0x4D,
};

// The delay between the end of a byte and the controller's acknowledge.
constexpr int64_t ACK_DELAY = 340;

// Both entries accept host input, but exchange addresses only ports[0], so what is stored in
// ports[1] is never sent.
static PadPort ports[PAD_PORTS];
static SioState sio;

const PadPort& pad_port(int port) {
    return ports[port & 1];
}

const SioState& sio_state() {
    return sio;
}

// Runs when the acknowledge delay ends. Deselecting clears ack_pending without removing the
// scheduled event, so the flag check is what turns a late event into a no-op.
static void acknowledge(int64_t, int64_t) {
    if (!sio.ack_pending)
        return;
    sio.ack_pending = 0;
    // Without this enable bit the acknowledge still ends, but sets no flag and raises no
    // interrupt.
    if (sio.ctrl & CTRL_ACK_IRQ) {
        sio.irq = 1;
        irq_raise(IRQ_SIO);
    }
}

void sio_reset() {
    memset(ports, 0, sizeof ports);
    sio = {};
    // Must follow the memset: a zero axis would be a stick pushed fully over, and a zero map entry
    // would assign that byte to the small motor. 0xFF matches neither motor.
    for (PadPort& p : ports) {
        memset(p.axes, 0x80, sizeof p.axes);
        memset(p.vib_map, 0xFF, sizeof p.vib_map);
    }
    sched_set_handler(SLOT_SIO, acknowledge);
}

static void set_data(const uint8_t (&bytes)[6]) {
    memcpy(sio.reply + DATA_START, bytes, 6);
}

// The reply to a command byte, built when the command arrives.
static void start_command(const PadPort& pad, uint8_t command) {
    // Kept because fill_table and finish_command need it when later bytes arrive.
    sio.command = command;
    // Stale bytes of an earlier, longer command must not reach the motors.
    memset(sio.received, 0, sizeof sio.received);
    memset(sio.reply, 0xFF, sizeof sio.reply);
    sio.reply[2] = REPLY_READY;
    uint8_t* data = sio.reply + DATA_START;
    // On the wire a pressed button is a 0 bit, low byte first. START alone is 0x0008, inverted
    // 0xFFF7, sent as F7 then FF.
    uint16_t inverted = (uint16_t)~pad.buttons;
    // Outside configuration mode every command gets the ordinary poll reply, whatever its number.
    if (!pad.config) {
        sio.reply[1] = pad.analog ? ID_ANALOG : ID_DIGITAL;
        sio.reply_length = pad.analog ? LENGTH_FULL : LENGTH_DIGITAL;
        data[0] = (uint8_t)inverted;
        data[1] = (uint8_t)(inverted >> 8);
        if (pad.analog)
            memcpy(data + 2, pad.axes, 4);
        return;
    }
    sio.reply[1] = ID_CONFIG;
    sio.reply_length = LENGTH_FULL;
    switch (command) {
    case CMD_POLL_CONFIG:
        data[0] = (uint8_t)inverted;
        data[1] = (uint8_t)(inverted >> 8);
        memcpy(data + 2, pad.axes, 4);
        break;
    case CMD_STATUS:
        set_data({0x03, 0x02, pad.analog, 0x02, 0x01, 0x00});
        break;
    // Copies the map as it stands now, so a command that sets a new map reads back the old one.
    case CMD_VIBRATION_MAP:
        memcpy(data, pad.vib_map, 6);
        break;
    default:
        memset(data, 0, 6);
        break;
    }
}

// Tables whose answer depends on the index sent at position 3.
static void fill_table(uint8_t tx) {
    switch (sio.command) {
    case CMD_ACT_TABLE:
        if (tx == 0)
            set_data({0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
        else
            set_data({0x00, 0x00, 0x01, 0x01, 0x01, 0x14});
        break;
    case CMD_COMB_TABLE:
        set_data({0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
        break;
    case CMD_MODE_TABLE:
        set_data({0x00, 0x00, 0x00, (uint8_t)(tx ? 0x07 : 0x04), 0x00, 0x00});
        break;
    default:
        break;
    }
}

// Applies the command once its last byte is in. Parameters not sent, as in a five-byte digital
// exchange, read as zero because start_command cleared them.
static void finish_command(PadPort& pad) {
    const uint8_t* in = sio.received + DATA_START;
    switch (sio.command) {
    case CMD_POLL_CONFIG:
        // With a map of 00 01 FF FF FF FF, the byte at position 3 drives the small motor and the
        // one at position 4 the large. If entries repeat, the last one wins.
        for (int i = 0; i < 6; i++) {
            if (pad.vib_map[i] == 0)
                pad.motor_small = in[i];
            else if (pad.vib_map[i] == 1)
                pad.motor_large = in[i];
        }
        break;
    case CMD_CONFIG_MODE: {
        // Any value but 1 leaves the mode. The reply in progress keeps its old ID; the change
        // shows from the next command.
        uint8_t config = in[0] == 1;
        if (config != pad.config)
            log_message(LOG_DEBUG, "pad", "config mode %s", config ? "enter" : "exit");
        pad.config = config;
        break;
    }
    case CMD_SET_MODE:
        pad.analog = in[0] == 1;
        pad.locked = in[1] == 3;
        log_message(LOG_DEBUG, "pad", "set mode: %s%s", pad.analog ? "analog" : "digital",
                    pad.locked ? " (locked)" : "");
        break;
    case CMD_VIBRATION_MAP:
        memcpy(pad.vib_map, in, 6);
        log_message(LOG_DEBUG, "pad", "vibration map %02X %02X %02X %02X %02X %02X", in[0], in[1], in[2], in[3],
                    in[4], in[5]);
        break;
    default:
        break;
    }
}

// One byte each way; returns whether the controller acknowledges it.
static bool exchange(uint8_t tx, uint8_t* rx) {
    *rx = 0xFF;
    if (!(sio.ctrl & CTRL_SELECT))
        return false;
    uint32_t pos = sio.position;
    if (pos == 0) {
        // Decided once per selection: if the first byte addresses something else, the following
        // bytes all read 0xFF without an acknowledge.
        sio.device = tx == ADDRESS_PAD && sio.port == 0;
        return sio.device;
    }
    if (!sio.device)
        return false;
    PadPort& pad = ports[0];
    if (pos == 1) {
        start_command(pad, tx);
        *rx = sio.reply[1];
        return true;
    }
    // Position keeps counting while the port stays selected, so a long transfer can run past the
    // buffer.
    if (pos < sizeof sio.received)
        sio.received[pos] = tx;
    // Must come before the reply byte is read below, since the table replaces the data from this
    // very position on.
    if (pos == DATA_START && sio.reply[1] == ID_CONFIG)
        fill_table(tx);
    if (pos < sio.reply_length)
        *rx = sio.reply[pos];
    if (pos + 1 >= sio.reply_length)
        finish_command(pad);
    // The last byte gets no acknowledge, which tells the game the reply is over. With a length of
    // 5, positions 0 to 3 are acknowledged and position 4 is not.
    return pos + 1 < sio.reply_length;
}

// The whole exchange happens at once, so the received byte is ready immediately; only the
// acknowledge is delayed.
static void write_data(uint8_t tx) {
    uint8_t rx;
    bool ack = exchange(tx, &rx);
    log_message(LOG_DEBUG, "sio", "port%d pos%d tx=%02X rx=%02X ack=%d ctrl=%04X", (int)sio.port, (int)sio.position,
                tx, rx, ack ? 1 : 0, sio.ctrl);
    sio.position++;
    sio.rx_byte = rx;
    sio.rx_ready = 1;
    if (ack) {
        sio.ack_pending = 1;
        sched_in(SLOT_SIO, ACK_DELAY);
    }
}

static void write_ctrl(uint16_t value) {
    uint16_t before = sio.ctrl;
    sio.ctrl = value & (uint16_t)~CTRL_ACKNOWLEDGE;
    if (value & CTRL_ACKNOWLEDGE)
        sio.irq = 0;
    // Clearing ctrl also drops the select bit, so the check below restarts the transfer and
    // withdraws a pending acknowledge.
    if (value & CTRL_RESET) {
        sio.irq = 0;
        sio.rx_ready = 0;
        sio.position = 0;
        sio.ctrl = 0;
    }
    // A transfer survives a control write only if select stays set and the port bit is unchanged.
    // Switching ports with select held starts again at position 0.
    bool still_selected = (before & CTRL_SELECT) && (sio.ctrl & CTRL_SELECT) &&
                          ((before ^ sio.ctrl) & CTRL_PORT2) == 0;
    if (!still_selected) {
        sio.position = 0;
        sio.port = (sio.ctrl & CTRL_PORT2) ? 1 : 0;
        sio.ack_pending = 0;
    }
}

uint32_t sio_read(uint32_t address, int) {
    switch (address & 0xF) {
    case REG_DATA: {
        uint32_t byte = sio.rx_byte;
        // Reading consumes the byte: a second read gives 0xFF until another exchange.
        sio.rx_byte = 0xFF;
        sio.rx_ready = 0;
        // Repeats the byte in all four lanes, so 0x41 reads as 0x41414141 and an access of any
        // width sees it.
        return byte * 0x01010101u;
    }
    case REG_STAT:
        // The transmit bits are constantly set because write_data finishes each byte before
        // returning.
        return STAT_TX_READY | STAT_TX_DONE | (sio.rx_ready ? STAT_RX_READY : 0) |
               (sio.ack_pending ? STAT_ACK_LOW : 0) | (sio.irq ? STAT_IRQ : 0);
    case REG_MODE:
        return sio.mode;
    case REG_CTRL:
        return sio.ctrl;
    case REG_BAUD:
        return sio.baud;
    default:
        return 0;
    }
}

void sio_write(uint32_t address, uint32_t value, int) {
    switch (address & 0xF) {
    case REG_DATA:
        write_data((uint8_t)value);
        break;
    case REG_MODE:
        sio.mode = (uint16_t)value;
        break;
    case REG_CTRL:
        write_ctrl((uint16_t)value);
        break;
    case REG_BAUD:
        sio.baud = (uint16_t)value;
        break;
    default:
        break;
    }
}

void pad_set_buttons(int port, uint16_t buttons) {
    ports[port & 1].buttons = buttons;
}

void pad_set_axes(int port, uint8_t right_x, uint8_t right_y, uint8_t left_x, uint8_t left_y) {
    uint8_t* axes = ports[port & 1].axes;
    axes[0] = right_x;
    axes[1] = right_y;
    axes[2] = left_x;
    axes[3] = left_y;
}

void pad_get_axes(int port, uint8_t out[4]) {
    memcpy(out, ports[port & 1].axes, 4);
}

void pad_get_motors(int port, uint8_t* small_motor, uint8_t* large_motor) {
    *small_motor = ports[port & 1].motor_small;
    *large_motor = ports[port & 1].motor_large;
}

// Loaded flags are held to 0 or 1, and a pending acknowledge to arrive
// within its delay from now, as the byte that asked for it armed it.
static void hold_loaded() {
    // The records are loaded as raw bytes, and the status reply sends analog as a number, so a
    // value such as 2 would reach the game.
    for (PadPort& p : ports) {
        p.analog = p.analog != 0;
        p.config = p.config != 0;
        p.locked = p.locked != 0;
    }
    sio.irq = sio.irq != 0;
    sio.rx_ready = sio.rx_ready != 0;
    sio.ack_pending = sio.ack_pending != 0;
    sio.device = sio.device != 0;
    // No current CPU counts as time zero.
    int64_t now = cpu_current ? cpu_current->cycles : 0;
    if (sio.ack_pending && (!sched_pending(SLOT_SIO) || sched_time(SLOT_SIO) > now + ACK_DELAY))
        sched_at(SLOT_SIO, now + ACK_DELAY);
}

void sio_state_section(StateStream& s) {
    state_bytes(s, ports, sizeof ports);
    state_value(s, sio);
    // reply_length bounds the reads from reply in exchange, so a larger loaded value could index
    // past the array.
    state_require(s, sio.port <= 1 && sio.reply_length <= LENGTH_FULL);
    if (s.loading && !s.failed)
        hold_loaded();
}
