#include "devices/spu.h"
#include "devices/spu_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "adpcm.h"
#include "support/machine.h"
#include "support/signal.h"

namespace {

constexpr uint32_t SPU = 0x1F801C00;
constexpr uint32_t SAMPLE = 0x1000;  // where tests put their first sample
constexpr double BASE_HZ = 44100.0 / 56;  // the test sine's pitch at 0x1000

std::vector<int16_t> heard;  // every frame handed out, interleaved

void record(const int16_t* frames, uint32_t count) {
    heard.insert(heard.end(), frames, frames + 2 * count);
}

std::vector<int16_t> sine(size_t n, double period, double amplitude) {
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = (int16_t)std::lround(amplitude * std::sin(2 * M_PI * (double)i / period));
    return out;
}

// One channel of frames [from, to) of what was heard.
std::vector<double> channel(int side, size_t from, size_t to) {
    std::vector<double> out;
    for (size_t f = from; f < to && 2 * f + 1 < heard.size(); f++)
        out.push_back(heard[2 * f + (size_t)side]);
    return out;
}


struct SpuFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        heard.clear();
        spu_set_audio_output(record);
        spu_set_cd_input(nullptr);
    }
    void TearDown() override {
        spu_set_audio_output(nullptr);
        MachineFixture::TearDown();
    }

    // Power-on again, keeping this fixture's recorder.
    void power_on_again() {
        machine_power_on(cpu);
        spu_set_audio_output(record);
        spu_set_cd_input(nullptr);
        cpu->next_event = INT64_MAX;
    }

    void reg(uint32_t offset, uint16_t value) { bus_write16(SPU + offset, value); }
    uint16_t reg(uint32_t offset) { return (uint16_t)bus_read16(SPU + offset); }
    void voice_reg(int v, uint32_t r, uint16_t value) { reg(16 * (uint32_t)v + r, value); }

    // Advances guest time by whole frames, running the scheduler's events,
    // and makes the frames due so far (as the next register write would).
    void run(uint32_t frames) {
        int64_t until = cpu->cycles + (int64_t)frames * SPU_FRAME_CYCLES;
        for (int64_t t; (t = sched_next_time()) <= until;) {
            cpu->cycles = std::max(cpu->cycles, t);
            sched_run_due(cpu->cycles);
        }
        cpu->cycles = until;
        spu_catch_up(until);
    }
    size_t frames_heard() { return heard.size() / 2; }

    // Through the transfer address and data port, as a game's slow path does.
    void upload(uint32_t at, const std::vector<uint8_t>& bytes) {
        reg(0x1A6, (uint16_t)(at / 8));
        for (size_t i = 0; i < bytes.size(); i += 2)
            reg(0x1A8, (uint16_t)(bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] : 0) << 8));
    }

    void enable(uint16_t extra = 0) {
        reg(0x180, 0x3FFF);
        reg(0x182, 0x3FFF);
        reg(0x1AA, (uint16_t)(SPUCNT_ENABLE | SPUCNT_UNMUTE | extra));
    }

    // A voice at full level at once (attack in three frames, the slowest
    // decay ends at once at the top sustain level, where sustain holds it),
    // then keyed on; release in two frames.
    void play(int v, uint32_t sample, uint16_t pitch, uint16_t left = 0x3FFF, uint16_t right = 0x3FFF,
              uint16_t adsr1 = 0x00FF, uint16_t adsr2 = 0x1F00) {
        voice_reg(v, 0x0, left);
        voice_reg(v, 0x2, right);
        voice_reg(v, 0x4, pitch);
        voice_reg(v, 0x6, (uint16_t)(sample / 8));
        voice_reg(v, 0x8, adsr1);
        voice_reg(v, 0xA, adsr2);
        key_on(1u << v);
    }
    void key_on(uint32_t mask) {
        reg(0x188, (uint16_t)mask);
        reg(0x18A, (uint16_t)(mask >> 16));
    }
    void key_off(uint32_t mask) {
        reg(0x18C, (uint16_t)mask);
        reg(0x18E, (uint16_t)(mask >> 16));
    }
};

// Power-on arms slot 7 one batch ahead.
TEST_F(SpuFixture, PowerOnState) {
    EXPECT_EQ(sched_time(SLOT_SPU), 24576);
    EXPECT_EQ(spu_regs().noise_value, 1);
    // Every 32 frames, silent until the game enables the chip.
    cpu->cycles = 100 * SPU_FRAME_CYCLES;
    sched_run_due(cpu->cycles);
    EXPECT_EQ(frames_heard(), 96u);
    for (int16_t s : heard)
        EXPECT_EQ(s, 0);
}

// The interpolation weights of a phase sum to one and the sample falls on
// its own position at phase 0, whatever the pitch: the sine's frequency
// follows the pitch register to well within 1 %.
TEST_F(SpuFixture, PitchSetsTheFrequency) {
    upload(SAMPLE, adpcm::encode(sine(224, 56, 12000), 0));
    enable();
    struct Case {
        uint16_t pitch;
        double ratio;
    } cases[] = {{0x1000, 1.0}, {0x0800, 0.5}, {0x0C00, 0.75}, {0x2000, 2.0}, {0x3000, 3.0},
                 {0x4000, 4.0}, {0x6000, 4.0} /* limited to 0x4000 */};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        play(0, SAMPLE, c.pitch);
        size_t from = frames_heard();
        run(8820);
        std::vector<double> left = channel(0, from + 100, from + 8800);
        EXPECT_NEAR(frequency(left) / (BASE_HZ * c.ratio), 1.0, 0.01);
        EXPECT_GT(rms(left), 3000);
    }
}

// A constant sample shows the envelope itself; times come from the rules
// worked by hand: where the level first reaches half of full.
TEST_F(SpuFixture, EnvelopeTiming) {
    upload(SAMPLE, adpcm::encode(std::vector<int16_t>(56, 0x4000), 0));
    enable();
    // Exponential decrease by `shift` from a level: level += level x step
    // >> 15 every frame; the frame at which it is down to half.
    auto exp_frames_to_half = [](int shift, int32_t from) {
        int32_t level = from, frames = 0;
        while (level > from / 2) {
            level += level * (-8 * (1 << (11 - shift))) >> 15;
            frames++;
        }
        return frames - 1;
    };
    struct Case {
        const char* what;
        uint16_t adsr1, adsr2;
        bool release;   // measured after a key-off from full level
        int expected;   // frame at which the level reaches half
    } cases[] = {
        // Linear attack, shift 10, step 7 << 1 = 14 a frame: 14 (k + 1) >= 16384.
        {"linear attack", (10 << 10) | 0x00FF, 0x1F00, false, 1170},
        // Shift 13: step 6 every 4 frames, the first at once: 6 (k / 4 + 1) >= 16384.
        {"slow attack", (13 << 10) | (1 << 8) | 0x00FF, 0x1F00, false, 10920},
        // Linear release, shift 12: 8 every 2 frames from 32767.
        {"linear release", 0x00FF, 0x1F00 | 12, true, 4094},
        {"exponential release", 0x00FF, 0x1F00 | 0x20 | 8, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        play(0, SAMPLE, 0x1000, 0x3FFF, 0x3FFF, c.adsr1, c.adsr2);
        run(30000);
        size_t from = frames_heard();
        int32_t top = spu_voices()[0].env_level;
        int expected = c.expected >= 0 ? c.expected : exp_frames_to_half(8, top);
        if (c.release) {
            key_off(1);
            run(20000);
        }
        // An attack is measured from the key-on, a release from the key-off.
        std::vector<double> left = c.release ? channel(0, from, frames_heard()) : channel(0, from - 30000, from);
        ASSERT_FALSE(left.empty());
        double full = c.release ? channel(0, from - 1, from)[0] : left.back();
        ASSERT_GT(full, 8000);
        int at = -1;
        for (size_t i = 0; i < left.size(); i++) {
            bool past = c.release ? left[i] <= full / 2 : left[i] >= full / 2;
            if (past) {
                at = (int)i;
                break;
            }
        }
        EXPECT_NEAR(at, expected, 3);
        if (c.release) {
            EXPECT_EQ(left.back(), 0);
            EXPECT_EQ(spu_voices()[0].env_phase, PHASE_OFF);
        }
    }
}

// Attack at shift 0 exponential reaches full in three frames and turns into
// decay; decay (exponential, shift 4) stops at the sustain level (7 + 1) x
// 0x800 = half of full, where sustain holds it.
TEST_F(SpuFixture, AttackDecaySustain) {
    upload(SAMPLE, adpcm::encode(std::vector<int16_t>(56, 0x4000), 0));
    enable();
    play(0, SAMPLE, 0x1000, 0x3FFF, 0x3FFF, 0x8000 | (4 << 4) | 7, 0x1F00);
    // 14336, 28672, then past 32766 on the third frame.
    run(2);
    EXPECT_EQ(spu_voices()[0].env_phase, PHASE_ATTACK);
    EXPECT_EQ(spu_voices()[0].env_level, 28672);
    run(1);
    EXPECT_EQ(spu_voices()[0].env_phase, PHASE_DECAY);
    EXPECT_EQ(spu_voices()[0].env_level, 0x7FFF);
    run(3000);
    EXPECT_EQ(spu_voices()[0].env_phase, PHASE_SUSTAIN);
    std::vector<double> left = channel(0, 0, frames_heard());
    double peak = 0;
    for (double v : left)
        peak = std::max(peak, v);
    EXPECT_NEAR(left.back() / peak, 0.5, 0.02);
    // Key-off of a voice that is off leaves it off.
    voice_reg(1, 0xA, 0x1F00);
    key_off(2);
    EXPECT_EQ(spu_voices()[1].env_phase, PHASE_OFF);
}

// A one-shot sample ends after its blocks with its ENDX bit set; a looped
// one keeps sounding; a repeat address written after key-on wins over the
// sample's own loop-start flag.
TEST_F(SpuFixture, LoopPoints) {
    std::vector<int16_t> two = sine(112, 56, 12000);  // blocks 0-3: 787.5 Hz
    std::vector<int16_t> high = sine(112, 28, 12000);  // blocks 4-7: 1575 Hz
    two.insert(two.end(), high.begin(), high.end());
    upload(SAMPLE, adpcm::encode(two));
    upload(SAMPLE + 0x1000, adpcm::encode(two, 0));
    // Looped from block 4 (so that block has no prediction), but with the
    // loop-start flag moved to block 0.
    std::vector<uint8_t> late = adpcm::encode(two, 4);
    late[4 * 16 + 1] = 0;
    late[1] = ADPCM_LOOP_START;
    upload(SAMPLE + 0x2000, late);
    enable();

    play(0, SAMPLE, 0x1000);
    run(224 + 64);
    EXPECT_EQ(reg(0x19C) & 1, 1);
    EXPECT_EQ(spu_voices()[0].env_phase, PHASE_OFF);
    std::vector<double> left = channel(0, 0, frames_heard());
    EXPECT_GT(rms(std::vector<double>(left.begin() + 10, left.begin() + 220)), 3000);
    EXPECT_EQ(rms(std::vector<double>(left.begin() + 226, left.end())), 0);

    play(1, SAMPLE + 0x1000, 0x1000);
    EXPECT_EQ(reg(0x19C) & 2, 0);  // key-on clears the voice's bit
    size_t from = frames_heard();
    run(44100);
    EXPECT_EQ(reg(0x19C) & 2, 2);
    left = channel(0, from + 40000, from + 44100);
    double low_power = power_at(left, BASE_HZ), high_power = power_at(left, 2 * BASE_HZ);
    EXPECT_GT(low_power, 1e6);
    EXPECT_GT(high_power, 1e6);

    play(2, SAMPLE + 0x2000, 0x1000);
    voice_reg(2, 0xE, (uint16_t)((SAMPLE + 0x2000 + 4 * 16) / 8));
    key_off(2);  // voice 1 fades out in two frames
    from = frames_heard();
    run(44100);
    left = channel(0, from + 40000, from + 40000 + 72 * 56);  // whole periods of both tones
    EXPECT_GT(power_at(left, 2 * BASE_HZ), 1e6);
    EXPECT_LT(power_at(left, BASE_HZ), power_at(left, 2 * BASE_HZ) / 1000);
}

// Noise replaces the sample; it steps at the rate SPUCNT's noise bits give:
// every (0x20000 >> shift) / (step + 4) frames on average.
TEST_F(SpuFixture, NoiseClock) {
    upload(SAMPLE, adpcm::encode(std::vector<int16_t>(28, 0), 0));
    struct Case {
        int shift, step;
        double frames_per_change;
    } cases[] = {{15, 0, 1.0}, {12, 3, 32.0 / 7}, {10, 0, 32.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        enable((uint16_t)(c.shift << 10 | c.step << 8));
        reg(0x194, 1);
        play(0, SAMPLE, 0x1000);
        size_t from = frames_heard();
        run(44100);
        std::vector<double> left = channel(0, from + 10, from + 44100);
        int changes = 0;
        for (size_t i = 1; i < left.size(); i++)
            changes += left[i] != left[i - 1];
        EXPECT_NEAR((double)left.size() / changes / c.frames_per_change, 1.0, 0.03);
        EXPECT_GT(rms(left), 5000);
    }
}

// Voice 1 modulated by voice 0's output: step = pitch x (out0 + 0x8000) >> 15.
TEST_F(SpuFixture, PitchModulation) {
    upload(SAMPLE, adpcm::encode(sine(224, 56, 12000), 0));
    for (int16_t dc : {16384, -16384, 0}) {
        SCOPED_TRACE(dc);
        upload(SAMPLE + 0x1000, adpcm::encode(std::vector<int16_t>(56, dc), 0));
        enable();
        reg(0x190, 2);
        play(0, SAMPLE + 0x1000, 0x1000, 0, 0);  // heard only through voice 1
        play(1, SAMPLE, 0x1000);
        run(100);
        int16_t out0 = (int16_t)reg(0x200);
        EXPECT_EQ(out0, (int16_t)reg(0x202));
        EXPECT_NEAR(out0, dc, 40);
        size_t from = frames_heard();
        run(8820);
        double ratio = (double)((0x1000 * (out0 + 0x8000)) >> 15) / 0x1000;
        EXPECT_NEAR(frequency(channel(0, from, from + 8820)) / (BASE_HZ * ratio), 1.0, 0.01);
    }
}

// Voice volumes set left and right; main volume 0x4000 doubles to -32768
// and inverts; 0x8000 (sweep) is full.
TEST_F(SpuFixture, VolumeAndPanning) {
    upload(SAMPLE, adpcm::encode(sine(224, 56, 12000), 0));
    enable();
    play(1, SAMPLE, 0x1000, 0x3FFF, 0x3FFF);
    run(200);
    size_t from = frames_heard();
    run(4410);
    double reference = rms(channel(0, from, from + 4410));
    std::vector<double> ref_wave = channel(0, from, from + 4410);
    ASSERT_GT(reference, 3000);
    struct Case {
        uint16_t left, right, main_left;
        double left_gain, right_gain;
    } cases[] = {
        {0x3FFF, 0x1FFF, 0x3FFF, 1.0, 0.5},
        {0x0000, 0x3FFF, 0x3FFF, 0.0, 1.0},
        {0x8000, 0x2000, 0x3FFF, 1.0, 0.5},
        {0x3FFF, 0x3FFF, 0x4000, -1.0, 1.0},
        {0x3FFF, 0x3FFF, 0x8000, 1.0, 1.0},
        {0x3FFF, 0x3FFF, 0x2000, 0.5, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        SCOPED_TRACE(c.main_left);
        reg(0x180, c.main_left);
        voice_reg(1, 0x0, c.left);
        voice_reg(1, 0x2, c.right);
        // The same stretch of the looped sample: one loop is 224 frames.
        run(224 - 4410 % 224);
        from = frames_heard();
        run(4410);
        std::vector<double> l = channel(0, from, from + 4410), r = channel(1, from, from + 4410);
        EXPECT_NEAR(rms(l) / reference, std::fabs(c.left_gain), 0.01);
        EXPECT_NEAR(rms(r) / reference, c.right_gain, 0.01);
        double dot = 0;
        for (size_t i = 0; i < l.size(); i++)
            dot += l[i] * ref_wave[i];
        if (c.left_gain != 0) {
            EXPECT_EQ(dot < 0, c.left_gain < 0);
        }
    }
}

// SPUCNT bit 15 clear outputs zeros while the voices keep running.
TEST_F(SpuFixture, DisabledChipOutputsSilenceButVoicesRun) {
    upload(SAMPLE, adpcm::encode(sine(224, 56, 12000)));
    reg(0x1AA, SPUCNT_UNMUTE);
    play(0, SAMPLE, 0x1000);
    run(300);
    EXPECT_EQ(rms(channel(0, 0, frames_heard())), 0);
    EXPECT_EQ(reg(0x19C) & 1, 1);
}

// A register write between slot 7 events makes the frames due first, so it
// changes only the frames after it.
TEST_F(SpuFixture, WritesTakeEffectAtTheirFrame) {
    upload(SAMPLE, adpcm::encode(std::vector<int16_t>(56, 0x4000), 0));
    enable();
    play(0, SAMPLE, 0x1000);
    run(64);
    size_t before = frames_heard();
    cpu->cycles += 10 * SPU_FRAME_CYCLES + 100;  // no scheduler events in between
    reg(0x180, 0);
    EXPECT_EQ(frames_heard(), before + 10);
    run(64);
    std::vector<double> left = channel(0, before, frames_heard());
    for (size_t i = 0; i < left.size(); i++)
        EXPECT_EQ(left[i] != 0, i < 10) << i;
}

// The sound-RAM interrupt: a voice decoding the block that holds the IRQ
// address raises line 9 in the frame where it reaches that block (block k
// at pitch 0x1000 is decoded while frame 28k - 1 is made, block 0 in the
// first frame).
TEST_F(SpuFixture, SoundRamInterruptFromVoices) {
    upload(SAMPLE, adpcm::encode(sine(280, 56, 12000), 0));
    for (uint32_t offset : {0u, 3u * 16, 5u * 16 + 8}) {
        SCOPED_TRACE(offset);
        key_off(1);
        run(4);
        reg(0x1AA, 0);
        reg(0x1A4, (uint16_t)((SAMPLE + offset) / 8));
        enable(SPUCNT_IRQ_ENABLE);
        bus_write32(0x1F801070, ~(1u << IRQ_SPU));
        play(0, SAMPLE, 0x1000);
        size_t start = frames_heard();
        int fired_at = -1;
        for (int f = 0; f < 300 && fired_at < 0; f++) {
            run(1);
            if (irq_stat() & (1u << IRQ_SPU))
                fired_at = (int)(frames_heard() - start) - 1;
        }
        int block = (int)(offset / 16);
        EXPECT_EQ(fired_at, block ? 28 * block - 1 : 0);
        EXPECT_TRUE(reg(0x1AE) & SPUSTAT_IRQ);
        // Once only, until SPUCNT bit 6 is cleared.
        bus_write32(0x1F801070, ~(1u << IRQ_SPU));
        run(600);
        EXPECT_FALSE(irq_stat() & (1u << IRQ_SPU));
    }
}

// The data port at the IRQ address raises line 9 once until SPUCNT bit 6
// is cleared; DMA writes and reads fire when their word covers it. A DMA
// round trip returns the bytes.
TEST_F(SpuFixture, TransferInterruptsAndDma) {
    reg(0x1A4, 0x2000 / 8);
    reg(0x1AA, SPUCNT_IRQ_ENABLE);
    reg(0x1A6, 0x1FF0 / 8);
    for (int i = 0; i < 7; i++)
        reg(0x1A8, 0x1111);
    EXPECT_FALSE(irq_stat() & (1u << IRQ_SPU));
    reg(0x1A8, 0x2222);  // at 0x1FFE: the check after it finds 0x2000 / 8
    EXPECT_TRUE(irq_stat() & (1u << IRQ_SPU));
    bus_write32(0x1F801070, ~(1u << IRQ_SPU));
    reg(0x1A6, 0x2000 / 8);
    reg(0x1A8, 0x3333);
    EXPECT_FALSE(irq_stat() & (1u << IRQ_SPU));
    reg(0x1AA, 0);
    EXPECT_FALSE(reg(0x1AE) & SPUSTAT_IRQ);

    // DMA channel 4: 64 words out of RAM and back in.
    for (uint32_t i = 0; i < 64; i++)
        bus_write32(0x80010000 + 4 * i, 0x01020304u * (i + 1));
    bus_write32(0x1F8010F0, 1u << 19);
    reg(0x1A4, 0x3000 / 8 + 4);
    reg(0x1AA, SPUCNT_IRQ_ENABLE);
    reg(0x1A6, 0x3000 / 8);
    bus_write32(0x1F8010C0, 0x10000);
    bus_write32(0x1F8010C4, 0x00040010);
    bus_write32(0x1F8010C8, 0x01000201);
    EXPECT_TRUE(irq_stat() & (1u << IRQ_SPU));
    for (uint32_t i = 0; i < 64; i++) {
        uint32_t w;
        memcpy(&w, spu_ram() + 0x3000 + 4 * i, 4);
        ASSERT_EQ(w, 0x01020304u * (i + 1)) << i;
    }
    reg(0x1AA, 0);
    reg(0x1AA, SPUCNT_IRQ_ENABLE);
    bus_write32(0x1F801070, 0);
    reg(0x1A6, 0x2F00 / 8);  // away from the IRQ address
    reg(0x1A6, 0x3000 / 8);
    EXPECT_FALSE(irq_stat() & (1u << IRQ_SPU));
    bus_write32(0x1F8010C0, 0x20000);
    bus_write32(0x1F8010C4, 0x00040010);
    bus_write32(0x1F8010C8, 0x01000200);
    EXPECT_TRUE(irq_stat() & (1u << IRQ_SPU));
    for (uint32_t i = 0; i < 64; i++)
        ASSERT_EQ(bus_read32(0x80020000 + 4 * i), 0x01020304u * (i + 1)) << i;
}

// With only the first comb and all-pass filters as plain delays, an impulse
// comes back at 8 x (mLSAME - mLCOMBn + dAPF1 + dAPF2) frames (the reverb
// runs every second frame, so within one frame), scaled by vCOMBn.
TEST_F(SpuFixture, ReverbEchoesAtTheConfiguredDelays) {
    std::vector<int16_t> impulse(28, 0);
    impulse[10] = 20000;
    upload(SAMPLE, adpcm::encode(impulse));
    const uint16_t base = (0x80000 - 0x8000) / 8;
    uint16_t r[32] = {};
    r[0] = 16;                    // dAPF1
    r[1] = 8;                     // dAPF2
    r[2] = 0x7FFF;                // vIIR
    r[3] = 0x7FFF;                // vCOMB1
    r[4] = 0x4000;                // vCOMB2
    r[10] = 0x400;                // mLSAME
    r[12] = 0x400 - 100;          // mLCOMB1
    r[14] = 0x400 - 300;          // mLCOMB2
    r[26] = 0x600;                // mLAPF1
    r[28] = 0x700;                // mLAPF2
    r[30] = 0x7FFF;               // vLIN
    for (int i = 0; i < 32; i++)
        reg(0x1C0 + 2 * (uint32_t)i, r[i]);
    reg(0x1A2, base);
    reg(0x184, 0x7FFF);
    enable(SPUCNT_REVERB_MASTER);
    reg(0x198, 1);
    play(0, SAMPLE, 0x1000, 0x3FFF, 0);
    size_t from = frames_heard();
    run(8 * 400);
    std::vector<double> left = channel(0, from, frames_heard());
    auto peak_near = [&](int at, int radius) {
        int best = -1;
        for (int i = std::max(0, at - radius); i <= at + radius && i < (int)left.size(); i++)
            if (best < 0 || std::fabs(left[(size_t)i]) > std::fabs(left[(size_t)best]))
                best = i;
        return best;
    };
    int dry = peak_near(12, 12);
    double dry_level = left[(size_t)dry];
    ASSERT_GT(dry_level, 3000);
    struct Echo {
        int delay;
        double gain;
    } echoes[] = {{8 * (100 + 16 + 8), 1.0}, {8 * (300 + 16 + 8), 0.5}};
    for (const Echo& e : echoes) {
        SCOPED_TRACE(e.delay);
        int at = peak_near(dry + e.delay, 40);
        EXPECT_NEAR(at, dry + e.delay, 2);
        // Half the frames are held repeats of the reverb's own half-rate
        // samples, so the echo's peak is lower than the dry one.
        EXPECT_GT(left[(size_t)at] / dry_level, 0.3 * e.gain);
        EXPECT_LT(left[(size_t)at] / dry_level, 1.3 * e.gain);
    }
    // Nothing else: between the dry impulse and the first echo it is quiet.
    double quiet = 0;
    for (int i = dry + 20; i < dry + echoes[0].delay - 20; i++)
        quiet = std::max(quiet, std::fabs(left[(size_t)i]));
    EXPECT_LT(quiet, 50);
}

// Comb and all-pass factors at 0x7FFF over a comb tap of 0x7FFF: every sum
// is held to 16 bits before it is multiplied. By hand, per side: the four
// combs give 4 x (0x7FFF x 0x7FFF >> 15) = 4 x 32766, held to 32767; the
// first all-pass (its delayed value 0) stores 32767 and gives
// 32767 x 32767 >> 15 = 32766; the second stores 32766 and gives
// 32767 x 32766 >> 15 = 32765.
TEST_F(SpuFixture, ReverbHoldsItsOperandsTo16Bits) {
    const uint32_t base = 0x70000;
    uint16_t r[32] = {};
    for (int i : {3, 4, 5, 6, 8, 9})
        r[i] = 0x7FFF;  // vCOMB1-4, vAPF1, vAPF2
    for (int i : {12, 13, 14, 15, 20, 21, 22, 23})
        r[i] = 0x10;  // every comb at 128 bytes
    r[0] = r[1] = 0x08;    // dAPF1, dAPF2
    r[26] = r[27] = 0x20;  // mLAPF1, mRAPF1
    r[28] = r[29] = 0x30;  // mLAPF2, mRAPF2
    for (int i = 0; i < 32; i++)
        reg(0x1C0 + 2 * (uint32_t)i, r[i]);
    reg(0x1A2, (uint16_t)(base / 8));
    upload(base + 128, {0xFF, 0x7F});
    enable(SPUCNT_REVERB_MASTER);
    run(2);  // the reverb runs once in two frames
    EXPECT_EQ(spu_regs().reverb_held_left, 32765);
    EXPECT_EQ(spu_regs().reverb_held_right, 32765);
    int16_t stored[2];
    memcpy(stored, spu_ram() + base + 0x20 * 8, 2);
    memcpy(stored + 1, spu_ram() + base + 0x30 * 8, 2);
    EXPECT_EQ(stored[0], 32767);
    EXPECT_EQ(stored[1], 32766);
}

// SPUSTAT's low six bits mirror SPUCNT's (sound drivers wait on them after
// each SPUCNT write); bit 6 is the interrupt flag, not SPUCNT's enable.
TEST_F(SpuFixture, SpustatMirrorsSpucntLowBits) {
    struct Case {
        uint16_t spucnt, spustat;
    } cases[] = {
        {0x0000, 0x0000}, {0xC000, 0x0000}, {0x0001, 0x0001}, {0x0020, 0x0020},
        {0xC03F, 0x003F}, {0x8015, 0x0015}, {0x80EA, 0x002A}, {0x0040, 0x0000},
    };
    reg(0x1A4, 0x2000);  // an interrupt address nothing reaches here
    for (const Case& c : cases) {
        reg(0x1AA, c.spucnt);
        EXPECT_EQ(reg(0x1AE), c.spustat) << std::hex << c.spucnt;
    }
    // With the interrupt raised, bit 6 shows it beside the mirrored bits.
    reg(0x1A4, 0x100);
    reg(0x1AA, 0x0045);
    reg(0x1A6, 0x100);
    EXPECT_EQ(reg(0x1AE), 0x0045);
    reg(0x1AA, 0x0009);  // clearing the enable clears the flag
    EXPECT_EQ(reg(0x1AE), 0x0009);
}

uint32_t cd_tone(int16_t* out, uint32_t frames) {
    static uint32_t t;
    for (uint32_t i = 0; i < frames; i++, t++) {
        out[2 * i] = (int16_t)std::lround(10000 * std::sin(2 * M_PI * 441.0 * t / 44100));
        out[2 * i + 1] = (int16_t)std::lround(10000 * std::cos(2 * M_PI * 441.0 * t / 44100));
    }
    return frames;
}

// CD audio is mixed at the CD volumes (not doubled) when SPUCNT bit 0 is set.
TEST_F(SpuFixture, CdInputAtTheCdVolume) {
    spu_set_cd_input(cd_tone);
    reg(0x180, 0x8000);  // full
    reg(0x182, 0x8000);
    reg(0x1AA, SPUCNT_ENABLE | SPUCNT_UNMUTE);
    reg(0x1B0, 0x4000);
    reg(0x1B2, 0x7FFF);
    run(4410);
    EXPECT_EQ(rms(channel(0, 0, frames_heard())), 0);
    reg(0x1AA, SPUCNT_ENABLE | SPUCNT_UNMUTE | SPUCNT_CD_ENABLE);
    size_t from = frames_heard();
    run(4410);
    std::vector<double> l = channel(0, from, frames_heard()), r = channel(1, from, frames_heard());
    EXPECT_NEAR(rms(l), 10000 / std::sqrt(2.0) * 0.5, 50);
    EXPECT_NEAR(rms(r), 10000 / std::sqrt(2.0), 50);
    EXPECT_GT(power_at(l, 441), 1000 * power_at(l, 300));
    spu_set_cd_input(nullptr);
}

// Saving and loading the section gives the same sound from the same point.
TEST_F(SpuFixture, StateSectionRoundTrip) {
    upload(SAMPLE, adpcm::encode(sine(224, 56, 12000), 0));
    enable(SPUCNT_REVERB_MASTER | 0x3300);
    reg(0x1C0 + 2 * 2, 0x6000);
    reg(0x1C0 + 2 * 3, 0x5000);
    reg(0x1C0 + 2 * 10, 0x300);
    reg(0x1C0 + 2 * 12, 0x200);
    reg(0x1C0 + 2 * 30, 0x7000);
    reg(0x1A2, 0xE000);
    reg(0x184, 0x4000);
    reg(0x194, 4);
    reg(0x198, 3);
    reg(0x190, 2);
    play(0, SAMPLE, 0x0E00);
    play(1, SAMPLE, 0x1300, 0x3FFF, 0x1000, 0x4F07, 0x1F8C);
    play(2, SAMPLE, 0x1000);
    run(1000);
    StateStream save = state_stream_for_save(1 << 20);
    spu_state_section(save);
    ASSERT_FALSE(save.failed);
    EXPECT_EQ(save.length, 524288u + 2688u + 1176u);
    std::vector<uint8_t> saved(save.data, save.data + save.length);
    state_stream_free(save);
    int64_t at = cpu->cycles;
    size_t from = frames_heard();
    run(3000);
    std::vector<int16_t> first(heard.begin() + (long)(2 * from), heard.end());
    ASSERT_GT(rms(channel(0, from, frames_heard())), 1000);

    power_on_again();
    cpu->cycles = at;
    StateStream load = state_stream_for_load(saved.data(), saved.size());
    spu_state_section(load);
    ASSERT_FALSE(load.failed);
    sched_at(SLOT_SPU, spu_regs().last_sample + 24576);
    from = frames_heard();
    run(3000);
    std::vector<int16_t> second(heard.begin() + (long)(2 * from), heard.end());
    EXPECT_EQ(first, second);

    // A pitch counter past the block's last sample would have the
    // interpolation read beyond the block: such a file is refused. The
    // counter stands below 28 samples (0x1C000) after every block change.
    struct Case {
        uint32_t stored;
        bool usable;
    } cases[] = {{0x1BFFF, true}, {0x1C000, false}, {0x1C000 + 0x5123, false}, {0xFFFFFFFF, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> patched = saved;
        for (int v = 0; v < 3; v++)
            memcpy(&patched[524288 + 112 * (size_t)v + 20], &c.stored, 4);
        load = state_stream_for_load(patched.data(), patched.size());
        spu_state_section(load);
        EXPECT_EQ(load.failed, !c.usable) << std::hex << c.stored;
        if (!c.usable)
            continue;
        for (int v = 0; v < 3; v++)
            EXPECT_EQ(spu_voices()[v].pitch_counter, c.stored) << std::hex << c.stored;
        run(100);
    }
    // The reverb's half-rate phase is 0 or 1.
    std::vector<uint8_t> patched = saved;
    load = state_stream_for_load(patched.data(), patched.size());
    spu_state_section(load);
    ASSERT_FALSE(load.failed);
    spu_regs().reverb_phase = 7;
    save = state_stream_for_save(1 << 20);
    spu_state_section(save);
    patched.assign(save.data, save.data + save.length);
    state_stream_free(save);
    load = state_stream_for_load(patched.data(), patched.size());
    spu_state_section(load);
    EXPECT_TRUE(load.failed);
    spu_regs().reverb_phase = 0;
}

}  // namespace
