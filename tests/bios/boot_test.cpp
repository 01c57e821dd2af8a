/*
 * Boots small guest discs on a simulated console and checks what they leave in RAM, the CPU
 * registers and the log. In the fixture tests a disc is opened first, then booted inside the test
 * process with stderr captured, and the guest's results are read back as words from 0x80100000
 * upwards. The loader tests build their own discs around generated executables, some with headers
 * that claim more than the file or RAM holds. The last two tests run the whole program as a child
 * process and judge it by its exit code and log file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/discs.h"
#include "support/machine.h"
#include "support/process.h"

namespace {

using BootFixture = MachineFixture;

std::string guest(const char* name) {
    return std::string(GUEST_DIR) + "/" + name;
}

// Boots a disc's boot file with the log captured.
std::string boot_capturing(CpuState* cpu, const char* path) {
    ::testing::internal::CaptureStderr();
    // The guest runs inside this call, so the captured text covers the load, the run and the
    // return to the BIOS, and RAM can be checked afterwards.
    boot(cpu, path);
    return ::testing::internal::GetCapturedStderr();
}

TEST_F(BootFixture, MachineResetLeavesTheBiosArea) {
    struct Case {
        uint32_t address, value;
    } cases[] = {
        {0x150, 0x1000}, {0x154, 0x320}, {0x200, 0xC80}, {0x4FC, 0xC80}, {0x500, 0},
        {0x670, 0}, {0x674, 0xC80}, {0x6F0, 0xC80}, {0x6F4, 0}, {0x874, 0xC80}, {0xB70, 0xC80}, {0xB74, 0},
        {0x1000, 0x1400}, {0x1004, 0x14}, {0x1008, 0x800}, {0x100C, 0x1400}, {0x1010, 0xC80}, {0x104C, 0xC80},
        {0x1050, 0x1408}, {0x1058, 0x80}, {0x109C, 0xC80}, {0x10A0, 0},
        {0x1400, 0x6F726463}, {0x1404, 0x6D}, {0x1408, 0x7562},
    };
    // The table holds physical addresses; the OR moves them into the cached KSEG0 segment, so
    // 0x150 is read at 0x80000150.
    for (const Case& c : cases)
        EXPECT_EQ(word(0x80000000 | c.address), c.value) << std::hex << c.address;
    // The "SYSCALL 2 SR" check in the next test expects this same value, after SYSCALL 1 has
    // cleared its 0x401 bits.
    EXPECT_EQ(cpu->cop0[COP0_SR], 0x40000401u);
    EXPECT_EQ(cpu->cop0[COP0_PRID], 2u);
}

TEST_F(BootFixture, CpuSemanticsOnTheInterpreter) {
    open_disc(guest("cpu_semantics.cue"));
    std::string log = boot_capturing(cpu, "QRUS_417.28");
    EXPECT_NE(log.find("[I bios ] QRUS_417.28 returned to BIOS"), std::string::npos) << log;
    // The program stores one word per check, in this order, from 0x80100000.
    struct Check {
        // Only labels a failure. A row's position decides which word it is compared with, so the
        // rows must stay in the order the guest stores them.
        const char* what;
        // Some results are MIPS rules rather than plain arithmetic: -5/0 leaves 1 in lo and the
        // dividend, 0xFFFFFFFB, in hi, and SRLV uses the low five bits of its count, so 33 shifts
        // by 1.
        uint32_t expected;
    } checks[] = {
        {"load delay: old value", 0x22},
        {"load delay: loaded value", 0x11111111},
        {"write in load-delay slot wins", 5},
        {"LWL/LWR pair", 0x11223344},
        {"taken branch delay slot", 7},
        {"untaken branch delay slot", 3},
        {"BGEZAL not taken links", 8},
        {"BLTZAL taken", 0x801},
        {"JALR links rd", 0},
        {"DIV min/-1 lo", 0x80000000},
        {"DIV min/-1 hi", 0},
        {"DIVU 7/0 lo", 0xFFFFFFFF},
        {"DIVU 7/0 hi", 7},
        {"DIV -5/0 lo", 1},
        {"DIV -5/0 hi", 0xFFFFFFFB},
        {"DIV 5/0 lo", 0xFFFFFFFF},
        {"MULT -3*5 hi", 0xFFFFFFFF},
        {"SYSCALL 1 v0", 1},
        {"SYSCALL 1 SR", 0x40000000},
        {"SYSCALL 2 SR", 0x40000401},
        {"RFE", 0x40000015},
        {"MFC0 delayed", 0x55},
        {"SLTIU sign-extended", 1},
        {"ADDI wraps", 0x80000000},
        {"SWR word 0", 0xBBCCDD00},
        {"SWL word 1", 0xAA},
        {"SRA", 0xF8000000},
        {"SRLV by 33", 0x40000000},
        {"LB sign-extends", 0xFFFFFF80},
        {"LHU", 0x2233},
    };
    uint32_t address = 0x80100000;
    for (const Check& c : checks) {
        EXPECT_EQ(word(address), c.expected) << c.what;
        address += 4;
    }
    // Word 63 lies at 0x801000FC, well past the 30 result words, which end at 0x80100078.
    EXPECT_EQ(word(0x80100000 + 4 * 63), 0x600DF00Du) << "the program did not reach its end";
}

// The override the zero_register program jumps to: records what r0 held
// when it was entered and returns a0 in v0.
uint32_t zero_at_override;
void return_a0(CpuState* cpu, int) {
    // OR gathers over all calls, so a single nonzero r0 stays visible even if later calls see 0.
    zero_at_override |= cpu->gpr[0];
    cpu->gpr[R_V0] = cpu->gpr[R_A0];
}
// An entry is tied to an executable's name and a guest address; the count passed to
// dispatch_set_overrides must match this array.
const NativeOverride zero_register_override[] = {{"QRUS_417.28", 0x80170000, return_a0}};

TEST_F(BootFixture, ZeroRegisterReadsZeroInsideNestedCalls) {
    dispatch_set_overrides(zero_register_override, 1);
    // The variable is global and return_a0 only ever adds bits, so it has to be cleared before the
    // boot.
    zero_at_override = 0;
    open_disc(guest("zero_register.cue"));
    std::string log = boot_capturing(cpu, "QRUS_417.28");
    expect_in_order(log, {"[I guest] z\n", "[I guest] y\n", "[I bios ] QRUS_417.28 returned to BIOS\n"});
    EXPECT_EQ(log.find("unimplemented"), std::string::npos) << log;
    const char* what[] = {"putchar's number in t1", "strlen of a moved pointer", "callback's first instruction",
                          "moved argument to an override call", "moved argument to an override jump",
                          "BIOS call after a load into r0"};
    // Entry i goes with what[i] and the word at 0x80100000 + 4 * i: the override jump's 0x5678 is
    // expected at 0x80100010.
    const uint32_t expected[] = {0x3D, 3, 0x12, 0x1234, 0x5678, 0x3D};
    for (size_t i = 0; i < sizeof expected / sizeof *expected; i++)
        EXPECT_EQ(word(0x80100000 + 4 * (uint32_t)i), expected[i]) << i << ": " << what[i];
    EXPECT_EQ(word(0x80100000 + 4 * 63), 0x600DF00Du) << "the program did not reach its end";
    // This would also hold if return_a0 were never entered; the 0x1234 and 0x5678 words above
    // cover that, since they are the arguments it hands back.
    EXPECT_EQ(zero_at_override, 0u);
}

TEST_F(BootFixture, LoadExecChainsToTheNextExecutable) {
    open_disc(guest("chain.cue"));
    std::string log = boot_capturing(cpu, "QRUS_417.28");
    // Both programs load at 80010000, so the second replaces the first in RAM; their results
    // survive because they are kept at 0x80100000. The differing sp values tell the two loads
    // apart.
    expect_in_order(log, {
        "[I bios ] loaded exe: pc=80010000 t=80010000+800 sp=801FFF00\n",
        "[I cpu  ] active module: QRUS_417.28 (interpreted from the disc)\n",
        "[I bios ] LoadExec(cdrom:\\MORVEK.BIN;1, 00000000, 00000000)\n",
        "[I bios ] loaded exe: pc=80010000 t=80010000+800 sp=801FF000\n",
        "[I cpu  ] active module: MORVEK.BIN (interpreted from the disc)\n",
        "[I bios ] MORVEK.BIN returned to BIOS\n",
    });
    EXPECT_EQ(word(0x80100000), 0xB007u);
    EXPECT_EQ(word(0x80100004), 0u);  // LoadExec never returned
    EXPECT_EQ(word(0x80100008), 0x3A2u);
    // The stack from the second load line, not the first program's 0x801FFF00.
    EXPECT_EQ(bios.program_stack, 0x801FF000u);
}

// A PS-X EXE whose code is "jr ra; nop" at its pc.
std::vector<uint8_t> exe(uint32_t text_addr, uint32_t text_size, size_t text_bytes, uint32_t bss_addr = 0,
                         uint32_t bss_size = 0, uint32_t stack = 0) {
    // A 2048-byte header, then the text. text_size is what the header claims and text_bytes what
    // the file really holds, so a test can make them disagree. text_bytes must be at least 4 to
    // hold the first instruction.
    std::vector<uint8_t> e(2048 + text_bytes, 0);
    auto put = [&](size_t at, uint32_t v) {
        // Low byte first: 0x03E00008 is stored as 08 00 E0 03.
        for (int i = 0; i < 4; i++)
            e[at + i] = (uint8_t)(v >> (8 * i));
    };
    memcpy(e.data(), "PS-X EXE", 8);
    put(16, text_addr);
    put(24, text_addr);
    put(28, text_size);
    put(40, bss_addr);
    put(44, bss_size);
    put(48, stack);
    // The stack offset is added to the base: 0x801F0000 gives the sp 801F0010 expected below.
    put(52, stack ? 0x10 : 0);
    put(2048, 0x03E00008);
    // Starts at 8 to leave the jump and its nop, four zero bytes, intact. The 0xEE filler differs
    // from both zeroed RAM and the 0x5A markers.
    for (size_t i = 8; i < text_bytes; i++)
        e[2048 + i] = 0xEE;
    return e;
}

struct LoaderFixture : BootFixture {
    std::string dir = make_temp_dir();
    void disc_with(const std::vector<uint8_t>& boot_exe) {
        FILE* f = fopen((dir + "/boot.exe").c_str(), "wb");
        fwrite(boot_exe.data(), 1, boot_exe.size(), f);
        // Closing flushes the data, which must be on disk before build_disc reads boot.exe.
        fclose(f);
        open_disc(build_disc(dir,
                             "track data\nfile QRUS_417.28 host boot.exe\nfile OTHER.EXE host boot.exe\n"
                             "file SHORT.EXE text PS-X EXE\nfile DATA.BIN pattern 4096 1\n"));
    }
};

TEST_F(LoaderFixture, HeaderFieldsAndConfinedCopies) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* line;
        // In the text cut case, 0x801FF800 + 4096 would end at 0x80200800, so only the first 2048
        // bytes fit and the last RAM word becomes filler.
        uint32_t probe, probe_value;  // a RAM word afterwards
    } cases[] = {
        {"stack base 0 keeps the boot loop's stack", exe(0x80010000, 2048, 2048),
         "loaded exe: pc=80010000 t=80010000+800 sp=801FFF00", 0x80010000, 0x03E00008},
        {"stack base and offset", exe(0x80010000, 2048, 2048, 0, 0, 0x801F0000),
         "loaded exe: pc=80010000 t=80010000+800 sp=801F0010", 0x80010000, 0x03E00008},
        {"text size beyond the file: only the file's bytes", exe(0x80010000, 0x10000, 2048),
         "loaded exe: pc=80010000 t=80010000+800 sp=", 0x80010800, 0x5A5A5A5A},
        {"bss zeroed", exe(0x80010000, 2048, 2048, 0x80010004, 4), "loaded exe:", 0x80010004, 0},
        {"text past the end of RAM is cut", exe(0x801FF800, 4096, 4096),
         "QRUS_417.28: text or bss runs past the end of RAM; cut at 2 MiB", 0x801FFFFC, 0xEEEEEEEE},
        {"bss past the end of RAM is cut", exe(0x80010000, 2048, 2048, 0x801FFF00, 0x10000),
         "QRUS_417.28: text or bss runs past the end of RAM; cut at 2 MiB", 0x801FFFFC, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a reset machine; the markers have to follow the reset and precede
        // the boot.
        machine_reset(cpu);
        // The first word after a 2048-byte text at 0x80010000. It keeps its marker when the loader
        // copies no more than the file holds.
        bus_write32(0x80010800, 0x5A5A5A5A);
        // The last word of the 2 MiB of RAM, which a cut text or bss must still reach.
        bus_write32(0x801FFFFC, 0x5A5A5A5A);
        bus_write32(0x80010004, 0x5A5A5A5A);
        disc_with(c.file);
        std::string log = boot_capturing(cpu, "QRUS_417.28");
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(word(c.probe), c.probe_value);
    }
}

using LoaderDeathTest = LoaderFixture;

TEST_F(LoaderDeathTest, UnusableExecutablesAreFatal) {
    disc_with(exe(0x80010000, 2048, 2048));
    struct Case {
        const char* path;
        // Matched as a regular expression against the child's stderr. The messages show the bare
        // name, without a leading backslash or the ;1 version.
        const char* message;
    } cases[] = {
        {"NOPE.EXE;1", "FATAL: LoadExec: NOPE.EXE not found on disc"},
        {"SHORT.EXE", "FATAL: LoadExec: SHORT.EXE is not a PS-X EXE"},
        {"DATA.BIN", "FATAL: LoadExec: DATA.BIN is not a PS-X EXE"},
        {"\\OTHER.EXE;1", "FATAL: no recompiled module for OTHER.EXE"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(load_exec(cpu, c.path, false), ::testing::ExitedWithCode(1), c.message);
}

}  // namespace

namespace {

// The whole program: SYSTEM.CNF's boot file chains to MORVEK.BIN, which
// returns, and the run ends.
TEST(BootProgram, HeadlessRunEndsWhenTheGuestReturns) {
    std::string dir = make_temp_dir();
    // No frame limit is passed, so the run has to end through the guest's return.
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc", guest("chain.cue")});
    EXPECT_EQ(r.exit_code, 0);
    std::string log = read_text_file(dir + "/morvek.log");
    size_t a = log.find("[I bios ] LoadExec(cdrom:\\MORVEK.BIN;1, 00000000, 00000000)\n");
    size_t b = log.find("[I bios ] MORVEK.BIN returned to BIOS\n");
    size_t c = log.find("[I main ] program exited\n");
    // npos is the largest size_t, so without the explicit checks a missing last line would still
    // satisfy b < c.
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c) << log;
}

// A fatal error right after a load: the register dump shows the loaded
// value where it belongs and 0 in r0.
TEST(BootProgram, FatalRegisterDumpShowsZeroInR0) {
    std::string dir = make_temp_dir();
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc",
                                   guest("zero_register.cue"), "--exe", "MORVEK.BIN"});
    // No signal together with exit code 1 tells an orderly fatal exit from a crash.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    std::string log = read_text_file(dir + "/morvek.log");
    // The leading newlines tie zr and t0 to the start of a dump line.
    expect_in_order(log, {"FATAL: BREAK 0 at ", "\nzr=00000000 at=", "\nt0=00000041 "});
}

}  // namespace
