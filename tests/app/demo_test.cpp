#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "demo_media.h"
#include "support/png_read.h"
#include "support/process.h"
#include "support/signal.h"

namespace {

struct Census {
    int sky = 0, ground = 0, water = 0, white = 0, colours = 0;
};

// Counts what a picture of the landscape should hold, by colour family.
Census census(const Picture& p, int x0, int y0, int x1, int y1) {
    Census c;
    std::vector<bool> seen(1 << 15);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint8_t* px = p.at(x, y);
            int r = px[0], g = px[1], b = px[2];
            int key = (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10;
            if (!seen[(size_t)key]) {
                seen[(size_t)key] = true;
                c.colours++;
            }
            if (r > 200 && g > 200 && b > 200)
                c.white++;
            else if (b > 180 && b > g + 40 && b > r + 80)
                c.sky++;
            else if (g > r + 30 && g > b + 20)
                c.ground++;
            else if (b >= r && g >= r)
                c.water++;
        }
    return c;
}

struct DemoRun {
    ProcessResult result;
    std::string log;
};

DemoRun run_demo(const std::string& dir, std::vector<std::string> more) {
    std::vector<std::string> args = {MORVEK_BINARY, "--demo", "--headless", "--save-dir", dir};
    args.insert(args.end(), more.begin(), more.end());
    DemoRun run{run_process(args), ""};
    run.log = read_text_file(dir + "/morvek.log");
    return run;
}

// Mean difference per channel between two pictures, without the text lines.
double difference(const Picture& a, const Picture& b) {
    double sum = 0;
    for (int y = 20; y < 216; y++)
        for (int x = 0; x < 320; x++)
            for (int k = 0; k < 3; k++)
                sum += std::abs(a.at(x, y)[k] - b.at(x, y)[k]);
    return sum / (196.0 * 320 * 3);
}

// The demo boots from the disc beside the program, draws its landscape
// with the status text, turns the camera with the pad and keeps it on the
// memory card for the next start.
TEST(DemoProgram, DrawsTheLandscapeAndKeepsTheCamera) {
    std::string dir = make_temp_dir();
    // The scene begins after the intro movie, about 175 frames in.
    auto at = [](int scene_frame) { return std::to_string(185 + scene_frame); };
    DemoRun first = run_demo(dir, {"--frames", at(200), "--shot", at(3) + ":" + dir + "/early.png", "--shot",
                                   at(60) + ":" + dir + "/start.png", "--shot", at(150) + ":" + dir + "/moved.png",
                                   "--stick", at(70) + ":30:128:128:255:100", "--press", at(70) + ":up:20"});
    ASSERT_EQ(first.result.exit_code, 0) << first.log;
    expect_in_order(first.log, {"[I main ] demo disc: ", "[I guest] demo: no saved camera",
                                "[I guest] demo: camera saved\n", "[I guest] demo: camera saved at yaw",
                                ("[I main ] reached frame limit " + at(200)).c_str()});
    EXPECT_EQ(first.log.find("QRUS"), std::string::npos) << "no release check for the demo";

    Picture start = read_png(dir + "/start.png");
    ASSERT_EQ(start.width, 320);
    ASSERT_EQ(start.height, 240);
    Census whole = census(start, 0, 20, 320, 216);
    int area = 320 * 196;
    EXPECT_GT(whole.colours, 100) << "lit, textured and fogged surfaces";
    EXPECT_GT(whole.ground, area / 5);
    EXPECT_GT(whole.water, area / 20);
    EXPECT_GT(whole.sky, area / 50);
    // The title at the top left and the status line at the bottom.
    EXPECT_GT(census(start, 8, 8, 80, 16).white, 40);
    EXPECT_GT(census(start, 8, 224, 160, 232).white, 60);
    EXPECT_EQ(census(start, 200, 8, 320, 16).white, 0);

    // Every shot is a picture, not an empty frame; the turned camera sees
    // another one.
    Picture early = read_png(dir + "/early.png");
    Picture moved = read_png(dir + "/moved.png");
    ASSERT_EQ(early.width, 320);
    ASSERT_EQ(moved.width, 320);
    EXPECT_GT(census(early, 0, 20, 320, 216).colours, 100);
    EXPECT_GT(census(moved, 0, 20, 320, 216).colours, 100);
    double turned = difference(start, moved);
    EXPECT_GT(turned, 15.0);  // about 32 for this turn

    std::string card = read_file(dir + "/memcard0.mcr");
    EXPECT_NE(card.find("MORVEKDEMO"), std::string::npos);

    // The next start looks where the last one left off.
    DemoRun second = run_demo(dir, {"--frames", at(62), "--shot", at(60) + ":" + dir + "/restored.png"});
    ASSERT_EQ(second.result.exit_code, 0) << second.log;
    EXPECT_NE(second.log.find("[I guest] demo: camera restored from the card"), std::string::npos) << second.log;
    Picture restored = read_png(dir + "/restored.png");
    ASSERT_EQ(restored.width, 320);
    EXPECT_LT(difference(restored, moved), turned / 4);
}

// The intro's pictures on screen are the encoder's source pictures through
// the disc, the CD controller's stream, the MDEC and the GPU, in order.
TEST(DemoProgram, IntroShowsTheMoviePictures) {
    std::string dir = make_temp_dir();
    const int shots[] = {40, 90, 140};
    std::vector<std::string> args = {"--frames", "150"};
    for (int f : shots) {
        args.push_back("--shot");
        args.push_back(std::to_string(f) + ":" + dir + "/intro" + std::to_string(f) + ".png");
    }
    DemoRun run = run_demo(dir, args);
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    int previous = -1;
    for (int f : shots) {
        SCOPED_TRACE(f);
        Picture shot = read_png(dir + "/intro" + std::to_string(f) + ".png");
        ASSERT_EQ(shot.width, demo_media::INTRO_WIDTH);
        ASSERT_EQ(shot.height, demo_media::INTRO_HEIGHT);
        movie::Picture seen{shot.width, shot.height, shot.rgb};
        int best = -1;
        double best_psnr = 0;
        for (int p = 0; p < demo_media::INTRO_FRAMES; p++) {
            double db = movie::psnr(demo_media::intro_picture(p), seen);
            if (db > best_psnr) {
                best_psnr = db;
                best = p;
            }
        }
        EXPECT_GT(best_psnr, 30.0) << "closest to picture " << best;
        EXPECT_GT(best, previous) << "the movie moves on";
        previous = best;
    }
}

// Power at `hz` of the left channel between two times, in seconds.
double power_between(const Wav& wav, double from_s, double to_s, double hz) {
    return power_at(part(wav.left, (size_t)(from_s * 44100), (size_t)(to_s * 44100)), hz);
}

// The intro's XA sound (660 Hz) plays alone while the movie runs; then the
// music's notes (A at 441 Hz, C sharp above it) play on the SPU voices.
TEST(DemoProgram, IntroSoundThenMusic) {
    std::string dir = make_temp_dir();
    DemoRun run = run_demo(dir, {"--frames", "330", "--wav", dir + "/out.wav"});
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    Wav wav = read_wav(dir + "/out.wav");
    ASSERT_GT(wav.left.size(), 44100u * 5);
    const double intro[2] = {0.5, 2.0}, music[2] = {3.0, 5.0};
    double tone = power_between(wav, intro[0], intro[1], demo_media::INTRO_TONE_HZ);
    EXPECT_GT(tone, 1e6);
    EXPECT_GT(tone, 1000 * power_between(wav, intro[0], intro[1], demo_media::SAMPLE_HZ)) << "no music yet";
    double off_note = power_between(wav, music[0], music[1], 300);
    for (double hz : {demo_media::SAMPLE_HZ, demo_media::SAMPLE_HZ * std::pow(2.0, 4 / 12.0)}) {
        SCOPED_TRACE(hz);
        EXPECT_GT(power_between(wav, music[0], music[1], hz), 1e5);
        EXPECT_GT(power_between(wav, music[0], music[1], hz), 100 * off_note);
    }
}

// A program without the demo disc beside it says so and ends.
TEST(DemoProgram, MissingDiscEndsWithAMessage) {
    std::string dir = make_temp_dir();
    std::string copy = dir + "/morvek";
    std::filesystem::copy_file(MORVEK_BINARY, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    ProcessResult r = run_process({copy, "--demo", "--headless", "--save-dir", dir});
    EXPECT_EQ(r.exit_code, 1);
    std::string log = read_text_file(dir + "/morvek.log");
    EXPECT_NE(log.find("No demo disc at " + dir + "/demo/demo.cue"), std::string::npos) << log;
}

}  // namespace
