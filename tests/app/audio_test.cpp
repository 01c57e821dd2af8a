#include "app/audio.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adpcm.h"
#include "app/frame.h"
#include "app/host.h"
#include "app/log.h"
#include "support/discs.h"
#include "support/process.h"
#include "support/signal.h"
#include "support/windowed.h"

namespace {


// Stretches of sound [begin, end) separated by at least `gap` silent frames.
std::vector<std::pair<size_t, size_t>> sounding(const Wav& w, size_t gap) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t quiet = 0;
    for (size_t i = 0; i < w.left.size(); i++) {
        if (w.left[i] != 0 || w.right[i] != 0) {
            if (out.empty() || quiet >= gap)
                out.push_back({i, i + 1});
            out.back().second = i + 1;
            quiet = 0;
        } else {
            quiet++;
        }
    }
    return out;
}

// The sound disc: the guest program, its samples (a looped sine of period
// 56 in 8 blocks, then a looped constant in 2) and, when wanted, an XA file
// whose channel 1 is a 1000 Hz tone.
std::string sound_disc(const std::string& dir, bool with_xa = true) {
    write_file(dir + "/spu_play.exe", read_file(std::string(GUEST_DIR) + "/spu_play.exe"));
    std::vector<int16_t> wave(224);
    for (size_t i = 0; i < wave.size(); i++)
        wave[i] = (int16_t)std::lround(12000 * std::sin(2 * M_PI * (double)i / 56));
    std::vector<uint8_t> sound = adpcm::encode(wave, 0);
    std::vector<uint8_t> constant = adpcm::encode(std::vector<int16_t>(56, 0x4000), 0);
    sound.insert(sound.end(), constant.begin(), constant.end());
    write_file(dir + "/sound.bin", std::string(sound.begin(), sound.end()));
    write_file(dir + "/payload.bin", std::string(4096, 'x'));
    return build_disc(dir,
                      "track data\n"
                      "file SYSTEM.CNF text BOOT = cdrom:\\QRUS_417.28;1\\r\\n\n"
                      "file QRUS_417.28 host spu_play.exe\n"
                      "file SOUND.BIN host sound.bin\n" +
                          std::string(with_xa ? "xa MUSIC.XA file 1 interleave 8 data host payload.bin\n"
                                                "channel 1 stereo 37800 tone 1000 300\n"
                                              : ""));
}

// Frames a run of n video frames hands out: 566107 cycles each, a frame
// every 768, in batches of 32.
double frames_for(long video_frames) {
    return (double)video_frames * 566107 / 768;
}

TEST(Audio, RateRatioFollowsTheQueue) {
    struct Case {
        int queued;
        float ratio;
    } cases[] = {{10584, 1.0f}, {0, 0.99f}, {5292, 0.995f}, {21168, 1.01f}, {31752, 1.02f}, {100000, 1.02f}};
    for (const Case& c : cases)
        EXPECT_NEAR(audio_rate_ratio(c.queued), c.ratio, 1e-6) << c.queued;
}

// On SDL's dummy device, paused so that nothing drains while we count.
TEST(Audio, QueueLimitFastForwardAndFlush) {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
    audio_open();
    ASSERT_NE(g_host.audio, nullptr);
    SDL_PauseAudioStreamDevice(g_host.audio);
    std::vector<int16_t> block(64, 1000), filler(40000, 0);
    auto queued = [] { return SDL_GetAudioStreamQueued(g_host.audio); };

    audio_submit(block.data(), 32);
    EXPECT_EQ(queued(), 128);
    struct Case {
        int before;
        int after;
    } cases[] = {{26460, 26460 + 128}, {26464, 26464} /* the stream takes whole frames */, {0, 128}};
    for (const Case& c : cases) {
        SDL_ClearAudioStream(g_host.audio);
        SDL_PutAudioStreamData(g_host.audio, filler.data(), c.before);
        audio_submit(block.data(), 32);
        EXPECT_EQ(queued(), c.after) << c.before;
    }

    SDL_ClearAudioStream(g_host.audio);
    frame_flags.fast_forward = true;
    audio_submit(block.data(), 32);
    EXPECT_EQ(queued(), 0);
    frame_flags.fast_forward = false;

    SDL_PutAudioStreamData(g_host.audio, filler.data(), 31752);
    audio_steer();
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamFrequencyRatio(g_host.audio), 1.02f);
    audio_flush();
    EXPECT_EQ(queued(), 0);
    audio_steer();
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamFrequencyRatio(g_host.audio), 0.99f);

    SDL_DestroyAudioStream(g_host.audio);
    g_host.audio = nullptr;
    SDL_Quit();
}

// Without a stream, and with fast forward held, the capture keeps every
// frame; its header counts them.
TEST(Audio, WavKeepsEveryFrame) {
    std::string path = make_temp_dir() + "/out.wav";
    wav_open(path.c_str());
    log_fatal_hook = nullptr;
    std::vector<int16_t> block(64);
    for (int i = 0; i < 64; i++)
        block[(size_t)i] = (int16_t)(i * 100 - 3000);
    audio_submit(block.data(), 32);
    frame_flags.fast_forward = true;
    audio_submit(block.data(), 7);
    frame_flags.fast_forward = false;
    wav_finish();
    Wav w = read_wav(path);
    ASSERT_EQ(w.left.size(), 39u);
    EXPECT_EQ(w.left[3], -2400);
    EXPECT_EQ(w.right[3], -2300);
    EXPECT_EQ(w.right[38], block[13]);
}

// A capture that cannot be created, or whose writes fail (a full disk), is
// reported as an error once; the run goes on.
TEST(Audio, WavFailuresAreReported) {
    std::vector<int16_t> block(2 * 4096, 1000);
    std::string missing = make_temp_dir() + "/missing/out.wav";
    struct Case {
        const char* name;
        std::string path;
        std::string error;
    } cases[] = {
        {"missing folder", missing, "[E main ] cannot create the WAV capture " + missing + ": "},
        {"full disk", "/dev/full", "[E main ] cannot write the WAV capture /dev/full: "},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        wav_open(c.path.c_str());
        log_fatal_hook = nullptr;
        for (int i = 0; i < 8; i++)
            audio_submit(block.data(), 4096);
        wav_finish();
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.rfind(c.error, 0), 0u) << c.name << ": " << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name << ": " << log;
    }
    // Frames that fit the buffer fail only when the header goes in at the end.
    ::testing::internal::CaptureStderr();
    wav_open("/dev/full");
    log_fatal_hook = nullptr;
    audio_submit(block.data(), 10);
    wav_finish();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("[E main ] cannot finish the WAV capture /dev/full: ", 0), 0u) << log;
}

// The guest plays its scenes; the capture of a headless run shows each.
TEST(AudioProgram, GuestScenesInTheCapture) {
    std::string dir = make_temp_dir();
    std::string cue = sound_disc(dir);
    std::string wav = dir + "/out.wav";
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc", cue, "--frames", "200",
                                   "--wav", wav});
    std::string log = read_text_file(dir + "/morvek.log");
    ASSERT_EQ(r.exit_code, 0) << log;
    ASSERT_TRUE(contains(log, "spu: done")) << log;
    expect_in_order(log, {"[I guest] spu: uploaded 160 bytes", "[I guest] spu: interrupt seen",
                            "[I guest] spu: xa started", "[I guest] spu: done", "reached frame limit 200"});
    Wav w = read_wav(wav);
    EXPECT_NEAR((double)w.left.size(), frames_for(200), 40);
    std::vector<std::pair<size_t, size_t>> scenes = sounding(w, 2000);
    ASSERT_EQ(scenes.size(), 5u);
    auto middle = [&](int n, const std::vector<double>& x) {
        size_t b = scenes[(size_t)n].first, e = scenes[(size_t)n].second, cut = (e - b) / 10;
        return part(x, b + cut, e - cut);
    };

    // 1: 44100 / 56 Hz, the right at half the left.
    EXPECT_NEAR(frequency(middle(0, w.left)) / (44100.0 / 56), 1.0, 0.01);
    EXPECT_NEAR(rms(middle(0, w.right)) / rms(middle(0, w.left)), 0.5, 0.02);
    // 2: three quarters of that, both sides alike.
    EXPECT_NEAR(frequency(middle(1, w.left)) / (44100.0 / 56 * 0.75), 1.0, 0.01);
    EXPECT_NEAR(rms(middle(1, w.right)) / rms(middle(1, w.left)), 1.0, 0.01);

    // 3: a linear attack of 14 a frame reaches half its level 1170 frames
    // after the key-on; the release of 8 every second frame 4094 frames
    // after the key-off.
    std::vector<double> env = part(w.left, scenes[2].first, scenes[2].second);
    double top = 0;
    for (double v : env)
        top = std::max(top, v);
    ASSERT_GT(top, 8000);
    size_t half_up = 0, held_until = 0, half_down = 0;
    while (half_up < env.size() && env[half_up] < top / 2)
        half_up++;
    for (size_t i = 0; i < env.size(); i++)
        if (env[i] == top)
            held_until = i;
    for (half_down = held_until; half_down < env.size() && env[half_down] > top / 2;)
        half_down++;
    EXPECT_NEAR((double)half_up, 1170, 3);
    EXPECT_NEAR((double)(half_down - held_until - 1), 4094, 3);
    EXPECT_NEAR((double)(env.size() - held_until), 8192, 8);

    // 4: the voice reaches the interrupt's block 3 x 28 - 1 frames after its
    // key-on; the guest sees it after that batch of 32 and keys off.
    size_t burst = scenes[3].second - scenes[3].first;
    EXPECT_GE(burst, 84u);
    EXPECT_LE(burst, 84u + 32 + 4);

    // 5: the XA tone at the CD volumes: left 1/2 of 12000, right (itself at
    // half the left) in full.
    std::vector<double> xl = middle(4, w.left), xr = middle(4, w.right);
    EXPECT_GT(power_at(xl, 1000), 1000 * power_at(xl, 700));
    EXPECT_NEAR(rms(xl), 6000 / std::sqrt(2.0), 300);
    EXPECT_NEAR(rms(xr) / rms(xl), 1.0, 0.05);
}

// A run that ends in a fatal error still leaves a WAV with right sizes.
TEST(AudioProgram, WavValidAfterAFatalError) {
    std::string dir = make_temp_dir();
    std::string cue = sound_disc(dir);
    std::string wav = dir + "/out.wav";
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc", cue, "--poke",
                                   "190:80100000:DEAD", "--wav", wav});
    std::string log = read_text_file(dir + "/morvek.log");
    EXPECT_EQ(r.signal, 0) << log;
    EXPECT_EQ(r.exit_code, 1) << log;
    EXPECT_TRUE(contains(log, "FATAL: invalid instruction FC000000")) << log;
    Wav w = read_wav(wav);
    EXPECT_NEAR((double)w.left.size(), frames_for(190), 800);
    EXPECT_EQ(sounding(w, 2000).size(), 5u);
}

// A test run (--frames) in a window never waits on a message box: neither
// the fatal error's nor a notice's (the save folder cannot be written). A
// box would hold the run until the time limit here.
TEST(AudioProgram, WindowedTestRunShowsNoMessageBox) {
    std::string dir = make_temp_dir();
    std::string cue = sound_disc(dir);
    write_file(dir + "/file", "x");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        const char* logged;
    } cases[] = {
        {"fatal error", {"--save-dir", dir, "--frames", "400", "--poke", "190:80100000:DEAD"}, 1,
         "FATAL: invalid instruction FC000000"},
        {"notice", {"--save-dir", dir + "/file/saves", "--frames", "30"}, 0, "memory card saves will fail"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"timeout", "120", MORVEK_BINARY, "--play", "--disc", cue};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = run_process(windowed(args));
        std::string log = r.err + (file_exists(dir + "/morvek.log") ? read_text_file(dir + "/morvek.log") : "");
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << log;
        EXPECT_TRUE(contains(log, c.logged)) << c.name << ": " << log;
    }
}

// A windowed run on the dummy audio driver: the stream is fed, never above
// the limit (plus the block that found it at the limit), and the rate
// follows the queue each frame. Without the XA scene, whose polling of the
// CD-ROM would fill the debug log.
TEST(AudioProgram, WindowedRunFeedsTheStream) {
    std::string dir = make_temp_dir();
    std::string cue = sound_disc(dir, false);
    std::string wav = dir + "/out.wav";
    std::vector<std::string> args = {"env", "SDL_AUDIO_DRIVER=dummy"};
    for (const std::string& word : x_server())
        args.push_back(word);
    args.insert(args.end(), {MORVEK_BINARY, "--play", "--save-dir", dir, "--disc", cue, "--frames", "180", "--log", "3",
                             "--wav", wav});
    ProcessResult r = run_process(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string log = read_text_file(dir + "/morvek.log");
    EXPECT_FALSE(contains(log, "no audio")) << log;
    int lines = 0, fed = 0;
    for (size_t at = 0; (at = log.find("[D audio] frame ", at)) != std::string::npos; at++) {
        long frame = 0;
        int queued = -1;
        float ratio = 0;
        ASSERT_EQ(sscanf(log.c_str() + at, "[D audio] frame %ld: %d bytes queued, rate %f", &frame, &queued, &ratio),
                  3);
        lines++;
        fed += queued > 0;
        EXPECT_LE(queued, AUDIO_QUEUE_LIMIT + 128);
        float expected = std::clamp(1.0f + 0.01f * (float)(queued - 10584) / 10584.0f, 0.98f, 1.02f);
        EXPECT_NEAR(ratio, expected, 1e-4) << queued;
    }
    EXPECT_EQ(lines, 2);  // frames 60 and 120
    EXPECT_GT(fed, 0);
    Wav w = read_wav(wav);
    EXPECT_NEAR((double)w.left.size(), frames_for(180), 40);
}

}  // namespace
