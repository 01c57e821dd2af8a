#include "devices/spu.h"
#include "devices/spu_internal.h"

#include <cmath>
#include <cstring>

#include "app/log.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/sched.h"

// Register offsets from 0x1F801C00.
enum : uint32_t {
    VOICE_REGS_END = 0x180,  // 24 voices x 16 bytes
    V_VOL_LEFT = 0x0, V_VOL_RIGHT = 0x2, V_PITCH = 0x4, V_START = 0x6,
    V_ADSR1 = 0x8, V_ADSR2 = 0xA, V_ENV_LEVEL = 0xC, V_REPEAT = 0xE,
    MAIN_VOL_LEFT = 0x180, MAIN_VOL_RIGHT = 0x182,
    REVERB_VOL_LEFT = 0x184, REVERB_VOL_RIGHT = 0x186,
    KEY_ON_LOW = 0x188, KEY_ON_HIGH = 0x18A,
    KEY_OFF_LOW = 0x18C, KEY_OFF_HIGH = 0x18E,
    PITCH_MOD_LOW = 0x190, PITCH_MOD_HIGH = 0x192,
    NOISE_LOW = 0x194, NOISE_HIGH = 0x196,
    REVERB_ON_LOW = 0x198, REVERB_ON_HIGH = 0x19A,
    ENDX_LOW = 0x19C, ENDX_HIGH = 0x19E,
    REVERB_BASE = 0x1A2,
    IRQ_ADDRESS = 0x1A4,
    TRANSFER_ADDRESS = 0x1A6,
    TRANSFER_DATA = 0x1A8,
    SPUCNT = 0x1AA,
    TRANSFER_CONTROL = 0x1AC,
    SPUSTAT = 0x1AE,
    CD_VOL_LEFT = 0x1B0, CD_VOL_RIGHT = 0x1B2,
    EXT_VOL_LEFT = 0x1B4, EXT_VOL_RIGHT = 0x1B6,
    CURRENT_VOL_LEFT = 0x1B8, CURRENT_VOL_RIGHT = 0x1BA,
    REVERB_REGS = 0x1C0, REVERB_REGS_END = 0x200,
    VOICE_OUTPUTS = 0x200, VOICE_OUTPUTS_END = 0x260,
};

// The reverb registers in order.
enum {
    R_DAPF1, R_DAPF2, R_VIIR, R_VCOMB1, R_VCOMB2, R_VCOMB3, R_VCOMB4, R_VWALL, R_VAPF1, R_VAPF2,
    R_MLSAME, R_MRSAME, R_MLCOMB1, R_MRCOMB1, R_MLCOMB2, R_MRCOMB2, R_DLSAME, R_DRSAME,
    R_MLDIFF, R_MRDIFF, R_MLCOMB3, R_MRCOMB3, R_MLCOMB4, R_MRCOMB4, R_DLDIFF, R_DRDIFF,
    R_MLAPF1, R_MRAPF1, R_MLAPF2, R_MRAPF2, R_VLIN, R_VRIN,
};

// Cycles between slot 7 events: one batch of frames.
constexpr int64_t BATCH_CYCLES = SPU_FRAME_CYCLES * SPU_BATCH;

static uint8_t ram[SPU_RAM_SIZE];
static SpuVoice voices[SPU_VOICES];
static SpuRegs regs;
static int16_t interpolation[256][4];

static uint32_t (*cd_input)(int16_t*, uint32_t);
static void (*audio_output)(const int16_t*, uint32_t);

static inline int32_t clamp16(int32_t v) {
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

// A volume register: the sweep bit plays at full volume, a fixed volume
// counts in halves.
static inline int32_t volume(uint16_t v) {
    return v & 0x8000 ? 0x7FFF : (int16_t)(uint16_t)(v << 1);
}

static int64_t now() {
    return cpu_current ? cpu_current->cycles : 0;
}

static void raise_irq() {
    regs.spustat |= SPUSTAT_IRQ;
    irq_raise(IRQ_SPU);
}

static bool irq_armed() {
    return (regs.spucnt & SPUCNT_IRQ_ENABLE) && !(regs.spustat & SPUSTAT_IRQ);
}

// Whether the IRQ address (in 8-byte units) lies in the `length` bytes of
// sound RAM from `start`: transfers, DMA and voices all touch it this way.
static bool irq_address_in(uint32_t start, uint32_t length) {
    return (uint32_t)regs.irq_address * 8 - start < length;
}

// The transfer address, and with voices every playing voice's block, against
// the IRQ address.
static void irq_check(bool with_voices) {
    if (!irq_armed())
        return;
    if (irq_address_in(regs.transfer_current & ~7u, 8)) {
        raise_irq();
        return;
    }
    if (!with_voices)
        return;
    for (const SpuVoice& v : voices) {
        if (!v.decoded || v.env_phase == PHASE_OFF)
            continue;
        // The block being played and the one decoded ahead of it.
        if (irq_address_in(v.address & ~7u, 16)) {
            raise_irq();
            return;
        }
    }
}

// One filter's prediction through the block's 28 samples. Each sample
// waits for the one before it, so that chain is kept short: the nibble
// goes into the sum before the shift (n + (p >> 6) is (64n + p) >> 6),
// everything but K0 x s1 is summed before s1 is known, and clipping is a
// branch that is almost never taken rather than a step in the chain.
template <int32_t K0, int32_t K1>
static inline void predict(SpuVoice& v, const int32_t* nibbles) {
    int32_t s1 = v.adpcm_s1, s2 = v.adpcm_s2;
    for (int i = 0; i < 28; i++) {
        int32_t known = K1 * s2 + 32 + nibbles[i] * 64;
        int32_t sample = (K0 * s1 + known) >> 6;
        if (__builtin_expect((uint32_t)(sample + 0x8000) > 0xFFFF, 0))
            sample = clamp16(sample);
        v.samples[i] = (int16_t)sample;
        s2 = s1;
        s1 = sample;
    }
    v.adpcm_s1 = s1;
    v.adpcm_s2 = s2;
}

// The 28 samples of one block from the decoder's state before it.
static void decode_samples(SpuVoice& v, const uint8_t* block) {
    int shift = block[0] & 0xF;
    if (shift > 12)
        shift = 9;
    // Each nibble placed in the top of a halfword and shifted down.
    int32_t nibbles[28];
    for (int i = 0; i < 14; i++) {
        nibbles[2 * i] = (int16_t)(uint16_t)(block[2 + i] << 12) >> shift;
        nibbles[2 * i + 1] = (int16_t)(uint16_t)((block[2 + i] & 0xF0) << 8) >> shift;
    }
    switch ((block[0] >> 4) & 7) {
    case 0:
        // No prediction: (0 + 32) >> 6 adds nothing and nothing can clip.
        for (int i = 0; i < 28; i++)
            v.samples[i] = (int16_t)nibbles[i];
        v.adpcm_s1 = v.samples[27];
        v.adpcm_s2 = v.samples[26];
        break;
    case 1: predict<60, 0>(v, nibbles); break;
    case 2: predict<115, -52>(v, nibbles); break;
    case 3: predict<98, -55>(v, nibbles); break;
    default: predict<122, -60>(v, nibbles); break;  // 5-7 act as 4
    }
}

// Blocks already decoded, found by their bytes and the decoder's state
// before them: voices playing the same instrument, and every pass through
// a loop after the first, decode the same block from the same state. An
// entry is a pure function of its key, so it is never saved nor cleared
// (the zeroed entry is right too: a block of zeros from zeros).
struct DecodedBlock {
    uint8_t bytes[16];
    int32_t s1, s2;
    int16_t samples[28];  // the state after them is samples 27 and 26
};
static DecodedBlock decoded_blocks[1024];

static inline DecodedBlock& decoded_block_for(uint32_t address, int32_t s1, int32_t s2) {
    uint32_t h = (address >> 4) ^ ((uint32_t)s1 * 0x9E3779B1u) ^ ((uint32_t)s2 * 0x85EBCA77u);
    return decoded_blocks[(h ^ (h >> 16)) & 1023];
}

static void decode_block(SpuVoice& v) {
    uint32_t a = v.address & (SPU_RAM_SIZE - 1);
    if (irq_armed() && irq_address_in(a, 16))
        raise_irq();
    // A voice started on an odd 8-byte unit meets a block that runs over
    // the end of sound RAM; its second half comes from the start.
    uint8_t wrapped[16];
    const uint8_t* block = ram + a;
    if (a > SPU_RAM_SIZE - 16) {
        for (uint32_t k = 0; k < 16; k++)
            wrapped[k] = ram[(a + k) & (SPU_RAM_SIZE - 1)];
        block = wrapped;
    }
    DecodedBlock& known = decoded_block_for(a, v.adpcm_s1, v.adpcm_s2);
    if (known.s1 == v.adpcm_s1 && known.s2 == v.adpcm_s2 && memcmp(known.bytes, block, 16) == 0) {
        memcpy(v.samples, known.samples, sizeof v.samples);
        v.adpcm_s1 = v.samples[27];
        v.adpcm_s2 = v.samples[26];
    } else {
        memcpy(known.bytes, block, 16);
        known.s1 = v.adpcm_s1;
        known.s2 = v.adpcm_s2;
        decode_samples(v, block);
        memcpy(known.samples, v.samples, sizeof v.samples);
    }
    v.block_flags = block[1];
    if ((v.block_flags & ADPCM_LOOP_START) && !v.repeat_written)
        v.repeat_address = (uint16_t)(a / 8);
    v.decoded = 1;
}

// One envelope step's parameters for the voice's phase.
struct EnvStep {
    bool exponential;
    bool decrease;
    int32_t step;
    int32_t wait;
};

static EnvStep env_params(const SpuVoice& v) {
    bool exponential, decrease;
    int shift, step;
    switch (v.env_phase) {
    case PHASE_ATTACK:
        exponential = v.adsr1 & 0x8000;
        decrease = false;
        shift = (v.adsr1 >> 10) & 0x1F;
        step = 7 - ((v.adsr1 >> 8) & 3);
        break;
    case PHASE_DECAY:
        exponential = true;
        decrease = true;
        shift = (v.adsr1 >> 4) & 0xF;
        step = -8;
        break;
    case PHASE_SUSTAIN:
        exponential = v.adsr2 & 0x8000;
        decrease = v.adsr2 & 0x4000;
        shift = (v.adsr2 >> 8) & 0x1F;
        step = decrease ? -8 + ((v.adsr2 >> 6) & 3) : 7 - ((v.adsr2 >> 6) & 3);
        break;
    default:
        exponential = v.adsr2 & 0x20;
        decrease = true;
        shift = v.adsr2 & 0x1F;
        step = -8;
        break;
    }
    int32_t wait = 1 << (shift > 11 ? shift - 11 : 0);
    step *= 1 << (shift < 11 ? 11 - shift : 0);
    return {exponential, decrease, step, wait};
}

// One frame of the envelope; returns the level the output uses. `e` holds
// the parameters of the voice's phase and is renewed when the phase changes.
static inline int32_t env_tick(SpuVoice& v, EnvStep& e) {
    if (v.env_wait > 0) {
        v.env_wait--;
        return v.env_level;
    }
    int32_t level = v.env_level;
    if (e.exponential && !e.decrease) {
        v.env_wait = (level > 0x6000 ? 4 * e.wait : e.wait) - 1;
        level += e.step;
    } else {
        int32_t step = e.exponential ? level * e.step >> 15 : e.step;
        v.env_wait = e.wait - 1;
        level += step;
    }
    int32_t clamped = level < 0 ? 0 : level > 0x7FFF ? 0x7FFF : level;
    v.env_level = (int16_t)clamped;
    switch (v.env_phase) {
    case PHASE_ATTACK:
        if (level > 32766) {
            v.env_phase = PHASE_DECAY;
            v.env_wait = 0;
            e = env_params(v);
        }
        break;
    case PHASE_DECAY:
        if (clamped <= (((v.adsr1 & 0xF) + 1) << 11)) {
            v.env_phase = PHASE_SUSTAIN;
            v.env_wait = 0;
            e = env_params(v);
        }
        break;
    case PHASE_RELEASE:
        if (level < 1) {
            v.env_phase = PHASE_OFF;
            v.env_level = 0;
            return 0;
        }
        break;
    default:
        break;
    }
    return clamped;
}

// Past the end of the block: on to the next one, or back to the repeat
// address after a loop end, where a block without repeat stops the voice.
static void next_block(SpuVoice& v, uint32_t bit) {
    v.address = (v.address + 16) & (SPU_RAM_SIZE - 1);
    v.pitch_counter -= 0x1C000;
    v.history[1] = v.samples[25];
    v.history[2] = v.samples[26];
    v.history[3] = v.samples[27];
    if (v.block_flags & ADPCM_LOOP_END) {
        regs.endx |= bit;
        v.address = (uint32_t)v.repeat_address * 8;
        if (!(v.block_flags & ADPCM_REPEAT)) {
            v.env_phase = PHASE_OFF;
            v.env_level = 0;
        }
    }
    decode_block(v);
}

// The voice's samples as the interpolation reads them: s[k - 3] is
// buffer[k], the previous block's tail, then this block.
static inline void load_buffer(const SpuVoice& v, int16_t* buffer) {
    memcpy(buffer, v.history + 1, 3 * sizeof(int16_t));
    memcpy(buffer + 3, v.samples, 28 * sizeof(int16_t));
}

// Frames [from, count) of a voice's output into the interleaved sums, one
// at a time.
static inline void mix_frames(const int32_t* out, uint32_t from, uint32_t count, int32_t vl, int32_t vr,
                              int32_t* __restrict dry, int32_t* __restrict wet) {
    for (uint32_t f = from; f < count; f++) {
        int32_t l = out[f] * vl >> 15, r = out[f] * vr >> 15;
        dry[2 * f] += l;
        dry[2 * f + 1] += r;
        if (wet) {
            wet[2 * f] += l;
            wet[2 * f + 1] += r;
        }
    }
}

// MORVEK_SCALAR builds the portable path on SSE2 machines too, for its tests.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(MORVEK_SCALAR)
#include <emmintrin.h>

// The four products in one multiply-add of halfword pairs; no partial sum
// can overflow, as the weights add up to one.
static inline int32_t interpolate(const int16_t* buffer, uint32_t pitch_counter) {
    __m128i s = _mm_loadl_epi64((const __m128i*)(buffer + (pitch_counter >> 12)));
    __m128i g = _mm_loadl_epi64((const __m128i*)interpolation[(pitch_counter >> 4) & 0xFF]);
    __m128i pairs = _mm_madd_epi16(s, g);
    return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 1))) >> 15;
}

// 32-bit products of four lanes by one factor (SSE2 has no such multiply).
static inline __m128i times(__m128i a, __m128i factor) {
    __m128i even = _mm_mul_epu32(a, factor);
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), factor);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Frames [0, count) of a voice's output into the interleaved sums.
static void mix_voice(const int32_t* out, uint32_t count, int32_t vl, int32_t vr, int32_t* __restrict dry,
                      int32_t* __restrict wet) {
    __m128i left = _mm_set1_epi32(vl), right = _mm_set1_epi32(vr);
    uint32_t f = 0;
    for (; f + 4 <= count; f += 4) {
        __m128i o = _mm_loadu_si128((const __m128i*)(out + f));
        __m128i l = _mm_srai_epi32(times(o, left), 15), r = _mm_srai_epi32(times(o, right), 15);
        __m128i lo = _mm_unpacklo_epi32(l, r), hi = _mm_unpackhi_epi32(l, r);
        __m128i* d = (__m128i*)(dry + 2 * f);
        _mm_storeu_si128(d, _mm_add_epi32(_mm_loadu_si128(d), lo));
        _mm_storeu_si128(d + 1, _mm_add_epi32(_mm_loadu_si128(d + 1), hi));
        if (wet) {
            __m128i* w = (__m128i*)(wet + 2 * f);
            _mm_storeu_si128(w, _mm_add_epi32(_mm_loadu_si128(w), lo));
            _mm_storeu_si128(w + 1, _mm_add_epi32(_mm_loadu_si128(w + 1), hi));
        }
    }
    mix_frames(out, f, count, vl, vr, dry, wet);
}
#else
static inline int32_t interpolate(const int16_t* buffer, uint32_t pitch_counter) {
    const int16_t* s = buffer + (pitch_counter >> 12);
    const int16_t* g = interpolation[(pitch_counter >> 4) & 0xFF];
    return (g[0] * s[0] + g[1] * s[1] + g[2] * s[2] + g[3] * s[3]) >> 15;
}

static void mix_voice(const int32_t* out, uint32_t count, int32_t vl, int32_t vr, int32_t* __restrict dry,
                      int32_t* __restrict wet) {
    mix_frames(out, 0, count, vl, vr, dry, wet);
}
#endif

// One voice through `count` frames, voice after voice rather than frame
// after frame: nothing outside the voice changes within a batch except the
// sums, so the order is the console's in everything that can be seen.
// `modulator` holds the previous voice's outputs, `out` receives this one's.
// Most frames hold the envelope while it waits for its next step; those
// run in a tight loop up to the next step or the end of the block, and
// only the frames that step the envelope take the full path. Returns the
// frames the voice sounded in, which are mixed afterwards.
template <bool NOISE, bool MODULATED>
static uint32_t run_voice_as(SpuVoice& v, uint32_t bit, uint32_t count, const int16_t* __restrict noise,
                             const int32_t* __restrict modulator, int32_t* __restrict out) {
    uint32_t fixed_step = v.pitch > 0x4000 ? 0x4000 : v.pitch;
    int16_t buffer[32];  // 31 used; a read of four at sample 27 ends at 30
    bool loaded = false;
    EnvStep env;
    bool env_known = false;  // worked out at the first step, kept up by env_tick
    uint32_t f = 0;
    auto step_at = [&](uint32_t frame) -> uint32_t {
        if (!MODULATED)
            return fixed_step;
        uint32_t step = (uint32_t)((int32_t)(int16_t)v.pitch * (modulator[frame] + 0x8000) >> 15) & 0xFFFF;
        return step > 0x4000 ? 0x4000 : step;
    };
    while (f < count) {
        if (v.env_phase == PHASE_OFF && v.env_level == 0)
            break;
        if (!v.decoded) {
            decode_block(v);
            loaded = false;
        }
        if (!NOISE && !loaded) {
            load_buffer(v, buffer);
            loaded = true;
        }
        if (v.env_phase != PHASE_OFF && v.env_wait > 0) {
            uint32_t run = count - f < (uint32_t)v.env_wait ? count - f : (uint32_t)v.env_wait;
            int32_t level = v.env_level;
            uint32_t pitch_counter = v.pitch_counter;
            int32_t output = v.output;
            uint32_t start = f, end = f + run;
            bool crossed = false;
            while (f < end) {
                int32_t raw = NOISE ? noise[f] : interpolate(buffer, pitch_counter);
                output = raw * level >> 15;
                out[f] = output;
                pitch_counter += step_at(f);
                f++;
                if (pitch_counter >= 0x1C000) {
                    crossed = true;
                    break;
                }
            }
            v.env_wait -= (int32_t)(f - start);
            v.output = (int16_t)output;
            v.pitch_counter = pitch_counter;
            if (crossed) {
                next_block(v, bit);
                loaded = false;
            }
            continue;
        }
        int32_t raw = NOISE ? noise[f] : interpolate(buffer, v.pitch_counter);
        int32_t output;
        if (v.env_phase == PHASE_OFF) {
            v.env_level = 0;
            output = 0;
        } else {
            if (!env_known) {
                env = env_params(v);
                env_known = true;
            }
            output = raw * env_tick(v, env) >> 15;
        }
        v.output = (int16_t)output;
        out[f] = output;
        v.pitch_counter += step_at(f);
        while (v.pitch_counter >= 0x1C000) {
            next_block(v, bit);
            loaded = false;
        }
        f++;
    }
    uint32_t sounded = f;
    for (; f < count; f++)
        out[f] = v.output;
    return sounded;
}

using VoiceRunner = uint32_t (*)(SpuVoice&, uint32_t, uint32_t, const int16_t*, const int32_t*, int32_t*);

// By noise and pitch modulation, in that bit order.
static const VoiceRunner voice_runners[4] = {
    run_voice_as<false, false>,
    run_voice_as<false, true>,
    run_voice_as<true, false>,
    run_voice_as<true, true>,
};

static void run_voice(int n, uint32_t count, const int16_t* noise, const int32_t* modulator, int32_t* out,
                      int32_t* dry, int32_t* wet) {
    SpuVoice& v = voices[n];
    if (v.env_phase == PHASE_OFF && v.env_level == 0) {
        for (uint32_t f = 0; f < count; f++)
            out[f] = v.output;
        return;
    }
    uint32_t bit = 1u << n;
    int mode = (regs.noise & bit ? 2 : 0) | (n > 0 && (regs.pitch_mod & bit) ? 1 : 0);
    uint32_t sounded = voice_runners[mode](v, bit, count, noise, modulator, out);
    mix_voice(out, sounded, volume((uint16_t)v.vol_left), volume((uint16_t)v.vol_right), dry,
              regs.reverb_on & bit ? wet : nullptr);
}

// The reverb registers as one batch uses them, read once: a write to them
// first makes the frames due, so none changes within a batch.
struct ReverbView {
    uint32_t base;      // the work area's first byte
    int32_t size;       // its length in bytes
    int32_t position;   // the current address, from base
    int32_t value[32];  // as signed factors
    int32_t at[32];     // as byte offsets (the address registers count 8-byte units)
};

static void reverb_view(ReverbView& r) {
    r.base = (uint32_t)regs.reverb_base * 8;
    r.size = (int32_t)(SPU_RAM_SIZE - r.base);
    r.position = (int32_t)regs.reverb_current - (int32_t)r.base;
    for (int i = 0; i < 32; i++) {
        r.value[i] = (int16_t)regs.reverb[i];
        r.at[i] = (int32_t)regs.reverb[i] * 8;
    }
}

static inline uint32_t reverb_address(const ReverbView& r, int32_t offset) {
    int32_t rel = offset + r.position;
    // Usual set-ups reach at most once around the work area; the division
    // is for those that reach further.
    if (rel >= r.size)
        rel -= r.size;
    else if (rel < 0)
        rel += r.size;
    if ((uint32_t)rel >= (uint32_t)r.size) {
        rel %= r.size;
        if (rel < 0)
            rel += r.size;
    }
    return (r.base + (uint32_t)rel) & (SPU_RAM_SIZE - 2);
}

static inline int32_t reverb_load(const ReverbView& r, int32_t offset) {
    int16_t v;
    memcpy(&v, ram + reverb_address(r, offset), 2);
    return v;
}

static inline void reverb_store(const ReverbView& r, int32_t offset, int32_t value) {
    int16_t v = (int16_t)clamp16(value);
    memcpy(ram + reverb_address(r, offset), &v, 2);
}

static inline int32_t mul(int32_t a, int32_t b) {
    return a * b >> 15;
}

// [m] = [m - 2] + vIIR x (in + vWALL x [d] - [m - 2]), every operand held
// to 16 bits, so no product can leave 32 bits.
static inline void reverb_same(const ReverbView& r, int m, int d, int32_t in) {
    int32_t before = reverb_load(r, r.at[m] - 2);
    int32_t wall = mul(r.value[R_VWALL], reverb_load(r, r.at[d]));
    reverb_store(r, r.at[m], before + mul(r.value[R_VIIR], clamp16(in + wall - before)));
}

// One side's combs and its two all-pass filters.
static inline int32_t reverb_output(const ReverbView& r, int comb1, int comb2, int comb3, int comb4, int apf1,
                                    int apf2) {
    int32_t out = clamp16(mul(r.value[R_VCOMB1], reverb_load(r, r.at[comb1])) +
                          mul(r.value[R_VCOMB2], reverb_load(r, r.at[comb2])) +
                          mul(r.value[R_VCOMB3], reverb_load(r, r.at[comb3])) +
                          mul(r.value[R_VCOMB4], reverb_load(r, r.at[comb4])));
    int32_t held = reverb_load(r, r.at[apf1] - r.at[R_DAPF1]);
    out = clamp16(out - mul(r.value[R_VAPF1], held));
    reverb_store(r, r.at[apf1], out);
    out = clamp16(mul(r.value[R_VAPF1], out) + held);
    held = reverb_load(r, r.at[apf2] - r.at[R_DAPF2]);
    out = clamp16(out - mul(r.value[R_VAPF2], held));
    reverb_store(r, r.at[apf2], out);
    return clamp16(mul(r.value[R_VAPF2], out) + held);
}

static void reverb_step(ReverbView& r, int32_t left, int32_t right) {
    int32_t lin = mul(clamp16(left), r.value[R_VLIN]), rin = mul(clamp16(right), r.value[R_VRIN]);
    // Each side's diffusion is fed from the other side's delay.
    reverb_same(r, R_MLSAME, R_DLSAME, lin);
    reverb_same(r, R_MRSAME, R_DRSAME, rin);
    reverb_same(r, R_MLDIFF, R_DRDIFF, lin);
    reverb_same(r, R_MRDIFF, R_DLDIFF, rin);
    regs.reverb_held_left = (int16_t)reverb_output(r, R_MLCOMB1, R_MLCOMB2, R_MLCOMB3, R_MLCOMB4, R_MLAPF1, R_MLAPF2);
    regs.reverb_held_right =
        (int16_t)reverb_output(r, R_MRCOMB1, R_MRCOMB2, R_MRCOMB3, R_MRCOMB4, R_MRAPF1, R_MRAPF2);
    regs.reverb_current += 2;
    if (regs.reverb_current > 0x7FFFF || regs.reverb_current < r.base)
        regs.reverb_current = r.base;
    r.position = (int32_t)regs.reverb_current - (int32_t)r.base;
}

// One noise step per frame: a 16-bit shift register clocked at the rate
// SPUCNT bits 8-13 choose.
static inline void noise_tick() {
    regs.noise_timer -= ((regs.spucnt >> 8) & 3) + 4;
    if (regs.noise_timer < 0) {
        regs.noise_timer += 0x20000 >> ((regs.spucnt >> 10) & 0xF);
        uint32_t v = regs.noise_value;
        uint32_t feedback = ~((v >> 15) ^ (v >> 12) ^ (v >> 11) ^ (v >> 10)) & 1;
        regs.noise_value = (uint16_t)((v << 1) | feedback);
    }
}

// Whether the bytes a voice may decode within one batch can meet the
// reverb's work area: at four samples a frame it crosses at most five
// blocks past its own, along its address or after a jump to its repeat
// address (a loop start on the way only moves that within those runs).
static bool reads_reverb_area(const SpuVoice& v) {
    constexpr uint32_t REACH = 16 * 6;
    uint32_t area = (uint32_t)regs.reverb_base * 8;
    uint32_t starts[2] = {v.address & (SPU_RAM_SIZE - 1), (uint32_t)v.repeat_address * 8};
    for (uint32_t start : starts) {
        uint32_t end = start + REACH;  // past the end of sound RAM it wraps to 0
        if (end > area || (end > SPU_RAM_SIZE && end - SPU_RAM_SIZE > area))
            return true;
    }
    return false;
}

// The reverb writes its work area every second frame; a voice that can
// read the area within the batch must see each write from its frame on.
static bool voices_meet_reverb() {
    if (!(regs.spucnt & SPUCNT_REVERB_MASTER))
        return false;
    for (const SpuVoice& v : voices)
        if ((v.env_phase != PHASE_OFF || v.env_level != 0) && reads_reverb_area(v))
            return true;
    return false;
}

// Frames into `frames` from the CD frames `cd`: voice after voice through
// all of them, then the sums, the reverb and the output frame by frame.
static void generate_frames(const int16_t* cd, uint32_t count, int16_t* frames) {
    int16_t noise[SPU_BATCH];
    int32_t dry[2 * SPU_BATCH] = {}, wet[2 * SPU_BATCH] = {};
    int32_t outputs[2][SPU_BATCH];
    for (uint32_t f = 0; f < count; f++) {
        noise_tick();
        noise[f] = (int16_t)regs.noise_value;
    }
    for (int n = 0; n < SPU_VOICES; n++)
        run_voice(n, count, noise, outputs[(n + 1) & 1], outputs[n & 1], dry, wet);

    int32_t main_left = volume(regs.main_vol_left), main_right = volume(regs.main_vol_right);
    ReverbView reverb;
    if (regs.spucnt & SPUCNT_REVERB_MASTER)
        reverb_view(reverb);
    bool audible = (regs.spucnt & (SPUCNT_ENABLE | SPUCNT_UNMUTE)) == (SPUCNT_ENABLE | SPUCNT_UNMUTE);
    for (uint32_t f = 0; f < count; f++) {
        int32_t l = dry[2 * f], r = dry[2 * f + 1];
        if (regs.spucnt & SPUCNT_CD_ENABLE) {
            int32_t cl = cd[2 * f] * regs.cd_vol_left >> 15, cr = cd[2 * f + 1] * regs.cd_vol_right >> 15;
            l += cl;
            r += cr;
            if (regs.spucnt & SPUCNT_CD_REVERB) {
                wet[2 * f] += cl;
                wet[2 * f + 1] += cr;
            }
        }
        // The reverb unit works at half the rate; its result is held for
        // the frame in between.
        if (regs.reverb_phase == 0) {
            if (regs.spucnt & SPUCNT_REVERB_MASTER)
                reverb_step(reverb, wet[2 * f], wet[2 * f + 1]);
            else
                regs.reverb_held_left = regs.reverb_held_right = 0;
        }
        regs.reverb_phase ^= 1;
        if (audible) {
            l = clamp16(l + (regs.reverb_held_left * regs.reverb_vol_left >> 15)) * main_left >> 15;
            r = clamp16(r + (regs.reverb_held_right * regs.reverb_vol_right >> 15)) * main_right >> 15;
            frames[2 * f] = (int16_t)(l > 32767 ? 32767 : l);
            frames[2 * f + 1] = (int16_t)(r > 32767 ? 32767 : r);
        } else {
            frames[2 * f] = frames[2 * f + 1] = 0;
        }
    }
}

static void generate(uint32_t count) {
    int16_t cd[2 * SPU_BATCH];
    int16_t frames[2 * SPU_BATCH];
    if (cd_input)
        cd_input(cd, count);
    else
        memset(cd, 0, sizeof cd);
    if (voices_meet_reverb()) {
        for (uint32_t f = 0; f < count; f++)
            generate_frames(cd + 2 * f, 1, frames + 2 * f);
    } else {
        generate_frames(cd, count, frames);
    }
    if (audio_output)
        audio_output(frames, count);
}

void spu_catch_up(int64_t time) {
    int64_t n = (time - regs.last_sample) / SPU_FRAME_CYCLES;
    while (n > 0) {
        uint32_t count = n < (int64_t)SPU_BATCH ? (uint32_t)n : SPU_BATCH;
        generate(count);
        regs.last_sample += SPU_FRAME_CYCLES * count;
        n -= count;
    }
    sched_at(SLOT_SPU, regs.last_sample + BATCH_CYCLES);
}

static void key_on(uint32_t mask) {
    for (int n = 0; n < SPU_VOICES; n++) {
        if (!(mask & (1u << n)))
            continue;
        SpuVoice& v = voices[n];
        v.address = ((uint32_t)v.start_address * 8) & (SPU_RAM_SIZE - 1);
        v.pitch_counter = 0;
        v.env_level = 0;
        v.env_phase = PHASE_ATTACK;
        v.env_wait = 0;
        v.adpcm_s1 = v.adpcm_s2 = 0;
        memset(v.history, 0, sizeof v.history);
        v.decoded = 0;
        v.repeat_written = 0;
        regs.endx &= ~(1u << n);
    }
}

static void key_off(uint32_t mask) {
    for (int n = 0; n < SPU_VOICES; n++) {
        SpuVoice& v = voices[n];
        if ((mask & (1u << n)) && v.env_phase != PHASE_OFF) {
            v.env_phase = PHASE_RELEASE;
            v.env_wait = 0;
        }
    }
}

static void set_low(uint32_t& mask, uint32_t value) {
    mask = (mask & 0xFF0000) | (value & 0xFFFF);
}

static void set_high(uint32_t& mask, uint32_t value) {
    mask = (mask & 0xFFFF) | (value & 0xFF) << 16;
}

static void write_voice(SpuVoice& v, uint32_t r, uint16_t value) {
    switch (r) {
    case V_VOL_LEFT: v.vol_left = (int16_t)value; break;
    case V_VOL_RIGHT: v.vol_right = (int16_t)value; break;
    case V_PITCH: v.pitch = value; break;
    case V_START: v.start_address = value; break;
    case V_ADSR1: v.adsr1 = value; break;
    case V_ADSR2: v.adsr2 = value; break;
    case V_ENV_LEVEL: v.env_level = (int16_t)value; break;
    default:
        v.repeat_address = value;
        v.repeat_written = 1;
        break;
    }
}

static uint16_t read_voice(const SpuVoice& v, uint32_t r) {
    switch (r) {
    case V_VOL_LEFT: return (uint16_t)v.vol_left;
    case V_VOL_RIGHT: return (uint16_t)v.vol_right;
    case V_PITCH: return v.pitch;
    case V_START: return v.start_address;
    case V_ADSR1: return v.adsr1;
    case V_ADSR2: return v.adsr2;
    case V_ENV_LEVEL: return (uint16_t)v.env_level;
    default: return v.repeat_address;
    }
}

// A halfword stored through the data port or DMA; `fires` says whether it
// hits the IRQ address.
static void transfer_store(uint16_t value, bool fires) {
    if (fires && irq_armed())
        raise_irq();
    uint32_t at = regs.transfer_current & (SPU_RAM_SIZE - 2);
    memcpy(ram + at, &value, 2);
    regs.transfer_current = (regs.transfer_current + 2) & (SPU_RAM_SIZE - 1);
}

void spu_write(uint32_t address, uint32_t value, int) {
    spu_catch_up(now());
    uint32_t reg = address & 0x3FE;
    uint16_t v = (uint16_t)value;
    regs.stored[reg / 2] = v;
    if (reg < VOICE_REGS_END) {
        write_voice(voices[reg / 16], reg & 0xF, v);
        return;
    }
    if (reg >= REVERB_REGS && reg < REVERB_REGS_END) {
        regs.reverb[(reg - REVERB_REGS) / 2] = v;
        return;
    }
    switch (reg) {
    case MAIN_VOL_LEFT:
        regs.main_vol_left = v;
        log_message(LOG_DEBUG, "spu", "main vol L = %04X", v);
        break;
    case MAIN_VOL_RIGHT:
        regs.main_vol_right = v;
        log_message(LOG_DEBUG, "spu", "main vol R = %04X", v);
        break;
    case REVERB_VOL_LEFT: regs.reverb_vol_left = (int16_t)v; break;
    case REVERB_VOL_RIGHT: regs.reverb_vol_right = (int16_t)v; break;
    case KEY_ON_LOW:
        set_low(regs.key_on, v);
        key_on(v);
        break;
    case KEY_ON_HIGH:
        set_high(regs.key_on, v);
        key_on((uint32_t)(v & 0xFF) << 16);
        break;
    case KEY_OFF_LOW:
        set_low(regs.key_off, v);
        key_off(v);
        break;
    case KEY_OFF_HIGH:
        set_high(regs.key_off, v);
        key_off((uint32_t)(v & 0xFF) << 16);
        break;
    case PITCH_MOD_LOW: set_low(regs.pitch_mod, v); break;
    case PITCH_MOD_HIGH: set_high(regs.pitch_mod, v); break;
    case NOISE_LOW: set_low(regs.noise, v); break;
    case NOISE_HIGH: set_high(regs.noise, v); break;
    case REVERB_ON_LOW: set_low(regs.reverb_on, v); break;
    case REVERB_ON_HIGH: set_high(regs.reverb_on, v); break;
    case REVERB_BASE:
        regs.reverb_base = v;
        regs.reverb_current = (uint32_t)v * 8;
        break;
    case IRQ_ADDRESS:
        regs.irq_address = v;
        irq_check(true);
        break;
    case TRANSFER_ADDRESS:
        regs.transfer_address = v;
        regs.transfer_current = (uint32_t)v * 8;
        irq_check(false);
        break;
    case TRANSFER_DATA:
        transfer_store(v, irq_address_in(regs.transfer_current & (SPU_RAM_SIZE - 2), 1));
        irq_check(false);
        break;
    case SPUCNT: {
        uint16_t changed = regs.spucnt ^ v;
        regs.spucnt = v;
        if (changed & (SPUCNT_CD_ENABLE | SPUCNT_CD_REVERB | SPUCNT_ENABLE))
            log_message(LOG_DEBUG, "spu", "SPUCNT = %04X", v);
        if (!(v & SPUCNT_IRQ_ENABLE))
            regs.spustat &= (uint16_t)~SPUSTAT_IRQ;
        irq_check(true);
        break;
    }
    case TRANSFER_CONTROL: regs.transfer_control = v; break;
    case CD_VOL_LEFT:
        regs.cd_vol_left = (int16_t)v;
        log_message(LOG_DEBUG, "spu", "CD vol L = %04X", v);
        break;
    case CD_VOL_RIGHT:
        regs.cd_vol_right = (int16_t)v;
        log_message(LOG_DEBUG, "spu", "CD vol R = %04X", v);
        break;
    case EXT_VOL_LEFT: regs.ext_vol_left = (int16_t)v; break;
    case EXT_VOL_RIGHT: regs.ext_vol_right = (int16_t)v; break;
    default: break;
    }
}

uint32_t spu_read(uint32_t address, int) {
    uint32_t reg = address & 0x3FE;
    if (reg < VOICE_REGS_END)
        return read_voice(voices[reg / 16], reg & 0xF);
    if (reg >= REVERB_REGS && reg < REVERB_REGS_END)
        return regs.reverb[(reg - REVERB_REGS) / 2];
    if (reg >= VOICE_OUTPUTS && reg < VOICE_OUTPUTS_END)
        return (uint16_t)voices[(reg - VOICE_OUTPUTS) / 4].output;
    switch (reg) {
    case MAIN_VOL_LEFT:
    case CURRENT_VOL_LEFT: return regs.main_vol_left;
    case MAIN_VOL_RIGHT:
    case CURRENT_VOL_RIGHT: return regs.main_vol_right;
    case ENDX_LOW: return regs.endx & 0xFFFF;
    case ENDX_HIGH: return regs.endx >> 16;
    case TRANSFER_DATA: return 0;
    case SPUCNT: return regs.spucnt;
    case SPUSTAT: return (regs.spustat & 0xFFC0) | (regs.spucnt & 0x3F);
    default: return regs.stored[reg / 2];
    }
}

void spu_dma_write(uint32_t address, uint32_t words) {
    spu_catch_up(now());
    for (uint32_t i = 0; i < words; i++) {
        uint32_t word = bus_ram_word(address + 4 * i);
        transfer_store((uint16_t)word, irq_address_in(regs.transfer_current & (SPU_RAM_SIZE - 2), 4));
        transfer_store((uint16_t)(word >> 16), false);
    }
    irq_check(false);
}

void spu_dma_read(uint32_t address, uint32_t words) {
    for (uint32_t i = 0; i < words; i++) {
        uint32_t current = regs.transfer_current;
        if (irq_armed() && irq_address_in(current, 4))
            raise_irq();
        uint32_t word = 0;
        for (uint32_t b = 0; b < 4; b++)
            word |= (uint32_t)ram[(current + b) & (SPU_RAM_SIZE - 1)] << (8 * b);
        bus_ram_store(address + 4 * i, word);
        regs.transfer_current = (current + 4) & (SPU_RAM_SIZE - 1);
    }
    irq_check(false);
}

// Gaussian weights for the four samples around the position, normalised
// so that each entry sums to one (32767).
static void build_interpolation() {
    for (int i = 0; i < 256; i++) {
        double a = i / 256.0;
        double d[4] = {a + 1, a, 1 - a, 2 - a};
        double raw[4], sum = 0;
        for (int k = 0; k < 4; k++) {
            raw[k] = std::exp(-d[k] * d[k] / 0.605);
            sum += raw[k];
        }
        for (int k = 0; k < 4; k++)
            interpolation[i][k] = (int16_t)std::nearbyint(raw[k] / sum * 32767.0);
    }
}

static void slot_handler(int64_t due, int64_t) {
    spu_catch_up(due);
}

void spu_reset() {
    memset(ram, 0, sizeof ram);
    memset(voices, 0, sizeof voices);
    regs = {};
    regs.noise_value = 1;
    build_interpolation();
    sched_set_handler(SLOT_SPU, slot_handler);
    sched_at(SLOT_SPU, BATCH_CYCLES);
}

void spu_set_cd_input(uint32_t (*input)(int16_t*, uint32_t)) {
    cd_input = input;
}

void spu_set_audio_output(void (*output)(const int16_t*, uint32_t)) {
    audio_output = output;
}

// The noise timer sinks a little at the slowest rates; a loaded one far
// below that would overflow on the way down.
constexpr int32_t NOISE_TIMER_LOW = -0x40000000;

// The longest an envelope step waits: 1 << 20 frames, four times that
// near the top of an exponential attack.
constexpr int32_t ENV_WAIT_LIMIT = 4 << 20;

// Slot 7 keeps the frames made close behind the clock; a loaded state
// further behind than a video frame's time starts again from now rather
// than make them all at once.
constexpr int64_t CATCH_UP_LIMIT = 566107;

static int32_t clamp_sample(int32_t v) {
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

// Loaded values held to what the voices and the mixer make themselves:
// the decoder's history is two samples, the envelope's wait stays in
// its range, the noise timer off its limits, and the frames made end at
// most a video frame before now and not after it, with slot 7 due one
// batch after them.
static void hold_loaded() {
    for (SpuVoice& v : voices) {
        v.address &= SPU_RAM_SIZE - 1;
        v.decoded = v.decoded != 0;
        v.repeat_written = v.repeat_written != 0;
        v.adpcm_s1 = clamp_sample(v.adpcm_s1);
        v.adpcm_s2 = clamp_sample(v.adpcm_s2);
        v.env_wait = v.env_wait < 0 ? 0 : v.env_wait > ENV_WAIT_LIMIT ? ENV_WAIT_LIMIT : v.env_wait;
    }
    regs.transfer_current &= SPU_RAM_SIZE - 1;
    if (regs.noise_timer < NOISE_TIMER_LOW || regs.noise_timer > 0x20000)
        regs.noise_timer = 0;
    int64_t time = now();
    if (regs.last_sample > time || regs.last_sample < time - CATCH_UP_LIMIT)
        regs.last_sample = time;
    int64_t due = regs.last_sample + BATCH_CYCLES;
    if (!sched_pending(SLOT_SPU) || sched_time(SLOT_SPU) != due)
        sched_at(SLOT_SPU, due);
}

void spu_state_section(StateStream& s) {
    state_bytes(s, ram, sizeof ram);
    state_bytes(s, voices, sizeof voices);
    state_bytes(s, &regs, sizeof regs);
    if (!s.loading)
        return;
    // The sample position indexes the decoded block; the phase picks a
    // switch arm; the reverb address is taken as a signed offset.
    for (const SpuVoice& v : voices)
        state_require(s, v.pitch_counter < 0x1C000 && v.env_phase <= PHASE_RELEASE);
    state_require(s, regs.reverb_current <= 0x7FFFF && regs.reverb_phase <= 1);
    if (!s.failed)
        hold_loaded();
}

uint8_t* spu_ram() {
    return ram;
}

SpuVoice* spu_voices() {
    return voices;
}

SpuRegs& spu_regs() {
    return regs;
}
