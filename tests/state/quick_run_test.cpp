// Quick saves in whole runs of the program: requests made before the game's
// safe point exists, and the hot keys in a window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/crc.h"
#include "support/process.h"

namespace {

std::string run_log(const std::vector<std::string>& args, const std::string& dir) {
    ProcessResult r = run_process(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_text_file(dir + "/morvek.log");
}

// A disc whose boot executable never hands over to the main one: a request
// made at frame 20 finds no safe point and ends on the 181st frame after
// it, 201, with the message of its kind. A load waits like a save, even for
// a file that is not there (it is read at the safe point). All code runs in
// the interpreter, so a load's message is the interpreter's.
TEST(QuickRun, RequestsWhileTheBootExecutableRunsTimeOut) {
    struct Case {
        const char* option;
        const char* kind;
        const char* message;
    } cases[] = {
        {"--save-state", "save", "frame 201: Quick save failed: not available right now\n"},
        {"--load-state", "load", "frame 201: Can't quick load: not available right now\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        std::string dir = make_temp_dir();
        std::string file = dir + "/at.state";
        std::vector<std::string> args = {MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc",
                                         std::string(GUEST_DIR) + "/pad_poll.cue", "--frames", "210",
                                         c.option, "20:" + file};
        std::string log = run_log(args, dir);
        std::string timed_out = std::string("[W state] ") + c.kind + " " + native_path(file) + ": no safe point reached\n";
        expect_in_order(log, {timed_out.c_str(), c.message, "[I main ] reached frame limit 210\n"});
        EXPECT_EQ(log.find("[I state] saved"), std::string::npos) << log;
        EXPECT_FALSE(file_exists(file));
        EXPECT_FALSE(file_exists(file + ".tmp"));
    }
}

// On the demo disc a save asked for during the intro waits for the main
// loop's safe point: it is made after the intro, with the music playing,
// well before the time-out.
TEST(QuickRun, ADemoSaveDuringTheIntroWaitsForTheMainLoop) {
    std::string dir = make_temp_dir();
    std::string file = dir + "/at.state";
    std::string log = run_log({MORVEK_BINARY, "--headless", "--save-dir", dir, "--demo", "--frames", "200",
                               "--save-state", "20:" + file},
                              dir);
    expect_in_order(log, {"[I guest] intro: ", "[I guest] music: ", "[I state] saved ", ": Quick saved\n",
                          "[I main ] reached frame limit 200\n"});
    long at = frame_of(log, "Quick saved");
    EXPECT_GT(at, 20) << log;
    EXPECT_LE(at, 20 + 180) << log;
    EXPECT_GT(read_file(file).size(), 1104u);
}

// The identity a state file names its disc by, worked out from the
// stand-in's one track file: the raw sector 16 continued from the sector
// count, and that continued over the boot file's name (`boot` null: the
// sector alone, as files saved before the boot file counted).
uint32_t standin_identity(const char* image, const char* boot) {
    std::string bin = read_file(std::string(GUEST_DIR) + "/" + image + " (Track 01).bin");
    constexpr size_t RAW = 2352;
    EXPECT_GT(bin.size(), 17 * RAW);
    if (bin.size() < 17 * RAW)
        return 0;
    uint32_t identity =
        crc32_bytes(reinterpret_cast<const uint8_t*>(bin.data()) + 16 * RAW, RAW, (uint32_t)(bin.size() / RAW));
    return boot ? crc32_bytes(reinterpret_cast<const uint8_t*>(boot), strlen(boot), identity) : identity;
}

uint32_t disc_field(const std::string& state) {
    uint32_t v = 0;
    if (state.size() >= 36)
        memcpy(&v, state.data() + 32, 4);
    return v;
}

// A state saved on the USA stand-in is refused on the European one as soon
// as that disc's game reaches its safe point, not left to time out; the
// same file with the identity files had before the boot file counted still
// loads on the USA disc.
TEST(QuickRun, AStateOfOneReleaseIsRefusedOnTheOther) {
    const std::string usa = std::string(GUEST_DIR) + "/standin.cue", europe = std::string(GUEST_DIR) + "/standin_eu.cue";
    std::string dir = make_temp_dir();
    std::string file = dir + "/usa.state";
    std::string log = run_log({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc", usa, "--frames", "170",
                               "--save-state", "100:" + file},
                              dir);
    ASSERT_GT(frame_of(log, "Quick saved"), 0) << log;
    std::string state = read_file(file);
    ASSERT_GT(state.size(), 1104u);
    EXPECT_EQ(disc_field(state), standin_identity("standin", "QRUS_417.28"));
    // The two images really differ where the identity looks.
    EXPECT_NE(standin_identity("standin", nullptr), standin_identity("standin_eu", nullptr));

    std::string refused = "[W state] cannot load " + native_path(file) + ": made with a different disc\n";
    dir = make_temp_dir();
    log = run_log({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc", europe, "--frames", "300",
                   "--load-state", "100:" + file},
                  dir);
    expect_in_order(log, {refused.c_str(), ": Can't quick load: made with a different disc\n",
                          "[I main ] reached frame limit 300\n"});
    EXPECT_LE(frame_of(log, "Can't quick load"), 100 + 180) << log;
    EXPECT_FALSE(contains(log, "no safe point reached")) << log;

    std::string old = dir + "/old.state";
    {
        uint32_t sector_only = standin_identity("standin", nullptr);
        memcpy(&state[32], &sector_only, 4);
        write_file(old, state);
    }
    dir = make_temp_dir();
    log = run_log({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc", usa, "--frames", "170",
                   "--load-state", "100:" + old},
                  dir);
    expect_in_order(log, {("[I state] loaded " + native_path(old) + "\n").c_str(), ": Quick loaded\n"});
}

}  // namespace
