// The mixer's fast loops against a plain model written from the rules:
// frame after frame, voice after voice, nothing cached or batched. Both
// start from the same state and must agree bit for bit in every frame
// handed out and in everything saved afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "adpcm.h"
#include "devices/spu.h"
#include "devices/spu_internal.h"
#include "support/machine.h"

namespace {

// Wraps a byte address into sound RAM with a single AND, which works only while SPU_RAM_SIZE is a
// power of two.
constexpr uint32_t RAM_MASK = SPU_RAM_SIZE - 1;

int32_t clamp16(int32_t v) {
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

// With bit 15 set the volume is a fixed 0x7FFF; otherwise the low 15 bits are doubled and read as
// signed. So 0x3FFF gives 0x7FFE, but 0x4000 gives -32768, a full-scale inverted volume.
int32_t volume(uint16_t v) {
    return v & 0x8000 ? 0x7FFF : (int16_t)(uint16_t)(v << 1);
}

// CD frames made up from their index, so that both sides hear the same.
int16_t cd_sample(uint32_t i) {
    uint32_t h = i * 2654435761u;
    return (int16_t)(h >> 16);
}

// Counts single samples, two to a frame. The SPU's side advances this one through cd_pattern; the
// model copies it in take_from_spu and then advances its own member of the same name.
uint32_t cd_next;

uint32_t cd_pattern(int16_t* out, uint32_t frames) {
    for (uint32_t i = 0; i < 2 * frames; i++)
        out[i] = cd_sample(cd_next++);
    return frames;
}

// Interleaved left and right samples handed out by the SPU. It keeps growing across calls of
// record, so compare clears it before each run.
std::vector<int16_t> heard;

void record(const int16_t* frames, uint32_t count) {
    heard.insert(heard.end(), frames, frames + 2 * count);
}

// Holds a complete copy of the SPU's state and advances it one frame per call of frame(). Voices,
// registers and RAM are compared byte for byte at the end, so every field has to end up as the
// mixer leaves it, not only those that can be heard.
struct Model {
    std::vector<uint8_t> ram = std::vector<uint8_t>(SPU_RAM_SIZE);
    SpuVoice voices[SPU_VOICES];
    SpuRegs regs;
    int16_t gauss[256][4];
    uint32_t cd_next;

    Model() {
        for (int i = 0; i < 256; i++) {
            // Row i holds the weights for a position i/256 of the way between the second and third
            // of four neighbouring samples; d is each one's distance from that position. Dividing
            // by the sum makes every row add up to about 32767, so interpolation keeps the level.
            double a = i / 256.0, d[4] = {a + 1, a, 1 - a, 2 - a}, w[4], sum = 0;
            for (int k = 0; k < 4; k++)
                sum += w[k] = std::exp(-d[k] * d[k] / 0.605);
            for (int k = 0; k < 4; k++)
                gauss[i][k] = (int16_t)std::nearbyint(w[k] / sum * 32767);
        }
    }

    // Has to run before the SPU makes the frames to be compared, while both sides still stand at
    // the same point.
    void take_from_spu() {
        memcpy(ram.data(), spu_ram(), SPU_RAM_SIZE);
        memcpy(voices, spu_voices(), sizeof voices);
        regs = spu_regs();
        cd_next = ::cd_next;
    }

    // Fetches the 16-byte block at the voice's address and fills samples from it. adpcm_s1 and
    // adpcm_s2 carry the predictor over from the block before, so blocks must be decoded in
    // playing order and once each.
    void decode(SpuVoice& v) {
        uint32_t a = v.address & RAM_MASK;
        // The register counts in units of 8 bytes, so the interrupt address may be the start or
        // the middle of a block. Once the status flag is set, further hits change nothing.
        uint32_t irq = (uint32_t)regs.irq_address * 8;
        if ((regs.spucnt & SPUCNT_IRQ_ENABLE) && !(regs.spustat & SPUSTAT_IRQ) && irq >= a && irq < a + 16)
            regs.spustat |= SPUSTAT_IRQ;
        // Each byte is masked by itself because a block may run over the end of RAM: one at
        // 0x7FFF8 takes 8 bytes there and 8 from address 0.
        uint8_t block[16];
        for (uint32_t k = 0; k < 16; k++)
            block[k] = ram[(a + k) & RAM_MASK];
        static const int k0[5] = {0, 60, 115, 98, 122}, k1[5] = {0, 0, -52, -55, -60};
        int shift = block[0] & 15, filter = (block[0] >> 4) & 7;
        // Shifts 13 to 15 act as 9, and filters 5 to 7 act as 4.
        if (shift > 12)
            shift = 9;
        if (filter > 4)
            filter = 4;
        for (int i = 0; i < 28; i++) {
            // The low nibble comes first: sample 0 is the low half of byte 2, sample 1 its high
            // half.
            int nibble = (block[2 + i / 2] >> (4 * (i & 1))) & 15;
            // Moving the nibble to the top of 16 bits gives it its sign: 0xF becomes -4096, which
            // a shift of 12 turns into -1.
            int32_t s = (int16_t)(uint16_t)(nibble << 12) >> shift;
            // The prediction uses the two previous samples after clipping, in 1/64 units, with 32
            // added for rounding. Clipping only at the end of the block would give other values.
            s = clamp16(s + ((k0[filter] * v.adpcm_s1 + k1[filter] * v.adpcm_s2 + 32) >> 6));
            v.samples[i] = (int16_t)s;
            v.adpcm_s2 = v.adpcm_s1;
            v.adpcm_s1 = s;
        }
        // Kept until the block has been played: frame() looks at the end flag when the voice
        // leaves the block, not when it is fetched.
        v.block_flags = block[1];
        // A repeat address written through the register wins over the loop start marked in the
        // data.
        if ((v.block_flags & ADPCM_LOOP_START) && !v.repeat_written)
            v.repeat_address = (uint16_t)(a / 8);
        v.decoded = 1;
    }

    // Returns the level for this frame and moves the envelope on. While env_wait is above zero the
    // level holds; otherwise one step is taken and a new wait is set.
    static int32_t envelope(SpuVoice& v) {
        if (v.env_wait > 0) {
            v.env_wait--;
            return v.env_level;
        }
        bool exponential, decrease;
        int shift, step;
        if (v.env_phase == PHASE_ATTACK) {
            exponential = v.adsr1 >> 15;
            decrease = false;
            shift = (v.adsr1 >> 10) & 31;
            step = 7 - ((v.adsr1 >> 8) & 3);
        } else if (v.env_phase == PHASE_DECAY) {
            exponential = decrease = true;
            shift = (v.adsr1 >> 4) & 15;
            step = -8;
        } else if (v.env_phase == PHASE_SUSTAIN) {
            exponential = v.adsr2 >> 15;
            decrease = (v.adsr2 >> 14) & 1;
            shift = (v.adsr2 >> 8) & 31;
            // The two step bits give 7 down to 4 when rising and -8 up to -5 when falling.
            step = decrease ? -8 + ((v.adsr2 >> 6) & 3) : 7 - ((v.adsr2 >> 6) & 3);
        } else {
            exponential = (v.adsr2 >> 5) & 1;
            decrease = true;
            shift = v.adsr2 & 31;
            step = -8;
        }
        // Shifts above 11 lengthen the wait, shifts below 11 enlarge the step. Shift 13 steps once
        // in 4 frames; shift 9 steps every frame by four times the base, so 7 becomes 28.
        int32_t wait = 1 << std::max(0, shift - 11);
        step *= 1 << std::max(0, 11 - shift);
        int32_t level = v.env_level;
        if (exponential && !decrease) {
            // An exponential rise is a linear one that slows to a quarter of the speed above
            // 0x6000. The present frame counts as the first of the wait, hence the minus one.
            v.env_wait = (level > 0x6000 ? 4 * wait : wait) - 1;
        } else {
            // The fall is in proportion to the level: 0x4000 with a step of -8 falls by 4. The
            // shift rounds downwards, so even level 1 still falls by 1 and the phase can reach
            // zero.
            if (exponential)
                step = level * step >> 15;
            v.env_wait = wait - 1;
        }
        level += step;
        int32_t clamped = std::min(std::max(level, 0), 0x7FFF);
        v.env_level = (int16_t)clamped;
        // The unclamped level decides here, and the wait is dropped so that the next phase takes
        // its first step in the following frame.
        if (v.env_phase == PHASE_ATTACK && level > 32766) {
            v.env_phase = PHASE_DECAY;
            v.env_wait = 0;
        } else if (v.env_phase == PHASE_DECAY && clamped <= ((v.adsr1 & 15) + 1) * 0x800) {
            // The sustain level runs from 0x800 to 0x8000. With the low four bits at 15 every
            // level qualifies, so decay ends after a single step.
            v.env_phase = PHASE_SUSTAIN;
            v.env_wait = 0;
        } else if (v.env_phase == PHASE_RELEASE && level < 1) {
            v.env_phase = PHASE_OFF;
            v.env_level = 0;
            return 0;
        }
        return clamped;
    }

    // Turns an offset from the reverb's current address into a RAM address inside the area from
    // the base to the end of RAM. The remainder of a negative number is negative in C++, so the
    // size is added: in a 128-byte area, 2 bytes before the base becomes byte 126. The mask also
    // makes the address even.
    uint32_t reverb_at(int32_t offset) const {
        int64_t base = (int64_t)regs.reverb_base * 8, size = SPU_RAM_SIZE - base;
        int64_t rel = (offset + (int64_t)regs.reverb_current - base) % size;
        if (rel < 0)
            rel += size;
        return (uint32_t)(base + rel) & (SPU_RAM_SIZE - 2);
    }
    int32_t load(int32_t offset) const {
        uint32_t at = reverb_at(offset);
        return (int16_t)(ram[at] | ram[at + 1] << 8);
    }
    // Writes the value clipped to 16 bits, low byte first, as load() reads it.
    void store(int32_t offset, int32_t value) {
        uint32_t at = reverb_at(offset);
        uint16_t v = (uint16_t)clamp16(value);
        ram[at] = (uint8_t)v;
        ram[at + 1] = (uint8_t)(v >> 8);
    }
    // The reverb registers are of two kinds: r() reads one as a signed factor in 1/32768 units,
    // m() as an address in units of 8 bytes.
    int32_t r(int i) const { return (int16_t)regs.reverb[i]; }
    int32_t m(int i) const { return regs.reverb[i] * 8; }

    // One pass of the reverb, run every second frame. The order of loads and stores matters,
    // because the registers may make any of these addresses overlap and a later load then sees an
    // earlier store.
    void reverb(int32_t left, int32_t right) {
        int32_t in[2] = {clamp16(left) * r(30) >> 15, clamp16(right) * r(31) >> 15};
        // mSAME from the same side's dSAME, mDIFF from the other side's dDIFF.
        const int same[2][2] = {{10, 16}, {11, 17}}, diff[2][2] = {{18, 25}, {19, 24}};
        // Both sides of the first set are stored before the second set is worked out.
        for (const auto* pairs : {same, diff}) {
            for (int side = 0; side < 2; side++) {
                int mi = pairs[side][0], di = pairs[side][1];
                // Every operand is a 16-bit value.
                int32_t before = load(m(mi) - 2);
                // As the current address moves on by 2 bytes a pass, the word 2 bytes lower is
                // what the previous pass stored here. The new value moves from that towards the
                // input by the share r(2).
                store(m(mi), before + (r(2) * clamp16(in[side] + (r(7) * load(m(di)) >> 15) - before) >> 15));
            }
        }
        int32_t out[2];
        const int comb[2][4] = {{12, 14, 20, 22}, {13, 15, 21, 23}}, apf[2][2] = {{26, 28}, {27, 29}};
        for (int side = 0; side < 2; side++) {
            int32_t o = 0;
            for (int c = 0; c < 4; c++)
                o += r(3 + c) * load(m(comb[side][c])) >> 15;
            // Each product is shifted before it is added, and only the full sum of four is
            // clipped.
            o = clamp16(o);
            for (int k = 0; k < 2; k++) {
                // The old word is read before the store, since a displacement of zero makes both
                // the same address. The stored value, not the incoming one, feeds the output of
                // the stage.
                int32_t held = load(m(apf[side][k]) - m(k));
                o = clamp16(o - (r(8 + k) * held >> 15));
                store(m(apf[side][k]), o);
                o = clamp16((r(8 + k) * o >> 15) + held);
            }
            out[side] = o;
        }
        regs.reverb_held_left = (int16_t)out[0];
        regs.reverb_held_right = (int16_t)out[1];
        // Goes back to the base at the end of RAM, and also when the current address lies below
        // the base, as it may after the base register has changed.
        regs.reverb_current += 2;
        if (regs.reverb_current > RAM_MASK || regs.reverb_current < (uint32_t)regs.reverb_base * 8)
            regs.reverb_current = (uint32_t)regs.reverb_base * 8;
    }

    // Makes one stereo frame in fixed order: noise, voices from 0 upwards, CD, reverb, output.
    // Blocks decoded in this frame therefore see RAM as it was before this frame's reverb stores.
    void frame(int16_t* out) {
        // The timer loses 4 to 7 a frame and is refilled when it falls below zero. With 0x2900 in
        // the register it loses 5 and gains 0x20000 >> 10 = 128, so the noise changes about every
        // 26 frames.
        regs.noise_timer -= ((regs.spucnt >> 8) & 3) + 4;
        if (regs.noise_timer < 0) {
            regs.noise_timer += 0x20000 >> ((regs.spucnt >> 10) & 15);
            uint32_t n = regs.noise_value;
            // Shifts in the inverted parity of bits 15, 12, 11 and 10. The inversion lets the
            // sequence leave zero.
            regs.noise_value = (uint16_t)(n << 1 | (~(n >> 15 ^ n >> 12 ^ n >> 11 ^ n >> 10) & 1));
        }
        int32_t dry[2] = {}, wet[2] = {};
        for (int n = 0; n < SPU_VOICES; n++) {
            SpuVoice& v = voices[n];
            uint32_t bit = 1u << n;
            // A skipped voice keeps its last output, and that value goes on modulating the next
            // voice if pitch modulation is on there.
            if (v.env_phase == PHASE_OFF && v.env_level == 0)
                continue;
            if (!v.decoded)
                decode(v);
            int32_t raw;
            if (regs.noise & bit) {
                raw = (int16_t)regs.noise_value;
            } else {
                // Samples before the block come from history: index -1 is history[3] and -3 is
                // history[1].
                auto s = [&](int k) -> int32_t { return k < 0 ? v.history[4 + k] : v.samples[k]; };
                // The counter holds the sample index above bit 12 and the interpolation row in
                // bits 4 to 11: 0x1800 is sample 1, row 128.
                int i = (int)(v.pitch_counter >> 12);
                const int16_t* g = gauss[(v.pitch_counter >> 4) & 255];
                raw = (g[0] * s(i - 3) + g[1] * s(i - 2) + g[2] * s(i - 1) + g[3] * s(i)) >> 15;
            }
            // Reached when a voice that is off still has a level, for instance one written to its
            // register. The level is cleared and nothing is heard, but the position still moves on
            // this once.
            if (v.env_phase == PHASE_OFF) {
                v.env_level = 0;
                v.output = 0;
            } else {
                v.output = (int16_t)(raw * envelope(v) >> 15);
            }
            uint32_t step = v.pitch;
            // The output of the voice before, already made in this frame, scales the pitch from
            // zero to nearly double: pitch 0x1000 with output 0x4000 gives 0x1800, and output 0
            // leaves it unchanged.
            if (n > 0 && (regs.pitch_mod & bit))
                step = (uint32_t)((int16_t)v.pitch * (voices[n - 1].output + 0x8000) >> 15) & 0xFFFF;
            // The limit of 0x4000 is four samples a frame, and it applies after modulation.
            v.pitch_counter += std::min(step, 0x4000u);
            // 0x1C000 is 28 samples, one block. Noise voices pass through here too, so they still
            // fetch blocks, set ENDX and stop at the end of a sample.
            while (v.pitch_counter >= 0x1C000) {
                v.address += 16;
                v.pitch_counter -= 0x1C000;
                // The last three samples must be saved before decode() overwrites them, and the
                // flags below must be read before it replaces them.
                for (int k = 1; k < 4; k++)
                    v.history[k] = v.samples[24 + k];
                if (v.block_flags & ADPCM_LOOP_END) {
                    regs.endx |= bit;
                    v.address = (uint32_t)v.repeat_address * 8;
                    // Without the repeat flag the voice stops, but its output for this frame is
                    // still mixed and the block at the repeat address is still decoded, which may
                    // raise the interrupt flag.
                    if (!(v.block_flags & ADPCM_REPEAT)) {
                        v.env_phase = PHASE_OFF;
                        v.env_level = 0;
                    }
                }
                v.address &= RAM_MASK;
                decode(v);
            }
            int32_t l = v.output * volume((uint16_t)v.vol_left) >> 15;
            int32_t r = v.output * volume((uint16_t)v.vol_right) >> 15;
            dry[0] += l;
            dry[1] += r;
            if (regs.reverb_on & bit) {
                wet[0] += l;
                wet[1] += r;
            }
        }
        // The index advances even with the CD input off.
        int16_t cd[2] = {cd_sample(cd_next), cd_sample(cd_next + 1)};
        cd_next += 2;
        if (regs.spucnt & SPUCNT_CD_ENABLE) {
            int32_t cl = cd[0] * regs.cd_vol_left >> 15, cr = cd[1] * regs.cd_vol_right >> 15;
            dry[0] += cl;
            dry[1] += cr;
            if (regs.spucnt & SPUCNT_CD_REVERB) {
                wet[0] += cl;
                wet[1] += cr;
            }
        }
        // The reverb runs in every second frame and its held output is mixed into both. With the
        // master bit off the output is zeroed and the current address stands still.
        if (regs.reverb_phase == 0) {
            if (regs.spucnt & SPUCNT_REVERB_MASTER)
                reverb(wet[0], wet[1]);
            else
                regs.reverb_held_left = regs.reverb_held_right = 0;
        }
        regs.reverb_phase ^= 1;
        out[0] = out[1] = 0;
        // Muting silences only the output; by this point all other state has moved on as usual.
        if ((regs.spucnt & SPUCNT_ENABLE) && (regs.spucnt & SPUCNT_UNMUTE)) {
            int32_t l = clamp16(dry[0] + (regs.reverb_held_left * regs.reverb_vol_left >> 15));
            int32_t r = clamp16(dry[1] + (regs.reverb_held_right * regs.reverb_vol_right >> 15));
            // The upper limit is needed for one case: -32768 times a volume of -32768 gives 32768,
            // one too many for 16 bits.
            out[0] = (int16_t)std::min(l * volume(regs.main_vol_left) >> 15, 32767);
            out[1] = (int16_t)std::min(r * volume(regs.main_vol_right) >> 15, 32767);
        }
        regs.last_sample += SPU_FRAME_CYCLES;
    }
};

// A repeatable run of numbers for sample data and register values.
struct Lcg {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint16_t below(uint32_t n) { return (uint16_t)(next() % n); }
};

void reg(uint32_t offset, uint16_t value) {
    spu_write(0x1F801C00 + offset, value, 2);
}

// Sets up a voice without starting it; key_on() does that. The address is in bytes and must be a
// multiple of 8.
void voice(int v, uint16_t left, uint16_t right, uint16_t pitch, uint32_t at, uint16_t adsr1, uint16_t adsr2) {
    uint32_t base = 16 * (uint32_t)v;
    reg(base + 0x0, left);
    reg(base + 0x2, right);
    reg(base + 0x4, pitch);
    reg(base + 0x6, (uint16_t)(at / 8));
    reg(base + 0x8, adsr1);
    reg(base + 0xA, adsr2);
}

void key_on(uint32_t mask) {
    reg(0x188, (uint16_t)mask);
    reg(0x18A, (uint16_t)(mask >> 16));
}

// Writes straight into sound RAM, past the SPU's registers, wrapping at the end.
void put(uint32_t at, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i++)
        spu_ram()[(at + i) & RAM_MASK] = bytes[i];
}

// Blocks of random nibbles under every shift and filter, including the
// out-of-range ones, so that the decoder clips; the third block starts the
// loop and the last repeats it.
std::vector<uint8_t> wild_blocks(Lcg& rng, int count) {
    // Needs at least four blocks: with three, the last would be marked as the loop start and never
    // as the end.
    std::vector<uint8_t> out(16 * (size_t)count);
    for (int b = 0; b < count; b++) {
        uint8_t* block = &out[16 * (size_t)b];
        for (int k = 0; k < 16; k++)
            block[k] = (uint8_t)rng.next();
        block[1] = b == 2 ? ADPCM_LOOP_START : b == count - 1 ? ADPCM_LOOP_END | ADPCM_REPEAT : 0;
    }
    return out;
}

std::vector<uint8_t> chord(size_t n, int loop_block) {
    std::vector<int16_t> pcm(n);
    // The periods of 56, 35 and 14 samples all divide 280, so a loop over a multiple of 280
    // samples joins without a step. The peaks add up to 17000 at most, within 16 bits.
    for (size_t i = 0; i < n; i++)
        pcm[i] = (int16_t)(9000 * std::sin(i * 2 * M_PI / 56) + 5000 * std::sin(i * 2 * M_PI / 35) +
                           3000 * std::sin(i * 2 * M_PI / 14));
    return adpcm::encode(pcm, loop_block);
}

void reverb_registers(const uint16_t (&r)[32], uint16_t base) {
    for (int i = 0; i < 32; i++)
        reg(0x1C0 + 2 * (uint32_t)i, r[i]);
    reg(0x1A2, base);
}

// The benchmark's set-up: 24 looped voices at spread pitches into a hall.
void busy_hall() {
    put(0x1000, chord(1120, 0));
    static const uint16_t room[32] = {
        0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0,
        0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E,
        0x050F, 0x0305, 0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080,
        0x8000, 0x8000};
    reverb_registers(room, (0x80000 - 0x10000) / 8);
    reg(0x184, 0x3000);
    reg(0x186, 0x3000);
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    reg(0x1AA, SPUCNT_ENABLE | SPUCNT_UNMUTE | SPUCNT_REVERB_MASTER);
    for (int v = 0; v < SPU_VOICES; v++)
        voice(v, 0x1000, 0x1000, (uint16_t)(0x0400 + 0x0180 * v), 0x1000, 0x000F, 0x1FCA);
    reg(0x198, 0xFFFF);
    reg(0x19A, 0x00FF);
    key_on(0xFFFFFF);
}

void busy_hall_later() {
    // New nibbles in ten blocks the voices have decoded already: the same
    // addresses from the same decoder state must now give other samples.
    Lcg rng{99};
    // Bytes 0 and 1 are left alone, so shift, filter and loop flags stay and only the samples
    // change.
    for (uint32_t at = 0x1000 + 5 * 16; at < 0x1000 + 15 * 16; at += 16)
        for (uint32_t k = 2; k < 16; k++)
            spu_ram()[at + k] = (uint8_t)rng.next();
    reg(0x18C, 0x00FF);  // the first eight released
    reg(0x4 + 16 * 9, 0x3000);
    reg(0x186, 0xD000);
}

// Every voice mode at once: noise, chains of pitch modulation, steps above
// the limit, one-shot samples that stop, a voice whose blocks wrap around
// the end of sound RAM, random envelopes and volumes, the interrupt at an
// address a voice passes, and the CD input into the reverb.
void every_mode() {
    Lcg rng{17};
    put(0x1000, chord(560, 4));
    put(0x3000, chord(280, -1));
    put(0x5000, wild_blocks(rng, 12));
    // Only the first of these blocks straddles the end of RAM; the rest follow from address 8.
    put(0x7FFF8, wild_blocks(rng, 5));
    reg(0x1AA, SPUCNT_ENABLE | SPUCNT_UNMUTE | SPUCNT_REVERB_MASTER | SPUCNT_CD_ENABLE | SPUCNT_CD_REVERB |
                   SPUCNT_IRQ_ENABLE | 0x2900);
    uint16_t r[32];
    for (uint16_t& x : r)
        x = (uint16_t)rng.next();
    // Keeps the delay addresses below 0x4000 bytes, while the factors stay fully random.
    for (int i = 10; i < 30; i++)
        r[i] &= 0x7FF;
    reverb_registers(r, 0xC000);
    reg(0x184, 0x5000);
    reg(0x186, 0xB000);
    reg(0x180, 0x8000);
    reg(0x182, 0x4000);
    reg(0x1B0, 0x2000);
    reg(0x1B2, 0xE000);
    // The middle of the eighth block, so a check of block starts alone would miss it.
    reg(0x1A4, (0x5000 + 7 * 16 + 8) / 8);
    static const uint32_t samples[] = {0x1000, 0x3000, 0x5000, 0x5000 + 32};
    for (int v = 0; v < SPU_VOICES; v++)
        voice(v, (uint16_t)rng.next(), (uint16_t)rng.next(), rng.below(0x5000), samples[rng.below(4)],
              (uint16_t)rng.next(), (uint16_t)rng.next());
    // These three replace random settings from the loop above, so they must come after it.
    voice(0, 0x3FFF, 0x3FFF, 0x1000, 0x3000, 0x00FF, 0x1F00);  // stops after ten blocks
    voice(1, 0x2000, 0x2000, 0x0800, 0x7FFF8, 0x000F, 0x1F00);
    voice(2, 0x3FFF, 0x1000, 0x7000, 0x1000, 0x8000, 0x4F1F);
    reg(0x194, 0x0018);  // noise on 3 and 4
    reg(0x190, 0x03E0);  // modulation along 5..9
    // The upper half of the noise mask: bit 6 is voice 22.
    reg(0x196, 0x0040);
    reg(0x19A, 0x00F0);
    reg(0x198, 0xA5A5);
    key_on(0xFFFFFF);
}

void every_mode_later() {
    reg(0x18C, 0xF0F0);
    reg(0x18E, 0x0003);
    reg(0xC + 16 * 12, 0x6000);  // level written directly
    reg(0x1AA, SPUCNT_ENABLE | SPUCNT_UNMUTE | SPUCNT_REVERB_MASTER | SPUCNT_IRQ_ENABLE | 0x0400);
    reg(0x1A4, 0x1000 / 8 + 3 * 2);
    key_on(0x0F0000);
}

// A reverb area of 128 bytes at the top of sound RAM under registers that
// reach far past it, and behind the current address.
void small_reverb() {
    put(0x2000, chord(420, 2));
    uint16_t r[32];
    Lcg rng{5};
    for (uint16_t& x : r)
        x = (uint16_t)rng.next();
    // 0x0400 stands for 0x2000 bytes, 64 times the size of the area, so the address has to wrap
    // many times over.
    r[0] = 0x0400;
    r[1] = 0x0001;
    reverb_registers(r, 0xFFF0);
    reg(0x184, 0x7FFF);
    reg(0x186, 0x8001);
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    reg(0x1AA, SPUCNT_ENABLE | SPUCNT_UNMUTE | SPUCNT_REVERB_MASTER);
    for (int v = 0; v < 6; v++)
        voice(v, 0x3FFF, 0x3FFF, (uint16_t)(0x0C00 + 0x0300 * v), 0x2000, 0x80FF, 0x1F00);
    reg(0x198, 0x003F);
    key_on(0x3F);
}

void small_reverb_later() {
    reg(0x1AA, SPUCNT_ENABLE);  // muted, reverb off, voices running on
}

// Voices that play from inside the reverb's work area while the reverb
// writes it: each block they meet must hold what the reverb wrote up to the
// frame they meet it in. Comb and all-pass factors at their largest, so the
// sums would leave 16 bits if they were not held.
void voices_in_reverb() {
    const uint32_t base = 0x78000;
    Lcg rng{23};
    put(0x1000, chord(560, 0));
    put(base + 0x400, wild_blocks(rng, 40));
    put(0x7FF00, wild_blocks(rng, 16));
    uint16_t r[32];
    for (uint16_t& x : r)
        x = (uint16_t)rng.next();
    // Offsets from 0x200 to 0x79F8 bytes, inside the 0x8000-byte area even after the displacements
    // of 0x100 and 0xC0 are taken off.
    for (int i = 10; i < 30; i++)
        r[i] = (uint16_t)(0x40 + rng.below(0xF00));
    r[0] = 0x20;
    r[1] = 0x18;
    for (int i = 3; i < 7; i++)
        r[i] = 0x7FFF;  // vCOMB1-4
    r[8] = r[9] = 0x7FFF;  // vAPF1, vAPF2
    r[2] = 0x7FFF;         // vIIR
    r[7] = 0x8000;         // vWALL
    r[30] = r[31] = 0x7FFF;
    // The reverb's current address moves a byte a frame, as fast as a voice
    // at pitch 0x1C00 (a block in 16 frames): two stores run one block ahead
    // of voices 4 and 5, so each block they meet was written in the 16
    // frames before.
    r[10] = (0x400 + 16) / 8;  // mLSAME
    r[26] = (0x800 + 16) / 8;  // mLAPF1
    reverb_registers(r, (uint16_t)(base / 8));
    reg(0x184, 0x7FFF);
    reg(0x186, 0x7FFF);
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    reg(0x1AA, SPUCNT_ENABLE | SPUCNT_UNMUTE | SPUCNT_REVERB_MASTER | SPUCNT_IRQ_ENABLE);
    // The tenth block of voice 4, which at 16 frames a block is fetched after about 144 frames.
    reg(0x1A4, (base + 0x400 + 9 * 16) / 8);
    // Loud voices feed the reverb; others read the work area, one of them
    // through a loop whose repeat address lies in it, one at top speed.
    for (int v = 0; v < 4; v++)
        voice(v, 0x3FFF, 0x3FFF, (uint16_t)(0x0E00 + 0x0280 * v), 0x1000, 0x80FF, 0x1F00);
    voice(4, 0x3000, 0x2000, 0x1C00, base + 0x400, 0x80FF, 0x1F00);
    voice(5, 0x2000, 0x3000, 0x1C00, base + 0x800, 0x80FF, 0x1F00);
    voice(6, 0x2800, 0x2800, 0x0C00, 0x7FF00, 0x80FF, 0x1F00);
    voice(7, 0x2800, 0x2800, 0x1800, 0x1000, 0x80FF, 0x1F00);
    reg(0x198, 0x00FF);
    key_on(0xFF);
    // The chord's first block carries a loop start, which would otherwise set the repeat address
    // to 0x1000.
    reg(0xE + 16 * 7, (uint16_t)((base + 0x200) / 8));  // repeats inside the area
}

void voices_in_reverb_later() {
    reg(0x4 + 16 * 8, 0x4000);
    voice(8, 0x2000, 0x2000, 0x4000, 0x78000 + 0x2000, 0x80FF, 0x1F00);
    key_on(1u << 8);
    reg(0x1A4, (0x78000 + 0x900) / 8);
}

// setup puts the SPU into its first state; later changes it between the two compared runs, so that
// anything the mixer has kept from the first run is put to the test.
struct Scenario {
    const char* name;
    void (*setup)();
    void (*later)();
};

const Scenario scenarios[] = {
    {"busy_hall", busy_hall, busy_hall_later},
    {"every_mode", every_mode, every_mode_later},
    {"small_reverb", small_reverb, small_reverb_later},
    {"voices_in_reverb", voices_in_reverb, voices_in_reverb_later},
};

struct SpuMix : MachineFixture, ::testing::WithParamInterface<Scenario> {
    Model model;

    void SetUp() override {
        MachineFixture::SetUp();
        heard.clear();
        cd_next = 0;
        spu_set_audio_output(record);
        spu_set_cd_input(cd_pattern);
    }
    void TearDown() override {
        spu_set_audio_output(nullptr);
        spu_set_cd_input(nullptr);
        MachineFixture::TearDown();
    }

    // Both sides make `frames` frames from the SPU's present state.
    void compare(uint32_t frames) {
        // The model copies the state first, then the SPU makes all its frames in one go, and only
        // then does the model follow frame by frame. A failed assertion leaves only this function;
        // the next call starts again from the SPU's own state.
        model.take_from_spu();
        heard.clear();
        int64_t until = spu_regs().last_sample + (int64_t)frames * SPU_FRAME_CYCLES;
        spu_catch_up(until);
        cpu->cycles = until;
        ASSERT_EQ(heard.size(), 2u * frames);
        for (uint32_t f = 0; f < frames; f++) {
            int16_t out[2];
            model.frame(out);
            ASSERT_EQ(heard[2 * f], out[0]) << "left, frame " << f;
            ASSERT_EQ(heard[2 * f + 1], out[1]) << "right, frame " << f;
        }
        for (int n = 0; n < SPU_VOICES; n++)
            ASSERT_EQ(memcmp(&spu_voices()[n], &model.voices[n], sizeof(SpuVoice)), 0) << "voice " << n;
        ASSERT_EQ(memcmp(&spu_regs(), &model.regs, sizeof(SpuRegs)), 0);
        ASSERT_EQ(memcmp(spu_ram(), model.ram.data(), SPU_RAM_SIZE), 0);
    }
};

TEST_P(SpuMix, SameAsThePlainModel) {
    GetParam().setup();
    // An odd number of frames leaves reverb_phase flipped, so the second run starts on the other
    // half of the reverb's two-frame cycle.
    compare(3001);
    GetParam().later();
    compare(2013);
}

// Each scenario's name becomes part of a test name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, SpuMix, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& p) { return std::string(p.param.name); });

}  // namespace
