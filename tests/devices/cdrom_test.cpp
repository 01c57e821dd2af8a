#include "devices/cdrom.h"
#include "devices/cdrom_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devices/dma.h"
#include "devices/spu.h"
#include "disc_image.h"
#include "support/discs.h"
#include "support/machine.h"
#include "support/process.h"

namespace {

constexpr uint32_t CD = 0x1F801800;
constexpr int64_t START = 481584, START_DOUBLE = 255792;  // command to first sector
constexpr int64_t PERIOD = 451584, PERIOD_DOUBLE = 225792;
constexpr size_t SECTION_SIZE = 9840 + 131072 + 8 + 16 + 8 + 8;

uint8_t bcd(uint32_t v) {
    return (uint8_t)((v / 10) << 4 | (v % 10));
}

// Minutes, seconds, frames (BCD) of an absolute sector with the lead-in.
std::vector<uint8_t> msf(uint32_t sector) {
    uint32_t a = sector + 150;
    return {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
}

std::string bytes_of(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i++)
        out[i] = (char)(i * 13 + seed + (i >> 9));
    return out;
}

struct Irq {
    int64_t at;
    int number;
    std::vector<uint8_t> bytes;
    bool operator==(const Irq&) const = default;
};

void PrintTo(const Irq& irq, std::ostream* os) {
    *os << "INT" << irq.number << " at " << irq.at << " {";
    for (uint8_t b : irq.bytes)
        *os << " " << std::hex << (int)b << std::dec;
    *os << " }";
}

struct CdromFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        cpu->cycles = 1000;
        // These tests drain the audio ring themselves.
        spu_set_cd_input(nullptr);
    }

    // A fresh controller, as after power-on.
    void power_on() {
        sched_reset();
        irq_clear();
        dma_reset();
        cdrom_reset();
        cpu->cycles = 1000;
    }

    void write(int reg, int index, uint8_t v) {
        bus_write8(CD, (uint32_t)index);
        bus_write8(CD + (uint32_t)reg, v);
    }
    uint8_t read(int reg, int index) {
        bus_write8(CD, (uint32_t)index);
        return (uint8_t)bus_read8(CD + (uint32_t)reg);
    }
    uint8_t status() { return (uint8_t)bus_read8(CD); }
    int flags() { return read(3, 1) & 7; }
    void ack() { write(3, 1, 0x1F); }

    void command(uint8_t code, std::initializer_list<uint8_t> params = {}) {
        for (uint8_t p : params)
            write(2, 0, p);
        write(1, 0, code);
    }

    // Runs the scheduler event by event until the controller shows an
    // interrupt (whose bytes it reads) or `until` has passed.
    std::optional<Irq> wait_irq(int64_t until) {
        for (;;) {
            if (int f = flags()) {
                Irq irq{cpu->cycles, f, {}};
                while (status() & 0x20)
                    irq.bytes.push_back(read(1, 0));
                return irq;
            }
            int64_t t = sched_next_time();
            if (t > until) {
                cpu->cycles = std::max(cpu->cycles, until);
                return std::nullopt;
            }
            cpu->cycles = std::max(cpu->cycles, t);
            sched_run_due(cpu->cycles);
        }
    }

    void run_until(int64_t until) {
        for (int64_t t; (t = sched_next_time()) <= until;) {
            cpu->cycles = std::max(cpu->cycles, t);
            sched_run_due(cpu->cycles);
        }
        cpu->cycles = until;
    }

    // A command whose first answer is interrupt 3; acknowledged.
    std::vector<uint8_t> ask(uint8_t code, std::initializer_list<uint8_t> params = {}) {
        command(code, params);
        std::optional<Irq> irq = wait_irq(cpu->cycles + 30000);
        EXPECT_TRUE(irq && irq->number == 3) << "command " << std::hex << (int)code;
        ack();
        return irq ? irq->bytes : std::vector<uint8_t>{};
    }

    void setloc(uint32_t sector) {
        std::vector<uint8_t> m = msf(sector);
        ask(0x02, {m[0], m[1], m[2]});
    }

    std::string read_data(size_t n) {
        std::string out;
        for (size_t i = 0; i < n; i++)
            out += (char)read(2, 0);
        return out;
    }

    std::vector<int16_t> mix(uint32_t frames, uint32_t* taken = nullptr) {
        std::vector<int16_t> out(frames * 2, 12345);
        uint32_t n = cdrom_audio_mix(out.data(), frames);
        if (taken)
            *taken = n;
        return out;
    }

    std::string dir;
    std::string payload;
    uint32_t file_lba = 0;

    // A disc with DATA.BIN (payload) and the given extra lines.
    void open_file_disc(size_t size, const std::string& more = "") {
        dir = make_temp_dir();
        payload = bytes_of(size, 7);
        write_file(dir + "/payload.bin", payload);
        open_disc(build_disc(dir, "track data\nfile DATA.BIN host payload.bin\n" + more));
        uint32_t file_size = 0;
        ASSERT_TRUE(iso_find_file("DATA.BIN", &file_lba, &file_size));
    }

    std::string user_data(uint32_t sector_of_file) {
        return payload.substr((size_t)sector_of_file * 2048, 2048);
    }
};

// The controller's registers as power-on leaves them.
TEST_F(CdromFixture, PowerOnState) {
    EXPECT_EQ(bus_read8(CD), 0x18);
    EXPECT_EQ(read(3, 0), 0xFF);
}

// Every command from power-on: the interrupts it brings, acknowledged at
// once, with their times after the command and their bytes.
TEST_F(CdromFixture, CommandsAnswerInTime) {
    struct Case {
        const char* name;
        uint8_t code;
        std::vector<uint8_t> params;
        std::vector<Irq> expected;
    } cases[] = {
        {"Getstat", 0x01, {}, {{25000, 3, {0x02}}}},
        {"Setloc", 0x02, {0x00, 0x02, 0x00}, {{25000, 3, {0x02}}}},
        {"Forward", 0x04, {}, {{25000, 3, {0x02}}}},
        {"MotorOn", 0x07, {}, {{25000, 3, {0x02}}, {120000, 2, {0x02}}}},
        {"Stop", 0x08, {}, {{25000, 3, {0x02}}, {120000, 2, {0x00}}}},
        {"Pause", 0x09, {}, {{25000, 3, {0x02}}, {140000, 2, {0x02}}}},
        {"Init", 0x0A, {}, {{25000, 3, {0x02}}, {120000, 2, {0x02}}}},
        {"Getparam", 0x0F, {}, {{25000, 3, {0x02, 0x00, 0x00, 0x00, 0x00}}}},
        {"ReadTOC", 0x1E, {}, {{25000, 3, {0x02}}, {120000, 2, {0x02}}}},
        {"GetTN without a disc", 0x13, {}, {{25000, 3, {0x02, 0x01, 0x00}}}},
        {"SeekL", 0x15, {}, {{25000, 3, {0x42}}, {120000, 2, {0x02}}}},
        {"Test 20h", 0x19, {0x20}, {{25000, 3, {0x94, 0x09, 0x19, 0xC0}}}},
        {"Test 04h", 0x19, {0x04}, {{25000, 3, {0x02}}}},
        {"GetID", 0x1A, {}, {{25000, 3, {0x02}}, {40000, 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}}}},
        {"Reset", 0x1C, {}, {{25000, 3, {0x02}}}},
        {"unknown", 0x1D, {}, {{25000, 5, {0x03, 0x40}}}},
    };
    for (const Case& c : cases) {
        power_on();
        int64_t t = cpu->cycles;
        for (uint8_t p : c.params)
            write(2, 0, p);
        ::testing::internal::CaptureStderr();
        write(1, 0, c.code);
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("unknown command") != std::string::npos, c.code == 0x1D) << c.name << log;
        std::vector<Irq> got;
        while (std::optional<Irq> irq = wait_irq(t + 1000000)) {
            irq->at -= t;
            got.push_back(*irq);
            ack();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(CdromFixture, StatusQueuesAndInterruptLine) {
    EXPECT_EQ(status(), 0x18);  // parameters empty, room for more
    EXPECT_EQ(read(3, 0), 0xFF);  // every interrupt enabled
    for (int i = 0; i < 15; i++)
        write(2, 0, (uint8_t)i);
    EXPECT_EQ(status(), 0x10);
    write(2, 0, 15);
    write(2, 0, 16);  // the seventeenth is ignored
    EXPECT_EQ(status(), 0x00);
    write(3, 1, 0x40);  // acknowledge bit 6 empties the parameters
    EXPECT_EQ(status() & 0x18, 0x18);

    write(2, 1, 0x00);  // nothing enabled: delivery raises no line
    command(0x01);
    EXPECT_EQ(status() & 0x80, 0x80);
    run_until(cpu->cycles + 25000);
    EXPECT_EQ(status(), 0x38);  // response waiting, not busy
    EXPECT_EQ(irq_stat() & (1u << IRQ_CDROM), 0u);
    EXPECT_EQ(read(3, 1), 0xE3);
    write(2, 1, 0x07);  // enabling it raises the line at once
    EXPECT_EQ(irq_stat() & (1u << IRQ_CDROM), 1u << IRQ_CDROM);
    EXPECT_EQ(read(1, 0), 0x02);
    EXPECT_EQ(read(1, 0), 0x00);  // exhausted
    ack();
    EXPECT_EQ(read(3, 1), 0xE0);
}

// A command written while an interrupt is unacknowledged waits for the
// acknowledge, and comes at least 50 cycles after it.
TEST_F(CdromFixture, UnacknowledgedInterruptHoldsTheNext) {
    struct Case {
        int64_t ack_at, delivered_at;
    } cases[] = {{40000, 55000}, {100000, 100050}};
    for (const Case& c : cases) {
        power_on();
        int64_t t = cpu->cycles;
        command(0x01);
        ASSERT_EQ(wait_irq(t + 30000)->at, t + 25000);
        run_until(t + 30000);
        command(0x19, {0x20});  // due at t + 55000
        run_until(t + c.ack_at);
        EXPECT_EQ(flags(), 3);
        EXPECT_EQ(status() & 0x80, 0x80);
        ack();
        std::optional<Irq> next = wait_irq(t + 1000000);
        ASSERT_TRUE(next);
        EXPECT_EQ(*next, (Irq{t + c.delivered_at, 3, {0x94, 0x09, 0x19, 0xC0}}));
    }
}

TEST_F(CdromFixture, NinthQueuedInterruptIsDropped) {
    command(0x01);
    ASSERT_TRUE(wait_irq(cpu->cycles + 30000));
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 9; i++)
        command(0x19, {0x20});
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[W cd   ] interrupt queue overflow\n");
    run_until(cpu->cycles + 100000);
    int delivered = 0;
    for (;;) {
        ack();
        if (!wait_irq(cpu->cycles + 100000))
            break;
        delivered++;
    }
    EXPECT_EQ(delivered, 8);
}

// The first sector comes a seek and a sector period after ReadN, then one
// every period; Setloc 00:02:00 is sector 0.
TEST_F(CdromFixture, ReadTiming) {
    open_file_disc(4 * 2048);
    struct Case {
        const char* name;
        uint8_t mode;
        bool from_file;
        int64_t first, period;
    } cases[] = {
        {"single speed from 00:02:00", 0x00, false, START, PERIOD},
        {"double speed from the file", 0x80, true, START_DOUBLE, PERIOD_DOUBLE},
    };
    for (const Case& c : cases) {
        power_on();
        ask(0x0E, {c.mode});
        uint32_t sector = c.from_file ? file_lba : 0;
        setloc(sector);
        int64_t t = cpu->cycles;
        command(0x06);
        EXPECT_EQ(*wait_irq(t + 30000), (Irq{t + 25000, 3, {0x02}})) << c.name;
        ack();
        EXPECT_EQ(*wait_irq(t + 2000000), (Irq{t + c.first + 50, 1, {0x22}})) << c.name;
        write(3, 0, 0x80);
        std::string data = read_data(2048);
        if (c.from_file)
            EXPECT_EQ(data, user_data(0)) << c.name;
        else
            EXPECT_EQ(data, std::string(2048, '\0')) << c.name;
        ack();
        std::vector<uint8_t> where = ask(0x10);
        std::vector<uint8_t> header = msf(sector);
        header.insert(header.end(), {2, 0, 0, 0x08, 0});
        EXPECT_EQ(where, header) << c.name;
        EXPECT_EQ(wait_irq(t + 3000000)->at, t + c.first + c.period + 50) << c.name;
    }
}

// Only the newest sector waits to be announced; a data request loads the
// announced sector (2340 bytes from the header, or 2048 of user data) and
// changes nothing while bytes remain; DMA drains the same buffer.
TEST_F(CdromFixture, DataBuffer) {
    open_file_disc(6 * 2048);
    ask(0x0E, {0x20});
    setloc(file_lba);
    int64_t t = cpu->cycles;
    command(0x06);
    ASSERT_EQ(wait_irq(t + 30000)->number, 3);
    run_until(t + START + 2 * PERIOD + 10);  // three sectors read meanwhile
    ack();
    EXPECT_EQ(*wait_irq(t + 4000000), (Irq{t + START + 2 * PERIOD + 60, 1, {0x22}}));

    uint8_t raw[2352];
    ASSERT_TRUE(disc_read_sector(file_lba + 2, raw));
    std::string whole((const char*)raw + 12, 2340);
    std::vector<uint8_t> head = msf(file_lba + 2);
    ASSERT_EQ(whole.substr(0, 12), std::string(head.begin(), head.end()) + std::string("\x02\0\0\x08\0\0\0\x08\0", 9));
    ASSERT_EQ(whole.substr(12, 2048), user_data(2));
    write(3, 0, 0x80);
    EXPECT_EQ(status() & 0x40, 0x40);
    EXPECT_EQ(read_data(100), whole.substr(0, 100));
    write(3, 0, 0x80);  // bytes remain: no change
    EXPECT_EQ(read_data(100), whole.substr(100, 100));

    // DMA channel 3, one word past the buffer's end.
    bus_write32(0x1F8010F0, 0x8000);
    bus_write32(0x1F8010B0, 0x1000);
    bus_write32(0x1F8010B4, 0x00010000 | 536);
    bus_write32(0x1F8010B8, 0x11000000);
    std::string moved((const char*)bus_ram + 0x1000, 2140);
    EXPECT_EQ(moved, whole.substr(200));
    uint32_t past = 0;
    memcpy(&past, bus_ram + 0x1000 + 2140, 4);
    EXPECT_EQ(past, 0u);
    EXPECT_EQ(status() & 0x40, 0);
    EXPECT_EQ(read(2, 0), 0);

    write(3, 0, 0x80);  // drained: the same sector loads again
    EXPECT_EQ(read_data(4), whole.substr(0, 4));
    write(3, 0, 0x00);  // without bit 7 the buffer empties
    EXPECT_EQ(status() & 0x40, 0);
    ack();  // the announced sector stays loadable until the next one
    ask(0x0E, {0x00});
    write(3, 0, 0x80);
    EXPECT_EQ(read_data(2048), user_data(2));
    // The fourth sector is announced in its own time.
    EXPECT_EQ(wait_irq(t + 4000000)->at, t + START + 3 * PERIOD + 50);
}

// The model of the audio resampler: each input frame is interpolated from
// the previous one at steps of rate / 44100, truncated toward zero.
struct ResamplerModel {
    double phase = 0;
    int prev[2] = {0, 0};
    std::vector<int16_t> out;
    void push(int l, int r, double rate) {
        double x = phase;
        for (; x < 1; x += rate / 44100)
            for (int c = 0; c < 2; c++)
                out.push_back((int16_t)std::trunc(prev[c] + x * ((c ? r : l) - prev[c])));
        phase = x - 1;
        prev[0] = l;
        prev[1] = r;
    }
};

// Power of one frequency in a signal (Goertzel).
double power_at(const std::vector<int16_t>& stereo, int channel, double hz) {
    double w = 2 * M_PI * hz / 44100, s1 = 0, s2 = 0;
    for (size_t i = channel; i < stereo.size(); i += 2) {
        double s = stereo[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

double rms(const std::vector<int16_t>& stereo, int channel) {
    double sum = 0;
    for (size_t i = channel; i < stereo.size(); i += 2)
        sum += (double)stereo[i] * stereo[i];
    return std::sqrt(sum / (double)(stereo.size() / 2));
}

TEST_F(CdromFixture, CdAudioPlaysIntoTheRing) {
    dir = make_temp_dir();
    open_disc(build_disc(dir, "track data\nfile A.BIN text a\ntrack audio tone 1000 200\ntrack audio tone 300 100\n"));
    std::vector<int16_t> pcm = discimage::tone(1000, 200, 44100, true);  // 15 sectors
    uint32_t start = disc_track_start(2);
    ASSERT_EQ(disc_track_start(3), start + 15);

    ask(0x0E, {0x04});  // reports
    int64_t t = cpu->cycles;
    command(0x03, {0x02});
    EXPECT_EQ(*wait_irq(t + 30000), (Irq{t + 25000, 3, {0xC2}}));
    ack();
    // The tenth sector brings the first report: the sector just played is
    // the track's ninth past its start.
    EXPECT_EQ(*wait_irq(t + 6000000),
              (Irq{t + START + 9 * PERIOD + 100, 1, {0x82, 0x02, 0x01, 0x00, 0x00, 0x09, 0x00, 0x00}}));
    ack();
    EXPECT_EQ(cdrom_audio_available(), 10u * 588u);
    uint32_t taken = 0;
    std::vector<int16_t> out = mix(10 * 588, &taken);
    EXPECT_EQ(taken, 10u * 588u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), pcm.begin()));

    // Pending volumes act only once applied.
    write(2, 2, 0x40);  // left to left
    write(3, 2, 0x20);  // left to right
    write(2, 3, 0x10);  // right to left
    write(1, 3, 0xC0);  // right to right
    run_until(t + START + 10 * PERIOD + 10);
    out = mix(588);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), pcm.begin() + 2 * 10 * 588));
    write(3, 3, 0x20);
    run_until(t + START + 11 * PERIOD + 10);
    out = mix(600, &taken);
    ASSERT_EQ(taken, 588u);
    for (size_t i = 0; i < 588; i++) {
        int l = pcm[2 * (11 * 588 + i)], r = pcm[2 * (11 * 588 + i) + 1];
        int want_l = std::clamp((l * 0x40 + r * 0x10) >> 7, -32768, 32767);
        int want_r = std::clamp((l * 0x20 + r * 0xC0) >> 7, -32768, 32767);
        ASSERT_EQ(out[2 * i], want_l) << i;
        ASSERT_EQ(out[2 * i + 1], want_r) << i;
    }
    for (size_t i = 2 * 588; i < out.size(); i++)
        ASSERT_EQ(out[i], 0) << i;

    // Auto-pause at the first sector of the next track; muted, nothing
    // reaches the ring.
    power_on();
    ask(0x0E, {0x02});
    ask(0x0B);
    setloc(start + 13);
    t = cpu->cycles;
    command(0x03);
    ASSERT_EQ(wait_irq(t + 30000)->number, 3);
    ack();
    EXPECT_EQ(*wait_irq(t + 3000000), (Irq{t + START + PERIOD + 100, 4, {0x02}}));
    ack();
    EXPECT_FALSE(wait_irq(t + 5000000));
    EXPECT_EQ(cdrom_audio_available(), 0u);
}

// XA audio of one channel, picked by the filter, decoded and resampled into
// the ring; the file's data sectors between them are announced as usual.
// Channel 0 is a busy mono signal at 18900 Hz that makes the encoder use
// every prediction filter; channel 1 a stereo tone at 37800 Hz.
TEST_F(CdromFixture, XaAudioDecodesIntoTheRing) {
    dir = make_temp_dir();
    std::string data = bytes_of(3 * 2048, 3);
    write_file(dir + "/payload.bin", data);
    std::string busy;
    uint32_t noise = 1;
    for (int i = 0; i < 5670; i++) {
        noise = noise * 1664525u + 1013904223u;
        double v = 9000 * std::sin(i * 0.05 + 0.002 * i * i / 100) + 3000 * std::sin(i * 1.3) +
                   (double)(int)(noise >> 20) - 2048;
        int16_t sample = (int16_t)v;
        busy += (char)(sample & 0xFF);
        busy += (char)((uint16_t)sample >> 8);
    }
    write_file(dir + "/busy.pcm", busy);
    open_disc(build_disc(dir,
                         "track data\n"
                         "xa MUSIC.XA file 1 interleave 8 data host payload.bin\n"
                         "channel 0 mono 18900 host busy.pcm\n"
                         "channel 1 stereo 37800 tone 1000 300\n"));
    uint32_t xa = 0, size = 0;
    ASSERT_TRUE(iso_find_file("MUSIC.XA", &xa, &size));
    uint32_t sectors = size / 2048;

    struct Case {
        int channel;
        bool adpcm_muted;
    } cases[] = {{1, false}, {0, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        SCOPED_TRACE(c.adpcm_muted);
        // The model: the channel's sectors through the image tools' decoder
        // and the resampler above.
        ResamplerModel model;
        int16_t history[2][2] = {};
        bool filters[4] = {};
        for (uint32_t i = 0; i < sectors; i++) {
            uint8_t raw[2352];
            ASSERT_TRUE(disc_read_sector(xa + i, raw));
            if (raw[17] != c.channel || !(raw[18] & 0x04))
                continue;
            bool stereo = (raw[19] & 3) == 1;
            double rate = raw[19] & 0x0C ? 18900 : 37800;
            for (int g = 0; g < 18; g++)
                for (int k = 0; k < 8; k++)
                    filters[(raw[24 + 128 * g + 4 + k] >> 4) & 3] = true;
            std::vector<int16_t> pcm;
            discimage::decode_xa_sector(raw + 24, stereo, history, &pcm);
            for (size_t f = 0; f < pcm.size(); f += stereo ? 2 : 1)
                model.push(pcm[f], pcm[stereo ? f + 1 : f], rate);
        }
        if (c.channel == 0) {
            EXPECT_TRUE(filters[0] && filters[1] && filters[2] && filters[3]);
        }
        // Channel 1: 6 sectors of 2016 frames at 37800 Hz, about 6 x 2352
        // at 44100 Hz; channel 0: 2 sectors of 4032 at 18900 Hz.
        ASSERT_NEAR((double)model.out.size() / 2, c.channel ? 6 * 2352 : 2 * 9408, 1);

        power_on();
        write(3, 3, c.adpcm_muted ? 0x01 : 0x00);
        ask(0x0D, {1, (uint8_t)c.channel});
        ask(0x0E, {0xC8});  // XA, filter, double speed
        setloc(xa);
        int64_t t = cpu->cycles;
        command(0x1B);
        std::string announced;
        while (std::optional<Irq> irq = wait_irq(t + START_DOUBLE + (int64_t)sectors * PERIOD_DOUBLE)) {
            if (irq->number == 1) {
                write(3, 0, 0x80);
                announced += read_data(2048);
            }
            ack();
        }
        ASSERT_GE(announced.size(), data.size());
        EXPECT_EQ(announced.substr(0, data.size()), data);
        if (c.adpcm_muted) {
            EXPECT_EQ(cdrom_audio_available(), 0u);
            continue;
        }
        ASSERT_EQ(cdrom_audio_available(), model.out.size() / 2);
        std::vector<int16_t> out = mix((uint32_t)model.out.size() / 2);
        ASSERT_EQ(out, model.out);
        if (c.channel == 0)
            continue;
        // And it sounds like the tone: 1000 Hz, right at half the left.
        std::vector<int16_t> steady(out.begin() + 2000, out.begin() + 2 * 11000);
        double at_tone = power_at(steady, 0, 1000);
        for (double other : {500.0, 700.0, 1400.0})
            EXPECT_GT(at_tone, 1000 * power_at(steady, 0, other)) << other;
        EXPECT_NEAR(rms(steady, 0), 12000 / std::sqrt(2.0), 400);
        EXPECT_NEAR(rms(steady, 1) / rms(steady, 0), 0.5, 0.02);
    }
}

// Two sectors made by hand: a mono 37800 Hz one whose first unit has shift
// 13 (taken as 9) and one sample, then an 8-bit one, which is refused.
TEST_F(CdromFixture, XaSectorsByHand) {
    dir = make_temp_dir();
    std::string image(2 * 2352, '\0');
    for (int s = 0; s < 2; s++) {
        char* sector = &image[(size_t)s * 2352];
        memset(sector + 1, 0xFF, 10);
        sector[13] = 0x02;
        sector[14] = (char)s;
        sector[15] = 2;
        const char sub[4] = {1, 0, 0x64, (char)(s ? 0x10 : 0x00)};
        memcpy(sector + 16, sub, 4);
        memcpy(sector + 20, sub, 4);
        sector[24 + 4] = 0x0D;  // unit 0: filter 0, shift 13
        sector[24 + 16] = 0x01;  // its first nibble
    }
    write_file(dir + "/x.bin", image);
    write_file(dir + "/x.cue", "FILE \"x.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    open_disc(dir + "/x.cue");
    ask(0x0E, {0x40});
    setloc(0);
    int64_t t = cpu->cycles;
    command(0x06);
    ASSERT_EQ(wait_irq(t + 30000)->number, 3);
    ack();
    run_until(t + START + 10);
    // Samples 8 (1 << 12 >> 9), then 0s, at steps of 37800 / 44100 from
    // phase 0: 0, 6/7 of 8, then 8 - 5/7 of 8.
    uint32_t first = cdrom_audio_available();
    EXPECT_NEAR(first, 4032 * 44100 / 37800, 1);
    std::vector<int16_t> out = mix(3);
    EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 6, 6, 2, 2}));
    ::testing::internal::CaptureStderr();
    run_until(t + START + PERIOD + 10);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[W cd   ] 8-bit XA audio not supported\n");
    EXPECT_EQ(cdrom_audio_available(), first - 3);
}

// A data interrupt still queued when Pause, Stop, Init, a seek or a new read
// starts is dropped: the sector it announced is gone. Only the command's own
// interrupts follow (and, for a read, its first new sector).
TEST_F(CdromFixture, CommandsDropQueuedDataInterrupts) {
    open_file_disc(8 * 2048);
    struct Case {
        const char* name;
        uint8_t code;
        std::vector<int> then;
    } cases[] = {
        {"Pause", 0x09, {3, 2}}, {"Stop", 0x08, {3, 2}}, {"Init", 0x0A, {3, 2}},
        {"SeekL", 0x15, {3, 2}}, {"SeekP", 0x16, {3, 2}}, {"ReadN", 0x06, {3, 1}}, {"ReadS", 0x1B, {3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        setloc(file_lba);
        int64_t t = cpu->cycles;
        command(0x06);
        ASSERT_EQ(wait_irq(t + 30000)->number, 3);
        ack();
        ASSERT_EQ(wait_irq(t + START + 100)->number, 1);  // left unacknowledged
        run_until(t + START + PERIOD + 10);  // the second sector's interrupt waits behind it
        ASSERT_EQ(cdrom_state().queue_count, 1u);
        ASSERT_TRUE(cdrom_state().queue[0].is_data);
        int64_t at = cpu->cycles;
        command(c.code);
        ack();
        std::vector<int> numbers;
        while (std::optional<Irq> irq = wait_irq(at + 600000)) {
            numbers.push_back(irq->number);
            if (irq->number == 1) {
                EXPECT_GE(irq->at, at + START);  // a sector of the new read
            }
            ack();
            if (numbers.size() == c.then.size())
                break;
        }
        EXPECT_EQ(numbers, c.then);
    }
}

// A full ring drops its oldest frame for each new one: after 57 sectors of
// CD audio (33,516 frames) without mixing, the ring holds the newest 32,767,
// from frame 33,516 - 32,767 = 749 on.
TEST_F(CdromFixture, FullAudioRingDropsTheOldest) {
    dir = make_temp_dir();
    open_disc(build_disc(dir, "track data\nfile A.BIN text a\ntrack audio tone 1000 1000\n"));
    std::vector<int16_t> pcm = discimage::tone(1000, 1000, 44100, true);
    int64_t t = cpu->cycles;
    command(0x03, {0x02});
    ASSERT_EQ(wait_irq(t + 30000)->number, 3);
    ack();
    run_until(t + START + 56 * PERIOD + 10);
    ASSERT_EQ(cdrom_audio_available(), 32767u);
    std::vector<int16_t> out = mix(32767);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), pcm.begin() + 2 * 749));
    EXPECT_EQ(cdrom_audio_available(), 0u);
}

// At double speed the first CD audio sector comes after the faster seek,
// then every single-speed period; Pause completes in half the time.
TEST_F(CdromFixture, DoubleSpeedPlayAndPause) {
    dir = make_temp_dir();
    open_disc(build_disc(dir, "track data\nfile A.BIN text a\ntrack audio tone 1000 400\n"));
    ask(0x0E, {0x84});  // double speed, reports
    int64_t t = cpu->cycles;
    command(0x03, {0x02});
    ASSERT_EQ(wait_irq(t + 30000)->number, 3);
    ack();
    std::optional<Irq> report = wait_irq(t + 6000000);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->at, t + START_DOUBLE + 9 * PERIOD + 100);
    EXPECT_EQ(report->number, 1);
    ack();
    int64_t at = cpu->cycles;
    command(0x09);
    EXPECT_EQ(*wait_irq(at + 30000), (Irq{at + 25000, 3, {0x82}}));
    ack();
    EXPECT_EQ(*wait_irq(at + 200000), (Irq{at + 70000, 2, {0x02}}));
    ack();
    EXPECT_FALSE(wait_irq(at + 2000000));
}

// Mute during XA playback: the sectors are still decoded (their history
// carries on) but none of their sound reaches the ring; after Demute the
// next sector is heard, resampled on from the last one heard.
TEST_F(CdromFixture, MuteAndDemuteDuringXa) {
    dir = make_temp_dir();
    write_file(dir + "/payload.bin", bytes_of(3 * 2048, 3));
    open_disc(build_disc(dir,
                         "track data\n"
                         "xa MUSIC.XA file 1 interleave 4 data host payload.bin\n"
                         "channel 1 stereo 37800 tone 1000 300\n"));
    uint32_t xa = 0, size = 0;
    ASSERT_TRUE(iso_find_file("MUSIC.XA", &xa, &size));
    std::vector<uint32_t> sound;  // sectors of channel 1, from the file's start
    for (uint32_t i = 0; i < size / 2048; i++) {
        uint8_t raw[2352];
        ASSERT_TRUE(disc_read_sector(xa + i, raw));
        if (raw[17] == 1 && (raw[18] & 0x04))
            sound.push_back(i);
    }
    ASSERT_GE(sound.size(), 3u);
    // The model hears the first and third sound sectors; all three decode.
    ResamplerModel model;
    int16_t history[2][2] = {};
    for (int k = 0; k < 3; k++) {
        uint8_t raw[2352];
        ASSERT_TRUE(disc_read_sector(xa + sound[(size_t)k], raw));
        std::vector<int16_t> pcm;
        discimage::decode_xa_sector(raw + 24, true, history, &pcm);
        if (k != 1)
            for (size_t f = 0; f < pcm.size(); f += 2)
                model.push(pcm[f], pcm[f + 1], 37800);
    }
    ask(0x0D, {1, 1});
    ask(0x0E, {0xC8});
    setloc(xa);
    int64_t t = cpu->cycles;
    command(0x1B);
    ASSERT_EQ(wait_irq(t + 30000)->number, 3);
    ack();
    auto after = [&](size_t k) { return t + START_DOUBLE + (int64_t)sound[k] * PERIOD_DOUBLE + 10; };
    run_until(after(0));
    uint32_t heard = cdrom_audio_available();
    ASSERT_GT(heard, 0u);
    command(0x0B);
    run_until(after(1));
    EXPECT_EQ(cdrom_audio_available(), heard);
    command(0x0C);
    run_until(after(2));
    ASSERT_EQ(cdrom_audio_available(), model.out.size() / 2);
    EXPECT_EQ(mix((uint32_t)model.out.size() / 2), model.out);
}

// Play reports tell the time within the track of the sector just played,
// as GetlocP does, with no pause in the first two seconds and no lead-in.
TEST_F(CdromFixture, PlayReportsAgreeWithGetlocP) {
    dir = make_temp_dir();
    open_disc(build_disc(dir, "track data\nfile A.BIN text a\ntrack audio tone 1000 4000\n"));
    uint32_t start = disc_track_start(2);
    ask(0x0E, {0x04});
    setloc(start + 140);
    int64_t t = cpu->cycles;
    command(0x03);
    ASSERT_EQ(wait_irq(t + 30000)->number, 3);
    ack();
    struct Case {
        uint32_t played;  // sectors past the track's start
        std::vector<uint8_t> relative;
    } cases[] = {{149, {0x00, 0x01, 0x74}}, {159, {0x00, 0x02, 0x09}}};
    for (const Case& c : cases) {
        std::optional<Irq> report = wait_irq(t + 30000000);
        ASSERT_TRUE(report);
        ack();
        ASSERT_EQ(report->number, 1);
        std::vector<uint8_t> want = {0x82, 0x02, 0x01};
        want.insert(want.end(), c.relative.begin(), c.relative.end());
        want.insert(want.end(), {0x00, 0x00});
        EXPECT_EQ(report->bytes, want) << c.played;
        std::vector<uint8_t> where = ask(0x11);
        ASSERT_EQ(where.size(), 8u);
        EXPECT_EQ(std::vector<uint8_t>(where.begin() + 2, where.begin() + 5), c.relative) << c.played;
        EXPECT_EQ(std::vector<uint8_t>(where.begin() + 5, where.end()), msf(start + c.played)) << c.played;
    }
}

// A sector the image cannot give still comes as zeros with an ordinary data
// interrupt, and the log says so once, with the sector.
TEST_F(CdromFixture, FailedReadsWarnOnce) {
    open_file_disc(2 * 2048);
    uint32_t past = disc_sector_count() + 10;
    setloc(past);
    ::testing::internal::CaptureStderr();
    int64_t t = cpu->cycles;
    command(0x06);
    ASSERT_EQ(wait_irq(t + 30000)->number, 3);
    ack();
    for (int sector = 0; sector < 3; sector++) {
        std::optional<Irq> irq = wait_irq(t + START + 3 * PERIOD);
        ASSERT_TRUE(irq) << sector;
        EXPECT_EQ(irq->number, 1);
        ack();
        write(3, 0, 0x80);
        EXPECT_EQ(read_data(2048), std::string(2048, '\0'));
    }
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[W cd   ] cannot read sector " + std::to_string(past) + " of the disc image: zeros delivered\n");
}

TEST_F(CdromFixture, StateSectionRoundTrip) {
    open_file_disc(4 * 2048);
    setloc(file_lba);
    int64_t t = cpu->cycles;
    command(0x06);
    ASSERT_EQ(wait_irq(t + 30000)->number, 3);
    run_until(t + START + PERIOD + 10);  // two sectors; the second waits

    StateStream save = state_stream_for_save(1024);
    cdrom_state_section(save);
    ASSERT_EQ(save.length, SECTION_SIZE);
    EXPECT_EQ(memcmp(save.data, &cdrom_state(), sizeof(CdromState)), 0);
    std::vector<uint8_t> saved(save.data, save.data + save.length);
    state_stream_free(save);

    cdrom_reset();
    StateStream load = state_stream_for_load(saved.data(), saved.size());
    cdrom_state_section(load);
    ASSERT_FALSE(load.failed);
    StateStream again = state_stream_for_save(1024);
    cdrom_state_section(again);
    EXPECT_EQ(std::vector<uint8_t>(again.data, again.data + again.length), saved);
    state_stream_free(again);
    ack();
    ASSERT_EQ(wait_irq(cpu->cycles + 100)->number, 1);
    write(3, 0, 0x80);
    EXPECT_EQ(read_data(2048), user_data(1));

    // The record's layout is the file's: stat at offset 381. The shell-open
    // bit shows once.
    power_on();
    save = state_stream_for_save(1024);
    cdrom_state_section(save);
    std::vector<uint8_t> patched(save.data, save.data + save.length);
    state_stream_free(save);
    patched[381] = 0x12;
    load = state_stream_for_load(patched.data(), patched.size());
    cdrom_state_section(load);
    EXPECT_EQ(ask(0x01), std::vector<uint8_t>{0x12});
    EXPECT_EQ(ask(0x01), std::vector<uint8_t>{0x02});

    // Counts beyond their buffers are a damaged file, refused.
    for (size_t at : {size_t(376), size_t(9812)}) {
        std::vector<uint8_t> damaged = patched;
        memset(&damaged[at], 0xFF, 4);  // queue_count, data_size
        load = state_stream_for_load(damaged.data(), damaged.size());
        cdrom_state_section(load);
        EXPECT_TRUE(load.failed) << at;
    }

    // So is a register index beyond its two bits.
    std::vector<uint8_t> damaged = patched;
    damaged[0] = 0x47;
    load = state_stream_for_load(damaged.data(), damaged.size());
    cdrom_state_section(load);
    EXPECT_TRUE(load.failed);

    // A resampler phase outside [0, 1) would stall the resampler or flood
    // the ring: refused. A phase the machine can reach is kept.
    const size_t phase_at = 9840 + 131072 + 8 + 16;
    struct PhaseCase {
        double stored;
        bool usable;
    } phases[] = {{NAN, false}, {-1e300, false}, {1.0, false}, {1e300, false}, {-0.25, false}, {0.625, true}};
    for (const PhaseCase& c : phases) {
        memcpy(&patched[phase_at], &c.stored, 8);
        load = state_stream_for_load(patched.data(), patched.size());
        cdrom_state_section(load);
        EXPECT_EQ(load.failed, !c.usable) << c.stored;
        if (!c.usable)
            continue;
        save = state_stream_for_save(1024);
        cdrom_state_section(save);
        double loaded = -1;
        memcpy(&loaded, save.data + phase_at, 8);
        state_stream_free(save);
        EXPECT_EQ(loaded, c.stored);
    }
}

// The guest driver end to end: a program finds a file through the ISO 9660
// directories, reads it four ways and prints checksums, then the track
// table, a play report and the position after a pause.
TEST_F(CdromFixture, GuestProgramReadsThroughTheDriver) {
    dir = make_temp_dir();
    write_file(dir + "/cd_read.exe", read_file(std::string(GUEST_DIR) + "/cd_read.exe"));
    std::string big = bytes_of(5 * 2048 + 1000, 11);
    write_file(dir + "/big.bin", big);
    open_disc(build_disc(dir,
                         "track data\n"
                         "file SYSTEM.CNF text BOOT = cdrom:\\QRUS_417.28;1\\r\\n\n"
                         "file QRUS_417.28 host cd_read.exe\n"
                         "file DATA/BIG.BIN host big.bin\n"
                         "file DATA/OTHER.BIN text other\n"
                         "track audio tone 1000 300\n"
                         "track audio pregap 150 tone 300 100\n"));
    uint32_t lba = 0, size = 0;
    ASSERT_TRUE(iso_find_file("DATA/BIG.BIN", &lba, &size));

    uint32_t sum = 2166136261u;
    for (unsigned char c : big)
        sum = (sum ^ c) * 16777619u;
    auto line = [](const char* format, auto... args) {
        char text[200];
        snprintf(text, sizeof text, format, args...);
        return std::string("[I guest] cd: ") + text + "\n";
    };
    auto at = [](uint32_t sector) {
        uint32_t a = sector + 150;
        char text[16];
        snprintf(text, sizeof text, "%02u:%02u", a / 4500, a / 75 % 60);
        return std::string(text);
    };
    std::vector<uint8_t> head = msf(lba);
    uint32_t start2 = disc_track_start(2);
    std::vector<uint8_t> pos = msf(start2 + 9);
    std::vector<std::string> expected = {
        line("found at %u, %u bytes", lba, (uint32_t)big.size()),
        line("2048 reg: 6 sectors, sum %08x", sum),
        line("2048 dma: 6 sectors, sum %08x", sum),
        line("2340 reg: 6 sectors, sum %08x", sum),
        line("2340 reg: header %02x:%02x:%02x mode 2", head[0], head[1], head[2]),
        line("2340 dma: 6 sectors, sum %08x", sum),
        line("2340 dma: header %02x:%02x:%02x mode 2", head[0], head[1], head[2]),
        line("tracks 1 to 3"),
        line("track 0 at %s", at(disc_sector_count()).c_str()),
        line("track 1 at 00:02"),
        line("track 2 at %s", at(start2).c_str()),
        line("track 3 at %s", at(disc_track_start(3)).c_str()),
        line("report INT1 82 02 01 00:00:09"),
        line("position track 02 index 01 relative 00:00:09 absolute %02x:%02x:%02x", pos[0], pos[1], pos[2]),
        line("done"),
    };
    ::testing::internal::CaptureStderr();
    boot(cpu, "QRUS_417.28");
    std::string log = ::testing::internal::GetCapturedStderr();
    std::vector<const char*> texts;
    for (const std::string& e : expected)
        texts.push_back(e.c_str());
    size_t from = 0;
    for (const char* text : texts) {
        size_t found = log.find(text, from);
        EXPECT_NE(found, std::string::npos) << "missing: " << text << log;
        if (found != std::string::npos)
            from = found;
    }
}

}  // namespace

// Hostile requests: reads that land outside the image, nonsense positions
// and too many parameters. The drive keeps answering and counting sectors;
// what lies outside the image reads as zeros.
TEST_F(CdromFixture, HostileRequestsKeepTheDriveAnswering) {
    open_file_disc(4 * 2048, "single\ntrack audio tone 440 300\n");
    uint32_t lead_out = disc_sector_count();
    // The image loses its end while open, inside DATA.BIN: the cue still
    // claims the audio track, and one sector is torn.
    std::string bin = dir + "/disc.bin";
    std::string bytes = read_file(bin);
    uint32_t cut = file_lba + 2;
    write_file(bin, bytes.substr(0, (size_t)cut * 2352 + 1000));
    ASSERT_EQ(disc_track_count(), 2);
    std::string torn = user_data(2).substr(0, 1000 - 24) + std::string(2048 - (1000 - 24), '\0');

    struct Case {
        const char* name;
        std::vector<uint8_t> setloc;
        std::string first_sector;  // user data of the first sector read
    } cases[] = {
        {"before the cut", msf(file_lba + 1), user_data(1)},
        {"torn sector", msf(cut), torn},
        {"past the cut", msf(cut + 5), std::string(2048, '\0')},
        {"past the lead-out", msf(lead_out + 100), std::string(2048, '\0')},
        {"99:59:74", {0x99, 0x59, 0x74}, std::string(2048, '\0')},
        {"not BCD", {0xFF, 0xFA, 0xCE}, std::string(2048, '\0')},
        {"before the lead-in", {0x00, 0x00, 0x00}, std::string(2048, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        ask(0x02, {c.setloc[0], c.setloc[1], c.setloc[2]});
        int64_t t = cpu->cycles;
        command(0x06);
        ASSERT_EQ(wait_irq(t + 30000)->number, 3);
        ack();
        for (int sector = 0; sector < 3; sector++) {
            std::optional<Irq> irq = wait_irq(t + START + 3 * PERIOD);
            ASSERT_TRUE(irq) << sector;
            ASSERT_EQ(irq->number, 1);
            ack();
            write(3, 0, 0x80);
            std::string got = read_data(2048);
            if (sector == 0) {
                EXPECT_EQ(got, c.first_sector);
            }
            write(3, 0, 0x00);
        }
        EXPECT_EQ(ask(0x09).size(), 1u);
    }

    // Twenty parameter bytes: the queue keeps sixteen, says it is full, and
    // the command still answers.
    power_on();
    for (int i = 0; i < 20; i++)
        write(2, 0, 0x01);
    EXPECT_EQ(status() & 0x18, 0x00);  // not empty, no room
    int64_t t = cpu->cycles;
    command(0x01);
    EXPECT_EQ(*wait_irq(t + 30000), (Irq{t + 25000, 3, {0x02}}));
    ack();
    EXPECT_EQ(status() & 0x18, 0x18);
}
