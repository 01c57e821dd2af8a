#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/png_read.h"
#include "support/process.h"
#include "support/windowed.h"

namespace {

std::vector<std::string> scene_args(const std::string& dir) {
    return {MORVEK_BINARY, "--play", "--save-dir", dir, "--disc", std::string(GUEST_DIR) + "/scene.cue"};
}

TEST(WindowedRun, WindowShowsTheSoftwarePicture) {
    std::string dir = make_temp_dir();
    std::vector<std::string> args = scene_args(dir);
    args.insert(args.end(), {"--renderer", "sw", "--frames", "30", "--overlay-keys", "5:F12,SHOT", "--overlay-shot", dir + "/window"});
    std::string cwd = dir;
    // F12 writes into the working folder.
    std::vector<std::string> cmd = windowed({"sh", "-c", "cd \"$0\" && exec \"$@\"", cwd});
    cmd.insert(cmd.end(), args.begin(), args.end());
    ProcessResult r = run_process(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string log = read_file(dir + "/morvek.log");
    expect_in_order(log, {
        "[I main ] display refresh ",
        "[I render] present mode: vsync\n",
        "[I render] GPU device: vulkan, software renderer, internal resolution 1024x512\n",
        "[I main ] frame 5: wrote shot_00005.png\n",
        "[I main ] frame 14: wrote " ,
        "[I main ] reached frame limit 30\n",
    });

    Picture shot = read_png(dir + "/shot_00005.png");
    Picture window = read_png(dir + "/window_1.png");
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 240);
    // The default 16:9 window, the 4:3 picture three times enlarged in its
    // middle with black bars beside it.
    ASSERT_EQ(window.width, 1280);
    ASSERT_EQ(window.height, 720);
    // The window is filtered smoothly, but the centre of each 3 x 3 block
    // samples its VRAM pixel exactly; the GPU's 5-to-8-bit expansion,
    // (c x 255 + 15) / 31, and the shot's (c << 3 | c >> 2) differ by at
    // most 1, and so may the filter's rounding.
    int mismatches = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            for (int c = 0; c < 3; c++) {
                int a = shot.at(x, y)[c];
                int b = window.at(160 + 3 * x + 1, 3 * y + 1)[c];
                if (abs(a - b) > 1 && mismatches++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << a << " vs " << b;
            }
    EXPECT_EQ(mismatches, 0);
    for (int y = 0; y < 720; y += 7)
        for (int x : {0, 80, 159, 1120, 1279})
            ASSERT_EQ(window.at(x, y)[0], 0) << "bar at " << x << "," << y;
    // The scene's picture is not black: its flat red triangle shows.
    EXPECT_GT(window.at(160 + 3 * 2 + 1, 3 * 2 + 1)[0], 200);
}

double modified_seconds(const std::string& path) {
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return (double)st.st_mtim.tv_sec + (double)st.st_mtim.tv_nsec * 1e-9;
}

// Two RAM dumps 120 frames apart; their times tell the pace.
TEST(WindowedRun, PacedAtTheConsoleRate) {
    std::string dir = make_temp_dir();
    std::vector<std::string> args = scene_args(dir);
    args.insert(args.end(), {"--frames", "125", "--dump-ram", "3:" + dir + "/a.bin", "--dump-ram",
                             "123:" + dir + "/b.bin"});
    ProcessResult r = run_process(windowed(args));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    double seconds = modified_seconds(dir + "/b.bin") - modified_seconds(dir + "/a.bin");
    printf("120 windowed frames took %.3f s (59.817 Hz: 2.006 s)\n", seconds);
    // Sleeping to absolute deadlines: never faster than the console.
    EXPECT_GT(seconds, 1.8);
}

TEST(WindowedRun, QuitEventEndsTheRunWithZero) {
    std::string dir = make_temp_dir();
    // The platform turns SIGTERM into its quit event, as it does a closed
    // window. Sent once the frame loop runs (its first frame's RAM dump is
    // there), however long the start took.
    std::string script =
        "\"$@\" & p=$!; until [ -f \"$0/started.bin\" ] || ! kill -0 $p 2>/dev/null; do sleep 0.05; done; "
        "kill -TERM $p; wait $p";
    std::vector<std::string> cmd = windowed({"sh", "-c", script, dir});
    std::vector<std::string> args = scene_args(dir);
    cmd.insert(cmd.end(), args.begin(), args.end());
    cmd.insert(cmd.end(), {"--dump-ram", "1:" + dir + "/started.bin"});
    ProcessResult r = run_process(cmd);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string log = read_file(dir + "/morvek.log");
    EXPECT_NE(log.find("[I main ] quit requested\n"), std::string::npos) << log;
}

TEST(WindowedRun, NoVulkanDriverIsReportedNotCrashed) {
    std::string dir = make_temp_dir();
    std::vector<std::string> args = scene_args(dir);
    args.insert(args.end(), {"--frames", "10"});
    ProcessResult r = run_process(windowed(args, dir + "/no-such-driver.json"));
    EXPECT_EQ(r.exit_code, 1);
    // Standard error is not a terminal here, so it goes into the log too.
    std::string log = read_file(dir + "/morvek.log");
    expect_in_order(log, {
        "[W render] vulkan: not supported on this system\n",
        "[E render] no usable GPU device: no Vulkan or Direct3D 12 device (update the graphics driver?)\n",
        "GPU initialisation failed\n",
        "[E main ] no usable GPU device\n",
    });
}

// On a machine without a sound device (as here) the run says so in one
// line, and the system's sound libraries add nothing of their own. With a
// device, there is nothing to say.
TEST(WindowedRun, NoSoundDeviceIsOneLine) {
    std::string dir = make_temp_dir();
    std::vector<std::string> cmd = {"env", "-u", "SDL_AUDIO_DRIVER", std::string("VK_DRIVER_FILES=") + LAVAPIPE};
    for (const std::string& word : x_server())
        cmd.push_back(word);
    std::vector<std::string> args = scene_args(dir);
    cmd.insert(cmd.end(), args.begin(), args.end());
    cmd.insert(cmd.end(), {"--frames", "5"});
    ProcessResult r = run_process(cmd);
    std::string log = r.out + r.err + read_file(dir + "/morvek.log");
    ASSERT_EQ(r.exit_code, 0) << log;
    for (const char* noise : {"ALSA lib", "pw.conf", "pulse", "jack"})
        EXPECT_EQ(log.find(noise), std::string::npos) << noise << "\n" << log;
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("[W main ] no audio: ", at)) != std::string::npos; at++)
        lines++;
    EXPECT_LE(lines, 1u) << log;
}

TEST(HeadlessRun, HardwareRendererGetsADeviceWithoutWindow) {
    std::string dir = make_temp_dir();
    ProcessResult r = run_process({"env", "-u", "DISPLAY", std::string("VK_DRIVER_FILES=") + LAVAPIPE,
                                   MORVEK_BINARY, "--headless", "--renderer", "hw", "--save-dir", dir, "--disc",
                                   std::string(GUEST_DIR) + "/scene.cue", "--frames", "4"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string log = read_file(dir + "/morvek.log");
    EXPECT_NE(log.find("[I render] GPU device: vulkan, "), std::string::npos) << log;
    EXPECT_EQ(log.find("present mode"), std::string::npos) << log;
    // Direct3D 12 exists on Windows only: its compiler is not missed here.
    EXPECT_EQ(log.find("d3dcompiler"), std::string::npos) << log;
}

}  // namespace
