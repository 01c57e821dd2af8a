#include <gtest/gtest.h>

#include <string>

#include "game/region.h"
#include "game/region_internal.h"
#include "support/machine.h"

namespace {

struct RegionFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        region_reset();
        region_language = -1;
    }
    void TearDown() override {
        region_reset();
        region_language = -1;
        MachineFixture::TearDown();
    }
};

TEST_F(RegionFixture, AddressTranslation) {
    struct Case {
        int region;
        uint32_t in, out;
    } cases[] = {
        {0, 0x800A49E8, 0x800A49E8}, {0, 0x12345678, 0x12345678},
        {1, 0x800A49E8, 0x800A4B9C}, {1, 0xA00A49E8, 0xA00A4B9C}, {1, 0x000698A8, 0x00069A14},
        {1, 0x800163D4, 0x800175E0}, {1, 0x800BDC28, 0x800BDDDC},  // both ends of the table
    };
    for (const Case& c : cases) {
        region = c.region;
        EXPECT_EQ(region_address(c.in), c.out) << std::hex << c.in;
    }
    EXPECT_EQ(language_index("DE"), 2);
    EXPECT_EQ(language_index("pt"), -1);
    EXPECT_EQ(language_index(""), -1);
}

TEST_F(RegionFixture, MissesAreLoggedOnceForTheFirstSixteen) {
    region = 1;
    ::testing::internal::CaptureStderr();
    for (int round = 0; round < 2; round++)
        for (uint32_t i = 0; i < 17; i++)
            EXPECT_EQ(region_address(0xA0001000 + 4 * i), 0xA0001000 + 4 * i);
    std::string log = ::testing::internal::GetCapturedStderr();
    auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; at++)
            n++;
        return n;
    };
    EXPECT_EQ(count("[W region] no European address for 80001000\n"), 1u);
    EXPECT_EQ(count("[W region] no European address for 8000103C\n"), 1u);
    EXPECT_EQ(count("[W region] no European address for 80001040\n"), 2u);  // the 17th
}

TEST_F(RegionFixture, EuropeanExecutablePatches) {
    struct Case {
        int region, language;
        bool skip_boot;  // the boot executable was not loaded first
        uint32_t boot_word;
        const char* log;
        uint32_t boot_word_after, scratch_after;
    } cases[] = {
        {1, 2, false, 0x8C632C3C,
         "[I region] qres_552.61: video mode set to NTSC (60 Hz)\n[I region] language 2 (no language screen)\n"
         "[I region] MORVEK.BIN: video mode set to NTSC (60 Hz)\n",
         0x24030002, 0},
        {1, -1, false, 0x8C632C3C,
         "[I region] qres_552.61: video mode set to NTSC (60 Hz)\n[I region] MORVEK.BIN: video mode set to NTSC "
         "(60 Hz)\n",
         0x8C632C3C, 0},
        {1, 4, false, 0x12345678,
         "[I region] qres_552.61: video mode set to NTSC (60 Hz)\n[W region] unexpected boot program code: language "
         "not set\n[I region] MORVEK.BIN: video mode set to NTSC (60 Hz)\n",
         0x12345678, 0},
        {1, 3, true, 0x8C632C3C, "[I region] MORVEK.BIN: video mode set to NTSC (60 Hz)\n[I region] language 3\n",
         0x8C632C3C, 3},
        {0, 3, false, 0x8C632C3C, "", 0x8C632C3C, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        region = c.region;
        region_reset();
        region_language = c.language;
        bus_write8(0x80022C0C, 1);
        bus_write8(0x800A4A30, 1);
        bus_write32(0x80010EC8, c.boot_word);
        bus_write32(0x1F800000, 0);
        ::testing::internal::CaptureStderr();
        if (!c.skip_boot)
            patch_european_exe("qres_552.61");
        patch_european_exe("MORVEK.BIN");
        patch_european_exe("OTHER.EXE");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
        EXPECT_EQ(bus_read32(0x80010EC8), c.boot_word_after);
        EXPECT_EQ(bus_read32(0x1F800000), c.scratch_after);
        EXPECT_EQ(bus_read8(0x800A4A30), c.region ? 0u : 1u);
    }
}

}  // namespace
