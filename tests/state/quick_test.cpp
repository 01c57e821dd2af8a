/*
 * Runs quick saves and loads on an emulated machine inside the test process. A request is recorded
 * when made; quick_state_service carries it out if the machine stands at a safe point, while
 * quick_state_frame counts frames towards the time-out. The fixture sets up such a point, and the
 * tests judge the outcome by the text on stderr, the file on disk and snapshots of the machine.
 * The damage cases edit raw offsets, so they depend on the file's layout: a header of
 * QUICK_HEADER_SIZE bytes, then tagged sections. The override stack, the BIOS records and the open
 * disc are shared state, so a change made by one test must be undone before the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "app/crc.h"
#include "app/log.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "state/quick.h"
#include "support/discs.h"
#include "support/machine.h"
#include "support/process.h"

namespace {


std::vector<uint8_t> read_bytes(const std::string& path) {
    std::string text = read_file(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

// Reads in the host's byte order through memcpy, as an offset need not be aligned. Nothing checks
// the bounds: the caller makes sure that at + 4 lies within the file.
uint32_t get32(const std::vector<uint8_t>& file, size_t at) {
    uint32_t v;
    memcpy(&v, file.data() + at, 4);
    return v;
}

// Overwrites four bytes in place and never grows the file, so the offset must lie inside it, as
// with get32.
void put32(std::vector<uint8_t>& file, size_t at, uint32_t v) {
    memcpy(file.data() + at, &v, 4);
}

// A file whose data was changed gets the length and CRC that match it, so
// only the loader's own checks can refuse it.
void reseal(std::vector<uint8_t>& file) {
    // The CRC covers only what follows the header, so header fields can be edited without
    // resealing. The file must be at least a header long, or this unsigned subtraction wraps
    // round.
    uint64_t length = file.size() - QUICK_HEADER_SIZE;
    memcpy(file.data() + 40, &length, 8);
    put32(file, 36, crc32_bytes(file.data() + QUICK_HEADER_SIZE, length));
}

// Where each section's contents begin in the machine data, by tag.
size_t section_at(const char* tag) {
    // Runs the parts' own save code into a scratch stream and notes the length right after the
    // wanted tag was written, so the offsets follow the real layout. The answer holds for the
    // machine as it is now: call this while the machine still matches the file being edited. Zero
    // can stand for "not found" because a tag always comes before the contents.
    StateStream s = state_stream_for_save(1 << 20);
    size_t found = 0;
    for (int i = 0; i < machine_part_count; i++) {
        state_section(s, machine_parts[i].tag);
        if (memcmp(machine_parts[i].tag, tag, 4) == 0)
            found = s.length;
        machine_parts[i].state(s);
    }
    state_stream_free(s);
    EXPECT_NE(found, 0u) << tag;
    return QUICK_HEADER_SIZE + found;
}

// Saves reach the disk before they count; in memory when the system has
// such a folder, the many saves here stay quick.
std::string state_dir() {
#ifndef _WIN32
    // mkdtemp fills in the X's in this very array and returns a pointer to it; the return copies
    // it into a string before the array goes away. It returns null where the folder cannot be
    // made, and the ordinary temporary folder is used instead.
    char shm[] = "/dev/shm/morvek-quick-XXXXXX";
    if (const char* made = mkdtemp(shm))
        return made;
#endif
    return make_temp_dir();
}

// The open disc's identity worked out from its sectors: sector 16's raw
// bytes continued from the sector count, then the boot file's name.
uint32_t sector_identity() {
    uint8_t sector[2352];
    EXPECT_TRUE(disc_read_sector(16, sector));
    // The sector count is the CRC's starting value, so two discs with the same sector 16 but
    // different lengths still get different identities.
    return crc32_bytes(sector, sizeof sector, disc_sector_count());
}

// Continues the CRC from the sector identity over the name's characters, without the closing zero.
// The result belongs to whichever disc is open at the time of the call.
uint32_t disc_identity(const char* boot) {
    return crc32_bytes(reinterpret_cast<const uint8_t*>(boot), strlen(boot), sector_identity());
}

struct QuickStateTest : MachineFixture {
    std::string dir;

    // The folder comes first because both the disc image and the default quicksave.state live in
    // it. A test therefore starts with an open disc, no host hooks and the machine ready to be
    // saved.
    void SetUp() override {
        MachineFixture::SetUp();
        dir = state_dir();
        open_disc(build_disc(dir, usa_disc));
        quick_state_set_folder(dir.c_str());
        quick_state_set_host(nullptr);
        at_safe_point();
    }

    void TearDown() override {
        // No request outlives its test.
        if (quick_state_pending()) {
            ::testing::internal::CaptureStderr();
            // One call more than the limit: a request survives QUICK_TIMEOUT_FRAMES calls and is
            // dropped on the next one.
            for (int i = 0; i <= QUICK_TIMEOUT_FRAMES; i++)
                quick_state_frame();
            ::testing::internal::GetCapturedStderr();
        }
        override_depth = 0;
        MachineFixture::TearDown();
        // With an error code given, a folder that cannot be removed does not throw out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // As inside the override of the game's frame function.
    void at_safe_point() {
        // Four things are set together: the main module, a call chain of exactly one override,
        // that override's address, and no interrupt running. The BIOS records also decide whether
        // a request waits, but they are not reset here, so a test that changes them restores them
        // itself.
        activate_module(module_for_executable("MORVEK.BIN"));
        override_depth = 1;
        override_stack[0] = 0x80082AD4;
        interp_irq_depth = 0;
    }

    // Gives a waiting request one chance to run and returns what was logged meanwhile. Away from a
    // safe point the request simply stays pending.
    std::string service() {
        ::testing::internal::CaptureStderr();
        quick_state_service(cpu);
        return ::testing::internal::GetCapturedStderr();
    }

    // Request and service in one step. The file exists afterwards only if the machine was at a
    // safe point; otherwise the request is left pending for a later service().
    std::string save(const std::string& path) {
        request_quick_save(path.c_str());
        return service();
    }

    // The counterpart of save(): a refused file ends the request with a message, while a machine
    // in the wrong place leaves it pending.
    std::string load(const std::string& path) {
        request_quick_load(path.c_str());
        return service();
    }
};

TEST_F(QuickStateTest, SaveWritesTheHeaderAndLoadPutsTheMachineBack) {
    std::string path = dir + "/a.state";
    // One value in RAM and one in a register are marked here and wiped before the load, so finding
    // them again shows that the file brought them back.
    bus_write32(0x80012340, 0xCAFEF00D);
    cpu->gpr[8] = 0x1234;
    std::string log = save(path);
    EXPECT_FALSE(quick_state_pending());
    std::vector<uint8_t> saved_machine = machine_snapshot();
    std::vector<uint8_t> file = read_bytes(path);
    ASSERT_GT(file.size(), QUICK_HEADER_SIZE);
    // The logged size is in whole KiB, rounded down: 2047 bytes would show as 1.
    EXPECT_NE(log.find("saved " + path + " (" + std::to_string(file.size() / 1024) + " KiB)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("frame 0: Quick saved"), std::string::npos) << log;
    EXPECT_FALSE(file_exists(path + ".tmp"));

    // The header, field by field, worked out from the layout.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 8), "KD-STATE");
    EXPECT_EQ(get32(file, 8), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 12)), "0.2.2");
    EXPECT_EQ(get32(file, 28), 1u);  // interpreted
    EXPECT_EQ(get32(file, 32), disc_identity("QRUS_417.28"));
    uint64_t length;
    memcpy(&length, file.data() + 40, 8);
    EXPECT_EQ(length, file.size() - QUICK_HEADER_SIZE);
    EXPECT_EQ(get32(file, 36), crc32_bytes(file.data() + QUICK_HEADER_SIZE, file.size() - QUICK_HEADER_SIZE));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 48)), "MORVEK.BIN");
    // The call chain: a count at 72, then 128 entries of 8 bytes from 76, which end at 76 + 128 *
    // 8 = 1100, where the unused word sits. The fixture's chain has one entry, the address
    // at_safe_point put on the stack.
    EXPECT_EQ(get32(file, 72), 1u);
    EXPECT_EQ(get32(file, 76), 0x80082AD4u);
    EXPECT_EQ(get32(file, 80), 0u);
    EXPECT_EQ(get32(file, 1100), 0u);
    // The machine data is the sections in their order, ending in "END ".
    EXPECT_EQ(memcmp(file.data() + QUICK_HEADER_SIZE, "CPU ", 4), 0);
    EXPECT_EQ(memcmp(file.data() + file.size() - 4, "END ", 4), 0);

    bus_write32(0x80012340, 0);
    cpu->gpr[8] = 0;
    cpu->cycles += 1000;
    // A load replaces the code in RAM as well, and the interpreter's generation must move on by
    // exactly one for it.
    uint32_t generation = interp_load_generation;
    log = load(path);
    EXPECT_NE(log.find("loaded " + path), std::string::npos) << log;
    EXPECT_NE(log.find("Quick loaded"), std::string::npos) << log;
    EXPECT_EQ(interp_load_generation, generation + 1);
    EXPECT_EQ(bus_read32(0x80012340), 0xCAFEF00Du);
    EXPECT_EQ(cpu->gpr[8], 0x1234u);
    // The full comparison also covers what was not checked by name, such as the cycle count moved
    // on above.
    EXPECT_TRUE(machine_snapshot() == saved_machine);
}

TEST_F(QuickStateTest, LoadCallsTheHostAndTheFinishedHook) {
    // The hooks are lambdas without captures, so what they record has to be static. The count is
    // set to 0 at run time because statics keep their values if the test is repeated in one
    // process.
    static int loaded;
    static std::string text;
    static bool was_save, success;
    loaded = 0;
    static const QuickStateHost host = {[] { loaded++; },
                                        [](bool s, bool ok, const char* t) { was_save = s, success = ok, text = t; }};
    // The first hook runs only after a load that succeeded; the second runs at the end of saves
    // and loads alike, with the kind, the success and the text for the player.
    quick_state_set_host(&host);
    std::string path = dir + "/b.state";
    save(path);
    EXPECT_TRUE(was_save && success);
    EXPECT_EQ(text, "Quick saved");
    EXPECT_EQ(loaded, 0);
    load(path);
    EXPECT_EQ(loaded, 1);
    EXPECT_FALSE(was_save);
    EXPECT_EQ(text, "Quick loaded");
    // A failed load still reaches the finished hook, but the loaded count stays at 1 because the
    // machine was not replaced.
    load(dir + "/none.state");
    EXPECT_EQ(loaded, 1);
    EXPECT_FALSE(success);
    EXPECT_EQ(text, "Can't quick load: no quick save yet");
    quick_state_set_host(nullptr);
}

// One way to spoil a good file: change edits a copy of it, and message is the text expected after
// "Can't quick load: ".
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* message;
};

TEST_F(QuickStateTest, DamagedFilesAreRefusedAndLeaveTheMachineAlone) {
    std::string good_path = dir + "/good.state";
    save(good_path);
    const std::vector<uint8_t> good = read_bytes(good_path);
    // Taken right after the save, while the machine still gives the same section lengths as the
    // file. The last four bytes are the "END " tag, so end is where that tag starts.
    const size_t cd = section_at("CD  "), spu = section_at("SPU "), bios_at = section_at("BIOS"),
                 sio = section_at("SIO "), wide = section_at("WIDE"), gpu = section_at("GPU "),
                 mdec = section_at("MDEC"), end = good.size() - 4;
    constexpr size_t ring = CD_AUDIO_RING * 4;
    const size_t cd_phase = cd + sizeof(CdromState) + ring + 8 + 16;
    const size_t gpu_pixels = gpu + 1024 * 512 * 2 + 281;  // the pixel count, after VRAM and the record
    // The counts follow two tables of 32768 four-byte words each, 262144 bytes in all.
    const size_t wide_counts = wide + 2 * 32768 * 4;
    // These helpers return closures that copy their arguments, so the table can call them long
    // after the helper has returned.
    auto at = [](size_t offset, uint32_t value) {
        return [=](std::vector<uint8_t>& f) { put32(f, offset, value); };
    };
    // Makes the change, then recomputes length and CRC. Without this a changed section would be
    // refused by the CRC check and the check on the field itself would not be reached.
    auto sealed = [](std::function<void(std::vector<uint8_t>&)> change) {
        return [=](std::vector<uint8_t>& f) {
            change(f);
            reseal(f);
        };
    };
    auto byte_at = [](size_t offset, uint8_t value) {
        return [=](std::vector<uint8_t>& f) { f[offset] = value; };
    };
    const char* damaged = "the file is damaged";
    // The first cases leave length and CRC as they fall and test the header; the sealed ones test
    // the section contents. A file of format 2 is reported by the version string it carries, here
    // still 0.2.2, and a version of 16 letters without an end is cut to 15 in the message.
    const Damage cases[] = {
        {"empty", [](std::vector<uint8_t>& f) { f.clear(); }, "not a quick save file"},
        {"shorter than the header", [](std::vector<uint8_t>& f) { f.resize(QUICK_HEADER_SIZE - 1); },
         "not a quick save file"},
        {"bad magic", byte_at(0, 'X'), "not a quick save file"},
        {"format", at(8, 2), "made with version 0.2.2 of the port"},
        {"version", [](std::vector<uint8_t>& f) { memcpy(f.data() + 12, "0.3.0", 5); },
         "made with version 0.3.0 of the port"},
        {"version without end", [](std::vector<uint8_t>& f) { memset(f.data() + 12, 'A', 16); },
         "made with version AAAAAAAAAAAAAAA of the port"},
        {"after the version", byte_at(12 + 10, 'x'), damaged},
        {"build kind", at(28, 0), "made with a developer build"},
        {"another disc", at(32, 0x12345678), "made with a different disc"},
        {"CRC", at(36, 0), damaged},
        {"data changed", byte_at(QUICK_HEADER_SIZE + 100, 0x55), damaged},
        {"length", at(40, 1), damaged},
        {"length overflowing", [](std::vector<uint8_t>& f) { memset(f.data() + 40, 0xFF, 8); }, damaged},
        {"truncated by one byte", [](std::vector<uint8_t>& f) { f.pop_back(); }, damaged},
        {"after the module name", byte_at(48 + 12, 'x'), damaged},
        {"call chain over 128", at(72, 129), damaged},
        {"entry beyond the count", at(76 + 8 * 5, 1), damaged},
        {"unused word", at(1100, 1), damaged},
        {"ends before END", sealed([=](std::vector<uint8_t>& f) { f.resize(end); }), damaged},
        {"cut in a section", sealed([=](std::vector<uint8_t>& f) { f.resize(cd + 100); }), damaged},
        {"trailing bytes", sealed([](std::vector<uint8_t>& f) { f.push_back(0); }), damaged},
        {"CD register index", sealed(byte_at(cd + 0, 4)), damaged},
        {"CD parameters", sealed(at(cd + 20, 17)), damaged},
        {"CD response size", sealed(at(cd + 40, 17)), damaged},
        {"CD response position", sealed(at(cd + 44, 1)), damaged},
        {"CD queue count", sealed(at(cd + 376, 9)), damaged},
        {"CD queued response",
         sealed([=](std::vector<uint8_t>& f) {
             // The queue is empty in the good file, so the count is raised to 1 along with the
             // entry's bytes; otherwise the bad entry would not count as queued.
             put32(f, cd + 376, 1);
             f[cd + 56] = 3;
             f[cd + 57] = 17;
         }),
         damaged},
        {"CD data position", sealed(at(cd + 9816, 1)), damaged},
        {"CD data size", sealed(at(cd + 9812, 2353)), damaged},
        {"CD ring read", sealed(at(cd + sizeof(CdromState) + ring, CD_AUDIO_RING)), damaged},
        {"CD resampler phase",
         sealed([=](std::vector<uint8_t>& f) {
             // NaN compares false with everything, so a check that only asks whether the phase is
             // below or above a limit would let it through.
             double nan = std::nan("");
             memcpy(f.data() + cd_phase, &nan, 8);
         }),
         damaged},
        {"CD resampler phase 1", sealed([=](std::vector<uint8_t>& f) {
             // Exactly 1.0 must be refused too: the upper limit of the phase is exclusive.
             double one = 1.0;
             memcpy(f.data() + cd_phase, &one, 8);
         }),
         damaged},
        {"SPU pitch counter", sealed(at(spu + 512 * 1024 + 3 * 112 + 20, 0x1C000)), damaged},
        {"SPU envelope phase", sealed(at(spu + 512 * 1024 + 100, 5)), damaged},
        {"SPU reverb address", sealed(at(spu + 512 * 1024 + 24 * 112 + 124, 0x80000)), damaged},
        {"BIOS deferred events", sealed(at(bios_at + 928, 17)), damaged},
        {"BIOS file card", sealed(at(bios_at + 932 + 4, 2)), damaged},
        {"BIOS file slot", sealed(at(bios_at + 932 + 24 * 3 + 8, 15)), damaged},
        {"BIOS search", sealed(at(bios_at + 932 + 16 * 24 + 4, 16)), damaged},
        {"BIOS search pattern", sealed([=](std::vector<uint8_t>& f) {
             // Fills 64 bytes with no zero among them, so the pattern has no end.
             memset(f.data() + bios_at + 932 + 16 * 24 + 8, 'A', 64);
         }),
         damaged},
        {"pad port", sealed(at(sio + 2 * 18 + 16, 2)), damaged},
        {"pad reply length", sealed(at(sio + 2 * 18 + 60, 35)), damaged},
        {"widescreen set", sealed(at(wide_counts, 1)), damaged},
        {"widescreen set full",
         sealed([=](std::vector<uint8_t>& f) {
             // The count is made equal to the table's 32768 words: a set without a free place is
             // refused.
             memset(f.data() + wide, 0, 32768 * 4);
             put32(f, wide_counts, 32768);
         }),
         damaged},
        {"widescreen current", sealed(at(wide_counts + 8, 2)), damaged},
        {"widescreen flag", sealed(byte_at(wide_counts + 20, 2)), damaged},
        {"GPU pixel count beyond the data", sealed(at(gpu_pixels, 0x100000)), damaged},
        {"GPU pixel count absurd", sealed(at(gpu_pixels + 4, 1)), damaged},
        {"GPU command length", sealed(at(gpu + 1024 * 512 * 2 + 220, 17)), damaged},
        {"GPU upload too wide",
         sealed([=](std::vector<uint8_t>& f) {
             // The upload is marked active and given a width of 1025, one more than the 1024
             // pixels of a VRAM line.
             f[gpu + 1024 * 512 * 2 + 225] = 1;  // upload_active
             put32(f, gpu + 1024 * 512 * 2 + 229 + 8, 1025);
             put32(f, gpu + 1024 * 512 * 2 + 229 + 12, 1);
         }),
         damaged},
        {"MDEC output position", sealed([=](std::vector<uint8_t>& f) {
             // read_pos sits after the output queue's count (0: no words).
             put32(f, mdec + 128 + 128 + 4 + 4 + 8 + 4 + 4 + 4 + 8, 1);
         }),
         damaged},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so damage does not add up from one to the next.
        std::vector<uint8_t> file = good;
        c.change(file);
        std::string path = dir + "/damaged.state";
        write_bytes(path, file);
        // The machine must be at a safe point, or the load could be left waiting instead of being
        // refused at once.
        at_safe_point();
        std::vector<uint8_t> before = machine_snapshot();
        std::string log = load(path);
        EXPECT_FALSE(quick_state_pending());
        EXPECT_NE(log.find(std::string("Can't quick load: ") + c.message), std::string::npos) << log;
        // The whole file has to be checked before the machine is touched: even damage in a late
        // section must leave the snapshot as it was.
        EXPECT_TRUE(machine_snapshot() == before);
    }
}

TEST_F(QuickStateTest, MissingFilesAndFoldersSayNoQuickSaveYet) {
    std::string log = load(dir + "/missing.state");
    EXPECT_NE(log.find("Can't quick load: no quick save yet"), std::string::npos) << log;
    // A path that names a folder gives the same answer as a missing file.
    log = load(dir);
    EXPECT_NE(log.find("Can't quick load: no quick save yet"), std::string::npos) << log;
}

TEST_F(QuickStateTest, RequestsWaitForTheSafePoint) {
    std::string path = dir + "/wait.state";
    // Each case breaks one condition of the safe point and leaves the others as at_safe_point set
    // them.
    struct Case {
        const char* name;
        std::function<void()> leave;
    } cases[] = {
        {"boot executable", [] { activate_module(module_for_executable("QRUS_417.28")); }},
        {"inside an interrupt", [] { interp_irq_depth = 1; }},
        {"too many overrides", [] { override_depth = 17; }},
        {"a card file open", [] { bios.files[3].in_use = 1; }},
        {"a deferred event", [] { bios.deferred_count = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        at_safe_point();
        c.leave();
        // The request from the case before may still be pending; this one takes its place.
        save(path);
        EXPECT_TRUE(quick_state_pending());
        EXPECT_FALSE(file_exists(path));
        // at_safe_point does not touch the BIOS records, so they are put back here; otherwise the
        // next case would wait for the wrong reason.
        bios.files[3].in_use = 0;
        bios.deferred_count = 0;
    }
    at_safe_point();
    // No new request is made: the one left over from the last case is carried out now.
    std::string log = service();
    EXPECT_FALSE(quick_state_pending());
    EXPECT_TRUE(file_exists(path));
}

TEST_F(QuickStateTest, ALoadFromAnotherCallChainWaits) {
    std::string path = dir + "/chain.state";
    save(path);
    // The file was saved with a chain of one override. With two on the stack the chains differ,
    // and the load must wait until the program is back in the same place.
    override_depth = 2;
    override_stack[1] = 0x80030E68;
    load(path);
    EXPECT_TRUE(quick_state_pending());
    // The file stays read while the request waits; back at the safe point it loads.
    at_safe_point();
    std::string log = service();
    EXPECT_NE(log.find("Quick loaded"), std::string::npos) << log;
}

// The machine is at a safe point throughout, but only quick_state_frame is called, never the
// service, so the requests can do nothing except age. After 180 calls they are still pending and
// silent; the 181st drops them with both messages.
TEST_F(QuickStateTest, RequestsTimeOutAfter180Frames) {
    struct Case {
        bool load;
        bool interpreted;
        const char* log;
    } cases[] = {
        {false, true, "save %s: no safe point reached|Quick save failed: not available right now"},
        {true, true, "load %s: no safe point reached|Can't quick load: not available right now"},
        {false, false, "save %s: no safe point reached|Quick save failed: not available right now"},
        {true, false, "load %s: no safe point reached|Can't quick load: load it in game, not in the menus"},
    };
    std::string path = dir + "/quicksave.state";
    for (const Case& c : cases) {
        // The way the code runs changes only the text for a load that timed out: a save gets the
        // same message either way.
        dispatch_interpreted = c.interpreted;
        quick_save_command(c.load);
        ASSERT_TRUE(quick_state_pending());
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < QUICK_TIMEOUT_FRAMES; i++)
            quick_state_frame();
        EXPECT_TRUE(quick_state_pending());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ::testing::internal::CaptureStderr();
        quick_state_frame();
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(quick_state_pending());
        std::string expected = c.log;
        // The expected text holds two messages split by a bar: the log line, with %s standing for
        // the path, and then the one for the player.
        std::string first = expected.substr(0, expected.find('|'));
        first.replace(first.find("%s"), 2, path);
        EXPECT_NE(log.find("[W state] " + first), std::string::npos) << log;
        EXPECT_NE(log.find(expected.substr(expected.find('|') + 1)), std::string::npos) << log;
    }
    // This flag is global, so the interpreted setting is restored for the tests that follow.
    dispatch_interpreted = true;
}

TEST_F(QuickStateTest, CommandsAreIgnoredWhileARequestIsPending) {
    // The load comes first and the save after it is dropped: the log shows the load's failure, and
    // no file appears.
    quick_save_command(true);
    quick_save_command(false);  // a second key press while the load waits
    std::string log = service();
    EXPECT_NE(log.find("Can't quick load: no quick save yet"), std::string::npos) << log;
    EXPECT_FALSE(quick_state_pending());
    EXPECT_FALSE(file_exists(dir + "/quicksave.state"));
    // The test options replace a pending request.
    quick_save_command(true);
    // Had the load stayed in place, it would have failed for want of a file; the file's existence
    // proves the save replaced it.
    request_quick_save((dir + "/quicksave.state").c_str());
    service();
    EXPECT_TRUE(file_exists(dir + "/quicksave.state"));
}

TEST_F(QuickStateTest, AFailedWriteKeepsTheOldFile) {
    std::string path = dir + "/keep.state";
    save(path);
    std::vector<uint8_t> old = read_bytes(path);
    // A folder where the temporary file would go: the write cannot happen.
    ASSERT_TRUE(std::filesystem::create_directory(path + ".tmp"));
    // Makes the state that fails to be written differ from the one on disk, so equal bytes
    // afterwards mean the old file was left alone.
    bus_write32(0x80012340, 0x11111111);
    std::string log = save(path);
    EXPECT_NE(log.find("[W state] cannot write " + path), std::string::npos) << log;
    EXPECT_NE(log.find("Quick save failed: cannot write the file"), std::string::npos) << log;
    EXPECT_TRUE(read_bytes(path) == old);
}

// Two releases of one size whose volume descriptors are the same differ in
// the boot file their SYSTEM.CNF names: a file from one is refused on the
// other. A file saved before the boot file counted carries the identity of
// sector 16 alone and still loads on the disc it came from.
TEST_F(QuickStateTest, TheBootFileTellsReleasesWithOneVolumeDescriptorApart) {
    // Describes a disc with a SYSTEM.CNF and the boot file it names. Both names used below are 11
    // characters long, which helps the two discs come out the same size.
    auto release = [](const char* boot) {
        return std::string("track data\nfile SYSTEM.CNF text BOOT = cdrom:\\") + boot +
               ";1\\r\\n\nfile " + boot + " host return.exe\n";
    };
    std::string usa_dir = dir + "/usa", europe_dir = dir + "/europe";
    ASSERT_TRUE(std::filesystem::create_directory(usa_dir));
    ASSERT_TRUE(std::filesystem::create_directory(europe_dir));
    const std::string usa = build_disc(usa_dir, release("QRUS_417.28"));
    const std::string europe = build_disc(europe_dir, release("QRES_552.61"));
    const std::string other = dir + "/disc.cue";  // the fixture's disc: another size
    open_disc(usa);
    const uint32_t usa_sector = sector_identity(), usa_full = disc_identity("QRUS_417.28");
    open_disc(europe);
    // What the old identity could not tell apart.
    ASSERT_EQ(sector_identity(), usa_sector);
    // The third disc has another sector count, so even the identity of sector 16 alone differs
    // from the USA one.
    open_disc(other);
    ASSERT_NE(sector_identity(), usa_sector);

    open_disc(usa);
    std::string path = dir + "/usa.state";
    save(path);
    std::vector<uint8_t> file = read_bytes(path);
    ASSERT_EQ(get32(file, 32), usa_full);
    const char* refused = "Can't quick load: made with a different disc";
    struct Case {
        const char* name;
        // A reference to one of the paths above, which outlive the table. A file loads if its
        // identity matches the open disc in either the full or the sector-only form; 0 is not
        // taken as "unknown" but refused.
        const std::string& disc;
        uint32_t identity;
        const char* outcome;
    } cases[] = {
        {"saved on this disc", usa, usa_full, "Quick loaded"},
        {"saved on this disc before the boot file counted", usa, usa_sector, "Quick loaded"},
        {"saved on the other release", europe, usa_full, refused},
        {"saved before the boot file counted on another disc", other, usa_sector, refused},
        {"no identity", usa, 0, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_disc(c.disc);
        // Only the header changes, which the CRC does not cover, so the file needs no resealing.
        put32(file, 32, c.identity);
        write_bytes(path, file);
        std::string log = load(path);
        EXPECT_NE(log.find(c.outcome), std::string::npos) << log;
    }
}

// Killed at any moment while saving, the file is the old state or the whole
// new one: a child saves again and again (each state different) until it is
// killed; whatever the file then holds must load.
TEST_F(QuickStateTest, KilledWhileSavingLeavesAWholeFile) {
#ifdef _WIN32
    GTEST_SKIP() << "processes are killed the POSIX way";
#else
    std::string path = dir + "/killed.state";
    auto started = std::chrono::steady_clock::now();
    save(path);
    // Kills spread over a few saves' time, however busy the machine is.
    auto one_save = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    // At least 5000 microseconds, or three times the first save: a save of 1 ms gives 5000, one of
    // 10 ms gives 30000.
    unsigned spread = (unsigned)std::max<int64_t>(5000, 3 * one_save.count());
    std::vector<uint8_t> first = read_bytes(path);
    unsigned seed = 12345;
    int whole = 0;
    for (int trial = 0; trial < 24; trial++) {
        // The child works on its own copy of the machine, so its writes to RAM never reach the
        // parent; only the file is shared.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            log_verbosity = -1;
            // The loop has no way out, so the child cannot fall back into the test framework; it
            // ends only when killed. The counter written to RAM makes each of its saves different.
            for (uint32_t n = 1;; n++) {
                bus_write32(0x80012340, n);
                request_quick_save(path.c_str());
                quick_state_service(cpu);
            }
        }
        // A fixed starting seed gives the same random sequence on each run. The shift drops the
        // lowest bits, which repeat quickly in this kind of generator.
        seed = seed * 1103515245u + 12345u;
        usleep((seed >> 8) % spread);
        kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child's end makes sure that nobody is still writing when the file is
        // read.
        waitpid(child, &status, 0);
        std::vector<uint8_t> file = read_bytes(path);
        // A null result means the file passed; otherwise the text says why it was refused.
        EXPECT_EQ(quick_state_check_file(file.data(), file.size()), nullptr) << "trial " << trial;
        // The file carries over between trials, so this counts the trials after which it was no
        // longer the one saved before the first fork.
        whole += file != first;
    }
    // The kills landed while saves were under way, not only before the first.
    EXPECT_GT(whole, 0);
#endif
}

}  // namespace
