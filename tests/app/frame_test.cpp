#include <gtest/gtest.h>

#include <cstring>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "app/crc.h"
#include "core/cpu.h"
#include "state/quick.h"
#include "support/discs.h"
#include "support/process.h"
#include "support/signal.h"

namespace {

// The frame hooks of a headless run, in their order within a frame.
TEST(FrameHooks, PokesDumpsRecordingsAndTheFrameLimit) {
    std::string dir = make_temp_dir();
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc",
                                   std::string(GUEST_DIR) + "/scene.cue", "--frames", "61", "--show-fps",
                                   "--poke", "2:80100001:ABCD:2", "--poke", "3:1F0:12345678", "--dump-ram",
                                   "3:" + dir + "/ram.bin", "--dump-ram", "3:" + dir + "/no/such/ram.bin",
                                   "--shot", "4:" + dir + "/no/such/shot.png",
                                   "--record", "10:2:5:" + dir + "/rec"});
    EXPECT_EQ(r.exit_code, 0);
    std::string log = read_text_file(dir + "/morvek.log");
    expect_in_order(log, {
        "[I main ] frame 2: poked 80100001 = ABCD\n",
        "[I main ] frame 3: dumped RAM to ",
        "[I main ] frame 3: poked 000001F0 = 12345678\n",
        "[I main ] frame 10: wrote ",
        "[I main ] frame 15: wrote ",
        "[I fps  ] frame 60: game 0.0 fps\n",
        "[I main ] reached frame limit 61\n",
    });
    expect_in_order(log, {("[E main ] frame 3: cannot write " + dir + "/no/such/ram.bin\n").c_str(),
                          ("[E main ] frame 4: cannot write " + dir + "/no/such/shot.png\n").c_str()});
    EXPECT_EQ(log.find("wrote " + dir + "/no/such"), std::string::npos);  // a failed write is never reported as done
    std::string ram = read_file(dir + "/ram.bin");
    ASSERT_EQ(ram.size(), 2u << 20);
    EXPECT_EQ((uint8_t)ram[0x100000], 0xCD);  // aligned down to the halfword
    EXPECT_EQ((uint8_t)ram[0x100001], 0xAB);
    EXPECT_EQ((uint8_t)ram[0x1F0], 0);  // poked after the dump of the same frame
    EXPECT_TRUE(file_exists(dir + "/rec_0000.png"));
    EXPECT_TRUE(file_exists(dir + "/rec_0001.png"));
    EXPECT_FALSE(file_exists(dir + "/rec_0002.png"));
}

// Ctrl+C or a termination request ends even a headless run through its
// normal exit: exit code 0, and the log keeps the lines still buffered.
TEST(FrameHooks, TerminationEndsAHeadlessRunCleanly) {
#ifdef _WIN32
    GTEST_SKIP() << "signals are sent the POSIX way";
#else
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        std::string dir = make_temp_dir();
        int pid = start_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc",
                                 std::string(GUEST_DIR) + "/card_rewrite.cue"});
        ASSERT_GT(pid, 0);
        // Once the guest has printed its first save's line (it writes the
        // second save after it), so that line is in the log's buffer.
        ASSERT_TRUE(wait_while_running(
            pid, [&] { return card_rewrite_generation(read_file(dir + "/memcard0.mcr")) >= 2; }));
        kill(pid, sig);
        int status = wait_process(pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::string log = read_text_file(dir + "/morvek.log");
        expect_in_order(log, {"[I guest] found none\n", "[I guest] saved 1 ok\n", "[I main ] quit requested\n"});
    }
#endif
}

}  // namespace
