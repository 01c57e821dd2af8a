#include "support/discs.h"

#include <gtest/gtest.h>

#include "disc_image.h"

const char* const usa_disc =
    "track data\n"
    "file SYSTEM.CNF text BOOT = cdrom:\\QRUS_417.28;1\\r\\nTCB = 4\\r\\n\n"
    "file QRUS_417.28 pattern 4096 1\n"
    "file MORVEK.BIN pattern 8192 2\n";

const char* const europe_disc =
    "track data\n"
    "file SYSTEM.CNF text BOOT = cdrom:\\QRES_552.61;1\\r\\n\n"
    "file QRES_552.61 pattern 4096 1\n";

std::string build_disc(const std::string& dir, const std::string& description, const std::string& name) {
    discimage::Disc disc;
    std::string error;
    std::string cue = dir + "/" + name + ".cue";
    EXPECT_TRUE(discimage::parse_description(description, dir, &disc, &error)) << error;
    EXPECT_TRUE(discimage::write(disc, cue, &error)) << error;
    return cue;
}
