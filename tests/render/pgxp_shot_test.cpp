#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/png_read.h"
#include "support/process.h"

namespace {

constexpr int SCALE = 4;

bool lit(const Picture& p, int x, int y) {
    const uint8_t* c = p.at(x, y);
    return c[0] > 64 || c[1] > 64 || c[2] > 64;
}

// First and last lit column of row y within [from, to).
std::pair<int, int> span(const Picture& p, int y, int from, int to) {
    int first = -1, last = -1;
    for (int x = from; x < to; x++)
        if (lit(p, x, y)) {
            if (first < 0)
                first = x;
            last = x;
        }
    return {first, last};
}

// First and last lit row of column x within [from, to).
std::pair<int, int> column_span(const Picture& p, int x, int from, int to) {
    int first = -1, last = -1;
    for (int y = from; y < to; y++)
        if (lit(p, x, y)) {
            if (first < 0)
                first = y;
            last = y;
        }
    return {first, last};
}

Picture shoot(const std::string& dir, bool pgxp) {
    std::vector<std::string> args = {MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc",
                                     std::string(GUEST_DIR) + "/pgxp_chain.cue", "--frames", "8", "--shot",
                                     "6:" + dir + "/picture.png", "--renderer", "hw", "--scale", "4", "--aspect",
                                     "4:3", "--log", "3"};
    if (!pgxp)
        args.push_back("--no-pgxp");
    ProcessResult r = run_process(args);
    EXPECT_EQ(r.exit_code, 0);
    std::string log = read_text_file(dir + "/morvek.log");
    EXPECT_NE(log.find(pgxp ? "precision geometry on\n" : "precision geometry off\n"), std::string::npos) << log;
    // Each frame: five quads of four vertices; those of the three kept
    // chains are precise, all at half pixels. Without tracking, no count.
    bool counted = log.find("[D gpu  ] precise geometry: ") != std::string::npos;
    EXPECT_EQ(counted, pgxp);
    if (pgxp) {
        EXPECT_NE(log.find("[D gpu  ] precise geometry: 12 of 20 polygon vertices, 12 off the pixel grid\n"),
                  std::string::npos);
    }
    return read_png(dir + "/picture.png");
}

// The chain program's quads at scale 4. The renderer draws the console's
// pixel centres, so an integer edge at x lies at 4x + 2 (first lit pixel of
// a left or top edge; a right or bottom edge's last lit pixel is one
// before). A precise corner at x + 0.5 lies two pixels further on (the
// integer screen word drops the half).
TEST(PgxpShot, ChainCasesLandOnOrOffTheGrid) {
    std::string dir = make_temp_dir();
    Picture precise = shoot(dir + "/on", true);
    Picture integer = shoot(dir + "/off", false);
    ASSERT_EQ(precise.width, 320 * SCALE);
    ASSERT_EQ(precise.height, 240 * SCALE);
    ASSERT_EQ(integer.width, 320 * SCALE);

    struct Case {
        const char* what;
        double x0, y0;  // the quad's top left corner as projected
        bool kept;       // the precise copy reaches the packet
        int dx;          // what the chain did to the integer x
    };
    const Case cases[] = {
        {"SWC2 into the packet", 20.5, 20.5, true, 0},
        {"LW, ADDU with r0, SW", 80.5, 20.5, true, 0},
        {"ADDIU 1", 140.5, 20.5, false, 1},
        {"byte store", 200.5, 20.5, false, -1},
        {"through the scratchpad", 20.5, 80.5, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ix = (int)c.x0 + c.dx, iy = (int)c.y0;
        int mid_y = (iy + 20) * SCALE, mid_x = (ix + 20) * SCALE;
        int from_x = (ix - 8) * SCALE, to_x = (ix + 48) * SCALE, from_y = (iy - 8) * SCALE, to_y = (iy + 48) * SCALE;
        // Integer grid: from 4x + 2 to 4(x + 40) + 1.
        std::pair<int, int> grid_x = {ix * SCALE + 2, (ix + 40) * SCALE + 1};
        std::pair<int, int> grid_y = {iy * SCALE + 2, (iy + 40) * SCALE + 1};
        EXPECT_EQ(span(integer, mid_y, from_x, to_x), grid_x);
        EXPECT_EQ(column_span(integer, mid_x, from_y, to_y), grid_y);
        // Precise: half a console pixel further on every side.
        std::pair<int, int> off_x = {grid_x.first + 2, grid_x.second + 2};
        std::pair<int, int> off_y = {grid_y.first + 2, grid_y.second + 2};
        EXPECT_EQ(span(precise, mid_y, from_x, to_x), c.kept ? off_x : grid_x);
        EXPECT_EQ(column_span(precise, mid_x, from_y, to_y), c.kept ? off_y : grid_y);
    }

    // NCLIP with a vertex behind the camera: red (negative, from the precise
    // vertices) with tracking, green (the integer sign) without.
    const uint8_t* on = precise.at(100 * SCALE, 100 * SCALE);
    const uint8_t* off = integer.at(100 * SCALE, 100 * SCALE);
    EXPECT_TRUE(on[0] > 200 && on[1] < 50) << (int)on[0] << "," << (int)on[1];
    EXPECT_TRUE(off[1] > 200 && off[0] < 50) << (int)off[0] << "," << (int)off[1];
}

}  // namespace

namespace {

Picture shoot_demo(const std::string& dir, bool pgxp) {
    std::vector<std::string> args = {MORVEK_BINARY, "--demo", "--headless", "--save-dir", dir, "--frames", "252",
                                     "--shot", "250:" + dir + "/demo.png", "--renderer", "hw", "--scale", "4",
                                     "--aspect", "4:3"};
    if (!pgxp)
        args.push_back("--no-pgxp");
    ProcessResult r = run_process(args);
    EXPECT_EQ(r.exit_code, 0);
    return read_png(dir + "/demo.png");
}

// The demo's landscape at scale 4: with precise geometry its triangles are
// drawn from vertices between the console's pixels, so the picture differs
// from the integer one across the landscape (positions and the texture's
// perspective), while the sky above it and the text drawn in 2D are alike.
TEST(PgxpShot, DemoLandscapeDiffersWhereTrianglesAre) {
    std::string dir = make_temp_dir();
    Picture precise = shoot_demo(dir + "/on", true);
    Picture integer = shoot_demo(dir + "/off", false);
    ASSERT_EQ(precise.width, 320 * SCALE);
    ASSERT_EQ(integer.height, 240 * SCALE);

    auto differs = [&](int x, int y) {
        const uint8_t* a = precise.at(x, y);
        const uint8_t* b = integer.at(x, y);
        return a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
    };
    auto count_differences = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0 * SCALE; y < y1 * SCALE; y++)
            for (int x = x0 * SCALE; x < x1 * SCALE; x++)
                n += differs(x, y);
        return n;
    };
    // The title and the sky above the hills (the top 20 lines), alike.
    EXPECT_EQ(count_differences(0, 0, 320, 20), 0);
    // The landscape (lines 40 to 210, below the hill tops and above the
    // status line): most of it moved.
    int moved = count_differences(0, 40, 320, 210);
    EXPECT_GT(moved, 320 * 170 * SCALE * SCALE / 4);
}

}  // namespace
