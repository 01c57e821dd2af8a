// libFuzzer target: state files. The machine is powered on once and holds a
// base state between inputs: a real state of the demo disc or the stand-in
// (every "*.state" in the folder named by MORVEK_FUZZ_STATES, which
// scripts/fuzz.sh fills), or without them the machine as power-on leaves it.
//
// The first byte of an input chooses the base (bits 2-7) and how the rest
// is used (bits 0-1): 0, as a whole file through the header checks and then
// the loader; otherwise as records of (section, offset in it, value) written
// into the base's data: 1 the byte, 3 one of the values at the ends of the
// ranges as 8 bytes, and 2 the byte with the data cut at the first record's
// place. A refused file must leave the base as it was. A loaded one then
// runs a frame: a few drawing commands through the software rasteriser and
// a frame's worth of the devices' events, which must neither fault nor run
// away; then the base is put back.
#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/log.h"
#include "core/cpu.h"
#include "core/dispatch.h"
#include "core/sched.h"
#include "devices/gpu.h"
#include "devices/raster.h"
#include "devices/spu.h"
#include "state/machine.h"
#include "state/quick.h"

namespace {

constexpr int64_t FRAME = 566107;

struct Base {
    std::string name;
    std::vector<uint8_t> file;  // a header of zeros, then the machine data
    size_t sections[64];        // where each section's contents start in the data
    size_t ends[64];
};

std::vector<Base> bases;
size_t current = SIZE_MAX;  // the base the machine holds
CpuState* cpu;
long host_frames;  // carried by the "HOST" section
int frames_run;
uint64_t audio_frames;

std::vector<uint8_t> machine_bytes() {
    StateStream s = state_stream_for_save(8u << 20);
    machine_state(s);
    if (s.failed)
        abort();
    std::vector<uint8_t> bytes(s.data, s.data + s.length);
    state_stream_free(s);
    return bytes;
}

// Whether the machine saves as the base's data, into a buffer kept from one
// input to the next: fresh megabytes for every input cost more than the rest.
bool machine_is(const Base& b) {
    static StateStream s = state_stream_for_save(8u << 20);
    s.length = s.position = 0;
    machine_state(s);
    if (s.failed)
        abort();
    return s.length == b.file.size() - QUICK_HEADER_SIZE &&
           memcmp(s.data, b.file.data() + QUICK_HEADER_SIZE, s.length) == 0;
}

// The machine takes a base straight from its data: it is known good.
void hold_base(size_t index) {
    const Base& b = bases[index];
    StateStream s = state_stream_for_load(b.file.data() + QUICK_HEADER_SIZE, b.file.size() - QUICK_HEADER_SIZE);
    machine_state(s);
    if (s.failed || s.position != s.length)
        abort();
    cpu->next_event = cpu->cycles;
    current = index;
}

// The base as the machine saves it, with where each section lies.
void add_base(const std::string& name, std::vector<uint8_t> data) {
    if (machine_part_count > 64)
        abort();
    StateStream s = state_stream_for_load(data.data(), data.size());
    machine_state(s);
    if (s.failed || s.position != s.length) {
        fprintf(stderr, "state_fuzz: %s does not load, left out\n", name.c_str());
        return;
    }
    // As a load leaves it: the first check after it works out what is due.
    cpu->next_event = cpu->cycles;
    Base b;
    b.name = name;
    StateStream save = state_stream_for_save(8u << 20);
    for (int i = 0; i < machine_part_count; i++) {
        state_section(save, machine_parts[i].tag);
        b.sections[i] = save.length;
        machine_parts[i].state(save);
        b.ends[i] = save.length;
    }
    state_section(save, "END ");
    if (save.failed)
        abort();
    // A state the machine reached loads as it was: the holds change
    // nothing of it but the next check's time.
    constexpr size_t NEXT_EVENT = 4 + offsetof(CpuState, next_event);
    bool same = save.length == data.size();
    for (size_t i = 0; same && i < data.size(); i++)
        same = data[i] == save.data[i] || (i >= NEXT_EVENT && i < NEXT_EVENT + 8);
    if (!same) {
        fprintf(stderr, "state_fuzz: %s changed by loading it\n", name.c_str());
        abort();
    }
    b.file.assign(QUICK_HEADER_SIZE, 0);
    b.file.insert(b.file.end(), save.data, save.data + save.length);
    state_stream_free(save);
    bases.push_back(std::move(b));
    fprintf(stderr, "state_fuzz: base %zu is %s (%zu bytes)\n", bases.size() - 1, name.c_str(),
            bases.back().file.size());
}

bool read_whole(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() < (64u << 20))
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    *out = std::move(bytes);
    return true;
}

void add_real_states(const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".state") == 0)
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::vector<uint8_t> file;
        if (!read_whole(std::string(folder) + "/" + name, &file) || file.size() <= QUICK_HEADER_SIZE ||
            memcmp(file.data(), "KD-STATE", 8) != 0)
            continue;
        add_base(name, std::vector<uint8_t>(file.begin() + QUICK_HEADER_SIZE, file.end()));
    }
}

// The frame slot as the host keeps it, without the host's work; a run
// that makes far more frames or sound than its time holds has run away.
void frame_hook(int64_t due, int64_t) {
    if (++frames_run > 4)
        abort();
    irq_raise(IRQ_VBLANK);
    gpu_frame_tick();
    sched_at(SLOT_FRAME, due + FRAME);
}

void audio_hook(const int16_t*, uint32_t count) {
    audio_frames += count;
    if (audio_frames > 4000)
        abort();
}

// Drawing with whatever draw state the file left: a polyline it may have
// pending goes on and ends, then a triangle across the whole coordinate
// range, a textured rectangle and a copy.
void draw_some() {
    static const uint32_t words[] = {
        0x03FF03FF, 0x55555555,                          // polyline vertex, end
        0x200000FF, 0xFC00FC00, 0x03FF0000, 0x000003FF,  // flat triangle
        0x6C808080, 0x00100010, 0x7FC0FFFF,              // textured 16 x 16 rectangle
        0x80000000, 0x00000000, 0x01000100, 0x00400040,  // VRAM copy
    };
    for (uint32_t w : words)
        gp0_write(w);
}

void run_frame() {
    frames_run = 0;
    audio_frames = 0;
    draw_some();
    int64_t end = cpu->cycles + FRAME;
    while (cpu->cycles < end) {
        cpu->cycles += 64;
        if (cpu->cycles >= cpu->next_event) {
            sched_run_due(cpu->cycles);
            cpu->next_event = sched_next_time();
        }
    }
}

// The extreme values written by mode 3.
const int64_t EXTREMES[] = {0, -1, 1, INT64_MAX, INT64_MIN, INT32_MAX, INT32_MIN, UINT32_MAX};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_verbosity = -1;
    dispatch_interpreted = true;
    gpu_set_renderer(&software_renderer);
    cpu = cpu_create();
    machine_power_on(cpu);
    sched_set_handler(SLOT_FRAME, frame_hook);
    sched_at(SLOT_FRAME, FRAME);
    sched_keep_armed(SLOT_FRAME, FRAME);
    spu_set_audio_output(audio_hook);
    machine_set_host_frames(&host_frames);
    add_base("power-on", machine_bytes());
    if (const char* folder = getenv("MORVEK_FUZZ_STATES"))
        add_real_states(folder);
    hold_base(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    size_t index = (data[0] >> 2) % bases.size();
    if (current != index)
        hold_base(index);
    Base& base = bases[index];
    if ((data[0] & 3) == 0) {
        std::vector<uint8_t> file(data + 1, data + size);
        if (quick_state_check_file(file.data(), file.size()))
            return 0;
        if (quick_state_load_data(file.data(), file.size(), "fuzz")) {
            if (!machine_is(base))
                abort();
            return 0;
        }
        run_frame();
        hold_base(index);
        return 0;
    }
    // Patched in place and put back afterwards: the base is megabytes.
    struct Saved {
        size_t at;
        uint8_t byte;
    };
    std::vector<Saved> saved;
    size_t length = base.file.size();
    int mode = data[0] & 3;
    for (size_t at = 1; at + 6 <= size; at += 6) {
        int section = data[at] % machine_part_count;
        uint32_t offset;
        memcpy(&offset, data + at + 1, 4);
        size_t start = base.sections[section], span = base.ends[section] - start;
        if (!span)
            continue;
        size_t place = QUICK_HEADER_SIZE + start + offset % span;
        if (mode == 2 && at == 1) {
            length = place;
            continue;
        }
        if (mode == 3) {
            int64_t value = EXTREMES[data[at + 5] % (sizeof EXTREMES / sizeof *EXTREMES)];
            for (int k = 0; k < 8 && place + (size_t)k < base.file.size(); k++) {
                saved.push_back({place + (size_t)k, base.file[place + (size_t)k]});
                base.file[place + (size_t)k] = (uint8_t)((uint64_t)value >> (8 * k));
            }
        } else {
            saved.push_back({place, base.file[place]});
            base.file[place] = data[at + 5];
        }
    }
    const char* refused = quick_state_load_data(base.file.data(), length, "fuzz");
    for (size_t i = saved.size(); i-- > 0;)
        base.file[saved[i].at] = saved[i].byte;
    if (refused) {
        if (!machine_is(base))
            abort();
        return 0;
    }
    run_frame();
    hold_base(index);
    return 0;
}
