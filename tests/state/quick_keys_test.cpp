// F5 and F9 typed into the program's window on the demo disc through the X
// server's test extension: the keys reach the program as any player's do.
// The test and the program share one X server (support/xserver.sh).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/windowed.h"
#include "support/xkeys.h"

namespace {

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct Keyboard {
    void* x;
    unsigned long window;

    // The program reads the keyboard's state once a frame, so a press
    // shorter than a frame (a slow build on a busy machine) may go unseen;
    // holding a key makes one request however long it is held.
    void press(const char* key, int hold_ms = 100) {
        x_focus(x, window);
        x_key(x, key, true);
        sleep_ms(hold_ms);
        x_key(x, key, false);
    }

    // Presses the key again and again until its effect shows (a press
    // while a request waits does nothing); false after four minutes, which
    // a sanitizer build on a busy machine may need for the intro.
    bool press_until(const char* key, const std::function<bool()>& seen) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while (std::chrono::steady_clock::now() < deadline) {
            press(key, 150);
            for (int wait = 0; wait < 10; wait++) {
                if (seen())
                    return true;
                sleep_ms(100);
            }
        }
        return false;
    }
};

// F5 during the intro waits for the main loop and saves there; F9 takes the
// machine back to that frame. A save is only taken once no request waits,
// so a new file after a later F5 shows that the load has been carried out.
TEST(QuickKeys, F5AndF9SaveAndLoadInTheDemoWindow) {
    void* x = x_open();
    ASSERT_NE(x, nullptr) << "no X server: run under tests/support/xserver.sh";
    std::string dir = make_temp_dir();
    std::string file = dir + "/quicksave.state";
    int pid = start_process({"env", std::string("VK_DRIVER_FILES=") + LAVAPIPE, "SDL_AUDIO_DRIVER=dummy", MORVEK_BINARY,
                             "--play", "--demo", "--save-dir", dir, "--renderer", "sw", "--frames", "36000"});
    ASSERT_GT(pid, 0);
    Keyboard keys = {x, 0};
    for (int i = 0; i < 1200 && !keys.window; i++) {
        keys.window = x_find_window(x, "Vantorix");
        if (!keys.window)
            sleep_ms(50);
    }
    bool ok = keys.window != 0;
    EXPECT_TRUE(ok) << "no window";
    std::string first;
    if (ok) {
        ok = keys.press_until("F5", [&] {
            first = read_file(file);
            return !first.empty();
        });
        EXPECT_TRUE(ok) << "F5 made no quick save";
    }
    // A press already on its way as the file appeared may save once more;
    // F9 is only taken once no save waits, so the file must rest first.
    for (int i = 0; ok && i < 60; i++) {
        sleep_ms(1000);
        std::string now = read_file(file);
        if (now == first)
            break;
        first = now;
    }
    if (ok) {
        keys.press("F9", 2000);
        ok = keys.press_until("F5", [&] {
            std::string now = read_file(file);
            return !now.empty() && now != first;
        });
        EXPECT_TRUE(ok) << "no quick save after F9";
    }
    // The window's owner ends the run as a closed window would.
    kill(pid, SIGTERM);
    int status = wait_process(pid);
    x_close(x);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = read_text_file(dir + "/morvek.log");
    expect_in_order(log, {"[I guest] music: ", "[I state] saved ", ": Quick saved\n", "[I state] loaded ",
                          ": Quick loaded\n", "[I state] saved ", ": Quick saved\n"});
    // The load goes back to the frame of the last save before it (a press
    // that came as the first save was made may have saved once more).
    size_t load = log.find("[I state] loaded ");
    ASSERT_NE(load, std::string::npos) << log;
    size_t last = log.rfind("[I state] frame ", load);
    ASSERT_NE(last, std::string::npos) << log;
    long saved = frame_of(log.substr(last, load - last), "Quick saved");
    EXPECT_GT(saved, 0) << log;
    EXPECT_EQ(frame_of(log.substr(load), "Quick loaded"), saved) << log;
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;
}

}  // namespace
