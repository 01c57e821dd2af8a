/*
 * Checks that a folder set as the disc path is replaced by the cue file found in it, with the
 * outcome left in launcher_disc. The return value tells whether the path changed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/launcher_disc.h"
#include "app/settings.h"
#include "disc/disc.h"
#include "game/release.h"
#include "support/discs.h"
#include "support/process.h"

namespace {

TEST(LauncherDisc, CheckResolvesTheConfiguredPath) {
    std::string game = make_temp_dir();
    std::string cue = build_disc(game, europe_disc, "eu");
    settings_defaults(&g_settings);
    settings_defaults(&g_settings_loaded);
    snprintf(g_settings.disc, sizeof g_settings.disc, "%s", game.c_str());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(launcher_disc_check());
    EXPECT_EQ(launcher_disc.code, DISC_OK);
    EXPECT_STREQ(launcher_disc.message, "Vantorix (Europe) - QRES-55261");
    EXPECT_EQ(std::string(g_settings.disc), cue);
    // The loaded copy gets the cue path too, so the two settings still agree.
    EXPECT_EQ(std::string(g_settings_loaded.disc), cue);
    EXPECT_EQ(disc_track_count(), 0);
    EXPECT_FALSE(launcher_disc_check());  // nothing left to change
    snprintf(g_settings.disc, sizeof g_settings.disc, "%s/none", game.c_str());
    EXPECT_FALSE(launcher_disc_check());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(launcher_disc.code, DISC_NO_CUE);
    // Both settings are globals, so they go back to defaults for later tests in this process.
    settings_defaults(&g_settings);
    settings_defaults(&g_settings_loaded);
}

}  // namespace
