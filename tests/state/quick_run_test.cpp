// Quick saves in whole runs of the program: requests made before the game's
// safe point exists, and the hot keys in a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        EXPECT_EQ(temporaries_of(file), std::vector<std::string>{});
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

}  // namespace
