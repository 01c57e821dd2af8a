#include "support/discs.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "bios/card.h"
#include "disc_image.h"

const char* const usa_disc =
    "track data\n"
    "file SYSTEM.CNF text BOOT = cdrom:\\QRUS_417.28;1\\r\\nTCB = 4\\r\\n\n"
    "file QRUS_417.28 host return.exe\n"
    "file MORVEK.BIN host return.exe\n";

const char* const europe_disc =
    "track data\n"
    "file SYSTEM.CNF text BOOT = cdrom:\\QRES_552.61;1\\r\\n\n"
    "file QRES_552.61 host return.exe\n";

// The smallest program: "jr ra; nop" at 0x80010000.
static void write_return_exe(const std::string& dir) {
    std::string exe(4096, '\0');
    exe.replace(0, 8, "PS-X EXE");
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            exe[at + i] = (char)(v >> (8 * i));
    };
    put(16, 0x80010000);
    put(24, 0x80010000);
    put(28, 2048);
    put(2048, 0x03E00008);
    FILE* f = fopen((dir + "/return.exe").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(exe.data(), 1, exe.size(), f);
    fclose(f);
}

std::string build_disc(const std::string& dir, const std::string& description, const std::string& name) {
    discimage::Disc disc;
    std::string error;
    std::string cue = dir + "/" + name + ".cue";
    write_return_exe(dir);
    EXPECT_TRUE(discimage::parse_description(description, dir, &disc, &error)) << error;
    EXPECT_TRUE(discimage::write(disc, cue, &error)) << error;
    return cue;
}

long card_rewrite_generation(const std::string& card) {
    if (card.size() != CARD_SIZE || card.compare(0, 2, "MC") != 0 || (uint8_t)card[128] != 0x51 ||
        card.compare(128 + 10, 16, "BASLUS-00001KILL") != 0)
        return -1;
    auto word = [&](int i) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(card.data()) + CARD_BLOCK + 4 * i;
        return (uint32_t)(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24);
    };
    uint32_t gen = word(0);
    for (int i = 1; i < 2048; i++)
        if (word(i) != gen * 0x9E3779B1u + (uint32_t)i)
            return -1;
    return gen;
}
