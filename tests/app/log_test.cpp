#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL3/SDL_version.h>
#include <SDL3_image/SDL_image.h>
#include <imgui.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/log_internal.h"
#include "core/cpu.h"
#include "support/process.h"

namespace {

struct LogFixture : ::testing::Test {
    void SetUp() override {
        log_verbosity = LOG_INFO;
        log_watch_offset = log_watch_length = 0;
        cpu_current = nullptr;
        log_reset_limits();
    }
    void TearDown() override {
        log_size_limit = 64ull << 20;
        log_reset_limits();
        log_verbosity = LOG_INFO;
        log_watch_offset = log_watch_length = 0;
        cpu_current = nullptr;
    }
    static std::string capture(void (*fn)()) {
        ::testing::internal::CaptureStderr();
        fn();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(LogFixture, LineFormatAndVerbosity) {
    struct Case {
        int verbosity, level;
        const char* channel;
        const char* expected;
    } cases[] = {
        {2, LOG_INFO, "cd", "[I cd   ] read 7\n"},
        {2, LOG_WARN, "bus", "[W bus  ] read 7\n"},
        {2, LOG_ERROR, "main", "[E main ] read 7\n"},
        {2, LOG_INFO, "overlay", "[I overlay] read 7\n"},
        {2, LOG_INFO, "abcde", "[I abcde] read 7\n"},
        {2, LOG_DEBUG, "cpu", ""},
        {3, LOG_DEBUG, "cpu", "[D cpu  ] read 7\n"},
        {0, LOG_WARN, "cpu", ""},
        {0, LOG_ERROR, "cpu", "[E cpu  ] read 7\n"},
        {-1, LOG_ERROR, "cpu", ""},
    };
    for (const Case& c : cases) {
        log_verbosity = c.verbosity;
        ::testing::internal::CaptureStderr();
        log_message(c.level, c.channel, "read %d", 7);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected)
            << "verbosity " << c.verbosity << " level " << c.level << " channel " << c.channel;
    }
}

TEST_F(LogFixture, WatchRangeCatchesOnlyStoresStartingInside) {
    // --watch 1F800:8 after masking to the RAM window.
    log_watch_offset = 0x1F800;
    log_watch_length = 8;
    struct Case {
        uint32_t address;
        bool hit;
    } cases[] = {
        {0x8001F800, true}, {0x0001F807, true}, {0xA001F804, true},
        {0x0001F808, false}, {0x0001F7FF, false}, {0x0001F7FC, false},
        {0x0021F800, true},  // RAM mirror: the offset is what counts
    };
    for (const Case& c : cases)
        EXPECT_EQ(log_watch_hit(c.address), c.hit) << std::hex << c.address;
    log_watch_length = 0;
    EXPECT_FALSE(log_watch_hit(0x1F800));
}

TEST_F(LogFixture, WatchLineNamesStoreWidthAndCpuState) {
    static CpuState cpu = {};
    cpu.pc = 0x80012340;
    cpu.gpr[31] = 0x80055550;
    cpu.cycles = 123456789012LL;
    cpu_current = &cpu;
    std::string line = capture([] { log_watch_store(0x0001F800, 0xDEADBEEF, 2); });
    EXPECT_EQ(line, "[I watch] store16 [0001F800] = DEADBEEF  pc~80012340 ra=80055550 frame-cycles=123456789012\n");
    log_verbosity = LOG_WARN;
    EXPECT_EQ(capture([] { log_watch_store(0x0001F800, 1, 4); }), "");
}

// A guest looping on a failing call must not fill the disk: each call site
// writes its warnings and errors (and info lines marked as repeating) at
// most 100 times, the last followed by a note.
TEST_F(LogFixture, RepeatedLinesAreCappedPerCallSite) {
    struct Case {
        const char* what;
        void (*line)(int i);
        size_t written;  // of 150
        const char* last;
    } cases[] = {
        {"warning", [](int i) { log_message(LOG_WARN, "cpu", "syscall a0=%d", i); }, 100,
         "[W cpu  ] syscall a0=99\n[W cpu  ] further messages of this kind suppressed\n"},
        {"error", [](int i) { log_message(LOG_ERROR, "card", "cannot write %d", i); }, 100,
         "[E card ] cannot write 99\n[E card ] further messages of this kind suppressed\n"},
        {"repeating info", [](int i) { log_message(LOG_INFO | LOG_REPEATS, "bios", "LoadExec %d", i); }, 100,
         "[I bios ] LoadExec 99\n[I bios ] further messages of this kind suppressed\n"},
        {"plain info", [](int i) { log_message(LOG_INFO, "guest", "text %d", i); }, 150, "[I guest] text 149\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < 150; i++)
            c.line(i);
        std::string log = ::testing::internal::GetCapturedStderr();
        size_t lines = 0;
        for (char ch : log)
            lines += ch == '\n';
        EXPECT_EQ(lines, c.written + (c.written < 150 ? 1 : 0));
        std::string last = c.last;
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), last.size())), last);
    }
    // Another call site of the same channel still has its own allowance.
    EXPECT_EQ(capture([] { log_message(LOG_WARN, "cpu", "other %d", 1); }), "[W cpu  ] other 1\n");
}

TEST_F(LogFixture, TheLogStopsAtItsSizeLimit) {
    log_size_limit = 100;
    std::string log = capture([] {
        for (int i = 0; i < 10; i++)
            log_message(LOG_INFO, "guest", "line %d of some length", i);
    });
    EXPECT_EQ(log,
              "[I guest] line 0 of some length\n[I guest] line 1 of some length\n[I guest] line 2 of some length\n"
              "[I guest] line 3 of some length\n"
              "[W main ] log size limit reached (100 bytes); further lines dropped\n");
}

TEST_F(LogFixture, SdlHookIgnoresCategoryAndPriority) {
    EXPECT_EQ(capture([] { sdl_log_hook(nullptr, 9, 4, "Vulkan ready"); }), "[SDL] Vulkan ready\n");
    log_verbosity = -1;
    EXPECT_EQ(capture([] { sdl_log_hook(nullptr, 1, 1, "x"); }), "[SDL] x\n");
}

using LogDeathTest = LogFixture;

TEST_F(LogDeathTest, FatalBeforeTheCpuExistsWritesOnlyTheMessage) {
    EXPECT_EXIT(fatal_error("BREAK %X at %08X", 5, 0x80010000), ::testing::ExitedWithCode(1),
                "^FATAL: BREAK 5 at 80010000\n$");
}

TEST_F(LogDeathTest, FatalDumpsPcCyclesAndRegisters) {
    static CpuState cpu = {};
    for (int i = 0; i < 32; i++)
        cpu.gpr[i] = 0x01010101u * (uint32_t)i;
    cpu.pc = 0xBFC00180;
    cpu.cycles = 566107;
    cpu_current = &cpu;
    EXPECT_EXIT(fatal_error("invalid instruction %08X at %08X", 0xFC000000, 0xBFC00180),
                ::testing::ExitedWithCode(1),
                "^FATAL: invalid instruction FC000000 at BFC00180\n"
                "pc=BFC00180 cycles=566107\n"
                "zr=00000000 at=01010101 v0=02020202 v1=03030303 a0=04040404 a1=05050505 a2=06060606 a3=07070707\n"
                "t0=08080808 t1=09090909 t2=0A0A0A0A t3=0B0B0B0B t4=0C0C0C0C t5=0D0D0D0D t6=0E0E0E0E t7=0F0F0F0F\n"
                "s0=10101010 s1=11111111 s2=12121212 s3=13131313 s4=14141414 s5=15151515 s6=16161616 s7=17171717\n"
                "t8=18181818 t9=19191919 k0=1A1A1A1A k1=1B1B1B1B gp=1C1C1C1C sp=1D1D1D1D fp=1E1E1E1E ra=1F1F1F1F\n$");
}

// The log file is where standard error goes when there is no console.
TEST(LogOutput, FileIsTruncatedAtStartAndTakesStandardOutput) {
    std::string dir = make_temp_dir();
    std::string log = dir + "/morvek.log";
    write_file(log, "old contents\n");
    ProcessResult r = run_process({MORVEK_BINARY, "--save-dir", dir, "--frobnicate"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(log), "unknown option --frobnicate\n");
    // The pipe the program was started with hears of it too.
    EXPECT_EQ(r.err, "unknown option --frobnicate\n");
    EXPECT_EQ(r.out, "");

    r = run_process({MORVEK_BINARY, "--save-dir", dir, "--help"});
    EXPECT_EQ(r.exit_code, 0);
    std::string text = read_file(log);
    EXPECT_EQ(text.rfind("usage: morvek [options]\n", 0), 0u) << text;
    EXPECT_EQ(text.find("unknown option"), std::string::npos);
    EXPECT_EQ(r.out, text);
    EXPECT_EQ(r.err, "");
}

std::string version_line(const char* name, int major, int minor, int micro) {
    return std::string(name) + " " + std::to_string(major) + "." + std::to_string(minor) + "." +
           std::to_string(micro) + "\n";
}

// The libraries' versions as this test was built against them: the program
// links the same ones.
TEST(LogOutput, VersionNamesTheProgramAndItsLibraries) {
    std::string dir = make_temp_dir();
    ProcessResult r = run_process({MORVEK_BINARY, "--save-dir", dir, "--version", "--frobnicate"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string expected = "morvek 0.1.0\n" +
                           version_line("SDL", SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_MICRO_VERSION) +
                           version_line("SDL_image", SDL_IMAGE_MAJOR_VERSION, SDL_IMAGE_MINOR_VERSION,
                                        SDL_IMAGE_MICRO_VERSION) +
                           "Dear ImGui " IMGUI_VERSION "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(read_file(dir + "/morvek.log"), expected);
}

// Runs the program with standard output on a new pseudo-terminal and
// standard error on /dev/null (so the log goes to the file), and returns what
// the terminal showed, without the terminal's carriage returns.
std::string run_on_terminal(const std::vector<std::string>& args, int* exit_code) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return "";
    }
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(slave, 1);
        dup2(null, 2);
        close(master);
        close(slave);
        close(null);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    std::string shown;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
            shown.append(buffer, (size_t)n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // EIO once the program and every copy of the terminal are gone
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string plain;
    for (char c : shown)
        if (c != '\r')
            plain += c;
    return plain;
}

// A terminal on standard output alone: the log goes to the file, and the
// person at the terminal still sees the usage text and the errors.
TEST(LogOutput, TerminalOnStandardOutputShowsUsageAndErrors) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* shown;  // the start of what the terminal and the log show
    } cases[] = {
        {{"--fov", "200"}, 1, "bad --fov 200 (degrees up to 100, or original)\n"},
        {{"--help"}, 0, "usage: morvek [options]\n"},
        {{"--version"}, 0, "morvek 0.1.0\nSDL "},
    };
    for (const Case& c : cases) {
        std::string dir = make_temp_dir();
        std::vector<std::string> args = {MORVEK_BINARY, "--save-dir", dir};
        args.insert(args.end(), c.args.begin(), c.args.end());
        int code = -1;
        std::string shown = run_on_terminal(args, &code);
        EXPECT_EQ(code, c.exit_code) << c.args[0];
        EXPECT_EQ(shown.rfind(c.shown, 0), 0u) << c.args[0] << ": " << shown;
        std::string log = read_file(dir + "/morvek.log");
        EXPECT_EQ(log, shown) << c.args[0];
    }
}

// Standard output pointed at the log file itself gets each text once.
TEST(LogOutput, OutputThatIsTheLogFileGetsNoSecondCopy) {
    std::string dir = make_temp_dir();
    std::string log = dir + "/morvek.log";
    ProcessResult r = run_process(
        {"sh", "-c", std::string("exec \"$0\" --save-dir \"$1\" --version >>\"$1/morvek.log\""), MORVEK_BINARY, dir});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string text = read_file(log);
    EXPECT_EQ(text.find("morvek 0.1.0"), 0u) << text;
    EXPECT_EQ(text.find("morvek 0.1.0", 1), std::string::npos) << text;
}

// A terminal on standard error counts as the parent console: the output
// stays there and no log file is made.
TEST(LogOutput, TerminalKeepsOutputAndWritesNoFile) {
    if (!file_exists("/usr/bin/script"))
        GTEST_SKIP() << "script(1) is not installed";
    std::string dir = make_temp_dir();
    std::string cmd = std::string(MORVEK_BINARY) + " --save-dir " + dir + " --fov 200";
    ProcessResult r = run_process({"/usr/bin/script", "-qec", cmd, "/dev/null"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("bad --fov 200"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(dir + "/morvek.log"));
}

}  // namespace
