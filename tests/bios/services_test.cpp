#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bios/card.h"
#include "bios/card_internal.h"
#include "bios/events.h"
#include "bios/tables.h"
#include "bios/tables_internal.h"
#include "support/machine.h"
#include "support/process.h"

namespace {

struct BiosFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        card_set_folder(make_temp_dir().c_str());
        card_unload_all();
        bios.deferred_count = 0;
    }
    void TearDown() override {
        card_unload_all();
        MachineFixture::TearDown();
    }
    void text(uint32_t address, const char* s, size_t n = 0) {
        n = n ? n : strlen(s) + 1;
        for (size_t i = 0; i < n; i++)
            bus_write8(address + (uint32_t)i, (uint8_t)s[i]);
    }
    std::string read_text(uint32_t address) {
        char s[256];
        bios_read_string(address, s, sizeof s);
        return s;
    }
    uint32_t call(void (*table)(CpuState*), int fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0,
                  uint32_t a3 = 0) {
        cpu->gpr[R_T1] = (uint32_t)fn;
        cpu->gpr[R_A0] = a0;
        cpu->gpr[R_A1] = a1;
        cpu->gpr[R_A2] = a2;
        cpu->gpr[R_A3] = a3;
        table(cpu);
        return cpu->gpr[R_V0];
    }
    uint32_t a0(int fn, uint32_t x = 0, uint32_t y = 0, uint32_t z = 0) { return call(bios_a0, fn, x, y, z); }
    uint32_t b0(int fn, uint32_t x = 0, uint32_t y = 0, uint32_t z = 0, uint32_t w = 0) {
        return call(bios_b0, fn, x, y, z, w);
    }
};

constexpr uint32_t S1 = 0x80050000, S2 = 0x80051000, OUT = 0x80052000;

TEST_F(BiosFixture, StringAndMemoryFunctions) {
    struct Case {
        const char* what;
        int fn;
        const char *s1, *s2;
        uint32_t arg2;
        uint32_t result;         // v0 (addresses as offsets from S1 when at_s1)
        bool at_s1;
        const char* out;         // text at OUT afterwards, or null
    } cases[] = {
        {"strcmp equal", 0x17, "abc", "abc", 0, 0, false, nullptr},
        {"strcmp unsigned bytes", 0x17, "a\xF0", "a\x10", 0, 0xE0, false, nullptr},
        {"strcmp shorter", 0x17, "ab", "abc", 0, (uint32_t)-'c', false, nullptr},
        {"strncmp within n", 0x18, "abcX", "abcY", 3, 0, false, nullptr},
        {"strlen", 0x1B, "hello", "", 0, 5, false, nullptr},
        {"strchr", 0x1E, "hello", "", 'l', 2, true, nullptr},
        {"strchr terminator", 0x1E, "hello", "", 0, 5, true, nullptr},
        {"strrchr", 0x1F, "hello", "", 'l', 3, true, nullptr},
        {"index none", 0x1C, "hello", "", 'z', 0, false, nullptr},
        {"strstr", 0x24, "find the needle", "need", 0, 9, true, nullptr},
        {"strstr empty", 0x24, "abc", "", 0, 0, true, nullptr},
        {"strstr none", 0x24, "abc", "x", 0, 0, false, nullptr},
        {"memcmp", 0x2D, "abcd", "abce", 4, (uint32_t)-1, false, nullptr},
        {"memchr", 0x2E, "abcdef", "", 'e', 4, true, nullptr},
        {"atoi", 0x10, "-123xyz", "", 0, (uint32_t)-123, false, nullptr},
        {"abs", 0x0E, nullptr, nullptr, 0, 7, false, nullptr},
        {"toupper", 0x25, nullptr, nullptr, 0, 'Q', false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.s1)
            text(S1, c.s1);
        if (c.s2)
            text(S2, c.s2);
        uint32_t arg0 = c.s1 ? S1 : c.fn == 0x0E ? (uint32_t)-7 : 'q';
        uint32_t arg1 = c.fn == 0x1E || c.fn == 0x1F || c.fn == 0x1C || c.fn == 0x2E ? c.arg2 : S2;
        uint32_t v = a0(c.fn, arg0, arg1, c.arg2);
        EXPECT_EQ(v, c.at_s1 ? S1 + c.result : c.result);
    }
    // Copies into OUT.
    text(S1, "xy");
    text(OUT, "\x55\x55\x55\x55\x55\x55", 6);
    EXPECT_EQ(a0(0x1A, OUT, S1, 5), OUT);  // strncpy zero-fills to n
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bus_ram + (OUT & 0x1FFFFF)), 6),
              std::string("xy\0\0\0\x55", 6));
    text(OUT, "ab");
    a0(0x15, OUT, S1);  // strcat
    EXPECT_EQ(read_text(OUT), "abxy");
    a0(0x16, OUT, S1, 1);  // strncat
    EXPECT_EQ(read_text(OUT), "abxyx");
    text(OUT, "0123456789");
    a0(0x2C, OUT + 2, OUT, 5);  // memmove, overlapping upwards
    EXPECT_EQ(read_text(OUT), "0101234789");
    a0(0x2C, OUT, OUT + 3, 4);  // and downwards
    EXPECT_EQ(read_text(OUT), "1234234789");
    a0(0x2B, OUT, '#', 3);
    EXPECT_EQ(read_text(OUT), "###4234789");
    a0(0x28, OUT + 1, 2);  // bzero
    EXPECT_EQ(read_text(OUT), "#");
    // rand after srand(1).
    a0(0x30, 1);
    EXPECT_EQ(a0(0x2F), 16838u);
}

TEST_F(BiosFixture, HostileArgumentsStayInsideGuestMemory) {
    memset(bus_ram, 'A', RAM_SIZE);  // no terminator anywhere
    EXPECT_EQ(a0(0x1B, 0x80000000), RAM_SIZE);
    EXPECT_EQ(a0(0x2A, 0x80100000, 0x80000000, 0xFFFFFFFF), 0x80100000u);  // memcpy bounded
    EXPECT_EQ(a0(0x17, 0x80000000, 0x80000000), 0u);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(a0(0x3F, 0xFFFFFFF0), 0u);  // printf from unmapped memory reads zeros
    a0(0x3E, 0x80000000);                  // puts stops at 511 characters
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[I guest] " + std::string(511, 'A') + "\n"), std::string::npos);
}

TEST_F(BiosFixture, HeapSplitsMergesAndRefusesDamage) {
    ::testing::internal::CaptureStderr();
    a0(0x39, 0x80060004, 0x1000);  // InitHeap rounds the start up to 8
    EXPECT_EQ(bios.heap_start, 0x80060008u);
    EXPECT_EQ(word(0x80060008), 0xFFCu);
    uint32_t p = a0(0x33, 100);
    EXPECT_EQ(p, 0x80060010u);
    EXPECT_EQ(word(p - 8), 112u | 1);
    EXPECT_EQ(word(p + 104), 0xFFCu - 112);  // the rest split off
    EXPECT_EQ(word(p + 108), 0x48454150u);
    uint32_t q = a0(0x33, 100);
    EXPECT_EQ(q, p + 112);
    a0(0x34, p);
    a0(0x34, q);
    uint32_t r = a0(0x33, 200);  // larger than either: the two free blocks merge
    EXPECT_EQ(r, p);
    // A block leaving 8 bytes over is not split; one leaving 16 is.
    a0(0x39, 0x80070000, 8 + 104 + 8);
    EXPECT_EQ(a0(0x33, 100), 0x80070008u);
    EXPECT_EQ(word(0x80070000), 120u | 1);
    a0(0x39, 0x80070000, 8 + 104 + 16);
    EXPECT_EQ(a0(0x33, 100), 0x80070008u);
    EXPECT_EQ(word(0x80070000), 112u | 1);
    EXPECT_EQ(word(0x80070070), 16u);
    // Headers the guest overwrote end the walk.
    a0(0x39, 0x80070000, 0x1000);
    bus_write32(0x80070000, 4);
    EXPECT_EQ(a0(0x33, 8), 0u);
    bus_write32(0x80070000, 0xFFFFFFF8);  // a size that wraps around
    EXPECT_EQ(a0(0x33, 8), 0u);
    EXPECT_EQ(a0(0x33, 0xFFFFFFF9), 0u);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[I bios ] InitHeap(80060004, 1000)\n"), std::string::npos);
    EXPECT_NE(log.find("[E bios ] malloc(8) failed\n"), std::string::npos);
}

TEST_F(BiosFixture, PrintfAndTheConsole) {
    struct Case {
        const char* format;
        uint32_t args[5];
        const char* line;
    } cases[] = {
        {"plain %d|%5d|%-4x|%08X|%c|%%", {42, 7, 0xab, 0xBEEF, 'z'}, "plain 42|    7|ab  |0000BEEF|z|%"},
        {"%5.2q and %d", {9}, "%q and 9"},
        {"%s|%s|%3s|%p", {S2, 0, S2, 0x1234}, "hi|(null)| hi|00001234"},
        {"%ld %hd %lu", {1, 2, 3}, "1 2 3"},
        {"%d %d %d %d %d", {1, 2, 3, 4, 5}, "1 2 3 4 5"},
        {"trailing %", {}, "trailing "},
    };
    text(S2, "hi");
    for (const Case& c : cases) {
        text(S1, c.format);
        // Arguments after the third come from the stack at sp + 16, sp + 20.
        cpu->gpr[R_SP] = 0x80080000;
        bus_write32(0x80080010, c.args[3]);
        bus_write32(0x80080014, c.args[4]);
        ::testing::internal::CaptureStderr();
        cpu->gpr[R_A3] = c.args[2];
        uint32_t n = call(bios_a0, 0x3F, S1, c.args[0], c.args[1], c.args[2]);
        a0(0x3C, '\n');
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, "[I guest] " + std::string(c.line) + "\n") << c.format;
        EXPECT_EQ(n, strlen(c.line)) << c.format;
    }
    // Widths and precisions beyond the line are cut to it.
    struct Wide {
        const char* format;
        uint32_t arg;
        std::string line;
    } wide[] = {
        {"%2147483647d", 5, std::string(1022, ' ') + "5"},
        {"%-99999999999x|", 0xab, "ab" + std::string(1021, ' ')},
        {"%.4294967296d", 7, std::string(1022, '0') + "7"},
        {"%08.3d|%.1s", 7, "     007|h"},
    };
    for (const Wide& c : wide) {
        text(S1, c.format);
        text(S2, "hi");
        ::testing::internal::CaptureStderr();
        call(bios_a0, 0x3F, S1, c.arg, S2);
        a0(0x3C, '\n');
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[I guest] " + c.line + "\n") << c.format;
    }
    ::testing::internal::CaptureStderr();
    text(S1, "two\n");
    a0(0x3E, S1);  // puts flushes again after its own newline: an empty line
    for (int i = 0; i < 1024; i++)
        b0(0x3D, 'x');  // the 1024th character flushes 1023 and is dropped
    b0(0x3D, '\n');
    text(S1, "abc\0def", 8);
    EXPECT_EQ(b0(0x35, 1, S1, 7), 7u);  // write to descriptor 1 stops at the zero
    b0(0x3D, '\n');
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[I guest] two\n[I guest] \n[I guest] " + std::string(1023, 'x') + "\n[I guest] \n[I guest] abc\n");
}

TEST_F(BiosFixture, ChainsHookAndFatalCalls) {
    ::testing::internal::CaptureStderr();
    call(bios_c0, 0x02, 1, 0x80020000);
    call(bios_c0, 0x02, 1, 0x80020100);
    call(bios_c0, 0x02, 9, 0x80020200);  // no such priority
    EXPECT_EQ(bios.chains[1], 0x80020100u);
    EXPECT_EQ(word(0x80020100), 0x80020000u);
    call(bios_c0, 0x03, 1, 0x80020000);
    EXPECT_EQ(word(0x80020100), 0u);
    call(bios_c0, 0x03, 1, 0x80020100);
    EXPECT_EQ(bios.chains[1], 0u);
    b0(0x19, 0x80030000);
    EXPECT_EQ(bios.exception_hook, 0x80030000u);
    b0(0x18);
    EXPECT_EQ(bios.exception_hook, 0u);
    EXPECT_EQ(b0(0x56), 0x674u);
    EXPECT_EQ(b0(0x57), 0x874u);
    a0(0x13, 0x80040000);  // setjmp
    EXPECT_EQ(word(0x80040000 + 4), cpu->gpr[R_SP]);
    ::testing::internal::GetCapturedStderr();
}

// The trace names each call; the polling calls stay out of it, and a number
// without a row is traced by number and warned about.
TEST_F(BiosFixture, TraceNamesTheCalls) {
    struct Case {
        void (*table)(CpuState*);
        int fn;
        const char* log;
    } cases[] = {
        {bios_a0, 0x25, "[I bios ] A0:25 toupper(00000061,00000000,00000000) ra=00000000\n"},
        {bios_a0, 0x44, "[I bios ] A0:44 FlushCache(00000061,00000000,00000000) ra=00000000\n"},
        {bios_b0, 0x0C, "[I bios ] B0:0C EnableEvent(00000061,00000000,00000000) ra=00000000\n"},
        {bios_b0, 0x0B, ""},
        {bios_c0, 0x0A, "[I bios ] C0:0A ChangeClearRCnt(00000061,00000000,00000000) ra=00000000\n"},
        {bios_c0, 0x7F,
         "[I bios ] C0:7F ?(00000061,00000000,00000000) ra=00000000\n"
         "[W bios ] unimplemented C0:7F (a0=00000061 a1=00000000) ra=00000000\n"},
    };
    bios_trace = true;
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        call(c.table, c.fn, 0x61);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
    }
    bios_trace = false;
    EXPECT_STREQ(bios_function_name(0xB0, 0x45), "erase");
    EXPECT_STREQ(bios_function_name(0xA0, 0x3F), "printf");
    EXPECT_EQ(bios_function_name(0xA0, 0x40), nullptr);
    EXPECT_EQ(bios_function_name(0xD0, 0x00), nullptr);
}

using BiosDeathTest = BiosFixture;

TEST_F(BiosDeathTest, FatalCalls) {
    bus_write32(0x80040000, 0x80012345);
    EXPECT_EXIT(a0(0x14, 0x80040000), ::testing::ExitedWithCode(1),
                "FATAL: longjmp to 80012345 not supported by the recompiler runtime");
    EXPECT_EXIT(a0(0xA1, 'B', 7), ::testing::ExitedWithCode(1), "FATAL: SystemError\\(B, 7\\)");
}

TEST_F(BiosFixture, EventsAndDeferredDelivery) {
    ::testing::internal::CaptureStderr();
    uint32_t handles[32];
    for (uint32_t& h : handles)
        h = b0(0x08, EVENT_CARD_BIOS, 4, 0x2000, 0);
    EXPECT_EQ(handles[0], 0xF1000000u);
    EXPECT_EQ(handles[31], 0xF100001Fu);
    EXPECT_EQ(b0(0x08, 1, 2, 0x2000, 0), 0xFFFFFFFFu);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[E bios ] OpenEvent: out of event slots\n"),
              std::string::npos);
    for (int i = 1; i < 32; i++)
        b0(0x09, handles[i]);
    uint32_t h = handles[0];
    EXPECT_EQ(b0(0x0B, h), 0u);
    deliver_event(EVENT_CARD_BIOS, 4);  // disabled: nothing
    EXPECT_EQ(b0(0x0B, h), 0u);
    EXPECT_EQ(b0(0x0C, h), 1u);
    deliver_event(EVENT_CARD_BIOS, 4);
    EXPECT_EQ(b0(0x0B, h), 1u);  // ready, and enabled again by the test
    EXPECT_EQ(b0(0x0B, h), 0u);
    EXPECT_EQ(b0(0x0C, 0xF1000040), 0u);  // index out of range
    EXPECT_EQ(b0(0x0C, 0xF2000000), 0u);  // not a handle

    // A deferred delivery becomes ready while WaitEvent lets time pass.
    cpu->cycles = 5000;
    defer_event(EVENT_CARD_BIOS, 4, 20000);
    EXPECT_EQ(b0(0x0A, h), 1u);
    EXPECT_GE(cpu->cycles, 25000);
    EXPECT_LT(cpu->cycles, 27000);
    // Nobody delivers: the wait ends after 338,688,000 cycles with 1.
    int64_t start = cpu->cycles;
    EXPECT_EQ(b0(0x0A, h), 1u);
    EXPECT_EQ(cpu->cycles - start, WAIT_EVENT_LIMIT);
    b0(0x0D, h);
    EXPECT_EQ(b0(0x0A, h), 0u);  // a disabled event is not waited for

    // With 16 deliveries queued, the next is delivered at once.
    b0(0x0C, h);
    for (int i = 0; i < 16; i++)
        defer_event(1, 1, 1000000);
    defer_event(EVENT_CARD_BIOS, 4, 1000000);
    EXPECT_EQ(b0(0x0B, h), 1u);
    EXPECT_EQ(bios.deferred_count, 16u);
}

// A loaded count of deferred deliveries beyond the sixteen the table has is
// a damaged file, refused; the entries a usable count names are delivered
// in their time.
TEST_F(BiosFixture, LoadedDeferredCountIsHeld) {
    uint32_t h = b0(0x08, EVENT_CARD_BIOS, 4, 0x2000, 0);
    b0(0x0C, h);
    cpu->cycles = 1000;
    struct Case {
        uint32_t saved;
        bool usable;
    } cases[] = {{3, true}, {16, true}, {17, false}, {0xFFFFFFFF, false}};
    for (const Case& c : cases) {
        bios.deferred_count = 0;
        for (int i = 0; i < 16; i++)
            defer_event(EVENT_CARD_BIOS, i == 0 ? 4 : 7, 1000);
        bios.deferred_count = c.saved;
        StateStream save = state_stream_for_save(4096);
        bios_state_section(save);
        std::vector<uint8_t> bytes(save.data, save.data + save.length);
        state_stream_free(save);
        bios.deferred_count = 0;
        StateStream load = state_stream_for_load(bytes.data(), bytes.size());
        bios_state_section(load);
        EXPECT_EQ(load.failed, !c.usable) << c.saved;
        if (!c.usable)
            continue;
        EXPECT_EQ(bios.deferred_count, c.saved);
        bios_deferred_handler(cpu->cycles + 2000, 0);
        EXPECT_EQ(bios.deferred_count, 0u) << c.saved;
        EXPECT_EQ(b0(0x0B, h), 1u) << c.saved;
    }
    bios.deferred_count = 0;
}

TEST_F(BiosFixture, CallbackEventsRunTheGuestHandler) {
    code(0x80030000, {0x3C028004 /* lui v0, 0x8004 */, 0x24030009 /* addiu v1, zero, 9 */,
                      0xAC430000 /* sw v1, 0(v0) */, 0x03E00008 /* jr ra */, 0});
    uint32_t h = b0(0x08, 0xF0000003, 0x20, 0x1000, 0x80030000);
    b0(0x0C, h);
    cpu->gpr[R_RA] = 0x1234;
    deliver_event(0xF0000003, 0x20);
    EXPECT_EQ(word(0x80040000), 9u);
    EXPECT_EQ(cpu->gpr[R_RA], 0x1234u);
}

// A damaged card whose block links loop (made here with the raw sector
// write, as a guest could) ends every transfer: seeks stop at the card's
// data size and a read moves what the chain holds, then reports the damage.
TEST_F(BiosFixture, LoopingBlockChainsEndTransfers) {
    struct Case {
        const char* what;
        uint8_t next_of_first, next_of_second;
        uint32_t seek;       // where the read starts
        uint32_t expected;   // bytes read of the 8,192 asked for
    } cases[] = {
        {"a block that links to itself, read far", 0, 0xFF, 0x7FFFFFF0, 0},
        {"two blocks that link to each other, read far", 1, 0, 0x10000000, 0},
        {"a block that links to itself, read at the start", 0, 0xFF, 100, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        card_unload_all();
        ::testing::internal::CaptureStderr();
        text(S1, "bu00:LOOP");
        b0(0x36, b0(0x32, S1, 0x00020200));
        for (uint32_t frame : {1u, 2u}) {
            b0(0x4F, 0, frame, OUT);
            bus_write8(OUT + 8, frame == 1 ? c.next_of_first : c.next_of_second);
            bus_write8(OUT + 9, frame == 1 || c.next_of_second != 0xFF ? 0 : 0xFF);
            if (frame == 1)
                bus_write32(OUT + 4, 0xFFFFFFFF);  // a size no card holds
            b0(0x4E, 0, frame, OUT);
        }
        uint32_t fd = b0(0x32, S1, 1);
        ASSERT_EQ(fd, 2u);
        EXPECT_EQ(b0(0x33, fd, c.seek, 0), c.seek < 15 * 8192 ? c.seek : 15 * 8192);
        EXPECT_EQ(b0(0x34, fd, 0x80060000, 8192), c.expected);
        b0(0x36, fd);
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("[E card ] memory card 0 is damaged: the blocks of the file at slot 0 loop\n") !=
                      std::string::npos,
                  c.expected == 0)
            << log;
    }
}

// A save that does not reach the disk is the card's error event, not the
// I/O-end event that tells the game it saved.
TEST_F(BiosFixture, FailedSavesAreTheCardsError) {
    std::string dir = make_temp_dir();
    write_file(dir + "/file", "x");
    card_set_folder((dir + "/file").c_str());  // a folder that cannot exist
    card_unload_all();
    ::testing::internal::CaptureStderr();
    text(S1, "bu00:SAVE1");
    uint32_t fd = b0(0x32, S1, 0x00010200);
    bios.deferred_count = 0;
    EXPECT_EQ(b0(0x35, fd, S2, 8), 8u);
    ASSERT_EQ(bios.deferred_count, 1u);
    EXPECT_EQ(bios.deferred[0].spec, EVENT_SPEC_ERROR);
    EXPECT_EQ(b0(0x34, fd, OUT, 8), 8u);  // reading still works from the image
    EXPECT_EQ(bios.deferred[1].spec, 4u);
    std::string log = ::testing::internal::GetCapturedStderr();
    // The player is told once, not at every failing write.
    size_t first = log.find("[W card ] Saving to memory card 1 failed");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("[W card ] Saving to memory card 1 failed", first + 1), std::string::npos) << log;
}

TEST_F(BiosFixture, CardFiles) {
    ::testing::internal::CaptureStderr();
    text(S1, "bu00:SAVE1");
    uint32_t fd = b0(0x32, S1, 0x00020200);
    EXPECT_EQ(fd, 2u);
    EXPECT_EQ(card_file_size(0, 0), 2u * 8192);
    text(S2, "payload");
    EXPECT_EQ(b0(0x35, fd, S2, 8), 8u);
    EXPECT_EQ(b0(0x33, fd, 0, 0), 0u);  // lseek to the start
    EXPECT_EQ(b0(0x34, fd, OUT, 8), 8u);
    EXPECT_EQ(read_text(OUT), "payload");
    EXPECT_EQ(b0(0x33, fd, 2 * 8192, 0), 2u * 8192);
    uint32_t queued = bios.deferred_count;
    EXPECT_EQ(b0(0x34, fd, OUT, 8), 0u);  // at the end: nothing, but the event still comes
    EXPECT_EQ(bios.deferred_count, queued + 1);
    EXPECT_EQ(b0(0x34, 16, OUT, 8), 0xFFFFFFFFu);
    EXPECT_EQ(b0(0x36, fd), fd);
    EXPECT_EQ(b0(0x34, fd, OUT, 8), 0xFFFFFFFFu);

    text(S1, "cdrom:\\SYSTEM.CNF");
    EXPECT_EQ(b0(0x32, S1, 1), 0xFFFFFFFFu);
    text(S1, "bu00:NOPE");
    EXPECT_EQ(b0(0x32, S1, 1), 0xFFFFFFFFu);

    // The directory search fills the 40-byte entry.
    text(S1, "bu00:SAVE2");
    b0(0x36, b0(0x32, S1, 0x00010200));
    text(S1, "bu00:SAVE?");
    EXPECT_EQ(b0(0x42, S1, OUT), OUT);
    EXPECT_EQ(read_text(OUT), "SAVE1");
    EXPECT_EQ(word(OUT + 20), 0x50u);
    EXPECT_EQ(word(OUT + 24), 16384u);
    EXPECT_EQ(word(OUT + 32), 1u);
    EXPECT_EQ(b0(0x43, OUT), OUT);
    EXPECT_EQ(read_text(OUT), "SAVE2");
    EXPECT_EQ(word(OUT + 32), 3u);
    EXPECT_EQ(b0(0x43, OUT), 0u);
    EXPECT_EQ(b0(0x43, OUT), 0u);

    text(S1, "bu00:SAVE1");
    text(S2, "bu00:RENAMED");
    EXPECT_EQ(b0(0x44, S1, S2), 1u);
    EXPECT_EQ(card_find_file(0, "RENAMED", nullptr), 0);
    EXPECT_EQ(b0(0x45, S2), 1u);
    EXPECT_EQ(b0(0x45, S2), 0u);

    // Raw sectors: card 1 is absent to the guest but its image still works.
    bus_write32(OUT, 0x12345678);
    EXPECT_EQ(b0(0x4E, 0x10, 5, OUT), 1u);
    EXPECT_EQ(card_image(1)[5 * 128], 0x78);
    EXPECT_EQ(bios.deferred[bios.deferred_count - 1].spec, 0x100u);
    EXPECT_EQ(b0(0x4F, 0x00, 1024, OUT), 1u);  // past the card: zeros
    EXPECT_EQ(word(OUT), 0u);
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
