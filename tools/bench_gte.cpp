// bench_gte: commands per second of the hot GTE commands over varied inputs.
//   bench_gte [MILLIONS]   (commands per kind, default 4)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/cpu.h"
#include "core/gte.h"

// Times five GTE commands in turn on a single CpuState and prints a rate for each. The control
// registers are loaded once for the whole run, while vertices and colour are refreshed from a
// pseudo-random stream inside the timed loop, so the rates include that cost.
int main(int argc, char** argv) {
    long count = (argc > 1 ? atol(argv[1]) : 4) * 1000000L;
    CpuState cpu = {};
    // A camera: rotation near identity, a translation, projection 256.
    uint32_t ctrl[32] = {0x00200FF0, 0x0FF00010, 0x00100FF0, 0x0FF00020, 0x0FF0, 0, 0, 0x1000,
                         0x08000800, 0x08000800, 0x0800, 0, 0x800, 0x80, 0x80, 0x80, 0x1000, 0, 0x1000,
                         0, 0x1000, 0x100, 0x100, 0x100, 160 << 16, 120 << 16, 256, (uint32_t)-0x100, 0x1400000,
                         0x155, 0x100, 0};
    for (int i = 0; i < 32; i++)
        gte_write_ctrl(&cpu, i, ctrl[i]);
    // The order matters: NCLIP and AVSZ3 work on the screen points and depths held in the FIFOs,
    // here those RTPT left, not on the vertex registers.
    struct Kind {
        const char* name;
        uint32_t command;
    } kinds[] = {{"RTPS", 0x0080001}, {"RTPT", 0x0080030}, {"NCLIP", 0x1400006}, {"AVSZ3", 0x158002D},
                 {"NCDT", 0x0F80416}};
    uint32_t seed = 1, sink = 0;
    for (const Kind& k : kinds) {
        auto start = std::chrono::steady_clock::now();
        for (long n = 0; n < count; n++) {
            // New vertices every 16 commands, as a model's vertex stream.
            if ((n & 15) == 0) {
                for (int r = 0; r < 6; r++) {
                    seed = seed * 1664525u + 1013904223u;
                    // Even registers pack x and y, each 0 to 1023; odd ones hold z, 512 to 4607.
                    // The first seed, 0x3C88596C, gives 0x0088016C: x 364, y 136.
                    gte_write_data(&cpu, r, r & 1 ? (seed >> 20) + 0x200 : seed & 0x03FF03FF);
                }
                gte_write_data(&cpu, 6, seed | 0x80808080u);
            }
            gte_command(&cpu, k.command);
            // Using a result of each command keeps the work observable; the sum wraps modulo 2^32.
            sink += cpu.gte_data[24];
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        printf("%-6s %ld commands in %.3f s: %.1f million per second\n", k.name, count, seconds,
               (double)count / seconds / 1e6);
    }
    printf("(checksum %08X)\n", sink);
    return 0;
}
