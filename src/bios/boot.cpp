#include "bios/boot.h"

#include "bios/card.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/log.h"
#include "app/text.h"
#include "bios/bios.h"
#include "bios/card.h"
#include "bios/events.h"
#include "core/bus.h"
#include "core/dispatch.h"
#include "core/interp.h"
#include "core/pgxp.h"
#include "core/sched.h"
#include "disc/iso.h"
#include "game/modules.h"
#include "game/region.h"

BiosState bios = {{}, 0, {}, 0, 0, 0x24040001, {}, 0, {}, 0, 0, {}, 0};
bool bios_trace;
bool boot_other_programs;

// Not saved: the next executable to load, the exit flag, and whether the
// next load was asked for by the guest (and so takes guest time).
static char pending_path[128];
static bool exit_flag;
static bool guest_load;

// Reading an executable at the drive's double speed: 150 sectors a second.
constexpr int64_t EXE_SECTOR_CYCLES = 33868800 / 150;

// Thrown by LoadExec and exit, caught by the boot loop: the running
// program's native frames hold nothing that needs releasing.
struct BootRestart {};

void bios_read_string(uint32_t address, char* out, int max) {
    int n = 0;
    for (; n < max - 1; n++) {
        char c = (char)bus_read8(address + (uint32_t)n);
        if (!c)
            break;
        out[n] = c;
    }
    out[n] = 0;
}

void bios_state_section(StateStream& s) {
    state_bytes(s, bios.events, sizeof bios.events);
    state_value(s, bios.exception_hook);
    state_bytes(s, bios.chains, sizeof bios.chains);
    state_value(s, bios.heap_start);
    state_value(s, bios.heap_end);
    state_value(s, bios.random_seed);
    for (BiosDeferred& d : bios.deferred) {
        state_value(s, d.cls);
        state_value(s, d.spec);
        state_value(s, d.due);
    }
    state_value(s, bios.deferred_count);
    state_bytes(s, bios.files, sizeof bios.files);
    state_value(s, bios.search_card);
    state_value(s, bios.search_next);
    state_bytes(s, bios.search_pattern, sizeof bios.search_pattern);
    state_value(s, bios.program_stack);
    if (!s.loading)
        return;
    state_require(s, bios.deferred_count <= sizeof bios.deferred / sizeof *bios.deferred);
    for (const BiosFile& f : bios.files)
        state_require(s, f.in_use <= 1 && f.card <= 1 && f.slot < CARD_SLOTS);
    state_require(s, bios.search_card <= 1 && bios.search_next <= CARD_SLOTS);
    state_require(s, memchr(bios.search_pattern, 0, sizeof bios.search_pattern) != nullptr);
}

static void fill_words(uint32_t from, uint32_t to, uint32_t value) {
    for (uint32_t a = from; a < to; a += 4)
        bus_write32(0x80000000u | a, value);
}

// A device record of the BIOS's device table: 20 words.
static void device_record(uint32_t at, uint32_t name, uint32_t block_size) {
    bus_write32(0x80000000u | at, name);
    bus_write32(0x80000000u | (at + 4), 0x14);
    bus_write32(0x80000000u | (at + 8), block_size);
    bus_write32(0x80000000u | (at + 12), name);
    fill_words(at + 16, at + 80, 0x00000C80);
}

static void clear_interrupt_state() {
    memset(bios.chains, 0, sizeof bios.chains);
    bios.exception_hook = 0;
    memset(bios.events, 0, sizeof bios.events);
}

void machine_reset(CpuState* cpu) {
    bus_reset();
    bus_write32(0x80000150, 0x00001000);
    bus_write32(0x80000154, 0x00000320);
    fill_words(0x200, 0x500, 0x00000C80);
    fill_words(BIOS_C0_TABLE, BIOS_C0_TABLE + 0x80, 0x00000C80);
    fill_words(BIOS_B0_TABLE, BIOS_B0_TABLE + 0x300, 0x00000C80);
    device_record(0x1000, 0x1400, 0x800);
    device_record(0x1050, 0x1408, 0x80);
    const char names[] = "cdrom\0\0\0bu";
    for (uint32_t i = 0; i < sizeof names; i++)
        bus_write8(0x80001400u + i, (uint8_t)names[i]);
    clear_interrupt_state();
    memset(bios.files, 0, sizeof bios.files);
    cpu->cop0[COP0_SR] = 0x40000401;
    cpu->cop0[COP0_PRID] = 2;
    sched_set_handler(SLOT_BIOS_EVENTS, bios_deferred_handler);
}

static uint32_t le32(const uint8_t* p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Copies host bytes into RAM at a RAM offset, confined to the 2 MiB; false
// when the area had to be cut.
static bool copy_to_ram(uint32_t offset, const uint8_t* data, uint32_t size) {
    uint32_t room = RAM_SIZE - offset;
    uint32_t n = size < room ? size : room;
    recomp_invalidate_range(offset, n);
    if (data)
        memcpy(bus_ram + offset, data, n);
    else
        memset(bus_ram + offset, 0, n);
    return n == size;
}

void load_exec(CpuState* cpu, const char* path, bool run) {
    char name[128];
    snprintf(name, sizeof name, "%s", path);
    name[strcspn(name, ";")] = 0;
    uint32_t sector, size;
    if (!iso_find_file(name, &sector, &size))
        fatal_error("LoadExec: %s not found on disc", name);
    // Nothing an executable holds lies beyond its header plus the RAM.
    uint32_t wanted = size < 2048 + RAM_SIZE ? size : 2048 + RAM_SIZE;
    std::unique_ptr<uint8_t[]> file(new uint8_t[(size_t)wanted + 2048]());
    if (!iso_read(sector, file.get(), wanted))
        log_message(LOG_WARN, "bios", "LoadExec: %s: disc read error, loading what was read", name);
    // A guest's LoadExec reads the disc in guest time, so a program that
    // loads itself for ever still lets frames (and the frame limit) come.
    if (run && guest_load) {
        guest_load = false;
        cpu->cycles += EXE_SECTOR_CYCLES * (int64_t)((wanted + 2047) / 2048 + 1);
        cpu_check_events(cpu);
    }
    if (size < 2048 || memcmp(file.get(), "PS-X EXE", 8) != 0)
        fatal_error("LoadExec: %s is not a PS-X EXE", name);
    const uint8_t* h = file.get();
    uint32_t pc = le32(h + 16), gp = le32(h + 20), text = le32(h + 24), text_size = le32(h + 28);
    uint32_t bss = le32(h + 40), bss_size = le32(h + 44), stack = le32(h + 48), stack_offset = le32(h + 52);

    const char* file_name = name;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == ':' || *p == '\\')
            file_name = p + 1;

    uint32_t copied = text_size < wanted - 2048 ? text_size : wanted - 2048;
    bool clipped = !copy_to_ram(text & 0x1FFFFF, h + 2048, copied);
    if (bss_size && !copy_to_ram(bss & 0x1FFFFF, nullptr, bss_size))
        clipped = true;
    if (clipped)
        log_message(LOG_WARN, "bios", "%s: text or bss runs past the end of RAM; cut at 2 MiB", file_name);
    // The words just copied were not stored by the game: old copies must not match them.
    pgxp_reset();

    cpu->pc = pc;
    cpu->gpr[R_GP] = gp;
    if (stack) {
        cpu->gpr[R_SP] = stack + stack_offset;
        cpu->gpr[R_FP] = stack + stack_offset;
    }
    log_message(LOG_INFO | LOG_REPEATS, "bios", "loaded exe: pc=%08X t=%08X+%X sp=%08X", pc, text, copied, cpu->gpr[R_SP]);
    file.reset();

    patch_european_exe(file_name);
    const Module* module = module_for_executable(file_name);
    // Other programs of the demo disc have no compiled code and no
    // overrides: the interpreter runs them whole.
    static const Module other_program = {"other program", nullptr, 0, nullptr, 0};
    if (!module && boot_other_programs)
        module = &other_program;
    if (!module)
        fatal_error("no recompiled module for %s", file_name);
    activate_module(module);
    if (run) {
        bios.program_stack = cpu->gpr[R_SP];
        guest_call(cpu, pc);
        log_message(LOG_INFO | LOG_REPEATS, "bios", "%s returned to BIOS", file_name);
    }
}

void boot(CpuState* cpu, const char* path) {
    snprintf(pending_path, sizeof pending_path, "%s", path);
    exit_flag = false;
    guest_load = false;
    while (pending_path[0]) {
        char next[sizeof pending_path];
        memcpy(next, pending_path, sizeof next);
        pending_path[0] = 0;
        override_depth = 0;
        cpu->gpr[R_SP] = 0x801FFF00;
        cpu->gpr[R_FP] = 0x801FFF00;
        try {
            load_exec(cpu, next, true);
            if (exit_flag)
                break;
        } catch (const BootRestart&) {
            interp_reset_interrupts();
        }
    }
}

void bios_load_exec(CpuState* cpu) {
    char path[128];
    bios_read_string(cpu->gpr[R_A0], path, sizeof path);
    log_message(LOG_INFO | LOG_REPEATS, "bios", "LoadExec(%s, %08X, %08X)", path, cpu->gpr[R_A1], cpu->gpr[R_A2]);
    guest_load = true;
    const char* p = text_iequal_n(path, "cdrom:", 6) ? path + 6 : path;
    snprintf(pending_path, sizeof pending_path, "%s", p);
    clear_interrupt_state();
    cpu->cop0[COP0_SR] = 0x40000401;
    irq_clear();
    throw BootRestart{};
}

void bios_exit(CpuState* cpu) {
    log_message(LOG_INFO, "bios", "exit(%d)", (int)cpu->gpr[R_A0]);
    exit_flag = true;
    pending_path[0] = 0;
    throw BootRestart{};
}

void bios_interrupt_dispatch(CpuState* cpu) {
    for (uint32_t head : bios.chains) {
        uint32_t node = head;
        for (int n = 0; n < 32 && node; n++) {
            uint32_t next = bus_read32(node), second = bus_read32(node + 4), first = bus_read32(node + 8);
            guest_call(cpu, first);
            if (cpu->gpr[R_V0] && second) {
                cpu->gpr[R_A0] = cpu->gpr[R_V0];
                guest_call(cpu, second);
            }
            node = next;
        }
    }
    if (uint32_t hook = bios.exception_hook) {
        for (int i = 0; i < 12; i++)
            cpu->gpr[bios_saved_registers[i]] = bus_read32(hook + 4u * (uint32_t)i);
        cpu->gpr[R_V0] = 1;
        dispatch_resume(cpu, cpu->gpr[R_RA]);
        log_message(LOG_WARN, "bios", "interrupt hook returned without ReturnFromException");
    }
}

bool bios_busy() {
    if (bios.deferred_count)
        return true;
    for (const BiosFile& f : bios.files)
        if (f.in_use)
            return true;
    return false;
}
