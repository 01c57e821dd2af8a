/*
 * Checks how settings become run-time values, and how the program itself starts, warns or gives
 * up. The first two tests call the conversion functions directly. The others run MORVEK_BINARY as
 * a child process and judge it by its exit code, its stderr and the morvek.log in its save folder.
 * Runs that need a disc have one built in a temporary folder first. An exit code of 0 includes
 * runs that go on after a warning, and 1 means that the start was refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/startup.h"
#include "support/discs.h"
#include "support/process.h"
#include "support/windowed.h"

namespace {

TEST(Startup, InstructionCostFromCpuSpeed) {
    // The costs are 3200 divided by the speed, rounded down: 3200 / 300 gives 10 and 3200 / 190
    // gives 16. Speeds under 50 count as 50, so 10 and -5 both give 64. The cost never drops below
    // 1, which is what 3201 tests, as its quotient would be 0.
    struct Case {
        int speed;
        uint32_t cost;
    } cases[] = {{300, 10}, {100, 32}, {800, 4}, {50, 64}, {10, 64}, {-5, 64}, {3201, 1}, {190, 16}};
    for (const Case& c : cases)
        EXPECT_EQ(instruction_cost(c.speed), c.cost) << c.speed;
}

TEST(Startup, RuntimeCopies) {
    Settings s;
    settings_defaults(&s);
    Runtime rt;
    runtime_from_settings(&s, &rt);
    EXPECT_FLOAT_EQ(rt.aspect, 16.0f / 9.0f);
    EXPECT_EQ(rt.sprint_speed, 190);
    EXPECT_FLOAT_EQ(rt.stick_curve_exponent, 1.5f);
    // -1 stands for no chosen language, which is the default.
    EXPECT_EQ(rt.language_index, -1);
    EXPECT_EQ(rt.instruction_cost, 10u);

    s.widescreen = false;
    s.sprint = false;
    s.stick_curve = STICK_PRECISE;
    s.cpu_speed = 100;
    strcpy(s.language, "es");
    // Uses the same rt again, so values from the first call must be overwritten and not merely
    // filled in.
    runtime_from_settings(&s, &rt);
    // Turning widescreen off gives 4:3 although aspect_w and aspect_h still say 16:9. In the same
    // way, switching sprint off gives a speed of 100 while sprint_speed stays at 190.
    EXPECT_FLOAT_EQ(rt.aspect, 4.0f / 3.0f);
    EXPECT_EQ(rt.sprint_speed, 100);
    EXPECT_FLOAT_EQ(rt.stick_curve_exponent, 2.2f);
    // Counts from 0 in the order en, fr, de, it, es.
    EXPECT_EQ(rt.language_index, 4);
    EXPECT_EQ(rt.instruction_cost, 32u);
}

TEST(StartupProgram, HeadlessRunLogsIntoTheSaveFolder) {
    std::string dir = make_temp_dir();
    std::string cue = build_disc(dir, usa_disc);
    // A config.ini a headless run must neither read nor rewrite.
    write_file(dir + "/config.ini", "[game]\ndisc = /nowhere.cue\n");
    // --disc is given the folder and not the cue file. The log line checked below must name the
    // cue, which shows that the program found it inside the folder.
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--log", "3", "--disc", dir});
    EXPECT_EQ(r.exit_code, 0);
    std::string log = read_text_file(dir + "/morvek.log");
    EXPECT_TRUE(contains(log, "[I main ] disc: " + cue + "\n")) << log;
    EXPECT_FALSE(contains(log, "[E ")) << log;
    EXPECT_FALSE(contains(log, "[W ")) << log;
    EXPECT_EQ(read_file(dir + "/config.ini"), "[game]\ndisc = /nowhere.cue\n");
}

TEST(StartupProgram, WavCaptureBesideStateSaves) {
    std::string dir = make_temp_dir();
    build_disc(dir, usa_disc);
    // --wav stands between two --save-state options, so the capture has to be honoured among
    // repeated options.
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc", dir, "--save-state",
                                   "1:" + dir + "/a.state", "--wav", dir + "/out.wav", "--save-state",
                                   "2:" + dir + "/b.state"});
    EXPECT_EQ(r.exit_code, 0);
    // --wav is served: the capture is there.
    EXPECT_EQ(read_file(dir + "/out.wav").substr(0, 4), "RIFF");
}

// --verify says plainly that there is no recompiled function to compare.
TEST(StartupProgram, VerifyWithoutRecompiledFunctionsSaysSo) {
    std::string dir = make_temp_dir();
    build_disc(dir, usa_disc);
    // The other options only have to be accepted together with --verify. The address given is the
    // one the warning must repeat.
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc", dir, "--scale", "2",
                                   "--gpu-driver", "vulkan", "--sharp", "--verify", "80010000", "--verify-limit", "3",
                                   "--textures", dir, "--no-hd-textures", "--frames", "3"});
    EXPECT_EQ(r.exit_code, 0);
    std::string log = read_text_file(dir + "/morvek.log");
    EXPECT_NE(log.find("[W verify] no recompiled function at 80010000 in QRUS_417.28: nothing to verify\n"),
              std::string::npos)
        << log;
}

TEST(StartupProgram, DiscProblemsEndTheStart) {
    std::string dir = make_temp_dir();
    std::string other = make_temp_dir();
    // A disc whose boot file has a foreign name, so it can be read but is not supported.
    build_disc(other, "track data\nfile SYSTEM.CNF text BOOT = cdrom:\\ABCD_123.45;1\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "Disc image not found. Choose it in the launcher, or pass it with --disc:\n"
             "  morvek --disc \"/path/to/Vantorix (USA).cue\"\n"},
        {{"--disc", dir + "/none"}, "Disc image not found: " + dir + "/none. Choose it in the launcher, or pass it "
                                    "with --disc:\n  morvek --disc \"/path/to/Vantorix (USA).cue\"\n"},
        {{"--disc", other}, "Unsupported disc (ABCD_123.45). This port needs Vantorix, USA (QRUS-41728) or Europe "
                            "(QRES-55261).\n[E main ] Unsupported disc (ABCD_123.45)."},
    };
    // The cases share one save folder and log, but no message is part of another case's, so text
    // left by an earlier run cannot satisfy a later one. No disc is built in dir, so the first
    // case has none to find.
    for (const Case& c : cases) {
        std::vector<std::string> args = {MORVEK_BINARY, "--headless", "--save-dir", dir};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = run_process(args);
        EXPECT_EQ(r.exit_code, 1);
        std::string log = read_text_file(dir + "/morvek.log");
        EXPECT_TRUE(contains(log, c.message)) << log;
    }
}

TEST(StartupProgram, EuropeanDiscRunsInTheInterpreter) {
    std::string dir = make_temp_dir();
    build_disc(dir, europe_disc);
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc", dir});
    EXPECT_EQ(r.exit_code, 0);
    std::string log = read_text_file(dir + "/morvek.log");
    EXPECT_TRUE(contains(log, "[I main ] European disc: game code runs in the interpreter\n")) << log;
}

// This build's SDL has Vulkan and no Direct3D 12; a name it lacks is said
// once at start-up and the run goes on.
TEST(StartupProgram, GpuDriverMissingFromTheBuildIsSaid) {
    std::string dir = make_temp_dir();
    build_disc(dir, usa_disc);
    struct Case {
        const char* driver;
        bool said;
    } cases[] = {{"direct3d12", true}, {"warp9", true}, {"vulkan", false}, {"auto", false}};
    for (const Case& c : cases) {
        ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--gpu-driver", c.driver,
                                       "--disc", dir});
        EXPECT_EQ(r.exit_code, 0) << c.driver;
        std::string log = read_text_file(dir + "/morvek.log");
        std::string line = std::string("[W render] ") + c.driver + " not available in this build\n";
        // Compares both ways: a missing warning fails for direct3d12 and warp9, and an unwanted
        // one fails for vulkan and auto.
        EXPECT_EQ(contains(log, line), c.said) << log;
        EXPECT_TRUE(contains(log, "program exited")) << log;
    }
}

TEST(StartupProgram, BadOptionEndsBeforeAnyWindow) {
    std::string dir = make_temp_dir();
    // No display at all: the option error must come first.
    ProcessResult r = run_process({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", MORVEK_BINARY, "--save-dir", dir,
                                   "--press", "100:jump"});
    EXPECT_EQ(r.exit_code, 1);
    // Compares the whole log, so any line written before or after the option error fails the test.
    EXPECT_EQ(read_text_file(dir + "/morvek.log"), "unknown button jump\n");
}

TEST(StartupProgram, UnwritableSaveFolderKeepsRunning) {
    std::string dir = make_temp_dir();
    write_file(dir + "/file", "x");
    // The parent is a regular file, so the folder cannot be made even by a user whom permissions
    // do not stop.
    std::string bad = dir + "/file/saves";
    std::string cue = build_disc(dir, usa_disc);
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", bad, "--disc", cue});
    EXPECT_EQ(r.exit_code, 0);
    // Read from stderr, because the folder that would hold morvek.log does not exist.
    EXPECT_TRUE(contains(r.err, "[W main ] cannot create the save folder " + bad)) << r.err;
    EXPECT_TRUE(contains(r.err, "The save folder " + bad + " cannot be written: memory card saves will fail.\n"))
        << r.err;
}

TEST(StartupProgram, TooLongOrEmptySaveFolderIsRefused) {
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", std::string(1100, 'd')});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "--save-dir path is too long")) << r.err;
    // Empty would silently mean the player's real folder.
    r = run_process({MORVEK_BINARY, "--headless", "--save-dir", ""});
    EXPECT_EQ(r.exit_code, 1);
    // With no usable folder there is no log to read, so the message is expected on stderr, alone
    // and in full.
    EXPECT_EQ(r.err, "--save-dir needs a folder\n");
}

// An --exe that is not on the disc ends the start like a bad option.
TEST(StartupProgram, ExeMustBeOnTheDisc) {
    std::string dir = make_temp_dir();
    std::string cue = build_disc(dir, usa_disc);
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc", cue, "--exe", "NOPE.EXE"});
    EXPECT_EQ(r.exit_code, 1);
    std::string log = read_file(dir + "/morvek.log");
    EXPECT_TRUE(contains(log, "--exe NOPE.EXE: no such file on the disc\n")) << log;
    EXPECT_FALSE(contains(log, "FATAL")) << log;
}

// Under a virtual X server: the window's size follows the aspect and scale.
TEST(StartupProgram, WindowSizeUnderXvfb) {
    // Each scale step is 240 lines and the width follows the aspect: at scale 2, 4:3 gives 480
    // lines and 480 * 4 / 3 = 640, and at scale 1, 21:9 gives 240 * 21 / 9 = 560. With no options
    // the result is 16:9 at 720 lines, which is three steps.
    struct Case {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{}, "[D main ] window 1280x720"},
        {{"--aspect", "4:3", "--window-scale", "2"}, "[D main ] window 640x480"},
        {{"--aspect", "21:9", "--window-scale", "1"}, "[D main ] window 560x240"},
        // Held to scale 1 and to 4:1.
        {{"--aspect", "2147483647:1", "--window-scale", "0"}, "[D main ] window 960x240"},
        // Scale 8 (1920 lines) shrunk to the 1280x1024 screen: 2560x1920 halved.
        {{"--aspect", "4:3", "--window-scale", "100"}, "[D main ] window 1280x960"},
    };
    std::string disc = make_temp_dir();
    build_disc(disc, usa_disc);
    for (const Case& c : cases) {
        // A new save folder for each case keeps its log apart from the others, while the disc,
        // built once, is shared.
        std::string dir = make_temp_dir();
        // x_server gives the start of the command line, and the program with its options is
        // appended to it, so the order of the two inserts matters.
        std::vector<std::string> args = x_server();
        args.insert(args.end(), {MORVEK_BINARY, "--play", "--save-dir", dir, "--log", "3", "--disc", disc});
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = run_process(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string log = read_text_file(dir + "/morvek.log");
        EXPECT_TRUE(contains(log, c.line)) << c.line << "\n" << log;
        EXPECT_TRUE(contains(log, "[I main ] display refresh ")) << log;
    }
}

}  // namespace
