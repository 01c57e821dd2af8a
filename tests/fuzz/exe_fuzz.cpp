// libFuzzer target: any bytes after a "PS-X EXE" magic as an executable on a
// generated disc, put through the loader (loaded, not run).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/log.h"
#include "bios/boot.h"
#include "core/cpu.h"
#include "disc/disc.h"
#include "disc_image.h"
#include "state/machine.h"

static std::string folder;
static CpuState* cpu;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char templ[] = "/tmp/morvek-exe-fuzz-XXXXXX";
    folder = mkdtemp(templ);
    log_verbosity = -1;
    boot_other_programs = true;
    cpu = cpu_create();
    machine_power_on(cpu);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without the magic the loader ends the run by design; everything after it is fair game.
    std::vector<uint8_t> exe(data, data + size);
    if (exe.size() < 8)
        exe.resize(8);
    memcpy(exe.data(), "PS-X EXE", 8);
    FILE* f = fopen((folder + "/in.exe").c_str(), "wb");
    fwrite(exe.data(), 1, exe.size(), f);
    fclose(f);
    discimage::Disc disc;
    std::string error;
    if (!discimage::parse_description("track data\nfile X.EXE host in.exe\n", folder + "/", &disc, &error) ||
        !discimage::write(disc, folder + "/x.cue", &error)) {
        fprintf(stderr, "exe_fuzz: cannot build the disc: %s\n", error.c_str());
        abort();
    }
    // Short files end the run by design too.
    if (exe.size() >= 2048 && disc_open((folder + "/x.cue").c_str()))
        load_exec(cpu, "X.EXE;1", false);
    disc_close();
    return 0;
}
