#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/dma.h"
#include "devices/gpu.h"
#include "support/machine.h"

namespace {

std::vector<std::string> moves;

void gpu_in(uint32_t address, uint32_t words) {
    moves.push_back("gpu<-" + std::to_string(address) + "+" + std::to_string(words));
}
uint32_t gpu_list(uint32_t address) {
    moves.push_back("list@" + std::to_string(address));
    return 10;
}

struct DmaFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        dma_reset();
        moves.clear();
        dma_attach(2, {gpu_in, nullptr, gpu_list});
        cpu->cycles = 1000;
    }
    void TearDown() override {
        dma_attach(2, {gpu_dma_write, gpu_dma_read, gpu_dma_list});
        MachineFixture::TearDown();
    }
    void reg(uint32_t offset, uint32_t v) { bus_write32(0x1F801080 + offset, v); }
    uint32_t reg(uint32_t offset) { return bus_read32(0x1F801080 + offset); }
};

TEST_F(DmaFixture, SyncModeZeroRunsAtOnce) {
    reg(0x70, 0x07654321 | 0x800);  // enable channel 2
    reg(0x74, 0x00840000);          // master enable and channel 2's flag
    reg(0x20, 0x00012340);
    reg(0x24, 0x00000020);
    reg(0x28, 0x11000001);
    EXPECT_EQ(moves, (std::vector<std::string>{"gpu<-74560+32"}));
    EXPECT_EQ(cpu->cycles, 1000 + 32 + 16);
    EXPECT_EQ(reg(0x28), 0x00000001u);
    EXPECT_EQ(reg(0x74), 0x84840000u);
    EXPECT_EQ(irq_stat(), 1u << IRQ_DMA);
    // Block size 0 means 0x10000 words; without the trigger bit nothing starts.
    moves.clear();
    reg(0x24, 0);
    reg(0x28, 0x01000001);
    EXPECT_TRUE(moves.empty());
    reg(0x28, 0x11000001);
    EXPECT_EQ(moves.back(), "gpu<-74560+65536");
}

TEST_F(DmaFixture, BlocksCompleteLaterOnSlotEight) {
    reg(0x70, 0x800);
    reg(0x74, 0x00840000);
    reg(0x20, 0x1000);
    reg(0x24, 0x00040010);
    reg(0x28, 0x01000201);
    EXPECT_EQ(moves, (std::vector<std::string>{"gpu<-4096+64"}));
    EXPECT_EQ(reg(0x20), 0x1100u);
    EXPECT_EQ(reg(0x28) & 0x01000000, 0x01000000u);
    EXPECT_EQ(sched_time(SLOT_DMA), 1000 + 80);
    cpu->cycles = 1079;
    cpu_check_events(cpu);
    EXPECT_EQ(reg(0x28) & 0x01000000, 0x01000000u);
    cpu->cycles = 1080;
    cpu_check_events(cpu);
    EXPECT_EQ(reg(0x28) & 0x01000000, 0u);
    EXPECT_EQ(irq_stat(), 1u << IRQ_DMA);
    // A second completion finds bit 31 set: no new interrupt until the flag is acknowledged.
    irq_clear();
    bus_write32(0x1F801074, 1u << IRQ_DMA);
    reg(0x24, 0x00000010);  // a block count of 0 moves nothing, still completes after 16
    moves.clear();
    reg(0x28, 0x01000201);
    EXPECT_TRUE(moves.empty());
    cpu->cycles = 1096;
    cpu_check_events(cpu);
    EXPECT_EQ(irq_stat(), 0u);
    reg(0x74, 0x04840000);  // acknowledge flag 26
    EXPECT_EQ(reg(0x74) & 0xFF000000, 0u);
    // The linked list: words walked + 16, then madr is the end marker.
    reg(0x28, 0x01000401);
    EXPECT_EQ(moves.back(), "list@4352");
    EXPECT_EQ(reg(0x20), 0xFFFFFFu);
    EXPECT_EQ(sched_time(SLOT_DMA), 1096 + 26);
    // Writing CHCR while pending completes it at once when bit 24 is set.
    reg(0x20, 0x2000);
    reg(0x24, 0x00010010);
    reg(0x28, 0x01000201);
    EXPECT_EQ(reg(0x74) >> 24, 0x84u);
    EXPECT_EQ(moves.back(), "gpu<-8192+16");
}

// Transfers longer than RAM are cut to RAM's size: more would only repeat
// the same words, and one store must stay short.
TEST_F(DmaFixture, HugeBlocksAreCutToTheSizeOfRam) {
    struct Case {
        const char* what;
        uint32_t bcr, chcr;
        const char* moved;
    } cases[] = {
        {"4 G words in blocks", 0xFFFF0000, 0x01000201, "gpu<-4096+524288"},
        {"every bit set in sync mode 3", 0xFFFFFFFF, 0x01000601, "gpu<-4096+524288"},
        {"exactly RAM", 0x00080000 | 0, 0x01000201, "gpu<-4096+524288"},
        {"just under RAM", 0x0008FFFF, 0x01000201, "gpu<-4096+524280"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dma_reset();
        moves.clear();
        reg(0x70, 0x800);
        reg(0x20, 0x1000);
        reg(0x24, c.bcr);
        ::testing::internal::CaptureStderr();
        reg(0x28, c.chcr);
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(moves, (std::vector<std::string>{c.moved}));
        bool cut = c.bcr != 0x00080000 && c.bcr != 0x0008FFFF;
        EXPECT_EQ(log.find("words cut to 524288, the size of RAM") != std::string::npos, cut) << log;
    }
}

TEST_F(DmaFixture, OrderingTableClear) {
    reg(0x70, 0x08000000);
    reg(0x60, 0x1000);
    reg(0x64, 4);
    reg(0x68, 0x11000002);
    struct Word {
        uint32_t address, value;
    } words[] = {{0x1000, 0xFFC}, {0xFFC, 0xFF8}, {0xFF8, 0xFF4}, {0xFF4, 0xFFFFFF}, {0xFF0, 0}};
    for (const Word& w : words)
        EXPECT_EQ(word(0x80000000 | w.address), w.value) << std::hex << w.address;
    EXPECT_EQ(cpu->cycles, 1000 + 4 + 16);
    reg(0x68, 0xFFFFFFFF & ~0x01000000u);
    EXPECT_EQ(reg(0x68), 0x50000002u);
}

TEST_F(DmaFixture, DicrWrites) {
    reg(0x74, 0x00FF803F);
    EXPECT_EQ(reg(0x74), 0x80FF803Fu);  // bit 15 forces the master flag
    reg(0x74, 0x00FF003F);
    EXPECT_EQ(reg(0x74), 0x00FF003Fu);
    reg(0x70, 0x8);
    reg(0x08, 0x11000000);  // channel 0 (no device): completes, sets flag 24
    EXPECT_EQ(reg(0x74) >> 24, 0x81u);
    bus_write8(0x1F8010F7, 0);  // a byte write of 0 acknowledges nothing
    EXPECT_EQ(reg(0x74) >> 24, 0x81u);
    bus_write16(0x1F8010F4, 0x0000);  // a halfword never reaches the flags
    EXPECT_EQ(reg(0x74), 0x81FF0000u);
    bus_write8(0x1F8010F7, 0x01);  // acknowledges channel 0
    EXPECT_EQ(reg(0x74) >> 24, 0x00u);
    // Channel 5 is refused with a warning but completes.
    reg(0x70, 0x00800000);
    ::testing::internal::CaptureStderr();
    reg(0x58, 0x11000000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[W dma  ] transfer on unsupported channel 5\n");
}

TEST_F(DmaFixture, SectionRoundTrip) {
    reg(0x70, 0x800);
    reg(0x24, 0x00040010);
    reg(0x28, 0x01000201);
    StateStream save = state_stream_for_save(64);
    dma_state_section(save);
    EXPECT_EQ(save.length, 232u);
    dma_reset();
    StateStream load = state_stream_for_load(save.data, save.length);
    dma_state_section(load);
    EXPECT_FALSE(load.failed);
    EXPECT_EQ(reg(0x28), 0x01000201u);
    EXPECT_EQ(reg(0x70), 0x800u);
    state_stream_free(save);
}

}  // namespace
