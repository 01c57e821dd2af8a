// libFuzzer target: any words through GP0/GP1 and any RAM walked as a
// display list, drawn by the software rasteriser.
#include <cstdint>
#include <cstring>

#include "app/log.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "devices/gpu.h"
#include "devices/raster.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_verbosity = -1;
    cpu_create();
    gpu_set_renderer(&software_renderer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gpu_reset();
    size_t words = size / 4;
    for (size_t i = 0; i < words; i++) {
        uint32_t w;
        memcpy(&w, data + 4 * i, 4);
        // One word in eight goes to GP1, the rest to GP0.
        if ((w & 0x7) == 0x7 && (i & 7) == 7)
            gp1_write(w);
        else
            gp0_write(w);
    }
    // The same bytes as a display list somewhere in RAM. A first node that
    // links to itself only spins to the node limit (a unit test covers
    // that), so it is skipped to keep the fuzzer fast.
    if (size >= 8) {
        uint32_t at;
        memcpy(&at, data, 4);
        at &= 0x1FFFFC;
        for (size_t i = 0; i < size; i++)
            bus_ram[(at + i) & 0x1FFFFF] = data[i];
        uint32_t header;
        memcpy(&header, bus_ram + at, 4);
        if ((header & 0x800000) || (header & 0x1FFFFC) != at)
            gpu_dma_list(at);
        for (size_t i = 0; i < size; i++)
            bus_ram[(at + i) & 0x1FFFFF] = 0;
    }
    gpu_read();
    gpu_status();
    return 0;
}
