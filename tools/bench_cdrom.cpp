// bench_cdrom: sectors per second of the CD-ROM controller's sector
// handler for data, CD audio and XA ADPCM, against the drive's own pace
// (75 sectors a second, 150 at double speed).
//   bench_cdrom [SECONDS_PER_KIND]   (default 0.5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/sched.h"
#include "devices/cdrom.h"
#include "disc/disc.h"
#include "disc/iso.h"
#include "disc_image.h"

// The index written to the base port picks which register the second write reaches, so the two
// must stay paired and in this order.
static void write_reg(int reg, int index, uint8_t v) {
    cdrom_write(0x1F801800, (uint32_t)index, 1);
    cdrom_write(0x1F801800 + (uint32_t)reg, v, 1);
}

// Parameters go in first because writing the code starts the command with what is queued by then.
static void command(uint8_t code, std::vector<uint8_t> params) {
    for (uint8_t p : params)
        write_reg(2, 0, p);
    write_reg(1, 0, code);
}

// Minutes, seconds and frames in BCD, with sector 0 lying 150 frames (two seconds) in: sector 16
// becomes 166, which gives the bytes 0x00, 0x02, 0x16.
static std::vector<uint8_t> msf(uint32_t sector) {
    uint32_t a = sector + 150;
    auto bcd = [](uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); };
    return {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
}

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 0.5;
    std::error_code failed;
    std::filesystem::path folder = std::filesystem::temp_directory_path(failed) / "bench_cdrom";
    std::filesystem::create_directories(folder, failed);
    discimage::Disc disc;
    std::string error;
    std::string cue = (folder / "bench.cue").string();
    if (!discimage::parse_description("track data\n"
                                      "file DATA.BIN fill 4000000 7\n"
                                      "xa MUSIC.XA file 1 interleave 1\n"
                                      "channel 0 stereo 37800 tone 1000 60000\n"
                                      "track audio tone 440 60000\n",
                                      folder.string(), &disc, &error) ||
        !discimage::write(disc, cue, &error) || !disc_open(cue.c_str())) {
        fprintf(stderr, "bench_cdrom: cannot build the disc: %s\n", error.c_str());
        return 1;
    }
    uint32_t data = 0, xa = 0, size = 0;
    iso_find_file("DATA.BIN", &data, &size);
    iso_find_file("MUSIC.XA", &xa, &size);

    struct Kind {
        const char* name;
        uint8_t mode, code;
        uint32_t start;
    } kinds[] = {
        {"data (2048 bytes, announced)", 0x80, 0x06, data},
        {"CD audio into the ring", 0x00, 0x03, disc_track_start(2)},
        {"XA ADPCM stereo, resampled", 0xC0, 0x1B, xa},
    };
    CpuState* cpu = cpu_create();
    uint32_t sectors = 1000;
    std::vector<int16_t> sink(4096 * 2);
    for (const Kind& k : kinds) {
        long done = 0;
        double elapsed = 0;
        auto start = std::chrono::steady_clock::now();
        // A round resets scheduler, controller and clock, then sends mode, position and start
        // command again, so each round begins at the same place. Time is checked only between
        // rounds: a kind runs for at least the requested time and finishes the round it is in.
        while (elapsed < seconds) {
            sched_reset();
            cdrom_reset();
            cpu->cycles = 0;
            command(0x0E, {k.mode});
            std::vector<uint8_t> at = msf(k.start);
            command(0x02, at);
            command(k.code, {});
            for (uint32_t n = 0; n < sectors; n++) {
                // The clock jumps straight to the next sector's due time, so no emulated waiting
                // is measured.
                cpu->cycles = sched_time(SLOT_CD_SECTOR);
                sched_run_due(cpu->cycles);
                write_reg(3, 1, 0x1F);  // keep the queue short
                // Drains the audio as it builds up; sink holds 4096 stereo pairs and is never
                // read.
                if (cdrom_audio_available() > 16384)
                    cdrom_audio_mix(sink.data(), 4096);
            }
            done += sectors;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        // Double speed is 150 sectors a second, so a rate of 300000 prints as 2000 x.
        double rate = (double)done / elapsed;
        printf("%-30s %9.0f sectors per second (%6.0f x double speed)\n", k.name, rate, rate / 150);
    }
    // Closed before its folder is deleted, since some systems refuse to remove open files.
    disc_close();
    std::filesystem::remove_all(folder, failed);
    return 0;
}
