/*
 * Checks the settings record against its config.ini text in both directions: defaults, limits on
 * parsed values, the exact text saved, and paths that cannot be read or written. Tests on the
 * fixture start with their own temporary folder and a record filled with defaults. Parsing tests
 * pass text through load, which returns a second record, while saving tests write the fixture's
 * record and compare the result as text or as raw bytes. Because whole records are compared with
 * memcmp, each one goes through settings_defaults before it is used.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "app/settings.h"
#include "support/process.h"

namespace {

struct SettingsFixture : ::testing::Test {
    std::string dir = make_temp_dir();
    // Must stay declared after dir: members are initialised in declaration order, and this one is
    // built from dir.
    std::string path = dir + "/config.ini";
    Settings s;

    // GoogleTest builds a new fixture for each test, so changes a test makes to s do not reach the
    // next one.
    void SetUp() override { settings_defaults(&s); }

    // Loads text over the defaults.
    Settings load(const std::string& text) {
        // The same path is used for each call, so a test that loads twice overwrites its earlier
        // file. The result starts from new defaults, not from s, so a key that the text lacks or
        // that is refused shows its default value.
        write_file(path, text);
        Settings r;
        settings_defaults(&r);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
        // functions that return void.
        EXPECT_TRUE(settings_load(&r, path.c_str()));
        return r;
    }
};

// Gives the index shared by the keys and pad arrays. The result is used as a subscript without a
// check, so pass only names the action table has.
int code_of(const char* action) {
    return action_find(action);
}

TEST_F(SettingsFixture, Defaults) {
    EXPECT_EQ(s.disc[0], 0);
    EXPECT_FALSE(s.skip_intro);
    EXPECT_TRUE(s.widescreen);
    EXPECT_EQ(s.aspect_w, 16);
    EXPECT_EQ(s.aspect_h, 9);
    EXPECT_EQ(s.internal_scale, 4);
    EXPECT_STREQ(s.gpu_driver, "auto");
    EXPECT_EQ(s.sprint_speed, 190);
    EXPECT_EQ(s.cpu_speed, 300);
    EXPECT_FLOAT_EQ(s.sensitivity, 6.0f);
    EXPECT_EQ(s.stick_curve, STICK_SMOOTH);
    for (int g = 0; g < ENEMY_GROUP_COUNT; g++)
        EXPECT_EQ(s.damage_group[g], 100);
    // Spot checks of the binding table: scancodes are the platform's numbers.
    EXPECT_EQ(s.keys[code_of("move_forward")][0], 26);  // W
    EXPECT_EQ(s.keys[code_of("cross")][1], 6);          // C
    EXPECT_EQ(s.keys[code_of("r1")][1], 4097);          // Mouse Left
    EXPECT_EQ(s.pad[code_of("l2")], 100);
    // -1 means that no controller button is bound. The keyboard arrays use 0 for the same purpose.
    EXPECT_EQ(s.pad[code_of("move_forward")], -1);
    EXPECT_EQ(s.pad[code_of("sprint")], 7);  // left stick click
}

TEST_F(SettingsFixture, MissingFileLeavesRecordUntouched) {
    // Any value other than the default 300 will do: it shows that a failed load neither resets the
    // record nor writes part of it.
    s.cpu_speed = 123;
    EXPECT_FALSE(settings_load(&s, (dir + "/absent.ini").c_str()));
    EXPECT_EQ(s.cpu_speed, 123);
}

// config.ini's aspect over a previous 21:9: kept from 1:1 to 4:1 with terms
// up to 1000, held at the nearer end beyond, and ignored when not two whole
// numbers of at least 1.
TEST_F(SettingsFixture, AspectHeldToUsableShapes) {
    // Terms that fit are kept as written, so 1000:500 stays 1000:500. Larger ones are reduced
    // first: 1920:1080 divided by 120 is 16:9, and 2560:1080 divided by 40 is 64:27. If the
    // reduced terms are still over 1000, the nearest ratio that fits is taken. Shapes taller than
    // wide, such as 1:2, end at 1:1, and two terms too large for an integer count as equal.
    struct Case {
        const char* value;
        int32_t w, h;
    } cases[] = {
        {"1:1", 1, 1},
        {"4:1", 4, 1},
        {"32:9", 32, 9},
        {"1920:1080", 16, 9},
        {"2560:1080", 64, 27},
        {"3000000:1000000", 3, 1},
        {"1000:999", 1000, 999},
        {"1001:1000", 1000, 999},      // 1000 / 1.001 = 999.0
        {"1000000:999999", 1, 1},      // 1000 / 1.000001 rounds to 1000
        {"4000001:1000000", 4, 1},     // just wider than 4:1
        {"5:1", 4, 1},
        {"2147483647:1", 4, 1},
        {"99999999999999999999999:1", 4, 1},
        {"99999999999999999999999:99999999999999999999999", 1, 1},
        {"1:2", 1, 1},
        {"1:2147483647", 1, 1},
        {" 16:10 ", 16, 10},
        {"1000:500", 1000, 500},
        {"0:9", 21, 9},
        {"16:0", 21, 9},
        {"-16:9", 21, 9},
        {"16:-9", 21, 9},
        {"16 : 9", 21, 9},
        {"16:9x", 21, 9},
        {"16:", 21, 9},
        {"wide", 21, 9},
    };
    for (const Case& c : cases) {
        // The first aspect line puts 21:9 in place of the default 16:9, so an ignored second line
        // can be told apart from one that resets the aspect.
        Settings r = load(std::string("[video]\naspect = 21:9\naspect = ") + c.value + "\n");
        EXPECT_EQ(r.aspect_w, c.w) << c.value;
        EXPECT_EQ(r.aspect_h, c.h) << c.value;
    }
}

TEST_F(SettingsFixture, ValueRules) {
    // Each row holds a whole config.ini and a check on the record loaded from it. Numbers outside
    // their range move to the nearer limit, so internal_scale 12 becomes 8 and 0 becomes 1. Words
    // that are not known leave the value alone, as with aspect = wide, while nan and inf are
    // refused rather than limited.
    struct Case {
        const char* text;
        std::function<void(const Settings&)> check;
    } cases[] = {
        {"[video]\ninternal_scale = 12\n", [](const Settings& r) { EXPECT_EQ(r.internal_scale, 8); }},
        {"[video]\ninternal_scale = 0\n", [](const Settings& r) { EXPECT_EQ(r.internal_scale, 1); }},
        {"[video]\nfov = original\n", [](const Settings& r) { EXPECT_EQ(r.fov, 0); }},
        {"[video]\nfov = 101\n", [](const Settings& r) { EXPECT_EQ(r.fov, 100); }},
        {"[video]\nview_distance = 50\n", [](const Settings& r) { EXPECT_EQ(r.view_distance, 100); }},
        {"[video]\naspect = 21:9\n", [](const Settings& r) { EXPECT_EQ(r.aspect_w * 100 + r.aspect_h, 2109); }},
        {"[video]\naspect = 21:9\naspect = 0:9\naspect = wide\n",
         [](const Settings& r) { EXPECT_EQ(r.aspect_w * 100 + r.aspect_h, 2109); }},
        {"[video]\ntexture_memory = 2048\n", [](const Settings& r) { EXPECT_EQ(r.texture_memory, 2048); }},
        {"[video]\ntexture_memory = 1\n", [](const Settings& r) { EXPECT_EQ(r.texture_memory, 16); }},
        {"[video]\ntexture_memory = 99999999\n", [](const Settings& r) { EXPECT_EQ(r.texture_memory, 16384); }},
        {"[video]\ngpu_driver = Vulkan\n", [](const Settings& r) { EXPECT_STREQ(r.gpu_driver, "auto"); }},
        {"[video]\ngpu_driver = direct3d12\n", [](const Settings& r) { EXPECT_STREQ(r.gpu_driver, "direct3d12"); }},
        {"[video]\nvsync = YES\nsmooth = 1\npgxp = TRUE\nfullscreen = On\nshow_fps = 2\n",
         [](const Settings& r) {
             // Yes, 1, true and on all count as true, whatever their case.
             EXPECT_TRUE(r.vsync && r.smooth && r.pgxp && r.fullscreen);
             // Only the listed words switch a flag on: 2 is a number other than zero and still
             // does not.
             EXPECT_FALSE(r.show_fps);
         }},
        {"[mouse]\nsensitivity = 100\n", [](const Settings& r) { EXPECT_FLOAT_EQ(r.sensitivity, 30.0f); }},
        {"[mouse]\nsensitivity = 0.1\n", [](const Settings& r) { EXPECT_FLOAT_EQ(r.sensitivity, 0.5f); }},
        {"[mouse]\nmouse_look = off\n", [](const Settings& r) { EXPECT_FLOAT_EQ(r.sensitivity, 6.0f); }},
        {"[mouse]\nsensitivity = nan\n", [](const Settings& r) { EXPECT_FLOAT_EQ(r.sensitivity, 6.0f); }},
        {"[mouse]\nsensitivity = inf\n", [](const Settings& r) { EXPECT_FLOAT_EQ(r.sensitivity, 6.0f); }},
        {"[mouse]\nsensitivity = -inf\n", [](const Settings& r) { EXPECT_FLOAT_EQ(r.sensitivity, 6.0f); }},
        {"[keyboard]\njump = f\n",
         [](const Settings& r) {
             // The action jump does not exist, so the whole key table must match a fresh set of
             // defaults, not just one entry of it.
             Settings d;
             settings_defaults(&d);
             EXPECT_EQ(memcmp(r.keys, d.keys, sizeof d.keys), 0);
         }},
        {"[keyboard]\nr1 = f\n", [](const Settings& r) { EXPECT_EQ(r.keys[code_of("r1")][0], 9); }},
        {"[keyboard]\nr1.2 = Mouse Right\n", [](const Settings& r) { EXPECT_EQ(r.keys[code_of("r1")][1], 4099); }},
        {"[keyboard]\nr1.alt = mouse x2\n", [](const Settings& r) { EXPECT_EQ(r.keys[code_of("r1")][0], 4101); }},
        {"[keyboard]\nmap = none\nsprint.2 = left option\nl3 = no such key\n",
         [](const Settings& r) {
             // Both none and a key name that is not recognised clear the slot to 0. For l3 this
             // replaces the default V, so a misspelt key unbinds the action instead of keeping the
             // old key.
             EXPECT_EQ(r.keys[code_of("map")][0], 0);
             EXPECT_EQ(r.keys[code_of("sprint")][1], 226);  // Left Alt
             EXPECT_EQ(r.keys[code_of("l3")][0], 0);
         }},
        {"[keyboard]\nstart = left ctrl\n", [](const Settings& r) { EXPECT_EQ(r.keys[code_of("start")][0], 224); }},
        {"[controller]\nmove_forward = a\n", [](const Settings& r) { EXPECT_EQ(r.pad[code_of("move_forward")], -1); }},
        {"[controller]\nl2 = LeftTrigger\ncross = b\ncircle = bogus\n",
         [](const Settings& r) {
             // Button names match in any case. The unknown name bogus unbinds circle, giving -1,
             // just as an unknown key name does on the keyboard.
             EXPECT_EQ(r.pad[code_of("l2")], 100);
             EXPECT_EQ(r.pad[code_of("cross")], 1);
             EXPECT_EQ(r.pad[code_of("circle")], -1);
         }},
        {"[camera]\nresponsive_stick = off\n", [](const Settings& r) { EXPECT_FALSE(r.responsive_sticks); }},
        {"[camera]\nresponsive_sticks = off\nstick_curve = Linear\nstick_dead_zone = 99\n",
         [](const Settings& r) {
             // The row above shows that the spelling responsive_stick is accepted for this setting
             // too.
             EXPECT_FALSE(r.responsive_sticks);
             // Linear is not a known curve, so the default stays, but the dead zone on the next
             // line is still read and limited from 99 to 40.
             EXPECT_EQ(r.stick_curve, STICK_SMOOTH);
             EXPECT_EQ(r.stick_dead_zone, 40);
         }},
        {"  [video]  \n\tinternal_scale=2\t\n", [](const Settings& r) { EXPECT_EQ(r.internal_scale, 2); }},
        {"[Video]\ninternal_scale = 2\n", [](const Settings& r) { EXPECT_EQ(r.internal_scale, 4); }},
        {"[game]\nlanguage = FR\n", [](const Settings& r) { EXPECT_STREQ(r.language, "fr"); }},
        {"[game]\nlanguage = ask\n", [](const Settings& r) { EXPECT_STREQ(r.language, ""); }},
        {"[enemy_damage]\nall = 250\nqueen = -5\nskrill = 50\n",
         [](const Settings& r) {
             // 250 is above the upper limit of 200, and the queen's -5 below is raised to 0.
             EXPECT_EQ(r.damage_all, 200);
             EXPECT_EQ(r.damage_group[3], 0);
             // The file says skrill but the key is skrills, so group 1 keeps its default of 100.
             EXPECT_EQ(r.damage_group[1], 100);
         }},
        {"[gameplay]\ncpu_speed = abc\nsprint_speed = 99999999999999999999\n",
         [](const Settings& r) {
             // Text that is not a number does not keep the default 300 but ends at the lower
             // limit. A number too long for an integer ends at the upper limit, here 300, instead
             // of wrapping round.
             EXPECT_EQ(r.cpu_speed, 50);
             EXPECT_EQ(r.sprint_speed, 300);
         }},
        {"# comment\n; other\ninternal_scale = 2\n[unknown]\ninternal_scale = 2\n[video]\ninternal_scale\n",
         [](const Settings& r) { EXPECT_EQ(r.internal_scale, 4); }},
    };
    for (const Case& c : cases) {
        // Adds the row's text to any failure message. The checks run inside lambdas, so the
        // reported line alone would not show which file text was loaded.
        SCOPED_TRACE(c.text);
        c.check(load(c.text));
    }
}

TEST_F(SettingsFixture, HostileFilesLoadWithoutHarm) {
    // A 10 MB line, then a good line: the long line is cut, the next one read.
    std::string big = "[game]\ndisc = " + std::string(10 << 20, 'x') + "\n[video]\ninternal_scale = 2\n";
    // disc keeps as many characters as fit with the terminator. The rest of the long line must be
    // skipped up to its newline, or the leftover would be read as further lines and the [video]
    // section after it could be missed.
    Settings r = load(big);
    EXPECT_EQ(strlen(r.disc), sizeof r.disc - 1);
    EXPECT_EQ(r.internal_scale, 2);

    std::string junk;
    // 7919 is odd, so each run of 256 steps yields every byte value once, including zero bytes and
    // newlines. The largest product is about 792 million, which fits in an int. The sequence is
    // fixed, so a failure can be repeated.
    for (int i = 0; i < 100000; i++)
        junk.push_back((char)((i * 7919) & 0xFF));
    r = load(junk);
    // What the junk sets is not important, only that the scale stays within its limits of 1 to 8.
    EXPECT_GE(r.internal_scale, 1);
    EXPECT_LE(r.internal_scale, 8);

    // The name is far too long to be a known section. It must not be taken for [video], so the
    // scale below it is ignored and stays at 4.
    std::string long_section = "[" + std::string(5000, 'v') + "]\ninternal_scale = 2\n";
    EXPECT_EQ(load(long_section).internal_scale, 4);
}

// Builds the complete text that a save of untouched defaults must give, comments and blank lines
// included. A new setting, a changed default or a different order in the writer needs the same
// change here.
std::string expected_default_file() {
    std::string t =
        "# Vantorix native port settings (written by the launcher)\n\n"
        "[game]\ndisc = \nskip_intro = false\n"
        "# European disc: en, fr, de, it or es (ask = the game's language screen)\n"
        "language = ask\n\n"
        "[video]\nwidescreen = true\naspect = 16:9\nfov = original\nview_distance = 100\ninternal_scale = 4\n"
        "pgxp = true\nhd_textures = true\ntexture_memory = 512\nvsync = true\nsmooth = true\nfullscreen = false\nshow_fps = false\n"
        "gpu_driver = auto\n\n"
        "[gameplay]\nsprint = true\nsprint_speed = 190\ninfinite_flashlight = true\nquick_save = true\n"
        "cpu_speed = 300\n\n"
        "# damage the player takes, percent of the original (all x group)\n[enemy_damage]\nall = 100\n"
        "morvek_warriors = 100\nskrills = 100\nvexlings = 100\nqueen = 100\nnewborn = 100\nmarines = 100\n"
        "sentry_tank = 100\nacid_blood = 100\n\n"
        "[mouse]\nmouse_look = true\nsensitivity = 6.00\n\n"
        "[camera]\nresponsive_sticks = true\nstick_speed = 150\nstick_dead_zone = 10\nstick_curve = smooth\n\n"
        "[keyboard]\n";
    // Each row is an action, its first key and its second key. The loop below turns a row into two
    // lines, for example cross = Space and cross.2 = C.
    const char* keys[][3] = {
        {"move_forward", "W", "none"}, {"move_back", "S", "none"}, {"strafe_left", "A", "none"},
        {"strafe_right", "D", "none"}, {"look_up", "none", "none"}, {"look_down", "none", "none"},
        {"turn_left", "none", "none"}, {"turn_right", "none", "none"}, {"dpad_up", "Up", "none"},
        {"dpad_down", "Down", "none"}, {"dpad_left", "Left", "none"}, {"dpad_right", "Right", "none"},
        {"cross", "Space", "C"}, {"circle", "E", "none"}, {"square", "Z", "none"},
        {"triangle", "X", "Backspace"}, {"l1", "R", "none"}, {"l2", "Q", "none"},
        {"r1", "Left Ctrl", "Mouse Left"}, {"r2", "F", "Mouse Right"}, {"l3", "V", "none"},
        {"r3", "B", "Mouse Middle"}, {"start", "Escape", "Return"}, {"select", "Tab", "none"},
        {"sprint", "Left Shift", "Right Shift"}, {"fast_forward", "`", "none"}, {"quick_save", "F5", "none"},
        {"quick_load", "F9", "none"}, {"map", "M", "none"},
    };
    for (auto& k : keys)
        t += std::string(k[0]) + " = " + k[1] + "\n" + k[0] + ".2 = " + k[2] + "\n";
    // The move, look and turn actions are absent here because they take no controller button: a
    // line such as move_forward = a is ignored on loading.
    t += "\n[controller]\n"
         "dpad_up = dpup\ndpad_down = dpdown\ndpad_left = dpleft\ndpad_right = dpright\n"
         "cross = a\ncircle = b\nsquare = x\ntriangle = y\nl1 = leftshoulder\nl2 = lefttrigger\n"
         "r1 = rightshoulder\nr2 = righttrigger\nl3 = none\nr3 = rightstick\nstart = start\nselect = back\n"
         "sprint = leftstick\nfast_forward = none\nquick_save = none\nquick_load = none\nmap = none\n";
    return t;
}

TEST_F(SettingsFixture, SavedDefaultsAreTheDocumentedFile) {
    ASSERT_TRUE(settings_save(&s, path.c_str()));
    EXPECT_EQ(read_file(path), expected_default_file());
}

TEST_F(SettingsFixture, SaveAndLoadRoundTrip) {
    // Nearly every field is moved off its default, so one that is not written or not read back
    // differs from s in the comparison below.
    strcpy(s.disc, "/games/Vantorix (USA).cue");
    s.skip_intro = true;
    strcpy(s.language, "de");
    s.widescreen = false;
    s.aspect_w = 21;
    s.aspect_h = 9;
    s.fov = 85;
    s.view_distance = 250;
    s.internal_scale = 2;
    s.pgxp = s.hd_textures = s.vsync = s.smooth = false;
    s.texture_memory = 1000;
    s.fullscreen = s.show_fps = true;
    strcpy(s.gpu_driver, "vulkan");
    s.sprint = false;
    s.sprint_speed = 250;
    s.infinite_flashlight = s.quick_save = false;
    s.cpu_speed = 100;
    s.damage_all = 0;
    // Gives each group its own value, 0, 10, 20 and so on, so that two groups swapped in the file
    // would show.
    for (int g = 0; g < ENEMY_GROUP_COUNT; g++)
        s.damage_group[g] = 10 * g;
    s.mouse_look = false;
    // The file holds two decimals, and 12.25 is exact both in that form and as a float. A value
    // such as 12.345 would come back changed and fail the byte comparison.
    s.sensitivity = 12.25f;
    s.responsive_sticks = false;
    s.stick_speed = 60;
    s.stick_dead_zone = 0;
    s.stick_curve = STICK_PRECISE;
    s.keys[0][0] = 4101;
    s.keys[0][1] = 224;
    s.keys[12][0] = 0;
    s.pad[12] = 20;
    s.pad[13] = -1;
    s.pad[14] = 101;
    ASSERT_TRUE(settings_save(&s, path.c_str()));
    Settings r;
    settings_defaults(&r);
    ASSERT_TRUE(settings_load(&r, path.c_str()));
    // Compares the raw bytes of the records, so padding and the characters behind a string's
    // terminator must match as well.
    EXPECT_EQ(memcmp(&r, &s, sizeof s), 0);

    // No language is written as "ask" and read back as none.
    s.language[0] = 0;
    // r is deliberately not reset before this second load. s still holds the e of "de" behind its
    // new terminator, and memcmp sees that byte, so r needs the one left by the first load.
    ASSERT_TRUE(settings_save(&s, path.c_str()));
    ASSERT_TRUE(settings_load(&r, path.c_str()));
    EXPECT_EQ(memcmp(&r, &s, sizeof s), 0);
}

TEST_F(SettingsFixture, SaveFailsWhereTheFileCannotBeCreated) {
    // Under a regular file no folder can be made; a folder in the way
    // cannot be replaced. Neither is reported as saved.
    write_file(dir + "/plain", "x");
    EXPECT_FALSE(settings_save(&s, (dir + "/plain/config.ini").c_str()));
    ASSERT_EQ(mkdir((dir + "/config.ini").c_str(), 0755), 0);
    EXPECT_FALSE(settings_save(&s, (dir + "/config.ini").c_str()));
    // The failed replacement must also clean up: no temporary may stay beside the target.
    EXPECT_EQ(temporaries_of(dir + "/config.ini"), std::vector<std::string>{});
}

// The file is replaced whole; a missing folder is made.
TEST_F(SettingsFixture, SaveReplacesTheWholeFile) {
    // Hides the fixture's path on purpose, since this one lies in a folder that does not exist yet
    // and that the first save has to make.
    std::string path = dir + "/new/config.ini";
    ASSERT_TRUE(settings_save(&s, path.c_str()));
    std::string first = read_file(path);
    // rfind with position 0 can match only at the start, so this checks that the file begins with
    // the header line.
    ASSERT_EQ(first.rfind("# Vantorix native port settings (written by the launcher)\n", 0), 0u);
    s.internal_scale = 7;
    ASSERT_TRUE(settings_save(&s, path.c_str()));
    std::string second = read_file(path);
    EXPECT_NE(second.find("internal_scale = 7\n"), std::string::npos);
    // 4 and 7 both take one digit, so the size must not change. A longer file would mean that old
    // text was left or that the new text was appended.
    EXPECT_EQ(second.size(), first.size());
    EXPECT_EQ(temporaries_of(path), std::vector<std::string>{});
}

}  // namespace

namespace {

// A config.ini that is a device or a FIFO gives the defaults at once.
TEST(SettingsSpecialFiles, AreNotRead) {
    // A plain open of a FIFO for reading waits until something writes to it, and /dev/zero never
    // ends. The load therefore has to look at the kind of file before reading, or this test would
    // hang instead of failing.
    std::string dir = make_temp_dir();
    mkfifo((dir + "/fifo.ini").c_str(), 0644);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.ini").c_str()), 0);
    for (const char* name : {"/fifo.ini", "/zero.ini"}) {
        Settings s;
        settings_defaults(&s);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(settings_load(&s, (dir + name).c_str()));
        std::string log = ::testing::internal::GetCapturedStderr();
        // Here the false result comes with a message on stderr that says why the path was refused.
        EXPECT_NE(log.find("is not a settings file"), std::string::npos) << log;
    }
}

}  // namespace
