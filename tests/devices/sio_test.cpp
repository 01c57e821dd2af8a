#include "devices/sio.h"
#include "devices/sio_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/log.h"
#include "support/machine.h"
#include "support/process.h"

namespace {

constexpr uint32_t DATA = 0x1F801040, STAT = 0x1F801044, CTRL = 0x1F80104A;
constexpr uint16_t SELECT = 0x0003, ACK_IRQ = 0x1000, PORT2 = 0x2000, ACKNOWLEDGE = 0x0010, RESET = 0x0040;
constexpr uint32_t STAT_RX = 1u << 1, STAT_ACK = 1u << 7, STAT_IRQ = 1u << 9;
constexpr uint16_t CROSS = 0x4000;

using Bytes = std::vector<uint8_t>;

// One transfer: the port, the bytes sent, the bytes expected back and how
// many of the leading bytes the controller acknowledges.
struct Transfer {
    int port;
    Bytes tx, rx;
    int acked;
};

struct SioFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        cpu->cycles = 1000;
    }

    // Sends one byte; reports what came back and whether an acknowledge
    // was scheduled, then lets the acknowledge run.
    uint8_t send(uint8_t tx, bool* acked) {
        bus_write8(DATA, tx);
        *acked = (bus_read16(STAT) & STAT_ACK) != 0;
        EXPECT_EQ(sched_pending(SLOT_SIO), *acked);
        if (*acked) {
            EXPECT_EQ(sched_time(SLOT_SIO), cpu->cycles + 340);
        }
        uint8_t rx = (uint8_t)bus_read8(DATA);
        cpu->cycles += 340;
        sched_run_due(cpu->cycles);
        return rx;
    }

    void run(const Transfer& t, const char* name) {
        bus_write16(CTRL, SELECT | ACK_IRQ | (t.port ? PORT2 : 0));
        Bytes rx;
        int acked = 0;
        bool ended = false;
        for (uint8_t tx : t.tx) {
            bool ack = false;
            rx.push_back(send(tx, &ack));
            EXPECT_EQ(ack && !ended, ack) << name << ": acknowledge after a silent byte";
            if (ack) {
                acked++;
                EXPECT_TRUE(irq_stat() & (1u << IRQ_SIO)) << name;
                EXPECT_TRUE(bus_read16(STAT) & STAT_IRQ) << name;
                irq_clear();
                bus_write16(CTRL, SELECT | ACK_IRQ | ACKNOWLEDGE | (t.port ? PORT2 : 0));
            } else {
                ended = true;
                EXPECT_FALSE(irq_stat() & (1u << IRQ_SIO)) << name;
            }
        }
        bus_write16(CTRL, 0);
        EXPECT_EQ(rx, t.rx) << name;
        EXPECT_EQ(acked, t.acked) << name;
    }
};

// Power-on leaves the port with its sticks centred and no vibration map.
TEST_F(SioFixture, PowerOnState) {
    EXPECT_EQ(bus_read16(STAT), 0x5u);
    uint8_t axes[4];
    pad_get_axes(0, axes);
    EXPECT_EQ(Bytes(axes, axes + 4), Bytes(4, 0x80));
    EXPECT_EQ(Bytes(pad_port(1).vib_map, pad_port(1).vib_map + 6), Bytes(6, 0xFF));
    EXPECT_EQ(bus_read32(0x1F801050), 0u);  // the second port is not there
}

const Bytes CONFIG_ENTER = {0x01, 0x43, 0x00, 0x01, 0x00};
const Bytes DIGITAL_CROSS = {0xFF, 0x41, 0x5A, 0xFF, 0xBF};
Bytes nine(uint8_t command, Bytes data) {
    Bytes b = {0x01, command, 0x00};
    b.insert(b.end(), data.begin(), data.end());
    b.resize(9, 0x00);
    return b;
}
Bytes answer(uint8_t id, Bytes data) {
    Bytes b = {0xFF, id, 0x5A};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Whole conversations from power-on, with Cross held and the sticks at
// right (0x11, 0x22), left (0x33, 0x44).
TEST_F(SioFixture, Conversations) {
    struct Case {
        const char* name;
        std::vector<Transfer> transfers;
    } cases[] = {
        {"digital poll", {{0, {0x01, 0x42, 0x00, 0x00, 0x00}, DIGITAL_CROSS, 4}}},
        {"memory card address", {{0, {0x81, 0x52, 0x00, 0x00}, Bytes(4, 0xFF), 0}}},
        {"port 1", {{1, {0x01, 0x42, 0x00, 0x00, 0x00}, Bytes(5, 0xFF), 0}}},
        {"bytes past the end", {{0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00}, answer(0x41, {0xFF, 0xBF, 0xFF, 0xFF}), 4}}},
        {"status in configuration mode",
         {{0, CONFIG_ENTER, DIGITAL_CROSS, 4},
          {0, nine(0x45, {}), answer(0xF3, {0x03, 0x02, 0x00, 0x02, 0x01, 0x00}), 8},
          {0, nine(0x42, {}), answer(0xF3, {0xFF, 0xBF, 0x11, 0x22, 0x33, 0x44}), 8}}},
        {"analog locked",
         {{0, CONFIG_ENTER, DIGITAL_CROSS, 4},
          {0, nine(0x44, {0x01, 0x03}), answer(0xF3, Bytes(6, 0)), 8},
          {0, nine(0x45, {}), answer(0xF3, {0x03, 0x02, 0x01, 0x02, 0x01, 0x00}), 8},
          {0, nine(0x43, {0x00}), answer(0xF3, Bytes(6, 0)), 8},
          {0, nine(0x42, {}), answer(0x73, {0xFF, 0xBF, 0x11, 0x22, 0x33, 0x44}), 8}}},
        {"tables",
         {{0, CONFIG_ENTER, DIGITAL_CROSS, 4},
          {0, nine(0x46, {0x00}), answer(0xF3, {0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}), 8},
          {0, nine(0x46, {0x01}), answer(0xF3, {0x00, 0x00, 0x01, 0x01, 0x01, 0x14}), 8},
          {0, nine(0x47, {0x00}), answer(0xF3, {0x00, 0x00, 0x02, 0x00, 0x01, 0x00}), 8},
          {0, nine(0x4C, {0x00}), answer(0xF3, {0x00, 0x00, 0x00, 0x04, 0x00, 0x00}), 8},
          {0, nine(0x4C, {0x01}), answer(0xF3, {0x00, 0x00, 0x00, 0x07, 0x00, 0x00}), 8},
          {0, nine(0x4B, {0x01}), answer(0xF3, Bytes(6, 0)), 8}}},
        // The way games drive rumble: the map is set in configuration mode,
        // then every ordinary poll carries the motor bytes.
        {"rumble outside configuration mode",
         {{0, CONFIG_ENTER, DIGITAL_CROSS, 4},
          {0, nine(0x4D, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}), answer(0xF3, Bytes(6, 0xFF)), 8},
          {0, nine(0x43, {0x00}), answer(0xF3, Bytes(6, 0)), 8},
          {0, {0x01, 0x42, 0x00, 0x01, 0xA0}, DIGITAL_CROSS, 4}}},
        {"vibration map",
         {{0, CONFIG_ENTER, DIGITAL_CROSS, 4},
          {0, nine(0x4D, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}), answer(0xF3, Bytes(6, 0xFF)), 8},
          {0, nine(0x4D, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}), answer(0xF3, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}), 8},
          {0, nine(0x42, {0x40, 0xC0, 0x77}), answer(0xF3, {0xFF, 0xBF, 0x11, 0x22, 0x33, 0x44}), 8}}},
    };
    for (const Case& c : cases) {
        sio_reset();
        irq_clear();
        pad_set_buttons(0, CROSS);
        pad_set_axes(0, 0x11, 0x22, 0x33, 0x44);
        for (const Transfer& t : c.transfers)
            run(t, c.name);
        const PadPort& pad = pad_port(0);
        if (!strcmp(c.name, "analog locked")) {
            EXPECT_EQ(pad.analog, 1);
            EXPECT_EQ(pad.locked, 1);
            EXPECT_EQ(pad.config, 0);
        }
        if (!strcmp(c.name, "vibration map")) {
            EXPECT_EQ(pad.motor_small, 0x40);
            EXPECT_EQ(pad.motor_large, 0xC0);
        } else if (!strcmp(c.name, "rumble outside configuration mode")) {
            EXPECT_EQ(pad.config, 0);
            EXPECT_EQ(pad.motor_small, 0x01);
            EXPECT_EQ(pad.motor_large, 0xA0);
        } else {
            EXPECT_EQ(pad.motor_small, 0) << c.name;
            EXPECT_EQ(pad.motor_large, 0) << c.name;
        }
    }
}

// The mode changes are logged on the "pad" channel.
TEST_F(SioFixture, ModeChangesAreLogged) {
    int verbosity = log_verbosity;
    log_verbosity = LOG_DEBUG;
    pad_set_buttons(0, CROSS);
    ::testing::internal::CaptureStderr();
    run({0, CONFIG_ENTER, DIGITAL_CROSS, 4}, "enter");
    run({0, nine(0x44, {0x01, 0x02}), answer(0xF3, Bytes(6, 0)), 8}, "analog");
    run({0, nine(0x4D, {0x00, 0x01}), answer(0xF3, Bytes(6, 0xFF)), 8}, "map");
    run({0, nine(0x43, {0x00}), answer(0xF3, Bytes(6, 0)), 8}, "exit");
    std::string log = ::testing::internal::GetCapturedStderr();
    log_verbosity = verbosity;
    expect_in_order(log, {"[D sio  ] port0 pos0 tx=01 rx=FF ack=1 ctrl=1003\n", "[D pad  ] config mode enter\n",
                          "[D pad  ] set mode: analog\n", "[D pad  ] vibration map 00 01 00 00 00 00\n",
                          "[D pad  ] config mode exit\n"});
}

// The acknowledge interrupt needs CTRL bit 12; bit 4 clears the flag, bit 6
// resets the port; deselecting cancels a pending acknowledge.
TEST_F(SioFixture, AcknowledgeAndControlBits) {
    bool ack = false;
    bus_write16(CTRL, SELECT);
    send(0x01, &ack);
    EXPECT_TRUE(ack);
    EXPECT_EQ(irq_stat(), 0u);
    EXPECT_FALSE(bus_read16(STAT) & STAT_IRQ);

    bus_write16(CTRL, SELECT | ACK_IRQ);
    send(0x42, &ack);
    EXPECT_TRUE(ack);
    EXPECT_EQ(irq_stat(), 1u << IRQ_SIO);
    EXPECT_TRUE(bus_read16(STAT) & STAT_IRQ);
    bus_write16(CTRL, SELECT | ACK_IRQ | ACKNOWLEDGE);
    EXPECT_FALSE(bus_read16(STAT) & STAT_IRQ);
    EXPECT_EQ(bus_read16(CTRL), SELECT | ACK_IRQ);  // the acknowledge bit is not kept
    EXPECT_EQ(sio_state().position, 2u);            // still the same transfer

    // Deselecting with an acknowledge on its way: it never arrives.
    irq_clear();
    bus_write8(DATA, 0x00);
    EXPECT_TRUE(bus_read16(STAT) & STAT_ACK);
    bus_write16(CTRL, ACK_IRQ);
    EXPECT_FALSE(bus_read16(STAT) & STAT_ACK);
    cpu->cycles += 340;
    sched_run_due(cpu->cycles);
    EXPECT_EQ(irq_stat(), 0u);

    // Reset: flag, received byte, position and the whole register cleared.
    bus_write16(CTRL, SELECT | ACK_IRQ);
    send(0x01, &ack);
    bus_write8(DATA, 0x42);
    cpu->cycles += 340;
    sched_run_due(cpu->cycles);
    EXPECT_EQ(bus_read16(STAT), 0x5u | STAT_RX | STAT_IRQ);
    bus_write16(CTRL, SELECT | ACK_IRQ | RESET);
    EXPECT_EQ(bus_read16(STAT), 0x5u);
    EXPECT_EQ(bus_read16(CTRL), 0u);
    EXPECT_EQ(sio_state().position, 0u);

    // Without select nothing answers.
    send(0x01, &ack);
    EXPECT_FALSE(ack);
}

// Naming the other port while selected starts a new transfer there: the
// pad on port 0 is no longer addressed, and coming back addresses it anew.
TEST_F(SioFixture, SwitchingThePortWhileSelected) {
    pad_set_buttons(0, CROSS);
    bool ack = false;
    bus_write16(CTRL, SELECT | ACK_IRQ);
    EXPECT_EQ(send(0x01, &ack), 0xFF);
    EXPECT_TRUE(ack);
    EXPECT_EQ(sio_state().position, 1u);
    bus_write16(CTRL, SELECT | ACK_IRQ | PORT2);
    EXPECT_EQ(sio_state().position, 0u);
    EXPECT_EQ(sio_state().port, 1u);
    EXPECT_EQ(send(0x42, &ack), 0xFF);  // the address byte, on an empty port
    EXPECT_FALSE(ack);
    EXPECT_EQ(send(0x42, &ack), 0xFF);
    EXPECT_FALSE(ack);
    bus_write16(CTRL, SELECT | ACK_IRQ);
    EXPECT_EQ(sio_state().position, 0u);
    EXPECT_EQ(sio_state().port, 0u);
    Bytes rx;
    for (uint8_t tx : {0x01, 0x42, 0x00, 0x00, 0x00})
        rx.push_back(send(tx, &ack));
    EXPECT_EQ(rx, DIGITAL_CROSS);
    // Writing CTRL again with the same port selected goes on with the transfer.
    bus_write16(CTRL, SELECT | ACK_IRQ);
    EXPECT_EQ(sio_state().position, 5u);
}

// The received byte is read once; then the register reads FFh. MODE and
// BAUD only keep what was written.
TEST_F(SioFixture, DataReadsOnceAndPlainRegistersKeepValues) {
    bus_write16(CTRL, SELECT);
    bus_write8(DATA, 0x01);
    bus_write8(DATA, 0x42);
    EXPECT_TRUE(bus_read16(STAT) & STAT_RX);
    EXPECT_EQ(bus_read32(DATA), 0x41414141u);
    EXPECT_FALSE(bus_read16(STAT) & STAT_RX);
    EXPECT_EQ(bus_read8(DATA), 0xFFu);
    bus_write16(0x1F801048, 0x000D);
    bus_write16(0x1F80104E, 0x0088);
    EXPECT_EQ(bus_read16(0x1F801048), 0x000Du);
    EXPECT_EQ(bus_read16(0x1F80104E), 0x0088u);
}

// A transfer saved half-way goes on after loading as if never stopped.
TEST_F(SioFixture, SectionRoundTrips) {
    bool ack = false;
    bus_write16(CTRL, SELECT | ACK_IRQ);
    send(0x01, &ack);
    send(0x43, &ack);
    send(0x00, &ack);
    pad_set_buttons(0, 0x0101);
    pad_set_axes(0, 1, 2, 3, 4);

    StateStream save = state_stream_for_save(64);
    sio_state_section(save);
    ASSERT_FALSE(save.failed);
    EXPECT_EQ(save.length, 36u + 96u);
    EXPECT_EQ(save.data[0], 0x01);  // port 0's buttons come first
    EXPECT_EQ(save.data[2], 1);
    EXPECT_EQ(save.data[36 + 20], 3);  // position

    sio_reset();
    StateStream load = state_stream_for_load(save.data, save.length);
    sio_state_section(load);
    EXPECT_FALSE(load.failed);
    EXPECT_EQ(load.position, save.length);
    EXPECT_EQ(pad_port(0).buttons, 0x0101);
    EXPECT_EQ(send(0x01, &ack), 0xFF);  // the stale reply: digital, no buttons pressed at command time
    EXPECT_TRUE(ack);
    EXPECT_EQ(send(0x00, &ack), 0xFF);
    EXPECT_FALSE(ack);
    EXPECT_EQ(pad_port(0).config, 1);
    state_stream_free(save);
}

}  // namespace

namespace {

// The guest driver end to end: configuration mode, analog mode locked, the
// status bytes, the vibration map, then one poll per frame with nothing
// pressed.
TEST(SioProgram, DriverConfiguresThePadAndPollsEachFrame) {
    std::string dir = make_temp_dir();
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--frames", "4", "--disc",
                                   std::string(GUEST_DIR) + "/pad_poll.cue"});
    EXPECT_EQ(r.exit_code, 0);
    expect_in_order(read_text_file(dir + "/morvek.log"), {
        "[I guest] pad: id 41\n",
        "[I guest] pad: config 41\n",
        "[I guest] pad: mode f3\n",
        "[I guest] pad: status 03 02 01 02 01 00\n",
        "[I guest] pad: old map ff ff\n",
        "[I guest] pad: leave f3\n",
        "[I guest] pad 1: 0000 80 80 80 80 id 73\n",
        "[I guest] pad 3: 0000 80 80 80 80 id 73\n",
        "[I main ] reached frame limit 4\n",
    });
}

}  // namespace
