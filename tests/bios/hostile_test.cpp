/*
 * Starts the built program headless on one guest disc after another, each run capped at 30 frames,
 * then checks how the process ended and searches the log it left in its save folder. Every case
 * gets a fresh temporary folder, so the log it reads belongs to that run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace {

// Hostile guest programs (guest/tests/hostile.c) run in the real program
// with a 1 MiB stack, the main thread's stack on Windows: each must end
// the way its case says, never by a signal.
TEST(HostileProgram, EndsInADefinedWay) {
    struct Case {
        const char* disc;
        // 1 goes with a FATAL line in the log, 0 with a run that lasts to the frame limit.
        int exit_code;
        // Each entry is searched for on its own, so neither order nor repetition is checked; one
        // without a final newline matches whatever follows it.
        std::vector<const char*> lines;
    } cases[] = {
        {"hostile_event_recursion", 1,
         {"[I guest] delivering\n", "FATAL: guest calls nested 48 deep (a callback or interrupt handler that "
                                    "re-enters itself?) calling 80010"}},
        {"hostile_irq_reentry", 0,
         {"[I guest] waiting\n", "[W irq  ] interrupts nested 8 deep (a handler enabled them before acknowledging)",
          "[I main ] reached frame limit 30\n"}},
        {"hostile_dma_storm", 1,
         {"[I guest] block done\n", "[I guest] list done\n", "[I guest] registers done\n",
          "[W dma  ] ch2: 4294836225 words cut to 524288", "FATAL: invalid instruction"}},
        {"hostile_loadexec_loop", 0, {"[I main ] reached frame limit 30\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc);
        std::string dir = make_temp_dir();
        std::string disc = std::string(GUEST_DIR) + "/" + c.disc + ".cue";
#ifdef _WIN32
        ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--frames", "30", "--disc", disc});
#else
        // The limit is in KiB and survives exec, which replaces the shell, so the signal and exit
        // code are the program's own.
        std::string command = "ulimit -s 1024 && exec " + std::string(MORVEK_BINARY) + " --headless --save-dir " +
                              dir + " --frames 30 --disc " + disc;
        ProcessResult r = run_process({"/bin/sh", "-c", command});
#endif
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, c.exit_code);
        std::string log = read_text_file(dir + "/morvek.log");
        for (const char* line : c.lines)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log.substr(0, 4000);
    }
}

}  // namespace
