#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "disc/disc.h"
#include "disc/iso.h"
#include "disc_image.h"
#include "support/discs.h"
#include "support/process.h"

namespace {

// One sound group whose samples are worked out by hand from the decoding
// rule: header byte k is unit k's shift and filter; nibbles sit at
// 16 + (k >> 1) + 4n, low nibble for even k.
TEST(DiscImage, XaNibbleLayoutAndFilters) {
    uint8_t sector[2304] = {};
    uint8_t* g = sector;
    g[4 + 0] = 0x0C;  // unit 0: filter 0, shift 12: sample = nibble
    g[4 + 1] = 0x1B;  // unit 1: filter 1, shift 11: 2 * nibble + 60/64 of the last
    g[16 + 0] = 0x35;  // n = 0: unit 0 nibble 5, unit 1 nibble 3
    g[16 + 4] = 0x0F;  // n = 1: unit 0 nibble -1
    int16_t state[2][2] = {};
    std::vector<int16_t> pcm;
    discimage::decode_xa_sector(sector, false, state, &pcm);
    ASSERT_EQ(pcm.size(), 18u * 224u);
    EXPECT_EQ(pcm[0], 5);
    EXPECT_EQ(pcm[1], -1);
    EXPECT_EQ(pcm[2], 0);
    // Unit 1 starts from unit 0's last sample (0): 3 << 12 >> 11 = 6.
    EXPECT_EQ(pcm[28], 6);
    // Then 0 + (60 * 6 + 32) >> 6 = 6.
    EXPECT_EQ(pcm[29], 6);
}

TEST(DiscImage, XaEncodingFollowsTheSignal) {
    for (bool stereo : {false, true}) {
        std::vector<int16_t> src = discimage::tone(440, 200, 37800, stereo);
        size_t per_sector = stereo ? 2016 : 4032;
        std::vector<int16_t> decoded;
        int16_t enc[2][2] = {}, dec[2][2] = {};
        size_t frames = src.size() / (stereo ? 2 : 1);
        for (size_t at = 0; at < frames; at += per_sector) {
            uint8_t sector[2304];
            discimage::encode_xa_sector(src.data() + at * (stereo ? 2 : 1), std::min(per_sector, frames - at), stereo,
                                        enc, sector);
            discimage::decode_xa_sector(sector, stereo, dec, &decoded);
        }
        double signal = 0, noise = 0;
        for (size_t i = 0; i < src.size(); i++) {
            signal += (double)src[i] * src[i];
            noise += ((double)src[i] - decoded[i]) * ((double)src[i] - decoded[i]);
        }
        EXPECT_GT(10 * std::log10(signal / noise), 30.0) << (stereo ? "stereo" : "mono");
    }
}

TEST(DiscImage, EdcOfKnownBytes) {
    // CRC-32 with the reflected polynomial 0xD8018001, no inversion.
    const uint8_t one[1] = {0x01};
    EXPECT_EQ(discimage::edc(one, 1), 0x90910101u);
    EXPECT_EQ(discimage::edc(one, 0), 0u);
}

struct Sector {
    uint8_t raw[SECTOR_SIZE];
    uint8_t minute() const { return raw[12]; }
    uint8_t second() const { return raw[13]; }
    uint8_t frame() const { return raw[14]; }
    uint8_t file() const { return raw[16]; }
    uint8_t channel() const { return raw[17]; }
    uint8_t submode() const { return raw[18]; }
    uint8_t coding() const { return raw[19]; }
};

TEST(DiscImage, SectorsOfEveryKind) {
    std::string dir = make_temp_dir();
    std::string cue = build_disc(dir,
                                 "single\n"
                                 "track data\n"
                                 "file A.BIN text abc\n"
                                 "stream MOVIE.STR file 3 pattern 4096 1\n"
                                 "xa SONG.XA file 2 interleave 4\n"
                                 "channel 0 stereo 37800 tone 440 300\n"
                                 "channel 1 mono 18900 silence 300\n"
                                 "track audio pregap 150 tone 1000 20\n");
    std::string expected_cue =
        "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 00 ";
    std::string text = read_file(cue);
    ASSERT_EQ(text.substr(0, expected_cue.size()), expected_cue);
    ::testing::internal::CaptureStderr();
    bool opened = disc_open(cue.c_str());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened);
    ASSERT_EQ(disc_track_count(), 2);
    Sector s;
    uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    ASSERT_TRUE(disc_read_sector(16, s.raw));
    EXPECT_EQ(memcmp(s.raw, sync, 12), 0);
    // Sector 16 is 00:02:16 once the 150-sector lead-in is added.
    EXPECT_EQ(s.minute(), 0x00);
    EXPECT_EQ(s.second(), 0x02);
    EXPECT_EQ(s.frame(), 0x16);
    EXPECT_EQ(s.raw[15], 2);
    EXPECT_EQ(memcmp(s.raw + 16, s.raw + 20, 4), 0);
    EXPECT_EQ(discimage::edc(s.raw + 16, 2056), s.raw[2072] | s.raw[2073] << 8 | s.raw[2074] << 16 |
                                                    (uint32_t)s.raw[2075] << 24);

    uint32_t xa = 0, size = 0, movie = 0;
    ASSERT_TRUE(iso_find_file("MOVIE.STR", &movie, &size));
    ASSERT_TRUE(iso_find_file("SONG.XA", &xa, &size));
    ASSERT_TRUE(disc_read_sector(movie, s.raw));
    EXPECT_EQ(s.file(), 3);
    EXPECT_EQ(s.submode(), 0x48);  // data, real-time
    ASSERT_TRUE(disc_read_sector(movie + 1, s.raw));
    EXPECT_EQ(s.submode(), 0xC9);  // the last one ends the record and the file

    // Slots of four: channel 0 stereo (11340 frames: 6 sectors), channel 1
    // mono at 18900 Hz (5670 samples: 2 sectors), data in slots 2 and 3.
    EXPECT_EQ(size, 22u * 2048u);
    struct Slot {
        uint32_t index;
        uint8_t channel, submode, coding;
    } slots[] = {
        {0, 0, 0x64, 0x01}, {1, 1, 0x64, 0x04}, {2, 2, 0x48, 0}, {3, 3, 0x48, 0},
        {5, 1, 0xE4, 0x04},   // channel 1's second and last sector
        {9, 1, 0x48, 0},      // channel 1 has run out: data
        {20, 0, 0xE4, 0x01},  // channel 0's sixth and last sector
        {21, 1, 0x48, 0},
    };
    for (const Slot& slot : slots) {
        ASSERT_TRUE(disc_read_sector(xa + slot.index, s.raw));
        EXPECT_EQ(s.file(), 2) << slot.index;
        EXPECT_EQ(s.channel(), slot.channel) << slot.index;
        EXPECT_EQ(s.submode(), slot.submode) << slot.index;
        EXPECT_EQ(s.coding(), slot.coding) << slot.index;
    }
    disc_close();
}

// An XA file's data slots carry its data in order; the file grows past its
// last audio sector until the data fits.
TEST(DiscImage, XaFileInterleavesItsData) {
    std::string dir = make_temp_dir();
    std::string bytes(10000, '\0');
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (char)(i * 7 + 3);
    write_file(dir + "/payload.bin", bytes);
    // Slots of four; channel 0 (3780 stereo frames) fills sectors 0 and 4,
    // the five data sectors go to 1, 2, 3, 5 and 6.
    std::string cue = build_disc(dir,
                                 "track data\n"
                                 "xa S.XA file 1 interleave 4 data host payload.bin\n"
                                 "channel 0 stereo 37800 tone 440 100\n");
    ::testing::internal::CaptureStderr();
    bool opened = disc_open(cue.c_str());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened);
    uint32_t xa = 0, size = 0;
    ASSERT_TRUE(iso_find_file("S.XA", &xa, &size));
    EXPECT_EQ(size, 7u * 2048u);
    Sector s;
    const int data_index[7] = {-1, 0, 1, 2, -1, 3, 4};
    for (uint32_t i = 0; i < 7; i++) {
        ASSERT_TRUE(disc_read_sector(xa + i, s.raw));
        if (data_index[i] < 0) {
            EXPECT_EQ(s.submode(), i == 4 ? 0xE4 : 0x64) << i;
            continue;
        }
        EXPECT_EQ(s.submode(), 0x48) << i;
        size_t at = (size_t)data_index[i] * 2048;
        size_t n = std::min<size_t>(2048, bytes.size() - at);
        EXPECT_EQ(std::string((const char*)s.raw + 24, n), bytes.substr(at, n)) << i;
    }
    disc_close();
}

TEST(DiscImage, SameDescriptionSameBytes) {
    std::string a = make_temp_dir(), b = make_temp_dir();
    const char* description = "track data\nfile X/Y.BIN pattern 9000 5\nxa S.XA\nchannel 0 mono 37800 tone 300 50\n"
                              "track audio tone 500 30\n";
    build_disc(a, description);
    build_disc(b, description);
    for (const char* name : {"/disc (Track 01).bin", "/disc (Track 02).bin"})
        EXPECT_TRUE(read_file(a + name) == read_file(b + name)) << name;
    EXPECT_EQ(read_file(a + "/disc.cue"), read_file(b + "/disc.cue"));
}

TEST(DiscImage, BadDescriptions) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"file A text x\n", "line 1: 'file' outside a data track"},
        {"track data\nfile A fill x 1\n", "line 2: expected a number, got 'x'"},
        {"track data\nfile A nothing\n", "line 2: unknown source 'nothing'"},
        {"track data\nchannel 0 mono 37800 tone 1 1\n", "line 2: 'channel' belongs to an xa file"},
        {"track data\nxa S.XA\nchannel 0 mono 44100 tone 1 1\n", "line 3: use: channel N mono|stereo 37800|18900 SOUND"},
        {"track data\nxa S.XA junk\n", "line 2: use: xa PATH [file N] [interleave N] [data SOURCE]"},
        {"track video\n", "line 1: track is data or audio"},
        {"", "line 0: no tracks"},
    };
    for (const Case& c : cases) {
        discimage::Disc disc;
        std::string error;
        EXPECT_FALSE(discimage::parse_description(c.text, "", &disc, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
    discimage::Disc disc;
    std::string error;
    ASSERT_TRUE(discimage::parse_description("track data\nfile A text 1\nfile a text 2\n", "", &disc, &error));
    EXPECT_FALSE(discimage::write(disc, make_temp_dir() + "/d.cue", &error));
    EXPECT_EQ(error, "duplicate path a");
}

}  // namespace
