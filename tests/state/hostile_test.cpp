// Crafted state files: every field that later indexes memory, sizes a loop
// or times an event is held on load to what a running machine reaches, or
// the file is refused; either way the loaded machine runs its frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "bios/bios.h"
#include "core/sched.h"
#include "devices/cdrom.h"
#include "devices/cdrom_internal.h"
#include "devices/gpu.h"
#include "devices/gpu_internal.h"
#include "devices/mdec.h"
#include "devices/mdec_internal.h"
#include "devices/raster.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "devices/spu.h"
#include "devices/spu_internal.h"
#include "state/quick.h"
#include "support/machine.h"

namespace {

constexpr int64_t FRAME = 566107;
constexpr int RUN_FRAMES = 8;

// Thrown by the frame and audio hooks once a run has gone past any bound a
// working machine keeps, so a case that would never return fails instead.
struct Runaway {};

int frames_run;
uint64_t audio_frames;

void frame_hook(int64_t due, int64_t) {
    if (++frames_run > 4 * RUN_FRAMES)
        throw Runaway{};
    irq_raise(IRQ_VBLANK);
    gpu_frame_tick();
    sched_at(SLOT_FRAME, due + FRAME);
}

void audio_hook(const int16_t*, uint32_t count) {
    audio_frames += count;
    // A frame of video makes about 737 frames of sound.
    if (audio_frames > 2000u * RUN_FRAMES)
        throw Runaway{};
}

void put(std::vector<uint8_t>& data, size_t at, const void* value, size_t size) {
    ASSERT_LE(at + size, data.size());
    memcpy(data.data() + at, value, size);
}

template <typename T>
void put(std::vector<uint8_t>& data, size_t at, T value) {
    put(data, at, &value, sizeof value);
}

struct HostileStateTest : MachineFixture {
    const RendererOps* renderer_before = nullptr;

    void SetUp() override {
        MachineFixture::SetUp();
        renderer_before = gpu_renderer();
        gpu_set_renderer(&software_renderer);
        spu_set_audio_output(audio_hook);
        sched_set_handler(SLOT_FRAME, frame_hook);
        sched_at(SLOT_FRAME, FRAME);
        sched_keep_armed(SLOT_FRAME, FRAME);
        cpu->next_event = cpu->cycles;
        // Some time in, so that times before now exist.
        ASSERT_TRUE(run(2));
    }

    void TearDown() override {
        spu_set_audio_output(nullptr);
        gpu_set_renderer(renderer_before);
        MachineFixture::TearDown();
    }

    // The machine's time passing as the interpreter lets it, 64 cycles at a
    // time; false when a hook found it running away.
    bool run(int frames) {
        frames_run = 0;
        audio_frames = 0;
        int64_t end = cpu->cycles + frames * FRAME;
        try {
            while (cpu->cycles < end) {
                cpu->cycles += 64;
                if (cpu->cycles >= cpu->next_event)
                    cpu_check_events(cpu);
            }
        } catch (const Runaway&) {
            return false;
        }
        return true;
    }

    // A state file of the machine as it is, whose data `change` then alters;
    // null when it loaded, else the player's message.
    const char* load_changed(const std::function<void(std::vector<uint8_t>&)>& change) {
        std::vector<uint8_t> data = machine_snapshot();
        change(data);
        std::vector<uint8_t> file(QUICK_HEADER_SIZE, 0);
        file.insert(file.end(), data.begin(), data.end());
        ::testing::internal::CaptureStderr();
        const char* message = quick_state_load_data(file.data(), file.size(), "crafted.state");
        ::testing::internal::GetCapturedStderr();
        return message;
    }
};

// The CPU section: the CPU record, then each slot's time and armed flag,
// then I_STAT and I_MASK.
size_t slot_time(int slot) {
    return machine_section_at("CPU ") + sizeof(CpuState) + 9 * (size_t)slot;
}

size_t slot_armed(int slot) {
    return slot_time(slot) + 8;
}

struct TimeCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    bool loads;
    std::function<void()> check;  // after the run, when it loaded
};

TEST_F(HostileStateTest, TimesAndCountersAtTheirLimitsLoadAndRunOrAreRefused) {
    const size_t cpu_at = machine_section_at("CPU ");
    const size_t sound_regs = machine_section_at("SPU ") + SPU_RAM_SIZE + SPU_VOICES * sizeof(SpuVoice);
    const size_t timers = machine_section_at("TIMR");
    const size_t dma = machine_section_at("DMA ");
    const size_t cd = machine_section_at("CD  ");
    const size_t bios_deferred = machine_section_at("BIOS") + 32 * sizeof(BiosEvent) + 4 + 16 + 8 + 4;
    const size_t bios_count = bios_deferred + 16 * 16;
    const size_t sio = machine_section_at("SIO ") + 2 * sizeof(PadPort);
    const size_t mdec = machine_section_at("MDEC");
    const size_t host = machine_section_at("HOST");
    auto frames_ran = [] { EXPECT_GE(frames_run, RUN_FRAMES - 1); };
    const TimeCase cases[] = {
        {"frame slot disarmed", [](std::vector<uint8_t>& d) { d[slot_armed(SLOT_FRAME)] = 0; }, true, frames_ran},
        {"frame slot due at the end of time",
         [](std::vector<uint8_t>& d) { put(d, slot_time(SLOT_FRAME), INT64_MAX); }, true, frames_ran},
        {"frame slot due at the start of time",
         [](std::vector<uint8_t>& d) { put(d, slot_time(SLOT_FRAME), INT64_MIN); }, true, frames_ran},
        {"an unowned slot armed at the start of time",
         [](std::vector<uint8_t>& d) {
             put(d, slot_time(1), INT64_MIN);
             d[slot_armed(1)] = 0xFF;
         },
         true, frames_ran},
        {"cycle count at its maximum",
         [=](std::vector<uint8_t>& d) { put(d, cpu_at + offsetof(CpuState, cycles), INT64_MAX); }, false, nullptr},
        {"cycle count below zero",
         [=](std::vector<uint8_t>& d) { put(d, cpu_at + offsetof(CpuState, cycles), (int64_t)-1); }, false, nullptr},
        {"host frame number below zero", [=](std::vector<uint8_t>& d) { put(d, host, (int64_t)-5); }, false, nullptr},
        {"interrupt lines beyond the eleven",
         [](std::vector<uint8_t>& d) {
             put(d, slot_time(SCHED_SLOTS), 0xFFFFF800u);
             put(d, slot_time(SCHED_SLOTS) + 4, 0xFFFFF800u);
         },
         true,
         [] {
             EXPECT_EQ(irq_mask(), 0u);
             EXPECT_EQ(irq_stat() & ~0x7FFu, 0u);
         }},
        // 768 cycles a sound frame: the run makes as many as its time holds.
        {"last sound frame at the end of time",
         [=](std::vector<uint8_t>& d) { put(d, sound_regs + offsetof(SpuRegs, last_sample), INT64_MAX); }, true,
         [] {
             EXPECT_GE(audio_frames, (uint64_t)(RUN_FRAMES * FRAME / 768 - 64));
             EXPECT_LE(spu_regs().last_sample, cpu_current->cycles);
         }},
        {"last sound frame at the start of time",
         [=](std::vector<uint8_t>& d) { put(d, sound_regs + offsetof(SpuRegs, last_sample), INT64_MIN); }, true,
         [] { EXPECT_GE(audio_frames, (uint64_t)(RUN_FRAMES * FRAME / 768 - 64)); }},
        {"sound slot disarmed", [](std::vector<uint8_t>& d) { d[slot_armed(SLOT_SPU)] = 0; }, true,
         [] { EXPECT_GE(audio_frames, (uint64_t)(RUN_FRAMES * FRAME / 768 - 64)); }},
        {"noise timer at its lowest",
         [=](std::vector<uint8_t>& d) { put(d, sound_regs + offsetof(SpuRegs, noise_timer), INT32_MIN); }, true,
         [] { EXPECT_GE(spu_regs().noise_timer, -0x40000000); }},
        // Counter 0 with every mode bit set (the dot clock, target 0xFFFF,
        // repeated interrupts) counting from the start of time: restarted
        // now, it reaches its target every 0x10000 * 5 / 2 cycles.
        {"root counter from the start of time",
         [=](std::vector<uint8_t>& d) {
             put(d, timers + 0, 0xFFFFFFFFu);
             put(d, timers + 4, 0xFFFFFFFFu);
             put(d, timers + 8, INT64_MIN);
         },
         true,
         [] {
             EXPECT_EQ(bus_read32(0x1F801108), 0xFFFFu);
             EXPECT_NE(irq_stat() & (1u << IRQ_TIMER0), 0u);
         }},
        // Channel 2 busy with a transfer that ends at the end of time: held
        // to the longest a transfer takes, it ends within the run.
        {"transfer ending at the end of time",
         [=](std::vector<uint8_t>& d) {
             put(d, dma + 2 * 32 + 8, 0x01000201u);
             put(d, dma + 2 * 32 + 16, INT64_MAX);
             d[dma + 2 * 32 + 24] = 1;
         },
         true, [] { EXPECT_EQ(bus_read32(0x1F8010A8) & 0x01000000u, 0u); }},
        // One that ended at the start of time ends at once, without a
        // lateness that overflows.
        {"transfer ending at the start of time",
         [=](std::vector<uint8_t>& d) {
             put(d, dma + 2 * 32 + 8, 0x01000201u);
             put(d, dma + 2 * 32 + 16, INT64_MIN);
             d[dma + 2 * 32 + 24] = 1;
         },
         true, [] { EXPECT_EQ(bus_read32(0x1F8010A8) & 0x01000000u, 0u); }},
        {"CD interrupt due at the end of time",
         [=](std::vector<uint8_t>& d) {
             put(d, cd + offsetof(CdromState, queue_count), 1u);
             d[cd + offsetof(CdromState, queue) + offsetof(CdIrq, number)] = 3;
             d[cd + offsetof(CdromState, queue) + offsetof(CdIrq, length)] = 1;
             put(d, cd + offsetof(CdromState, queue) + offsetof(CdIrq, due), INT64_MAX);
         },
         true, [] { EXPECT_EQ(cdrom_state().irq_flags, 3); }},
        {"CD reading without its sector event",
         [=](std::vector<uint8_t>& d) {
             d[cd + offsetof(CdromState, irq_flags)] = 0;
             d[cd + offsetof(CdromState, reading)] = 1;
             d[slot_armed(SLOT_CD_SECTOR)] = 0;
         },
         true, [] { EXPECT_EQ(cdrom_state().irq_flags, 1); }},
        {"BIOS event deferred to the end of time",
         [=](std::vector<uint8_t>& d) {
             put(d, bios_count, 1u);
             put(d, bios_deferred + 8, INT64_MAX);
         },
         true, [] { EXPECT_EQ(bios.deferred_count, 0u); }},
        {"BIOS event deferred from the start of time",
         [=](std::vector<uint8_t>& d) {
             put(d, bios_count, 1u);
             put(d, bios_deferred + 8, INT64_MIN);
         },
         true, [] { EXPECT_EQ(bios.deferred_count, 0u); }},
        {"pad acknowledge without its event",
         [=](std::vector<uint8_t>& d) {
             d[sio + offsetof(SioState, ack_pending)] = 1;
             d[slot_armed(SLOT_SIO)] = 0;
         },
         true, [] { EXPECT_EQ(sio_state().ack_pending, 0); }},
        // The decoder's parameter count below zero: it waits for a command.
        {"MDEC parameters below zero",
         [=](std::vector<uint8_t>& d) { put(d, mdec + offsetof(MdecState, params_left), INT32_MIN); }, true,
         [] { EXPECT_EQ(mdec_state().params_left, 0); }},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> before = machine_snapshot();
        const char* message = load_changed(c.change);
        if (!c.loads) {
            ASSERT_NE(message, nullptr);
            EXPECT_STREQ(message, "the file is damaged");
            EXPECT_TRUE(machine_snapshot() == before);
        } else {
            ASSERT_EQ(message, nullptr);
        }
        ::testing::internal::CaptureStderr();
        bool ran = run(RUN_FRAMES);
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ran);
        EXPECT_LE(frames_run, RUN_FRAMES + 1);
        if (c.loads && c.check && ran)
            c.check();
    }
}

// The GPU section (after VRAM): the draw state, the display, the command
// being gathered, then the upload's pixels and the tail with the
// polyline's last vertex.
constexpr size_t GPU_AREA_X2 = 20, GPU_AREA_Y2 = 24, GPU_OFFSET_X = 28, GPU_OFFSET_Y = 32, GPU_SET_MASK = 36;
constexpr size_t GPU_POLYLINE_ACTIVE = 224, GPU_STATE_SIZE = 281;
constexpr size_t TAIL_POLYLINE_FLAGS = 44;

TEST_F(HostileStateTest, AHugeDrawingAreaOffsetAndPolylineVertexAreHeldToVram) {
    const size_t gpu = machine_section_at("GPU ") + VRAM_WIDTH * VRAM_HEIGHT * 2;
    const size_t tail = gpu + GPU_STATE_SIZE + 8;  // no upload pixels
    const char* message = load_changed([=](std::vector<uint8_t>& d) {
        put(d, gpu + GPU_AREA_X2, (int32_t)(1024 * 64 + 1023));
        put(d, gpu + GPU_AREA_Y2, (int32_t)(512 * 1000 + 511));
        put(d, gpu + GPU_OFFSET_X, (int32_t)(2048 * 50 + 5));
        put(d, gpu + GPU_OFFSET_Y, (int32_t)(-2048 * 3 + 7));
        d[gpu + GPU_SET_MASK] = 7;
        d[gpu + GPU_POLYLINE_ACTIVE] = 1;
        put(d, tail + offsetof(GpuVertex, x), (int32_t)(1 << 30));
        put(d, tail + offsetof(GpuVertex, y), (int32_t)-(1 << 30));
        d[tail + offsetof(GpuVertex, r)] = 0xFF;
        put(d, tail + TAIL_POLYLINE_FLAGS, 0xFFFFFFFFu);
    });
    ASSERT_EQ(message, nullptr);
    // Registers keep their low bits: the area 10 and 9 bits wide, the
    // offsets 11 bits signed (102405 = 50 * 2048 + 5, -6137 = -3 * 2048 + 7).
    const DrawState* d = gpu_draw_state();
    EXPECT_EQ(d->area_x2, 1023);
    EXPECT_EQ(d->area_y2, 511);
    EXPECT_EQ(d->offset_x, 5);
    EXPECT_EQ(d->offset_y, 7);
    EXPECT_EQ(d->set_mask, 1);
    // The game goes on with its polyline from the loaded vertex, ends it,
    // and draws a red dot at (0, 0): offset to (5, 7), with the mask bit.
    gp0_write(0x001E0014);
    gp0_write(0x55555555);
    gp0_write(0x680000FF);
    gp0_write(0x00000000);
    EXPECT_EQ(vram[7 * VRAM_WIDTH + 5], 0x801F);
    EXPECT_TRUE(run(2));
    EXPECT_EQ(gpu_draw_state()->area_x2, 1023);
}

}  // namespace
