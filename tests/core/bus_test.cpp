#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/dma.h"
#include "devices/timers.h"
#include "support/machine.h"

namespace {

using BusFixture = MachineFixture;

TEST_F(BusFixture, RamAndScratchpadMirrors) {
    bus_write32(0x80001000, 0x12345678);
    struct Case {
        uint32_t address;
        uint32_t value;
    } reads[] = {
        {0x00001000, 0x12345678}, {0xA0001000, 0x12345678}, {0x80201000, 0x12345678}, {0x80601000, 0x12345678},
        {0x80001002, 0x12345678},  // word reads ignore the low bits
    };
    for (const Case& c : reads)
        EXPECT_EQ(bus_read32(c.address), c.value) << std::hex << c.address;
    EXPECT_EQ(bus_read16(0x80001003), 0x1234u);
    EXPECT_EQ(bus_read8(0x80001003), 0x12u);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(bus_read32(0x80801000), 0u);  // past the mirrors: I/O path, unmapped
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[W bus  ] unmapped read 80801000 (val 00000000)"),
              std::string::npos);
    bus_write16(0x1F800011, 0xBEEF);  // halfword stores truncate the address
    for (uint32_t a : {0x1F800010u, 0x9F800010u, 0xBF800010u, 0xFF800010u})
        EXPECT_EQ(bus_read16(a), 0xBEEFu) << std::hex << a;
    EXPECT_EQ(bus_scratch[0x10], 0xEF);
}

TEST_F(BusFixture, QuietRegionsAndPlainRegisters) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(bus_read32(0x1F000000), 0xFFFFFFFFu);
    EXPECT_EQ(bus_read16(0x1F7FFFFE), 0xFFFFu);
    EXPECT_EQ(bus_read8(0x9F400000), 0xFFu);
    EXPECT_EQ(bus_read32(0xBFC00000), 0u);
    EXPECT_EQ(bus_read32(0x1F802040), 0u);
    bus_write32(0x1F000000, 1);
    bus_write32(0xBFC00000, 1);
    EXPECT_EQ(bus_read32(0x1F801060), 0xB88u);
    bus_write16(0x1F801060, 0x1234);
    EXPECT_EQ(bus_read32(0x1F801060), 0x1234u);
    bus_write32(0xFFFE0130, 0x804);
    EXPECT_EQ(bus_read32(0xFFFE0130), 0x804u);
    bus_write8(0x1F801005, 0xAB);  // memory control: the word takes the written value
    EXPECT_EQ(bus_read32(0x1F801004), 0xABu);
    EXPECT_EQ(bus_read8(0x1F801005), 0x00u);  // a byte read at an odd address shifts by 8
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(BusFixture, UnmappedAccessesAreLoggedSixtyFourTimes) {
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 70; i++)
        bus_write16(0x1F801400 + (uint32_t)i * 2, 0x12345);
    std::string log = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("unmapped", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 64u);
    EXPECT_NE(log.find("[W bus  ] unmapped write 1F801400 (val 00002345) pc~00000000\n"), std::string::npos);
}

// A device that answers with a value built from the address it was given.
std::vector<std::string> device_calls;

uint32_t fake_read(uint32_t address, int width) {
    device_calls.push_back("r" + std::to_string(width) + ":" + std::to_string(address & 0xFFF));
    return 0xA0B0C0D0u + (address & 0xF);
}

void fake_write(uint32_t address, uint32_t value, int width) {
    device_calls.push_back("w" + std::to_string(width) + ":" + std::to_string(address & 0xFFF) + "=" +
                           std::to_string(value));
}

TEST_F(BusFixture, DeviceWidthRules) {
    for (BusDeviceId id : {BUS_DMA, BUS_SPU, BUS_CDROM, BUS_TIMERS})
        bus_attach(id, {fake_read, fake_write});
    struct Case {
        int width;
        uint32_t address;
        uint32_t value;
        std::vector<std::string> calls;
    } cases[] = {
        // SPU: 16 bits at a time; a word is two halfwords, a byte at an odd address the high byte.
        {4, 0x1F801C00, 0xC0D2C0D0, {"r2:3072", "r2:3074"}},
        {1, 0x1F801C01, 0xC0, {"r2:3072"}},
        // DMA: the aligned word, shifted by the byte offset for both narrow widths.
        {2, 0x1F8010F6, 0xA0B0, {"r4:244"}},
        {1, 0x1F8010F5, 0xC0, {"r4:244"}},
        // CD-ROM: byte registers, never shifted.
        {1, 0x1F801801, 0xD1, {"r1:2049"}},
        // Root counters: the exact address; a byte read shifts by its low bit.
        {1, 0x1F801101, 0xC0, {"r1:257"}},
    };
    for (const Case& c : cases) {
        device_calls.clear();
        uint32_t v = c.width == 4 ? bus_read32(c.address) : c.width == 2 ? bus_read16(c.address) : bus_read8(c.address);
        EXPECT_EQ(v, c.value) << std::hex << c.address;
        EXPECT_EQ(device_calls, c.calls) << std::hex << c.address;
    }
    device_calls.clear();
    bus_write32(0x1F801C00, 0x00050007);
    bus_write8(0x1F8010F5, 0x1FF);
    EXPECT_EQ(device_calls, (std::vector<std::string>{"w2:3072=7", "w2:3074=5", "w1:245=255"}));
    bus_attach(BUS_SPU, {nullptr, nullptr});
    bus_attach(BUS_CDROM, {nullptr, nullptr});
    bus_attach(BUS_DMA, {dma_read, dma_write});
    bus_attach(BUS_TIMERS, {timer_read, timer_write});
}

TEST_F(BusFixture, StoreWatch) {
    log_watch_offset = 0x1000;
    log_watch_length = 4;
    ::testing::internal::CaptureStderr();
    bus_write8(0x80001003, 0x7F);
    bus_write8(0x80001004, 0x7F);
    bus_write32(0xA0001002, 0xCAFEF00D);  // aligned down into the range
    bus_write32(0x1F800000, 1);            // the scratchpad is never watched
    std::string log = ::testing::internal::GetCapturedStderr();
    log_watch_length = 0;
    log_watch_offset = 0;
    EXPECT_EQ(log,
              "[I watch] store8 [00001003] = 0000007F  pc~00000000 ra=00000000 frame-cycles=0\n"
              "[I watch] store32 [00001000] = CAFEF00D  pc~00000000 ra=00000000 frame-cycles=0\n");
}

TEST_F(BusFixture, MemSectionRoundTrip) {
    bus_write32(0x80000100, 0x11223344);
    bus_write32(0x1F8003FC, 0x55667788);
    bus_write32(0x1F801020, 0x99);
    StateStream save = state_stream_for_save(16);
    bus_state_section(save);
    ASSERT_FALSE(save.failed);
    EXPECT_EQ(save.length, RAM_SIZE + SCRATCH_SIZE + 64u + 4u + 4u);
    bus_reset();
    EXPECT_EQ(bus_read32(0x80000100), 0u);
    StateStream load = state_stream_for_load(save.data, save.length);
    bus_state_section(load);
    EXPECT_FALSE(load.failed);
    EXPECT_EQ(bus_read32(0x80000100), 0x11223344u);
    EXPECT_EQ(bus_read32(0x1F8003FC), 0x55667788u);
    EXPECT_EQ(bus_read32(0x1F801020), 0x99u);
    state_stream_free(save);
}

}  // namespace
