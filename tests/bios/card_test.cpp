#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <csignal>
#include <random>
#include <sys/time.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bios/card.h"
#include "bios/card_internal.h"
#include "support/discs.h"
#include "support/process.h"

namespace {

struct CardFixture : ::testing::Test {
    std::string dir = make_temp_dir();
    std::string path = dir + "/memcard0.mcr";
    std::string log;
    void SetUp() override {
        card_set_folder(dir.c_str());
        card_unload_all();
    }
    void TearDown() override { card_unload_all(); }
    const uint8_t* load() {
        ::testing::internal::CaptureStderr();
        const uint8_t* image = card_image(0);
        log = ::testing::internal::GetCapturedStderr();
        return image;
    }
};

TEST_F(CardFixture, BlankCardIsCreatedAndWritten) {
    const uint8_t* c = load();
    EXPECT_EQ(log, "[I card ] created blank memory card " + path + "\n");
    struct Byte {
        uint32_t offset;
        uint8_t value;
    } bytes[] = {
        {0, 'M'}, {1, 'C'}, {2, 0}, {127, 0x0E},
        {128 + 0, 0xA0}, {128 + 8, 0xFF}, {128 + 9, 0xFF}, {128 + 127, 0xA0},
        {15 * 128, 0xA0}, {15 * 128 + 127, 0xA0},
        {16 * 128, 0xFF}, {16 * 128 + 3, 0xFF}, {16 * 128 + 4, 0}, {16 * 128 + 8, 0xFF}, {16 * 128 + 127, 0},
        {35 * 128 + 9, 0xFF}, {36 * 128, 0},
        {63 * 128, 'M'}, {63 * 128 + 127, 0x0E}, {8192, 0},
    };
    for (const Byte& b : bytes)
        EXPECT_EQ(c[b.offset], b.value) << b.offset;
    std::string file = read_file(path);
    ASSERT_EQ(file.size(), CARD_SIZE);
    EXPECT_EQ(memcmp(file.data(), c, CARD_SIZE), 0);
    EXPECT_EQ(temporaries_of(path), std::vector<std::string>{});
}

// A card image whose bytes are their offset's pattern, "MC" in front.
std::string card_pattern(size_t size) {
    std::string s(size, 0);
    for (size_t i = 0; i < size; i++)
        s[i] = (char)(i * 13 + (i >> 11));
    s[0] = 'M';
    s[1] = 'C';
    return s;
}

TEST_F(CardFixture, ForeignFilesAreKeptAsBad) {
    struct Case {
        const char* what;
        std::string contents;
    } cases[] = {
        {"short", std::string(100, 'M')},
        {"short card", card_pattern(CARD_SIZE - 1)},
        {"foreign", std::string(CARD_SIZE, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        card_unload_all();
        remove((path + ".bad").c_str());
        write_file(path, c.contents);
        const uint8_t* image = load();
        EXPECT_EQ(image[0], 'M');
        EXPECT_EQ(image[CARD_BLOCK], 0);  // blank
        EXPECT_EQ(read_file(path + ".bad"), c.contents);
        EXPECT_EQ(read_file(path).size(), CARD_SIZE);
        std::string kept = "[W card ] " + path + " is not a memory card image; kept it as " + path + ".bad\n";
        std::string created = "[I card ] created blank memory card " + path + "\n";
        expect_in_order(log, {kept.c_str(), created.c_str()});
    }
    // A good card is loaded as it is.
    card_unload_all();
    load();
    EXPECT_EQ(log, "[I card ] loaded " + path + "\n");
}

// A longer file that begins with "MC" is the card: its first 128 KiB are
// used and written back, the whole file is kept as the backup.
TEST_F(CardFixture, LongCardIsUsedAndKeptWhole) {
    std::string contents = card_pattern(CARD_SIZE + 5000);
    write_file(path, contents);
    const uint8_t* image = load();
    EXPECT_EQ(memcmp(image, contents.data(), CARD_SIZE), 0);
    EXPECT_EQ(read_file(path), contents.substr(0, CARD_SIZE));
    EXPECT_EQ(read_file(path + ".bad"), contents);
    std::string kept = "[W card ] " + path + " is longer than a memory card; kept the whole file as " + path + ".bad\n";
    std::string loaded = "[I card ] loaded " + path + "\n";
    expect_in_order(log, {kept.c_str(), loaded.c_str()});
}

// Every new backup takes a new name; earlier ones stay as they were.
TEST_F(CardFixture, BackupsNeverReplaceEarlierOnes) {
    const char* suffixes[] = {".bad", ".bad1", ".bad2"};
    for (int i = 0; i < 3; i++) {
        card_unload_all();
        write_file(path, "not a card " + std::to_string(i));
        load();
        EXPECT_NE(log.find("kept it as " + path + suffixes[i] + "\n"), std::string::npos) << log;
    }
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(read_file(path + suffixes[i]), "not a card " + std::to_string(i));
}

// With every backup name taken, the file is never written over: the card
// works in memory only.
TEST_F(CardFixture, NoBackupNoWrite) {
    for (int i = 0; i < CARD_BACKUPS; i++)
        write_file(path + ".bad" + (i ? std::to_string(i) : ""), "older");
    write_file(path, "player data");
    load();
    EXPECT_NE(log.find("[E card ] cannot keep a backup of " + path + "; the file is left as it is\n"),
              std::string::npos) << log;
    ::testing::internal::CaptureStderr();
    EXPECT_GE(card_create_file(0, "SAVE", 1), 0);
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[E card ] not writing " + path), std::string::npos) << log;
    EXPECT_EQ(read_file(path), "player data");
    EXPECT_EQ(read_file(path + ".bad99"), "older");
}

// A card file that exists but cannot be read is never replaced: the run
// leaves it alone, does not save to it, and says so.
TEST_F(CardFixture, UnreadableCardsAreLeftAlone) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and links are made the POSIX way";
#else
    struct Case {
        const char* what;
        void (*make)(const std::string& path, const std::string& dir);
        const char* reason;  // what the error line says the path is
    } cases[] = {
        {"a folder", [](const std::string& path, const std::string&) { mkdir(path.c_str(), 0755); },
         "it is a folder, not a file"},
        {"a FIFO", [](const std::string& path, const std::string&) { mkfifo(path.c_str(), 0644); },
         "it is not a regular file"},
        {"a link to a missing drive",
         [](const std::string& path, const std::string& dir) {
             ASSERT_EQ(symlink((dir + "/gone/memcard0.mcr").c_str(), path.c_str()), 0);
         },
         "it is a link to a missing file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = make_temp_dir();
        std::string card = folder + "/memcard0.mcr";
        c.make(card, folder);
        struct stat before;
        ASSERT_EQ(lstat(card.c_str(), &before), 0);
        card_set_folder(folder.c_str());
        card_unload_all();
        ::testing::internal::CaptureStderr();
        const uint8_t* image = card_image(0);
        EXPECT_EQ(card_create_file(0, "SAVE", 1), 0);  // the game sees an empty card
        EXPECT_FALSE(card_save(0));
        log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(image[0], 'M');
        struct stat after;
        ASSERT_EQ(lstat(card.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_FALSE(file_exists(folder + "/gone"));
        EXPECT_NE(log.find("[E card ] cannot read " + card + ": " + c.reason + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[W card ] Memory card 1 (" + card + ") cannot be read. It is left untouched"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("created blank"), std::string::npos) << log;
    }
#endif
}

// A save cut off between writing its temporary file and renaming it leaves
// only that file: the newest whole card among the temporary files of
// writers that are gone is taken back; a cut-off one never is.
TEST_F(CardFixture, LeftOverTemporaryCardIsRecovered) {
    struct Left {
        std::string name;  // after the card's path
        int mark;          // the byte at 8192 of a whole card; -1: a cut-off file
        int age;           // seconds since it was written
    };
    struct Case {
        const char* what;
        std::vector<Left> left;
        int recovered;  // the byte at 8192 of the card then loaded; 0: a blank card
        std::string from;
    };
    std::vector<Case> cases = {
        {"an earlier version's", {{".tmp", 0x5A, 0}}, 0x5A, ".tmp"},
        {"an earlier version's, cut off", {{".tmp", -1, 0}}, 0, ""},
    };
#ifndef _WIN32
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    std::string dead = "." + std::to_string(gone);
    cases.push_back({"the newest of a killed writer's", {{dead + ".0.tmp", 0x11, 60}, {dead + ".1.tmp", 0x22, 0}}, 0x22,
                     dead + ".1.tmp"});
    cases.push_back({"the newest whole one", {{dead + ".0.tmp", 0x33, 60}, {dead + ".1.tmp", -1, 0}}, 0x33,
                     dead + ".0.tmp"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        card_unload_all();
        for (const std::string& name : temporaries_of(path))
            remove((dir + "/" + name).c_str());
        remove(path.c_str());
        for (const Left& l : c.left) {
            std::string card(CARD_SIZE, '\0');
            card[0] = 'M';
            card[1] = 'C';
            card[8192] = (char)l.mark;
            write_file(path + l.name, l.mark < 0 ? "MC but short" : card);
#ifndef _WIN32
            struct timeval times[2];
            gettimeofday(&times[0], nullptr);
            times[0].tv_sec -= l.age;
            times[1] = times[0];
            utimes((path + l.name).c_str(), times);
#endif
        }
        const uint8_t* image = load();
        EXPECT_EQ(image[8192], c.recovered);
        if (c.from.empty()) {
            EXPECT_NE(log.find("created blank memory card"), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(read_file(path).substr(8192, 1), std::string(1, (char)c.recovered));
        EXPECT_FALSE(file_exists(path + c.from));
        // The temporary's folder is joined with the platform's separator.
        const std::string from = log.substr(std::min(log.size(), log.find("[W card ] recovered " + path + " from ")));
        const std::string base = path.substr(path.find_last_of('/') + 1);
        EXPECT_NE(from.find(dir), std::string::npos) << log;
        EXPECT_NE(from.find(base + c.from + ", left by an interrupted save"), std::string::npos) << log;
    }
}

// A card that is a link stays a link: saves go to the file it names.
TEST_F(CardFixture, LinkedCardIsWrittenThrough) {
#ifdef _WIN32
    GTEST_SKIP() << "links are made the POSIX way";
#else
    std::string real_dir = make_temp_dir();
    std::string target = real_dir + "/real.mcr";
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    std::string saved(CARD_SIZE, '\0');
    saved[0] = 'M';
    saved[1] = 'C';
    for (int s = 1; s <= 15; s++)
        saved[128 * s] = (char)0xA0;  // free slots
    write_file(target, saved);
    load();
    EXPECT_EQ(card_create_file(0, "LINKED", 1), 0);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::string now = read_file(target);
    ASSERT_EQ(now.size(), CARD_SIZE);
    EXPECT_EQ(now.substr(128 + 10, 6), "LINKED");
    EXPECT_EQ(temporaries_of(path), std::vector<std::string>{});
    EXPECT_EQ(temporaries_of(target), std::vector<std::string>{});
#endif
}

TEST_F(CardFixture, CreateDeleteAndChains) {
    load();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(card_create_file(0, "BESLES-12345GAME", 3), 0);
    const uint8_t* c = card_image(0);
    struct Slot {
        int slot;
        uint8_t state;
        uint16_t next;
    } slots[] = {{0, 0x51, 1}, {1, 0x52, 2}, {2, 0x53, 0xFFFF}, {3, 0xA0, 0xFFFF}};
    for (const Slot& s : slots) {
        const uint8_t* e = c + 128 * (s.slot + 1);
        EXPECT_EQ(e[0], s.state) << s.slot;
        EXPECT_EQ(e[8] | e[9] << 8, s.next) << s.slot;
        uint8_t x = 0;
        for (int i = 0; i < 127; i++)
            x ^= e[i];
        EXPECT_EQ(e[127], x) << s.slot;
    }
    uint32_t size = 0;
    EXPECT_EQ(card_find_file(0, "BESLES-12345GAME", &size), 0);
    EXPECT_EQ(size, 24576u);
    EXPECT_EQ(card_create_file(0, "BESLES-12345GAME", 1), -1);
    EXPECT_EQ(card_create_file(0, "TOO-BIG", 13), -1);

    // Data crosses blocks through the links; past the last block nothing moves.
    std::vector<uint8_t> data(8200);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 13);
    card_file_io(0, 0, 8000, data.data(), (uint32_t)data.size(), true);
    card_save(0);
    EXPECT_EQ(c[1 * 8192 + 8000], data[0]);
    EXPECT_EQ(c[2 * 8192 + 0], data[192]);
    std::vector<uint8_t> back(8200);
    card_file_io(0, 0, 8000, back.data(), (uint32_t)back.size(), false);
    EXPECT_EQ(back, data);
    EXPECT_EQ(card_create_file(0, "ONE", 1), 3);
    uint8_t probe[4] = {1, 2, 3, 4};
    card_file_io(0, 3, 8192, probe, 4, false);
    EXPECT_EQ(probe[0], 1);  // untouched: the one-block chain ends

    EXPECT_EQ(card_delete_file(0, "BESLES-12345GAME"), 1);
    EXPECT_EQ(c[128], 0xA1);
    EXPECT_EQ(c[256], 0xA2);
    EXPECT_EQ(c[384], 0xA3);
    EXPECT_EQ(card_delete_file(0, "BESLES-12345GAME"), 0);
    EXPECT_EQ(card_create_file(0, "AGAIN", 2), 0);  // freed slots come first
    EXPECT_EQ(card_rename_file(0, "AGAIN", "A-VERY-LONG-FILE-NAME-INDEED"), 1);
    EXPECT_EQ(card_find_file(0, "A-VERY-LONG-FILE-NAM", nullptr), 0);
    ::testing::internal::GetCapturedStderr();

    // What is on disk is what the card holds.
    std::string file = read_file(path);
    ASSERT_EQ(file.size(), CARD_SIZE);
    EXPECT_EQ(memcmp(file.data(), c, CARD_SIZE), 0);
    EXPECT_EQ(card_format(0), 1);
    EXPECT_EQ(card_find_file(0, "ONE", nullptr), -1);
}

TEST(CardNames, Wildcards) {
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"SAVE*", "SAVE1", true}, {"SAVE*", "SAVE", true}, {"SAVE*", "SAV", false}, {"A?C", "ABC", true},
        {"A?C", "AB", false},     {"A?C", "ABCD", false},  {"*", "", true},         {"", "", true},
        {"ABC", "abc", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(card_name_matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(CardWrites, FailureIsLoggedAndRetried) {
    std::string dir = make_temp_dir();
    write_file(dir + "/file", "x");
    card_set_folder((dir + "/file").c_str());  // a folder that cannot exist
    card_unload_all();
    ::testing::internal::CaptureStderr();
    card_image(0);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[E card ] cannot write " + dir + "/file/memcard0.mcr\n"), std::string::npos) << log;
    card_unload_all();
}

// The end-to-end program: prints, allocates, keeps a file on the card and
// checks it; the card file on disk holds the save afterwards.
TEST(CardProgram, SavesThroughTheBios) {
    std::string dir = make_temp_dir();
    ProcessResult r = run_process(
        {MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc", std::string(GUEST_DIR) + "/card_files.cue"});
    EXPECT_EQ(r.exit_code, 0);
    std::string log = read_text_file(dir + "/morvek.log");
    expect_in_order(log, {
        "[I guest] card test 42 start beef\n",
        "[I card ] created BASLUS-00001SAVE (1 blocks) at slot 0\n",
        "[I guest] file BASLUS-00001SAVE 8192\n",
        "[I guest] file TEMPFILE 16384\n",
        "[I guest] card test passed, 0 failures\n",
        "[I main ] program exited\n",
    });
    std::string card = read_file(dir + "/memcard0.mcr");
    ASSERT_EQ(card.size(), CARD_SIZE);
    EXPECT_EQ(card.substr(0, 2), "MC");
    EXPECT_EQ((uint8_t)card[128], 0x51);
    EXPECT_EQ(card.substr(128 + 10, 16), "BASLUS-00001SAVE");
    EXPECT_EQ((uint8_t)card[256], 0xA1);  // TEMPFILE, deleted
    for (int i = 0; i < 8192; i++)
        if ((uint8_t)card[8192 + i] != (uint8_t)(i * 7 + 3)) {
            ADD_FAILURE() << "save data differs at " << i;
            break;
        }
}

// A guest rewrites its save without end while the process is killed at
// random moments while it saves: every kill leaves a whole card holding a
// whole save, newer than the one before, and the next run finds that save.
TEST(CardProgram, KilledWhileSavingLosesNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "processes are killed the POSIX way";
#else
    std::string dir = make_temp_dir();
    std::string card = dir + "/memcard0.mcr";
    std::string disc = std::string(GUEST_DIR) + "/card_rewrite.cue";
    std::mt19937 random(20261215);
    long last = 0;
    for (int trial = 0; trial < 30; trial++) {
        int pid = start_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc", disc});
        ASSERT_GT(pid, 0);
        // Once this run has saved, at a random moment among its saves.
        bool saved = wait_while_running(pid, [&] { return card_rewrite_generation(read_file(card)) > last; });
        usleep(random() % 200000);
        kill(pid, SIGKILL);
        int status = wait_process(pid);
        ASSERT_TRUE(saved && WIFSIGNALED(status)) << "trial " << trial << " ended by itself, status " << status;
        long gen = file_exists(card) ? card_rewrite_generation(read_file(card)) : -1;
        ASSERT_GT(gen, last) << "trial " << trial << ": the card or its save is broken, or not newer than before";
        last = gen;
        EXPECT_FALSE(file_exists(card + ".bad")) << "trial " << trial;
    }
    // A last run reports what the kills left.
    run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--frames", "3", "--disc", disc});
    std::string log = read_text_file(dir + "/morvek.log");
    EXPECT_NE(log.find("[I guest] found " + std::to_string(last) + " whole\n"), std::string::npos) << log;
#endif
}

}  // namespace
