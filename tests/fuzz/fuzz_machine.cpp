/*
 * Saves each machine part through its own state function and later loads the bytes back through
 * the same function, while RAM also has a flat copy that is restored by page. The copies and page
 * marks are shared by the whole file, so keeping must come before restoring or checking. A RAM
 * write that is not marked survives a restore that doesn't load the section holding RAM.
 */
#include "fuzz/fuzz_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bus.h"
#include "state/machine.h"

namespace {

std::vector<uint8_t> kept[32];  // by machine part
std::vector<uint8_t> kept_ram;

// RAM is put back a page at a time; a page is marked when written.
constexpr uint32_t PAGE = 4096;
constexpr uint32_t PAGES = RAM_SIZE / PAGE;
bool dirty[PAGES];
// The dirty flag lets a page in once between restores, so PAGES entries are enough.
uint32_t dirty_list[PAGES];
uint32_t dirty_count;

std::vector<uint8_t> section_bytes(const MachinePart& part) {
    StateStream s = state_stream_for_save(1 << 16);
    part.state(s);
    if (s.failed)
        abort();
    std::vector<uint8_t> bytes(s.data, s.data + s.length);
    state_stream_free(s);
    return bytes;
}

}  // namespace

CpuState* fuzz_machine_power_on() {
    CpuState* cpu = cpu_create();
    machine_power_on(cpu);
    return cpu;
}

void fuzz_machine_keep() {
    if (machine_part_count > (int)(sizeof kept / sizeof *kept))
        abort();
    for (int i = 0; i < machine_part_count; i++)
        kept[i] = section_bytes(machine_parts[i]);
    kept_ram.assign(bus_ram, bus_ram + RAM_SIZE);
    memset(dirty, 0, sizeof dirty);
    dirty_count = 0;
}

void fuzz_machine_wrote_ram(uint32_t offset, uint32_t size) {
    if (size == 0)
        return;
    if (size > RAM_SIZE)
        size = RAM_SIZE;
    uint32_t first = (offset & (RAM_SIZE - 1)) / PAGE;
    // Counts from the start of the first page: offset 4090 with size 10 gives 0 + (4090 + 9) /
    // 4096 = 1, so pages 0 and 1 are marked.
    uint32_t last = first + ((offset & (PAGE - 1)) + size - 1) / PAGE;
    for (uint32_t p = first; p <= last; p++) {
        // Wraps past the end of RAM; a full-size range starting inside a page comes back to its
        // first page, which the flag then skips.
        uint32_t page = p % PAGES;
        if (!dirty[page]) {
            dirty[page] = true;
            dirty_list[dirty_count++] = page;
        }
    }
}

void fuzz_machine_restore(const char* const* tags, int count) {
    for (int t = 0; t < count; t++) {
        int i = 0;
        while (i < machine_part_count && memcmp(machine_parts[i].tag, tags[t], 4) != 0)
            i++;
        if (i == machine_part_count) {
            fprintf(stderr, "fuzz_machine: no section %.4s\n", tags[t]);
            abort();
        }
        StateStream s = state_stream_for_load(kept[i].data(), kept[i].size());
        machine_parts[i].state(s);
        // Reading fewer bytes than were saved counts as a failure too.
        if (s.failed || s.position != kept[i].size()) {
            fprintf(stderr, "fuzz_machine: section %.4s did not load back\n", tags[t]);
            abort();
        }
    }
    for (uint32_t n = 0; n < dirty_count; n++) {
        uint32_t page = dirty_list[n];
        memcpy(bus_ram + page * PAGE, kept_ram.data() + page * PAGE, PAGE);
        dirty[page] = false;
    }
    dirty_count = 0;
}

void fuzz_machine_check() {
    for (int i = 0; i < machine_part_count; i++)
        if (section_bytes(machine_parts[i]) != kept[i]) {
            fprintf(stderr, "fuzz_machine: section %.4s differs from the kept one\n", machine_parts[i].tag);
            abort();
        }
}

bool fuzz_machine_checking() {
    // The environment is read on the first call only.
    static const bool on = [] {
        const char* v = getenv("MORVEK_FUZZ_CHECK");
        return v && strcmp(v, "1") == 0;
    }();
    return on;
}
