/*
 * Builds small disc images from text descriptions and checks file lookup and reading in their ISO
 * 9660 file system, the answers on damaged directories, the recognition of game discs and the
 * search for a cue sheet. An image is built, then opened as the global disc; iso_find_file() turns
 * a path into the sector and size that iso_read() takes. Damage is done by overwriting bytes in
 * the track file and opening the disc again. The region is global as well, so the fixture resets
 * it before a test and closes the disc afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "disc/disc.h"
#include "disc/iso.h"
#include "game/release.h"
#include "disc_image.h"
#include "support/discs.h"
#include "support/process.h"

namespace {

std::vector<uint8_t> pattern_bytes(size_t size, uint32_t seed) {
    // The builder's "pattern SIZE SEED", worked out again here.
    std::vector<uint8_t> out(size);
    // Unsigned arithmetic wraps at 32 bits, and the wrap is part of the sequence. The constants
    // must match the builder's, or the pattern comparisons fail.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x = x * 1664525u + 1013904223u;
        b = (uint8_t)(x >> 24);
    }
    return out;
}

struct IsoFixture : ::testing::Test {
    std::string dir = make_temp_dir();
    // disc_check() on a European disc leaves 1 here, which would carry over into the next test.
    void SetUp() override { region = 0; }
    void TearDown() override { disc_close(); }

    void open_disc(const std::string& description) {
        std::string cue = build_disc(dir, description);
        ::testing::internal::CaptureStderr();
        bool ok = disc_open(cue.c_str());
        ::testing::internal::GetCapturedStderr();
        // Leaves this helper only; the calling test goes on after a failure.
        ASSERT_TRUE(ok);
    }

    // Patches bytes of the user data of one sector of track 1.
    void patch(uint32_t sector, uint32_t offset, const std::vector<uint8_t>& bytes) {
        // Closed before the file changes and reopened below, so that lookups start from the
        // patched bytes.
        disc_close();
        // Opening with both in and out keeps the existing contents; out alone would empty the
        // file.
        std::fstream f(dir + "/disc (Track 01).bin", std::ios::in | std::ios::out | std::ios::binary);
        // A raw MODE2 sector has 24 bytes ahead of its user data: 12 of sync, 4 of header and 8 of
        // subheader.
        f.seekp((std::streamoff)sector * SECTOR_SIZE + 24 + offset);
        f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        f.close();
        ::testing::internal::CaptureStderr();
        disc_open((dir + "/disc.cue").c_str());
        ::testing::internal::GetCapturedStderr();
    }

    // Where a directory lives, by path.
    uint32_t extent_of(const char* path) {
        uint32_t sector = 0, size = 0;
        // An ASSERT does not compile in a function that returns a value. After a failure the
        // result is 0.
        EXPECT_TRUE(iso_find_file(path, &sector, &size)) << path;
        return sector;
    }
};

const char* const tree =
    "track data\n"
    "file SYSTEM.CNF text BOOT = cdrom:\\QRUS_417.28;1\\r\\n\n"
    "file A.BIN pattern 1 1\n"
    "file DATA/MID.BIN pattern 4096 2\n"
    "file DATA/SUB/DEEP.BIN pattern 10000 3\n"
    "dir EMPTY\n";

TEST_F(IsoFixture, LookupAndReadRoundTrip) {
    open_disc(tree);
    struct Case {
        const char* path;
        bool found;
        // With 0 the size is not compared.
        uint32_t size;
        uint32_t seed;  // 0: not a pattern file
    } cases[] = {
        {"A.BIN", true, 1, 1},
        {"DATA/SUB/DEEP.BIN", true, 10000, 3},
        {"\\data\\sub\\deep.bin;1", true, 10000, 3},
        {"/DATA//MID.BIN", true, 4096, 2},
        {"system.cnf", true, 0, 0},
        {"SYSTEM.CNF;1", true, 0, 0},
        {"SYSTEM", false, 0, 0},
        {"SYSTEM.CNFX", false, 0, 0},
        {"DATA/NOPE.BIN", false, 0, 0},
        {"A.BIN/X", false, 0, 0},
        {"EMPTY/X", false, 0, 0},
        {"", true, 2048, 0},
        {"\\/", true, 2048, 0},
    };
    // Lookups ignore case, take either slash, even doubled, and do not need the ;1, but a name
    // must match in full: SYSTEM and SYSTEM.CNFX both miss. An empty path or bare slashes give the
    // root directory, one 2048-byte block here.
    for (const Case& c : cases) {
        uint32_t sector = 0, size = 0;
        EXPECT_EQ(iso_find_file(c.path, &sector, &size), c.found) << c.path;
        if (!c.found)
            continue;
        if (c.size) {
            EXPECT_EQ(size, c.size) << c.path;
        }
        if (c.seed) {
            std::vector<uint8_t> data(size);
            // The size need not fill its last block: 10000 bytes are four blocks and 1808 bytes,
            // and the buffer has no room for more.
            ASSERT_TRUE(iso_read(sector, data.data(), size));
            EXPECT_EQ(data, pattern_bytes(size, c.seed)) << c.path;
        }
    }
    uint32_t sector, size;
    ASSERT_TRUE(iso_find_file("SYSTEM.CNF", &sector, &size));
    std::string text(size, 0);
    ASSERT_TRUE(iso_read(sector, text.data(), size));
    EXPECT_EQ(text, "BOOT = cdrom:\\QRUS_417.28;1\r\n");
    std::vector<uint8_t> two(4096);
    // 4096 bytes need two sectors, and only the last one is left.
    EXPECT_FALSE(iso_read(disc_sector_count() - 1, two.data(), 4096));
}

TEST_F(IsoFixture, DamagedFileSystemsFailSafely) {
    open_disc(tree);
    // Both sectors are looked up once, on the undamaged disc, so rebuilding the same tree has to
    // give the same layout for the later cases.
    uint32_t root = extent_of("");
    uint32_t data_dir = extent_of("DATA");
    uint32_t sector, size;
    struct Case {
        const char* what;
        // In the volume descriptor at sector 16 the root's record starts at 156, with its extent
        // at +2 (158) and its length at +10 (166). A directory begins with two 34-byte records,
        // for itself and its parent, so the first named one is at 68. In the root that is A.BIN;1,
        // 40 bytes long, which puts DATA at 108 and its length at 118.
        uint32_t sector, offset;
        // Numbers are stored low byte first, so {0, 0, 0, 0x10} is sector 0x10000000. ISO 9660
        // keeps a second, big-endian copy, which these patches leave alone.
        std::vector<uint8_t> bytes;
        const char* path;
        bool found;
    } cases[] = {
        {"no CD001", 16, 1, {'C', 'D', '0', '0', '2'}, "A.BIN", false},
        {"root of length 0", 16, 166, {0, 0, 0, 0}, "A.BIN", false},
        {"root longer than any directory", 16, 166, {0xFF, 0xFF, 0xFF, 0xFF}, "A.BIN", false},
        {"root past the disc", 16, 158, {0, 0, 0, 0x10}, "A.BIN", false},
        // The first record of DATA says length 0: the rest of its block is skipped.
        {"record of length 0", data_dir, 0, {0}, "DATA/MID.BIN", false},
        // A record whose name runs past the record is passed over.
        {"name longer than record", data_dir, 34 * 2 + 32, {200}, "DATA/MID.BIN", false},
        // DATA shrunk to 80 bytes: its MID.BIN record (68 to 112) runs past them.
        {"record past the data", root, 118, {80, 0, 0, 0}, "DATA/MID.BIN", false},
        // A directory whose entry points at itself is still walked once per component.
        {"directory containing itself", root, 34 * 2 + 2, {(uint8_t)root, 0, 0, 0}, "A.BIN/A.BIN/A.BIN", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        patch(c.sector, c.offset, c.bytes);
        EXPECT_EQ(iso_find_file(c.path, &sector, &size), c.found);
        build_disc(dir, tree);
        // Wanted for its close and reopen, which pick up the rebuilt image. The byte it writes
        // lies in the area before sector 16, which the file system does not use.
        patch(0, 0, {0});
    }
}

TEST_F(IsoFixture, DiscCheckOutcomes) {
    // A SYSTEM.CNF of 2049 bytes, one more than a block, counts as unreadable. One that can be
    // read but names no boot file counts as another game, shown as "?".
    struct Case {
        const char* what;
        const char* description;
        int code;
        const char* message;
        bool open_after;
        int region_after;
    } cases[] = {
        {"USA", usa_disc, DISC_OK, "Vantorix (USA) - QRUS-41728", true, 0},
        {"Europe", europe_disc, DISC_OK, "Vantorix (Europe) - QRES-55261", true, 1},
        {"another game", "track data\nfile SYSTEM.CNF text BOOT = cdrom:\\ABCD_123.45;1\\r\\nTCB = 4\\r\\n\n",
         DISC_OTHER_GAME,
         "Unsupported disc (ABCD_123.45). This port needs Vantorix, USA (QRUS-41728) or Europe (QRES-55261).",
         false, 0},
        {"no cdrom: in SYSTEM.CNF", "track data\nfile SYSTEM.CNF text BOOT = hello\n", DISC_OTHER_GAME,
         "Unsupported disc (?). This port needs Vantorix, USA (QRUS-41728) or Europe (QRES-55261).", false, 0},
        {"data CD", "track data\nfile README.TXT text hello\n", DISC_UNREADABLE,
         "This is not a PlayStation game disc.", false, 0},
        {"SYSTEM.CNF too long", "track data\nfile SYSTEM.CNF fill 2049 65\n", DISC_UNREADABLE,
         "This is not a PlayStation game disc.", false, 0},
        {"audio CD", "track audio silence 100\n", DISC_UNREADABLE, "This is not a PlayStation game disc.", false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the 1 left by the Europe case, since the cases after it expect 0.
        region = 0;
        std::string case_dir = make_temp_dir();
        std::string cue = build_disc(case_dir, c.description);
        char resolved[1024], message[256];
        ::testing::internal::CaptureStderr();
        int code = disc_check(cue.c_str(), resolved, sizeof resolved, message, sizeof message);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code);
        EXPECT_STREQ(message, c.message);
        // Only an accepted disc stays open; on a refusal disc_check() must have closed it itself.
        EXPECT_EQ(disc_track_count() > 0, c.open_after);
        EXPECT_EQ(region, c.region_after);
        if (code == DISC_OK) {
            EXPECT_EQ(resolved, native_path(cue));
        }
        disc_close();
    }
}

TEST_F(IsoFixture, DiscCheckOfBadPaths) {
    char resolved[1024], message[256];
    EXPECT_EQ(disc_check("", resolved, sizeof resolved, message, sizeof message), DISC_NO_PATH);
    EXPECT_STREQ(message, "No disc image selected.");
    EXPECT_EQ(disc_check((dir + "/nothing").c_str(), resolved, sizeof resolved, message, sizeof message),
              DISC_NO_CUE);
    EXPECT_STREQ(message, "No .cue sheet found for the selected file.");
    // The sheet exists but its track file does not, which separates DISC_UNREADABLE from
    // DISC_NO_CUE.
    write_file(dir + "/x.cue", "FILE \"gone.bin\" BINARY\nTRACK 01 MODE2/2352\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(disc_check((dir + "/x.cue").c_str(), resolved, sizeof resolved, message, sizeof message),
              DISC_UNREADABLE);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot open track file " + native_path(dir + "/gone.bin")),
              std::string::npos);
    EXPECT_STREQ(message, "Cannot read the disc image (missing track files?).");
}

TEST_F(IsoFixture, FindCue) {
    std::string game = make_temp_dir();
    build_disc(game, usa_disc, "game");
    // Names the same track file as game.cue, so a search from that file must pass over the hidden
    // sheet.
    write_file(game + "/.hidden.cue", "FILE \"game (Track 01).bin\" BINARY\n");
    write_file(game + "/other.cue", "FILE \"other.bin\" BINARY\n");
    write_file(game + "/notes.txt", "");
    std::string empty = make_temp_dir();
    write_file(empty + "/.only.cue", "");
    // A name that is nothing but the extension counts as hidden too.
    write_file(empty + "/.cue", "");
    struct Case {
        std::string path;
        bool found;
        std::string expected;
    } cases[] = {
        {game + "/game.cue", true, native_path(game + "/game.cue")},
        {game + "/game (Track 01).bin", true, native_path(game + "/game.cue")},
        {game + "/./notes.txt", false, ""},
        {empty, false, ""},
        {empty + "/missing.cue", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        char out[1024] = "";
        EXPECT_EQ(find_cue(c.path.c_str(), out, sizeof out), c.found) << c.path;
        if (c.found) {
            EXPECT_EQ(out, c.expected) << c.path;
        }
    }
    // A folder with one visible cue sheet among hidden ones.
    std::string one = make_temp_dir();
    build_disc(one, usa_disc, "only");
    write_file(one + "/.x.cue", "");
    char out[1024];
    // The buffer is not initialised, so the test stops here if no sheet is found.
    ASSERT_TRUE(find_cue(one.c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), native_path(one + "/only.cue"));
    char tiny[8];
    // "/only.cue" alone is longer than 8 bytes; a path that does not fit gives false, not a
    // shortened path.
    EXPECT_FALSE(find_cue(one.c_str(), tiny, sizeof tiny));
}

}  // namespace
