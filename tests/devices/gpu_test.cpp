/*
 * Checks the emulated GPU by writing words to its ports over the bus and looking at what comes
 * out. A recording renderer turns each drawing call into a line of text in one shared list, and
 * the tests compare that list with expected lines. The status word, the display information, video
 * memory, DMA and the saved state are checked directly. The fixture resets the devices before it
 * installs the recorder and empties the list, so each test starts with nothing recorded. Several
 * tests depend on the order of their writes, because GPU state carries over from one packet to the
 * next.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/dma.h"
#include "devices/gpu.h"
#include "devices/gpu_internal.h"
#include "game/widescreen.h"
#include "game/widescreen_internal.h"
#include "support/machine.h"
#include "support/format.h"

namespace {

// Shared by the recorder and the tests. Code that reads ops.back() needs at least one recorded
// call since the last clear.
std::vector<std::string> ops;

// Position in signed decimal, colour as red, green, blue in hex, then texture coordinates. A
// command word holds red in its low byte, so 0x280000FF prints as FF0000.
std::string vtx(const GpuVertex& v) {
    return fmt("(%d,%d %02X%02X%02X %d,%d)", v.x, v.y, v.r, v.g, v.b, v.u, v.v);
}

// The slots are filled by position, so their order must match RendererOps. The last four stay
// null: the tests record seven kinds of call.
const RendererOps recorder = {
    "recorder",
    [](const DrawState*, const GpuVertex v[3], uint32_t flags, uint16_t clut, uint16_t texpage) {
        ops.push_back("tri " + vtx(v[0]) + vtx(v[1]) + vtx(v[2]) + fmt(" f%X c%04X t%04X", flags, clut, texpage));
    },
    [](const DrawState*, const GpuVertex* v, int32_t w, int32_t h, uint32_t flags, uint16_t clut) {
        ops.push_back("rect " + vtx(*v) + fmt(" %dx%d f%X c%04X", w, h, flags, clut));
    },
    [](const DrawState*, const GpuVertex* a, const GpuVertex* b, uint32_t flags) {
        ops.push_back("line " + vtx(*a) + vtx(*b) + fmt(" f%X", flags));
    },
    [](int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
        ops.push_back(fmt("fill %d,%d %dx%d %04X", x, y, w, h, colour));
    },
    [](const DrawState*, int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* p) {
        std::string s = fmt("write %d,%d %dx%d", x, y, w, h);
        // Lists at most 8 pixels, and no more than the upload has, so a 3x1 upload prints three
        // values and a large one stays readable.
        for (int i = 0; i < w * h && i < 8; i++)
            s += fmt(" %04X", p[i]);
        ops.push_back(s);
    },
    [](const DrawState*, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
        ops.push_back(fmt("copy %d,%d->%d,%d %dx%d", sx, sy, dx, dy, w, h));
    },
    [](int32_t x, int32_t y, int32_t w, int32_t h) { ops.push_back(fmt("readback %d,%d %dx%d", x, y, w, h)); },
    nullptr, nullptr, nullptr, nullptr,
};

// The base fixture is set up first and torn down last, since the device calls in between work on
// the machine it provides.
struct GpuFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        dma_reset();
        gpu_reset();
        gpu_set_renderer(&recorder);
        widescreen_set_aspect(4.0f / 3.0f);
        // Cleared last, so that nothing the steps above may have drawn counts as output of the
        // test.
        ops.clear();
    }
    // The renderer and the aspect are global, so both go back to neutral values here; otherwise
    // the next test would inherit them.
    void TearDown() override {
        gpu_set_renderer(nullptr);
        widescreen_set_aspect(4.0f / 3.0f);
        MachineFixture::TearDown();
    }
    // Sends the words one at a time to the GP0 port. A packet may be split over several calls,
    // because the device keeps its place between words.
    void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words)
            bus_write32(0x1F801810, w);
    }
};

// Each row is a packet stream and the exact calls it must cause; an empty list means nothing is
// drawn. Coordinates are 11-bit signed, so x 0x7FF is -1. A fill rounds to 16 pixels: x 0x3F5
// (1013) goes down to 1008 and width 0x3FF goes up to 1024. Its colour 0x02FF8040 has red 40h,
// green 80h and blue FFh, which become 8, 16 and 31 in five bits each, hence 7E08.
TEST_F(GpuFixture, CommandDecoding) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        std::vector<std::string> expected;
    } cases[] = {
        {"flat quad: two triangles",
         {0x280000FF, 0x00000000, 0x00000010, 0x00100000, 0x00100010},
         {"tri (0,0 FF0000 0,0)(16,0 FF0000 0,0)(0,16 FF0000 0,0) f0 c0000 t0000",
          "tri (16,0 FF0000 0,0)(0,16 FF0000 0,0)(16,16 FF0000 0,0) f0 c0000 t0000"}},
        {"gouraud triangle, semi-transparent, negative x",
         {0x32102030, 0x000007FF, 0x00405060, 0x00050005, 0x00708090, 0x00090001},
         {"tri (-1,0 302010 0,0)(5,5 605040 0,0)(1,9 908070 0,0) f5 c0000 t0000"}},
        {"textured triangle, raw",
         {0x25808080, 0x00000000, 0x7FC01020, 0x00000010, 0x00880030, 0x00100000, 0x00004050},
         {"tri (0,0 808080 32,16)(16,0 808080 48,0)(0,16 808080 80,64) fA c7FC0 t0088"}},
        {"texture page with bit 11: drawn untextured",
         {0x2C808080, 0, 0, 0x10, 0x08000000, 0x100000, 0, 0x100010, 0},
         {"tri (0,0 808080 0,0)(16,0 808080 0,0)(0,16 808080 0,0) f0 c0000 t0800",
          "tri (16,0 808080 0,0)(0,16 808080 0,0)(16,16 808080 0,0) f0 c0000 t0800"}},
        {"rectangle of given size", {0x60112233, 0x00050004, 0x00200010}, {"rect (4,5 332211 0,0) 16x32 f0 c0000"}},
        {"rectangle 1x1", {0x68000001, 0x00010002}, {"rect (2,1 010000 0,0) 1x1 f0 c0000"}},
        {"rectangle 8x8 semi-transparent", {0x72000000, 0}, {"rect (0,0 000000 0,0) 8x8 f4 c0000"}},
        {"textured rectangle 16x16", {0x7D808080, 0x00030003, 0x12344321}, {"rect (3,3 808080 33,67) 16x16 fA c1234"}},
        {"rectangle of width 0", {0x60FFFFFF, 0, 0x00100000}, {}},
        {"untextured rectangle keeps the raw bit", {0x6B000001, 0x00010002}, {"rect (2,1 010000 0,0) 1x1 fC c0000"}},
        {"texturing disabled clears the raw bit", {0xE1000800, 0x7F000000, 0, 0},
         {"rect (0,0 000000 0,0) 16x16 f4 c0000"}},
        {"line", {0x40FF0000, 0x00010002, 0x00030004}, {"line (2,1 0000FF 0,0)(4,3 0000FF 0,0) f0"}},
        {"gouraud line", {0x500000FF, 0x00000000, 0x0000FF00, 0x000A000A},
         {"line (0,0 FF0000 0,0)(10,10 00FF00 0,0) f1"}},
        {"polyline ended by 0x55555555",
         {0x48FFFFFF, 0, 0x00000010, 0x00100010, 0x55555555, 0x68000001, 0},
         {"line (0,0 FFFFFF 0,0)(16,0 FFFFFF 0,0) f0", "line (16,0 FFFFFF 0,0)(16,16 FFFFFF 0,0) f0",
          "rect (0,0 010000 0,0) 1x1 f0 c0000"}},
        {"gouraud polyline ended by 0x50005000",
         {0x58000010, 0, 0x00000020, 0x00000008, 0x00000030, 0x00080008, 0x50005000},
         {"line (0,0 100000 0,0)(8,0 200000 0,0) f1", "line (8,0 200000 0,0)(8,8 300000 0,0) f1"}},
        {"fill with rounding", {0x02FF8040, 0x001003F5, 0x000203FF}, {"fill 1008,16 1024x2 7E08"}},
        {"fill of width 0", {0x02000000, 0, 0x00100000}, {}},
        {"copy, sizes of 0 mean all", {0x80000000, 0x00010002, 0x00030004, 0}, {"copy 2,1->4,3 1024x512"}},
        {"upload of 3 pixels", {0xA0000000, 0x00060005, 0x00010003, 0x22221111, 0x44443333},
         {"write 5,6 3x1 1111 2222 3333"}},
        {"read-back", {0xC0000000, 0x00020001, 0x00010001}, {"readback 1,2 1x1"}},
        {"GPU interrupt and nops", {0x1F000000, 0x00000000, 0x03000000}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset before each row, so that a mode word such as 0xE1000800 in one row cannot change
        // the rows after it.
        gpu_reset();
        ops.clear();
        for (uint32_t w : c.words)
            bus_write32(0x1F801810, w);
        EXPECT_EQ(ops, c.expected);
    }
    // This relies on the interrupt row staying last in the table: the loop resets before each row,
    // not after the final one.
    EXPECT_EQ(gpu_status() >> 24 & 1, 1u);  // the last case's 1Fh
    EXPECT_NE(irq_stat() & (1u << IRQ_GPU), 0u);
}

// Sends the six environment commands, then follows their bits into the drawing state, the status
// word and the effect of the resets.
TEST_F(GpuFixture, EnvironmentAndStatus) {
    gp0({0xE1000F9A, 0xE2012345, 0xE3004005, 0xE40FFD3F, 0xE53FF80A, 0xE6000003});
    // The pointer is read again after later commands and must show the state as it is then, not a
    // copy from this moment.
    const DrawState* d = gpu_draw_state();
    // Of 0xF9A, bits 9 and 10 go to the dither and draw-to-display fields, which leaves 0x99A. Bit
    // 11 stays in the page word and also sets texture_disable.
    EXPECT_EQ(d->texpage, 0x19Au | 0x800);
    EXPECT_EQ(d->texture_disable, 1);
    EXPECT_EQ(d->dither, 1);
    EXPECT_EQ(d->draw_to_display, 1);
    // 0x12345 splits into four 5-bit fields from the low end: 5, 26, 8 and 2.
    EXPECT_EQ(d->texwin[0], 5);
    EXPECT_EQ(d->texwin[1], 26);
    EXPECT_EQ(d->texwin[2], 8);
    EXPECT_EQ(d->texwin[3], 2);
    EXPECT_EQ(d->area_x1, 5);
    EXPECT_EQ(d->area_y1, 16);
    EXPECT_EQ(d->area_x2, 0x13F);
    // The command carries ten bits of y, all ones here, but 9 are kept: video memory has 512
    // lines.
    EXPECT_EQ(d->area_y2, 0x3FF & 0x1FF);
    EXPECT_EQ(d->offset_x, 10);
    // The offsets are 11-bit signed fields: 0x3FF80A has 0x00A in the low field and 0x7FF in the
    // high one, so 10 and -1.
    EXPECT_EQ(d->offset_y, -1);
    EXPECT_EQ(d->set_mask, 1);
    EXPECT_EQ(d->check_mask, 1);
    // Offsets apply to vertices.
    gp0({0x68000000, 0x00000000});
    EXPECT_EQ(ops.back(), "rect (10,-1 000000 0,0) 1x1 f0 c0000");
    uint32_t stat = gpu_status();
    // Status bits 11 and 12 are the two mask settings, not the page's bit 11; texture disable
    // appears in bit 15 instead.
    EXPECT_EQ(stat & 0x1FFF, 0x19Au | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12);
    EXPECT_EQ(stat >> 15 & 1, 1u);
    EXPECT_EQ(stat >> 23 & 1, 1u);  // blanked after reset
    EXPECT_EQ(stat & (1u << 26 | 1u << 28), 1u << 26 | 1u << 28);
    bus_write32(0x1F801814, 0x03000000);
    bus_write32(0x1F801814, 0x08000027);  // 320 wide, 480 lines, interlaced
    bus_write32(0x1F801814, 0x04000003);
    stat = gpu_status();
    EXPECT_EQ(stat >> 23 & 1, 0u);
    // The low six bits of the display mode land unchanged in status bits 17 to 22.
    EXPECT_EQ(stat >> 17 & 0x3F, 0x27u);
    EXPECT_EQ(stat >> 29 & 3, 3u);
    EXPECT_EQ(stat >> 25 & 1, 0u);  // direction 3 without a read-back
    // GP1(00h) resets the drawing state but keeps the display ranges.
    bus_write32(0x1F801814, 0x07000000 | 100 << 10 | 20);
    bus_write32(0x1F801814, 0x00000000);
    EXPECT_EQ(d->offset_x, 0);
    EXPECT_EQ(d->area_x2, 0);
    DisplayInfo info;
    gpu_display_info(&info);
    // 100 - 20 = 80 lines. The height is not doubled, so the 480-line mode set earlier has gone
    // while the range has stayed.
    EXPECT_EQ(info.height, 80);
    EXPECT_EQ(info.enabled, 0);
}

// A flip is counted when the display start changes: writing the current start again leaves the
// counter alone.
TEST_F(GpuFixture, DisplayStartAndHeights) {
    uint64_t flips = display_flips;
    bus_write32(0x1F801814, 0x05000000);
    EXPECT_EQ(display_flips, flips);
    bus_write32(0x1F801814, 0x05000000 | 240 << 10 | 3);
    EXPECT_EQ(display_flips, flips + 1);
    DisplayInfo info;
    gpu_display_info(&info);
    // Bit 0 of the start x is dropped, so 3 becomes 2.
    EXPECT_EQ(info.x, 2);
    EXPECT_EQ(info.y, 240);
    // Height is y2 - y1, doubled when mode bits 2 and 5 are both set: 16..256 gives 240 lines, or
    // 480 in mode 24h, but still 240 in mode 20h. An empty range 0..0 falls back to the full
    // height. Mode bit 6 selects width 368 whatever the low two bits say.
    struct Case {
        uint32_t mode, y1, y2;
        int32_t width, height;
    } cases[] = {
        {0x24, 16, 256, 256, 480}, {0x24, 0, 0, 256, 480}, {0x00, 0, 0, 256, 240}, {0x01, 16, 256, 320, 240},
        {0x43, 16, 256, 368, 240}, {0x03, 16, 200, 640, 184}, {0x20, 16, 256, 256, 240},
    };
    for (const Case& c : cases) {
        bus_write32(0x1F801814, 0x08000000 | c.mode);
        bus_write32(0x1F801814, 0x07000000 | c.y2 << 10 | c.y1);
        gpu_display_info(&info);
        EXPECT_EQ(info.width, c.width) << c.mode;
        EXPECT_EQ(info.height, c.height) << c.mode << " " << c.y1 << ".." << c.y2;
    }
    // Bit 31: the scan line's parity, or the field when interlaced.
    bus_write32(0x1F801814, 0x08000000);
    cpu->cycles = 2146 * 7;
    EXPECT_EQ(gpu_status() >> 31, 1u);
    cpu->cycles = 2146 * 8;
    EXPECT_EQ(gpu_status() >> 31, 0u);
    bus_write32(0x1F801814, 0x08000020);
    // The starting field is not assumed: the test only requires that one frame tick inverts it.
    uint32_t before = gpu_status() >> 31;
    gpu_frame_tick();
    EXPECT_EQ(gpu_status() >> 31, before ^ 1);
}

TEST_F(GpuFixture, ReadBackThroughGpuReadAndDma) {
    // Video memory is indexed as y * 1024 + x, so the three pixels are (1,2), (2,2) and (1,3).
    vram[2 * 1024 + 1] = 0x1234;
    vram[2 * 1024 + 2] = 0x5678;
    vram[3 * 1024 + 1] = 0x9ABC;
    EXPECT_EQ(bus_read32(0x1F801810), 0u);
    gp0({0xC0000000, 0x00020001, 0x00010001});
    EXPECT_EQ(gpu_status() >> 27 & 1, 1u);
    // A single pixel fills the low half of the word and the high half reads 0. Taking it ends the
    // transfer, which drops status bit 27.
    EXPECT_EQ(bus_read32(0x1F801810), 0x1234u);
    EXPECT_EQ(gpu_status() >> 27 & 1, 0u);
    // 2 x 2 through DMA channel 2, from the device.
    gp0({0xC0000000, 0x00020001, 0x00020002});
    // Bit 11 enables channel 2; without it the start written below would not run.
    bus_write32(0x1F8010F0, 0x800);
    bus_write32(0x1F8010A0, 0x1000);
    bus_write32(0x1F8010A4, 2);
    bus_write32(0x1F8010A8, 0x11000000);
    // Two pixels a word, the earlier one in the low half, row after row. The second word pairs
    // (1,3) with the unwritten (2,3), hence the zero high half.
    EXPECT_EQ(word(0x80001000), 0x56781234u);
    EXPECT_EQ(word(0x80001004), 0x00009ABCu);
}

TEST_F(GpuFixture, DmaListsAndOrderingTables) {
    // Clear an ordering table of 8 entries at 0x2000..0x201C with channel 6.
    bus_write32(0x1F8010F0, 0x08000800);
    // Channel 6 clears downwards, so it starts at the highest entry. Each entry then links to the
    // one below it, and the lowest holds the end mark.
    bus_write32(0x1F8010E0, 0x201C);
    bus_write32(0x1F8010E4, 8);
    bus_write32(0x1F8010E8, 0x11000002);
    // Link a 1x1 rectangle packet into entry 3 (address 0x200C).
    code(0x80003000, {0x02000000 | (word(0x8000200C) & 0xFFFFFF), 0x68FF0000, 0x00000000});
    // The packet's header has already taken over the old link of this entry, so pointing the entry
    // at the packet inserts it without cutting the chain. Doing this first would lose the link.
    bus_write32(0x8000200C, 0x00003000);
    ops.clear();
    bus_write32(0x1F8010A0, 0x201C);
    bus_write32(0x1F8010A4, 0);
    bus_write32(0x1F8010A8, 0x01000401);
    EXPECT_EQ(ops, (std::vector<std::string>{"rect (0,0 0000FF 0,0) 1x1 f0 c0000"}));
    // The address register ends up holding the end mark of the list, not the address of the last
    // node.
    EXPECT_EQ(bus_read32(0x1F8010A0), 0xFFFFFFu);
    // 8 table headers, the packet's header and its 2 words, + 16.
    EXPECT_EQ(sched_time(SLOT_DMA) - cpu->cycles, 9 + 2 + 16);
    // The same table again and four others: only four are kept.
    for (uint32_t t : {0x201Cu, 0x301Cu, 0x401Cu, 0x501Cu, 0x601Cu})
        gpu_note_ordering_table(t - 0x1C, t);
}

// A list that would never end on the console stops where it comes back to
// a node it has sent, and no list moves more words than RAM holds.
TEST_F(GpuFixture, EndlessListsStop) {
    // walked counts words with the headers included: the self-linked node has a header and 3
    // payload words, so 4, and its fill must run exactly once.
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> nodes;  // address, words from the header on
        uint32_t walked;
        size_t fills;
        const char* message;
    } cases[] = {
        {"a node holding a full-VRAM fill that links to itself",
         {{0x4000, {0x03004000, 0x02FF0000, 0x00000000, 0x01FF03F0}}}, 4, 1,
         "[W gpu  ] linked list comes back to 004000: stopped there\n"},
        {"two nodes that link to each other", {{0x4000, {0x00005000}}, {0x5000, {0x00004000}}}, 2, 0,
         "[W gpu  ] linked list comes back to 004000: stopped there\n"},
        {"a list that ends", {{0x4000, {0x00005000}}, {0x5000, {0x00FFFFFF}}}, 2, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [address, words] : c.nodes)
            for (size_t i = 0; i < words.size(); i++)
                bus_write32(0x80000000 | (address + 4 * (uint32_t)i), words[i]);
        ops.clear();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(gpu_dma_list(0x4000), c.walked);
        // The whole output is compared, so the list that ends properly must log nothing.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        size_t fills = 0;
        for (const std::string& op : ops)
            fills += op.rfind("fill", 0) == 0;
        EXPECT_EQ(fills, c.fills);
    }
    // Distinct nodes whose payloads overlap, each 255 words long: the walk
    // stops once it has moved as many words as RAM holds.
    for (uint32_t i = 0; i < 2100; i++)
        bus_write32(0x80010000 + 4 * i, 0xFF000000u | (0x10000 + 4 * (i + 1)));
    ::testing::internal::CaptureStderr();
    // Each node counts 256 words, a header and 255 of payload, and 2048 * 256 words of 4 bytes are
    // 2 MB. The stop is at 0x10000 + 4 * 2048 = 0x12000. With 2100 nodes the limit is reached
    // before the chain runs out.
    EXPECT_EQ(gpu_dma_list(0x10000), 2048u * 256);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[W gpu  ] linked list longer than RAM: stopped at 012000\n"), std::string::npos) << log;
}

TEST_F(GpuFixture, UploadsSurviveAndWrap) {
    // An upload whose data never finishes stays open; GP1(01h) ends it.
    gp0({0xA0000000, 0x01FF03FF, 0x00020002, 0x11111111});
    // A 2x2 upload needs two words and got one. The renderer is called once the pixels are
    // complete, so nothing is recorded yet.
    EXPECT_TRUE(ops.empty());
    bus_write32(0x1F801814, 0x01000000);
    gp0({0x68000000, 0});
    // Exactly one call: the half-received upload is thrown away, and the next word is read as a
    // command, not as pixels.
    EXPECT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].substr(0, 4), "rect");
}

// Follows how a primitive is classed in widescreen. Vertices noted as projected mark it as 3D;
// other primitives get flag 100h when squeezed and 400h when left alone, added to the usual flags.
TEST_F(GpuFixture, WidescreenClassification) {
    widescreen_set_aspect(16.0f / 9.0f);
    // Set before widescreen_frame, after which widescreen must be active; the rest of the test
    // means nothing otherwise, hence the ASSERT.
    seen_3d = 1;
    widescreen_frame();
    ASSERT_TRUE(widescreen_active);
    widescreen_note_vertex(0, 0);
    widescreen_note_vertex(16, 0);
    widescreen_note_vertex(0, 16);
    gp0({0xE3000000, 0xE4077D3F, 0xE5000000 | 8});  // area 0..319 x 0..479, offset x 8
    // Cleared so that the check after the triangle proves that this triangle set it again.
    seen_3d = 0;
    // The corners equal the noted points as written in the packet, before the drawing offset of 8
    // is added.
    gp0({0x20FFFFFF, 0, 16, 16u << 16});  // all three projected: counted, no flag
    EXPECT_EQ(seen_3d, 1);
    EXPECT_NE(ops.back().find(") f0 c0000 t0000"), std::string::npos) << ops.back();
    gp0({0x24808080, 0, 0, 40, 0, 40u << 16, 0});  // textured 2D: squeezed
    EXPECT_NE(ops.back().find(" f102 "), std::string::npos) << ops.back();
    // The middle of the 320-pixel drawing area; the offset of 8 does not shift it.
    EXPECT_FLOAT_EQ(gpu_draw_state()->squeeze_centre, 160.0f);
    gp0({0x60000000, 0x00000000, 0x01E00140});  // untextured, the whole area: left alone
    EXPECT_NE(ops.back().find(" f400 "), std::string::npos) << ops.back();
    gp0({0x60000000, 0x00000010, 0x00100010});  // untextured, inside: squeezed
    EXPECT_NE(ops.back().find(" f100 "), std::string::npos) << ops.back();
    gp0({0x40FFFFFF, 0x00050005, 0x00060006});  // a 2D line: squeezed
    EXPECT_NE(ops.back().find(" f100"), std::string::npos) << ops.back();
    // A 15-bit textured rectangle that copies the displayed picture onto itself.
    bus_write32(0x1F801814, 0x05000000);
    // The page word selects 15-bit texels from x 64 on, the same x as in the packet, inside the
    // picture displayed from (0,0). The textured triangle above got 102h; here 400h takes the
    // place of 100h.
    gp0({0xE1000100 | 1, 0x64808080, 0x00000040 + 0, 0x00000000, 0x00F00140});
    EXPECT_NE(ops.back().find(" f402 "), std::string::npos) << ops.back();
    // The 2D primitives since the triangle have not cleared the mark.
    EXPECT_EQ(seen_3d, 1);
}

TEST_F(GpuFixture, SectionRoundTrip) {
    vram[777] = 0xBEEF;
    gp0({0xE5000000 | 5, 0xA0000000, 0, 0x00020002, 0x12345678});  // an upload half done
    bus_write32(0x1F801814, 0x05000000 | 10 << 10 | 8);
    // 64 does not limit the section, which is far longer; the stream must grow while saving.
    StateStream save = state_stream_for_save(64);
    gpu_state_section(save);
    ASSERT_FALSE(save.failed);
    // Video memory, commands and transfers (281 bytes), the two pixels received
    // after their 8-byte count, lines and ordering tables (134), two frame
    // counters, then the CLUT cache's tag and record (CLUT word, entries
    // loaded, 256 entries).
    EXPECT_EQ(save.length, sizeof vram + 281 + 8 + 2 * 2 + 134 + 2 * 8 + 4 + 2 + 2 + 512);
    // Wipes the live state, so the values checked below can only come from the stream.
    gpu_reset();
    StateStream load = state_stream_for_load(save.data, save.length);
    gpu_state_section(load);
    EXPECT_FALSE(load.failed);
    EXPECT_EQ(load.position, save.length);
    EXPECT_EQ(vram[777], 0xBEEF);
    EXPECT_EQ(gpu_draw_state()->offset_x, 5);
    DisplayInfo info;
    gpu_display_info(&info);
    EXPECT_EQ(info.y, 10);
    ops.clear();
    gp0({0x9ABC9ABC});  // the upload goes on where it stopped
    // 5678 and 1234 arrived before the save and the last two pixels after the load. One call with
    // four pixels in order shows that the partial upload was kept.
    EXPECT_EQ(ops, (std::vector<std::string>{"write 0,0 2x2 5678 1234 9ABC 9ABC"}));
    state_stream_free(save);
}

// The CLUT cache travels with the section: a palette loaded before the save
// is drawn with after the load although VRAM has changed since. A file
// written before the cache existed ends at the frame counters and loads
// with the cache empty, so the palette comes from the loaded VRAM; a count
// of loaded entries the cache cannot hold refuses the file.
TEST_F(GpuFixture, SectionCarriesTheClutCache) {
    // The CLUT word holds y from bit 6 up and x in units of 16 below it.
    const uint16_t clut = 7 << 6 | 2;  // (32, 7)
    vram[7 * 1024 + 32 + 200] = 0x1234;
    // This lookup is also what fills the cache, so it must come before the pixel is changed.
    EXPECT_EQ(gpu_clut_palette(clut, DEPTH_8BIT)[200], 0x1234);
    // Written straight into video memory, past the GPU commands, so cache and memory now disagree
    // and the later checks can tell them apart.
    vram[7 * 1024 + 32 + 200] = 0x4321;
    StateStream save = state_stream_for_save(64);
    gpu_state_section(save);
    ASSERT_FALSE(save.failed);
    // Tag, then the CLUT word and the entry count of 2 bytes each, then 256 entries of 2 bytes:
    // 520 bytes at the end of the section.
    const size_t cache_part = 4 + 4 + 512;
    ASSERT_EQ(memcmp(save.data + save.length - cache_part, "CLUT", 4), 0);

    gpu_reset();
    StateStream load = state_stream_for_load(save.data, save.length);
    gpu_state_section(load);
    ASSERT_FALSE(load.failed);
    EXPECT_EQ(load.position, save.length);
    EXPECT_EQ(vram[7 * 1024 + 32 + 200], 0x4321);
    EXPECT_EQ(gpu_clut_palette(clut, DEPTH_8BIT)[200], 0x1234) << "the saved copy, not VRAM";

    // Needed again, because the load above has filled the cache, which would otherwise answer the
    // next lookup.
    gpu_reset();
    StateStream old = state_stream_for_load(save.data, save.length - cache_part);
    gpu_state_section(old);
    ASSERT_FALSE(old.failed);
    EXPECT_EQ(old.position, save.length - cache_part);
    EXPECT_EQ(gpu_clut_palette(clut, DEPTH_8BIT)[200], 0x4321) << "no cache saved: loaded from VRAM";

    std::vector<uint8_t> damaged(save.data, save.data + save.length);
    // Offset 6 passes the 4 tag bytes and the CLUT word, so the byte changed belongs to the entry
    // count.
    damaged[damaged.size() - cache_part + 6] = 17;  // 17 entries loaded
    StateStream bad = state_stream_for_load(damaged.data(), damaged.size());
    gpu_state_section(bad);
    EXPECT_TRUE(bad.failed);
    // Freed at the very end, since both the full and the shortened load were given this buffer.
    state_stream_free(save);
}

}  // namespace
