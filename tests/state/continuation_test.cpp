// A state saved in one run and loaded in another goes on exactly as the
// first run did: a run saves at one frame and goes on to its last frame; a
// second run loads that file long after and goes on to the same last frame.
// RAM, the VRAM and picture shots and the sound from the save on are the
// same, with either renderer. On the stand-in of the release disc reads, a
// voice and display lists are busy; on the demo disc its music plays
// through the reverb while the landscape is drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace {

struct Run {
    std::string dir, log, ram, vram, shot, wav;
};

// A machine of the disc (its options) run headless to frame `end`, with
// the RAM, VRAM, picture and sound of that frame kept.
Run run_to(const std::vector<std::string>& disc, const std::string& renderer, int end,
           const std::vector<std::string>& state_option) {
    Run run;
    run.dir = make_temp_dir();
    std::string last = std::to_string(end);
    std::vector<std::string> args = {MORVEK_BINARY, "--headless", "--renderer", renderer, "--save-dir", run.dir};
    args.insert(args.end(), disc.begin(), disc.end());
    args.insert(args.end(), {"--frames", last, "--dump-ram", last + ":" + run.dir + "/ram.bin", "--vram-shot",
                             last + ":" + run.dir + "/vram.png", "--shot", last + ":" + run.dir + "/shot.png",
                             "--wav", run.dir + "/out.wav"});
    args.insert(args.end(), state_option.begin(), state_option.end());
    ProcessResult r = run_process(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    run.log = read_text_file(run.dir + "/morvek.log");
    run.ram = read_file(run.dir + "/ram.bin");
    run.vram = read_file(run.dir + "/vram.png");
    run.shot = read_file(run.dir + "/shot.png");
    run.wav = read_file(run.dir + "/out.wav");
    return run;
}

struct Case {
    const char* name;
    std::vector<std::string> disc;
    int save, load, end;  // frames: the save request, the load request, the last
    int reached_by;       // the safe point comes before this frame
};

void expect_continuation(const Case& c, const char* renderer) {
    SCOPED_TRACE(std::string(c.name) + " " + renderer);
    std::string file = make_temp_dir() + "/at.state";
    Run saved = run_to(c.disc, renderer, c.end, {"--save-state", std::to_string(c.save) + ":" + file});
    long at = frame_of(saved.log, "Quick saved");
    ASSERT_GE(at, c.save) << saved.log;
    ASSERT_LT(at, c.reached_by) << saved.log;
    EXPECT_EQ(temporaries_of(file), std::vector<std::string>{});
    // Loaded well after the save: the machine goes back to that frame.
    Run loaded = run_to(c.disc, renderer, c.end, {"--load-state", std::to_string(c.load) + ":" + file});
    EXPECT_EQ(frame_of(loaded.log, "Quick loaded"), at) << loaded.log;
    ASSERT_EQ(saved.ram.size(), 2u << 20);
    EXPECT_TRUE(saved.ram == loaded.ram);
    ASSERT_FALSE(saved.vram.empty());
    EXPECT_TRUE(saved.vram == loaded.vram);
    ASSERT_FALSE(saved.shot.empty());
    EXPECT_TRUE(saved.shot == loaded.shot);
    // The sound from the save on: the last (end - at) frames of both
    // captures, 735 stereo frames of 4 bytes a video frame.
    size_t tail = (size_t)(c.end - at - 1) * 735 * 4;
    ASSERT_GT(saved.wav.size(), tail + 44);
    ASSERT_GT(loaded.wav.size(), saved.wav.size());  // the second run heard (load - at) frames more
    EXPECT_TRUE(saved.wav.substr(saved.wav.size() - tail) == loaded.wav.substr(loaded.wav.size() - tail));
}

// The stand-in reaches its safe point once MORVEK.BIN runs, about frame
// 140; the demo's main loop runs from the end of its intro, about frame 175.
const Case standin = {"stand-in", {"--disc", std::string(GUEST_DIR) + "/standin.cue"}, 100, 170, 200, 160};
const Case demo = {"demo", {"--demo"}, 250, 330, 380, 252};

TEST(Continuation, ALoadedStateGoesOnAsTheSavedRunDid) {
    for (const char* renderer : {"sw", "hw"})
        expect_continuation(standin, renderer);
}

TEST(Continuation, TheDemoGoesOnAsTheSavedRunDid) {
    for (const char* renderer : {"sw", "hw"})
        expect_continuation(demo, renderer);
}

}  // namespace
