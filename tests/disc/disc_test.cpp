/*
 * Writes small cue sheets and track files to a temporary directory, opens them through the disc
 * module and checks the track list, sector totals, sector contents and log text that result. The
 * fixture's open() does the usual round: write x.cue, open it, hand back the captured log. The
 * open disc and the log level are global state, so the fixture closes the one and restores the
 * other after a test. Sectors carry their own number, which lets a read be traced back to its
 * place in a file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/log.h"
#include "disc/disc.h"
#include "disc/disc_internal.h"
#include "support/process.h"

namespace {

// A track file whose every sector starts with its number within the file.
void make_track_file(const std::string& path, size_t bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    // A failed ASSERT returns from this helper only, and needs it to return void; the calling test
    // carries on.
    ASSERT_NE(f, nullptr);
    for (size_t s = 0; s * SECTOR_SIZE < bytes; s++) {
        uint8_t sector[SECTOR_SIZE] = {};
        uint32_t n = (uint32_t)s;
        memcpy(sector, &n, 4);
        // The last piece may be short: for 7 * SECTOR_SIZE + 1000 bytes the loop reaches s = 7 and
        // writes 1000 bytes.
        size_t len = bytes - s * SECTOR_SIZE < (size_t)SECTOR_SIZE ? bytes - s * SECTOR_SIZE : SECTOR_SIZE;
        fwrite(sector, 1, len, f);
    }
    fclose(f);
}

struct DiscFixture : ::testing::Test {
    // GoogleTest builds a new fixture object for each test, so files of the same name in two tests
    // do not meet.
    std::string dir = make_temp_dir();
    void TearDown() override {
        disc_close();
        log_verbosity = LOG_INFO;
    }
    // Opens a path as it stands, without writing a sheet first as open() does, so the file can be
    // absent.
    static bool open_missing(const std::string& path, std::string* log) {
        ::testing::internal::CaptureStderr();
        bool ok = disc_open(path.c_str());
        *log = ::testing::internal::GetCapturedStderr();
        return ok;
    }
    // Opens a sheet, capturing what the disc module logs.
    bool open(const std::string& cue_text, std::string* log = nullptr) {
        // The same x.cue is overwritten and reopened with no disc_close() between, so callers that
        // loop rely on disc_open() replacing the previous disc.
        write_file(dir + "/x.cue", cue_text);
        ::testing::internal::CaptureStderr();
        bool ok = disc_open((dir + "/x.cue").c_str());
        std::string text = ::testing::internal::GetCapturedStderr();
        if (log)
            *log = text;
        return ok;
    }
};

TEST_F(DiscFixture, CueSheets) {
    make_track_file(dir + "/a.bin", 5 * SECTOR_SIZE);
    make_track_file(dir + "/b.bin", 7 * SECTOR_SIZE + 1000);  // partial sector ignored
    make_track_file(dir + "/big.bin", 1000 * SECTOR_SIZE);
    struct Case {
        const char* cue;
        bool ok;
        int tracks;
        // Whole sectors of the track files opened so far, even when the sheet is refused: a
        // rejected TRACK 100 still leaves 5, a file that cannot be opened leaves 0.
        uint32_t total;
        // Times are minutes:seconds:frames at 75 frames a second, added to the sector where the
        // track's file begins. 00:02:00 in b.bin is 150, plus 5 sectors of a.bin, gives 155;
        // 01:02:03 is 4653, plus 1000, gives 5653. Both lie past the end of their disc and are
        // still reported.
        std::vector<uint32_t> starts;  // INDEX 01 of tracks 1..n
        std::vector<int> audio;
        const char* log;  // a line the open must log
    } cases[] = {
        {"FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", true, 1, 5, {0}, {0},
         "[I disc ] opened "},
        {"FILE \"a.bin\" BINARY\r\nTRACK 01 MODE2/2352\r\nINDEX 01 00:00:00\r\n"
         "FILE \"b.bin\" BINARY\r\nTRACK 02 AUDIO\r\nINDEX 00 00:00:00\r\nINDEX 01 00:02:00\r\n",
         true, 2, 12, {0, 155}, {0, 1}, ": 2 tracks, 12 sectors"},
        {"FILE \"big.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
         "FILE \"a.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 01:02:03\n",
         true, 2, 1005, {0, 5653}, {0, 1}, nullptr},
        // Several tracks in one file, numbered from the file's start.
        {"FILE \"big.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:10:00\n"
         "INDEX 01 00:12:00\nINDEX 02 00:13:00\nREM TRACK 05 AUDIO\n",
         true, 2, 1000, {0, 900}, {0, 1}, nullptr},
        {"FILE \"a.bin\" BINARY\nTRACK 100 AUDIO\nINDEX 01 00:00:00\n", false, 0, 5, {}, {}, ": 0 tracks, 5 sectors"},
        {"FILE \"a.bin\" BINARY\ntrack 01 MODE2/2352\n", false, 0, 5, {}, {}, nullptr},
        {"FILE \"a.bin\" BINARY\nTRACK 01\n", false, 0, 5, {}, {}, nullptr},
        {"FILE a.bin BINARY\nTRACK 01 MODE2/2352\n", false, 0, 0, {}, {}, "TRACK before any FILE"},
        {"FILE \"missing.bin\" BINARY\nTRACK 01 MODE2/2352\n", false, 0, 0, {}, {}, "cannot open track file "},
        {"TRACK 01 MODE2/2352\nFILE \"a.bin\" BINARY\n", false, 0, 0, {}, {}, "x.cue:1: TRACK before any FILE"},
        {"FILE \"a.bin\" BINARY\nTRACK -3 MODE2/2352\n", false, 0, 5, {}, {}, "x.cue:2: negative track number -3"},
        // INDEX values that leave the disc are ignored, the track stays.
        {"FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 99999999:00:00\nINDEX 01 -1:00:00\n", true, 1, 5, {0},
         {0}, "INDEX outside the disc ignored"},
        {"INDEX 01 00:00:05\nFILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\n", true, 1, 5, {0}, {0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cue);
        std::string log;
        EXPECT_EQ(open(c.cue, &log), c.ok);
        // Checked after refused sheets too, where a count left over from the previous case would
        // show.
        EXPECT_EQ(disc_track_count(), c.tracks);
        EXPECT_EQ(disc_sector_count(), c.total);
        // Empty for refused sheets, which skips the loop. The audio list is read with the same
        // index, so it must be as long as starts.
        for (size_t t = 0; t < c.starts.size(); t++) {
            EXPECT_EQ(disc_track_start((int)t + 1), c.starts[t]) << "track " << t + 1;
            EXPECT_EQ(disc_track_is_audio((int)t + 1), c.audio[t]) << "track " << t + 1;
        }
        // Tracks are numbered from 1; the numbers just outside the range give 0.
        EXPECT_EQ(disc_track_start(0), 0u);
        EXPECT_EQ(disc_track_start(c.tracks + 1), 0u);
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
    }
}

TEST_F(DiscFixture, MoreThan99TrackFilesAreRefused) {
    make_track_file(dir + "/a.bin", SECTOR_SIZE);
    std::string cue;
    // The remainder keeps track numbers within 1 to 99, so the number of files is what stops the
    // sheet, not a bad track number.
    for (int i = 0; i < 100; i++)
        cue += "FILE \"a.bin\" BINARY\nTRACK " + std::to_string(i % 99 + 1) + " AUDIO\nINDEX 01 00:00:00\n";
    std::string log;
    EXPECT_FALSE(open(cue, &log));
    EXPECT_NE(log.find("x.cue:298: more than 99 track files"), std::string::npos) << log;
    // The last entry is 52 characters long, so a search from 60 before the end starts after the
    // previous FILE and finds the hundredth, where the sheet is cut.
    cue.resize(cue.find("FILE", cue.size() - 60));  // 99 files are fine
    EXPECT_TRUE(open(cue));
    EXPECT_EQ(disc_sector_count(), 99u);
}

TEST_F(DiscFixture, HostileSheetsDoNotHarm) {
    make_track_file(dir + "/a.bin", SECTOR_SIZE);
    std::string junk;
    // 131 is odd, so the low byte runs through all 256 values, NUL and line feed among them.
    for (int i = 0; i < 200000; i++)
        junk.push_back((char)((i * 131 + 7) & 0xFF));
    EXPECT_FALSE(open(junk));
    // The overlong line must not swallow the FILE line that follows it.
    std::string long_line = std::string(100000, 'Q') + "\nFILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\n";
    EXPECT_TRUE(open(long_line));
    std::string long_name = "FILE \"" + std::string(5000, 'n') + "\" BINARY\nTRACK 01 MODE2/2352\n";
    EXPECT_FALSE(open(long_name));
    make_track_file(dir + "/short.bin", 100);
    uint8_t sector[SECTOR_SIZE];
    // A file shorter than one sector still gives a track, but no sector to read.
    EXPECT_TRUE(open("FILE \"short.bin\" BINARY\nTRACK 01 MODE2/2352\n"));
    EXPECT_EQ(disc_sector_count(), 0u);
    EXPECT_FALSE(disc_read_sector(0, sector));
    std::string log;
    EXPECT_FALSE(open_missing(dir + "/none.cue", &log));
    // Equality, not a search: a missing sheet logs this one line and nothing else.
    EXPECT_EQ(log, "[E disc ] cannot open " + dir + "/none.cue\n");
}

// Special files in place of the cue sheet or a track file would never end
// (a device) or never open (a FIFO without a writer): only regular files,
// links followed, are read.
TEST(DiscSpecialFiles, AreRefusedAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and links are made the POSIX way";
#else
    std::string dir = make_temp_dir();
    mkfifo((dir + "/fifo.cue").c_str(), 0644);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.cue").c_str()), 0);
    mkfifo((dir + "/track.bin").c_str(), 0644);
    write_file(dir + "/fifo_track.cue", "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    struct Case {
        const char* cue;
        const char* message;
    } cases[] = {
        {"/fifo.cue", "fifo.cue: not a regular file, or over 1 MiB\n"},
        {"/zero.cue", "zero.cue: not a regular file, or over 1 MiB\n"},
        {"/fifo_track.cue", "cannot open track file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cue);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(disc_open((dir + c.cue).c_str()));
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // There is no fixture here to close the disc.
        disc_close();
    }
#endif
}

TEST_F(DiscFixture, DebugLinesListTheTracks) {
    make_track_file(dir + "/a.bin", 5 * SECTOR_SIZE);
    log_verbosity = LOG_DEBUG;
    std::string log;
    ASSERT_TRUE(open("FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:03\n",
                     &log));
    // One search string covers both lines, so they must be adjacent and in track order. 00:00:03
    // is three frames, hence start 3.
    EXPECT_NE(log.find("[D disc ] track 1 data start 0\n[D disc ] track 2 audio start 3\n"), std::string::npos) << log;
}

TEST_F(DiscFixture, SectorsAcrossFiles) {
    make_track_file(dir + "/a.bin", 3 * SECTOR_SIZE);
    make_track_file(dir + "/b.bin", 2 * SECTOR_SIZE + 7);
    ASSERT_TRUE(open("FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nFILE \"b.bin\" BINARY\nTRACK 02 AUDIO\n"));
    uint8_t sector[SECTOR_SIZE];
    // Disc sectors 0 to 2 come from a.bin, 3 and 4 from b.bin, whose numbering starts again: disc
    // sector 4 holds the number 1. The 7 spare bytes make no sector 5.
    struct Case {
        uint32_t sector;
        bool ok;
        uint32_t first_word;
    } cases[] = {{0, true, 0}, {2, true, 2}, {3, true, 0}, {4, true, 1}, {5, false, 0}, {0xFFFFFFFF, false, 0}};
    for (const Case& c : cases) {
        // With this fill, zeros found afterwards were written by the call: a failed read must
        // clear the buffer, checked at its first word and last byte.
        memset(sector, 0xAA, sizeof sector);
        EXPECT_EQ(disc_read_sector(c.sector, sector), c.ok) << c.sector;
        uint32_t word;
        memcpy(&word, sector, 4);
        EXPECT_EQ(word, c.first_word) << c.sector;
        if (!c.ok) {
            EXPECT_EQ(sector[SECTOR_SIZE - 1], 0);
        }
    }
    disc_close();
    EXPECT_EQ(disc_track_count(), 0);
    EXPECT_FALSE(disc_read_sector(0, sector));
}

}  // namespace
