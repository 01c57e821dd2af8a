// Whole-file writes: each write's own temporary file, and the temporary
// files that writers left behind.
#include "app/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/process.h"

namespace {

// A file of one writer's n-th write: every 4-byte word holds (writer, n,
// word index) mixed, so a read that mixes two writes, or stops short, shows.
[[maybe_unused]] std::string contents(uint32_t writer, uint32_t n, size_t words) {
    std::string bytes(words * 4, '\0');
    for (size_t i = 0; i < words; i++) {
        uint32_t v = (writer << 28) ^ (n << 12) ^ (uint32_t)i * 0x9E3779B1u;
        memcpy(&bytes[i * 4], &v, 4);
    }
    return bytes;
}

// Whether a read is one whole write of one of the writers.
[[maybe_unused]] bool whole(const std::string& bytes, size_t words) {
    if (bytes.size() != words * 4)
        return false;
    uint32_t first;
    memcpy(&first, bytes.data(), 4);
    uint32_t writer = first >> 28, n = (first >> 12) & 0xFFFF;
    return bytes == contents(writer, n, words);
}

TEST(FileWrite, ReplacesTheFileAndLeavesNoTemporary) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/new/file.bin";
    ASSERT_TRUE(file_write_atomic(path.c_str(), "first", 5));
    ASSERT_TRUE(file_write_atomic(path.c_str(), "second", 6));
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(temporaries_of(path), std::vector<std::string>{});
}

// Two programs save the same file at once, again and again, while a third
// reads it: every read is one whole write, never a mix or a cut-off file.
TEST(FileWrite, TwoWritersAtOnceNeverShowAHalfFile) {
#ifdef _WIN32
    GTEST_SKIP() << "processes are started the POSIX way";
#else
    std::string dir = make_temp_dir();
    std::string path = dir + "/shared.state";
    const size_t words = 16384;  // 64 KiB: writes take long enough to overlap
    const uint32_t writes = 150;
    ASSERT_TRUE(file_write_atomic(path.c_str(), contents(0, 0, words).data(), words * 4));
    pid_t writers[2];
    for (uint32_t w = 0; w < 2; w++) {
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            bool ok = true;
            for (uint32_t n = 1; n <= writes; n++) {
                std::string bytes = contents(w + 1, n, words);
                ok = file_write_atomic(path.c_str(), bytes.data(), bytes.size()) && ok;
            }
            _exit(ok ? 0 : 1);
        }
    }
    int reads = 0, broken = 0, running = 2;
    std::string example;
    while (running > 0) {
        std::string bytes = read_file(path);
        reads++;
        if (!whole(bytes, words) && broken++ == 0)
            example = "a read of " + std::to_string(bytes.size()) + " bytes";
        for (pid_t& w : writers) {
            int status = 0;
            if (w > 0 && waitpid(w, &status, WNOHANG) == w) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer's write failed";
                w = 0;
                running--;
            }
        }
    }
    EXPECT_EQ(broken, 0) << "of " << reads << " reads, first " << example;
    EXPECT_TRUE(whole(read_file(path), words));
    EXPECT_EQ(temporaries_of(path), std::vector<std::string>{});
#endif
}

#ifndef _WIN32
// The id of a process that has ended.
pid_t ended_process() {
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

void make_file(const std::string& path, time_t age_seconds = 0) {
    write_file(path, "half a write");
    if (age_seconds) {
        struct timeval times[2];
        gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= age_seconds;
        times[1] = times[0];
        utimes(path.c_str(), times);
    }
}
#endif

// Temporary files of killed writers go with the next write of the same
// file; those of a writer still at work, and those of other files, stay.
TEST(FileWrite, TheNextWriteClearsWhatKilledWritersLeft) {
#ifdef _WIN32
    GTEST_SKIP() << "processes are started the POSIX way";
#else
    std::string dir = make_temp_dir();
    std::string path = dir + "/quicksave.state";
    // A writer still at work: a process that waits until the test lets it go.
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    pid_t live = fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
        char c;
        close(hold[1]);
        _exit(read(hold[0], &c, 1) < 0 ? 1 : 0);
    }
    close(hold[0]);
    std::string dead = std::to_string(ended_process());
    std::string alive = std::to_string(live);
    struct Case {
        std::string name;
        time_t age;  // seconds before now that it was last written
        bool stays;
    } cases[] = {
        {"quicksave.state." + dead + ".0.tmp", 0, false},                  // its writer was killed
        {"quicksave.state." + dead + ".17.tmp", 3600, false},
        {"quicksave.state.tmp", 0, false},                                  // an earlier version's
        {"quicksave.state." + alive + ".3.tmp", 0, true},                   // its writer is at work
        {"quicksave.state." + std::to_string(getpid()) + ".9.tmp", 0, false},  // this process writes nothing now
        // Written an hour before the process with that id started: that
        // process only took over the id of the writer that made it.
        {"quicksave.state." + alive + ".4.tmp", 3600, false},
        {"quicksave.state.x" + dead + ".0.tmp", 0, true},                   // not a name the writer makes
        {"quicksave.state." + dead + ".0.tmp.old", 0, true},
        {"other.state." + dead + ".0.tmp", 0, true},                        // another file's
    };
    for (const Case& c : cases)
        make_file(dir + "/" + c.name, c.age);
    std::vector<std::string> stale = file_stale_temporaries(path.c_str());
    ASSERT_TRUE(file_write_atomic(path.c_str(), "whole", 5));
    for (const Case& c : cases) {
        EXPECT_EQ(file_exists(dir + "/" + c.name), c.stays) << c.name;
        bool listed = false;
        for (const std::string& s : stale)
            listed = listed || s == dir + "/" + c.name;
        EXPECT_EQ(listed, !c.stays) << c.name;
    }
    EXPECT_EQ(read_file(path), "whole");
    close(hold[1]);
    waitpid(live, nullptr, 0);
#endif
}

}  // namespace
