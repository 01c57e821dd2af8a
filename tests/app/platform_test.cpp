/*
 * Checks which font folder and font file names the platform layer gives and whether a shader
 * compiler loads, with one set of expectations for Windows and another for other systems.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/platform.h"

namespace {

std::string font_folder() {
    char folder[1024];
    platform_font_folder(folder, sizeof folder);
    return folder;
}

std::string names(bool heading) {
    std::string all;
    // The list ends at a null pointer, not at a count. The semicolon after each name lets one
    // comparison check spelling, number and order.
    for (const char* const* name = platform_font_names(heading); *name; name++)
        all += std::string(*name) + ";";
    return all;
}

#ifdef _WIN32
TEST(Platform, FontsUnderTheWindowsFolder) {
    const char* saved = getenv("WINDIR");
    // Copied before the first _putenv_s, because changing the environment may invalidate the
    // pointer from getenv. If WINDIR was unset, the empty copy removes it again at the end.
    std::string before = saved ? saved : "";
    _putenv_s("WINDIR", "D:\\Win");
    EXPECT_EQ(font_folder(), "D:\\Win\\Fonts\\");
    _putenv_s("WINDIR", "");  // an empty value removes it
    EXPECT_EQ(font_folder(), "C:\\Windows\\Fonts\\");
    _putenv_s("WINDIR", before.c_str());
    EXPECT_EQ(names(true), "bahnschrift.ttf;segoeuib.ttf;");
    EXPECT_EQ(names(false), "segoeui.ttf;");
}

// Every Windows since 8.1 has it in the system folder, and so has Wine.
TEST(Platform, ShaderCompilerLoads) {
    EXPECT_NE(platform_load_shader_compiler(), nullptr);
}
#else
TEST(Platform, DejaVuStandsInForTheWindowsFonts) {
    EXPECT_EQ(font_folder(), "/usr/share/fonts/truetype/dejavu/");
    EXPECT_EQ(names(true), "DejaVuSansCondensed-Bold.ttf;DejaVuSans-Bold.ttf;");
    EXPECT_EQ(names(false), "DejaVuSans.ttf;");
    char path[1024];
    EXPECT_TRUE(platform_find_font(false, path, sizeof path)) << "fonts-dejavu-core is installed by setup";
    EXPECT_EQ(std::string(path), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

TEST(Platform, NoShaderCompiler) {
    EXPECT_EQ(platform_load_shader_compiler(), nullptr);
}
#endif

}  // namespace
