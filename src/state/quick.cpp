/*
 * Saves the whole machine to a file and loads it back, on request and only when the guest program
 * stands at a point where that can be done. A request is just recorded in one shared slot;
 * quick_state_service tries it on each call, and quick_state_frame gives it up after too many
 * frames. A save puts a header with the disc, build, CRC and call chain in front of the machine
 * data. A load checks that header, waits until the running program has the same call chain, and
 * then replaces the machine, with a backup to return to. Every attempt that ends goes through
 * finish, which empties the slot and tells the host.
 */
#include "state/quick.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/crc.h"
#include "app/files.h"
#include "app/log.h"
#include "app/text.h"
#include "bios/bios.h"
#include "bios/boot.h"
#include "core/bus.h"
#include "core/dispatch.h"
#include "core/interp.h"
#include "core/pgxp.h"
#include "core/sched.h"
#include "disc/disc.h"
#include "game/release.h"
#include "state/machine.h"

// The header, little-endian, before the machine data.
enum : size_t {
    AT_MAGIC = 0,
    AT_FORMAT = 8,
    AT_VERSION = 12,
    AT_BUILD = 28,
    AT_DISC = 32,
    AT_CRC = 36,
    AT_LENGTH = 40,
    AT_MODULE = 48,
    AT_RA = 64,
    AT_SP = 68,
    AT_COUNT = 72,
    AT_CHAIN = 76,
    AT_UNUSED = 1100,
};
// Together these two fix the layout: 128 chain entries of 8 bytes fill offsets 76 to 1100, and one
// zero word brings the header to 1104 bytes. Moving a field or changing the chain limit changes
// the file format.
static_assert(AT_UNUSED + 4 == QUICK_HEADER_SIZE);
static_assert(AT_CHAIN + QUICK_CHAIN_LIMIT * 8 == AT_UNUSED);

constexpr char MAGIC[8] = {'K', 'D', '-', 'S', 'T', 'A', 'T', 'E'};
constexpr uint32_t FORMAT = 1;
constexpr const char* MAIN_MODULE = "MORVEK.BIN";
constexpr uint64_t MAX_FILE = 0xFFFFFFF;
constexpr size_t FIRST_BUFFER = 8u << 20;
constexpr int INTERPRETED_CHAIN_LIMIT = 16;

enum RequestKind { REQUEST_NONE, REQUEST_SAVE, REQUEST_LOAD };

// The single request slot. REQUEST_NONE means idle; file is allocated with malloc, owned here and
// released by drop_file.
static struct {
    RequestKind kind;
    std::string path;
    int frames;
    uint8_t* file;  // a load's file once read, kept until the request ends
    size_t file_size;
} request;

static std::string folder = ".";
// Milliseconds of the last successful save or load; -1 until there is one, and failures leave it
// alone.
static double last_ms = -1;
static const QuickStateHost* host;

void quick_state_set_host(const QuickStateHost* table) {
    host = table;
}

void quick_state_set_folder(const char* path) {
    folder = path;
}

// The pointer must go back to null, because service_load takes a non-null file as one already read
// and checked.
static void drop_file() {
    free(request.file);
    request.file = nullptr;
    request.file_size = 0;
}

// Takes the place of a pending request without reporting that one to the host. The old file is
// dropped so that a new load cannot use it in place of its own path.
static void make_request(RequestKind kind, const char* path) {
    drop_file();
    request.kind = kind;
    request.path = path;
    request.frames = 0;
}

void request_quick_save(const char* path) {
    make_request(REQUEST_SAVE, path);
}

void request_quick_load(const char* path) {
    make_request(REQUEST_LOAD, path);
}

void quick_save_command(bool load) {
    // Unlike the two request functions, the command is ignored while a request is pending, so
    // repeating it does not restart the frame count.
    if (request.kind != REQUEST_NONE)
        return;
    std::string path = folder + "/" + QUICK_FILE_NAME;
    make_request(load ? REQUEST_LOAD : REQUEST_SAVE, path.c_str());
}

bool quick_state_pending() {
    return request.kind != REQUEST_NONE;
}

double quick_state_last_ms() {
    return last_ms;
}

static void finish(bool success, const char* message) {
    bool was_save = request.kind == REQUEST_SAVE;
    char text[160];
    if (success)
        snprintf(text, sizeof text, "%s", was_save ? "Quick saved" : "Quick loaded");
    else
        snprintf(text, sizeof text, "%s: %s", was_save ? "Quick save failed" : "Can't quick load",
                 message ? message : "error");
    log_message(LOG_INFO, "state", "frame %ld: %s", machine_host_frames(), text);
    // The slot is emptied before the host is called, so a request made from inside the callback
    // survives. The kind was copied to was_save above for the same reason.
    request.kind = REQUEST_NONE;
    drop_file();
    if (host && host->finished)
        host->finished(was_save, success, text);
}

static uint32_t ram_word(uint32_t address) {
    // The mask drops the segment bits and the low two bits, so any guest address lands on an
    // aligned word inside RAM: with 2 MiB, 0x80010008 reads offset 0x10008. It needs RAM_SIZE to
    // be a power of two.
    uint32_t v;
    memcpy(&v, bus_ram + (address & (RAM_SIZE - 4)), 4);
    return v;
}

// A return address: the instruction two before it links (JAL, JALR,
// BLTZAL or BGEZAL).
static bool looks_like_return(uint32_t word) {
    // The lower bound keeps word - 8 at or above 0x80010000.
    if (word & 3 || word < 0x80010008u || word > 0x801FFFFFu)
        return false;
    // A MIPS call returns past its delay slot, to the call's address + 8. The opcode is the top
    // six bits: 0x0C004000 >> 26 is 3, a JAL.
    uint32_t call = ram_word(word - 8);
    uint32_t op = call >> 26;
    if (op == 3)
        return true;
    if (op == 0 && (call & 0x3F) == 9)
        return true;
    uint32_t rt = (call >> 16) & 0x1F;
    return op == 1 && (rt == 0x10 || rt == 0x11);
}

// Answers whether the machine may be saved or replaced now, and fills out with what identifies the
// place. It refuses outside the main module, inside an interrupt and when the chain is too long;
// out is only meaningful on true.
bool quick_state_safe_point(const CpuState* cpu, SafePoint* out) {
    const Module* module = active_module();
    if (!module || !text_iequal(module->name, MAIN_MODULE))
        return false;
    if (interp_irq_depth != 0)
        return false;
    // Unused bytes must be zero: same_safe_point compares the module field whole, and
    // quick_state_check_file refuses a header with anything after the name or the last chain
    // entry.
    memset(out, 0, sizeof *out);
    snprintf(out->module, sizeof out->module, "%s", module->name);
    out->ra = cpu->gpr[R_RA];
    out->sp = cpu->gpr[R_SP];
    if (dispatch_interpreted) {
        if (override_depth > INTERPRETED_CHAIN_LIMIT || override_depth < 0)
            return false;
        out->count = (uint32_t)override_depth;
        // Only the first half of each pair is used here; the second stays zero.
        for (int i = 0; i < override_depth; i++)
            out->chain[i][0] = override_stack[i];
        return true;
    }
    // Compiled code keeps its callers on the guest stack: the return
    // addresses there are the chain.
    uint32_t top = bios.program_stack & (RAM_SIZE - 1);
    // Walks up from the stack pointer to the base of the program's stack: from 0x801FFF00 to a
    // base of 0x801FFFF0 it looks at 60 words. Each hit records where it lies and the return
    // address itself. A stack pointer at or above the base gives an empty chain, which is still
    // accepted.
    for (uint32_t at = out->sp & (RAM_SIZE - 4); at < top; at += 4) {
        uint32_t word = ram_word(at);
        if (!looks_like_return(word))
            continue;
        // A longer chain is refused, not cut short, since a partial one could match a different
        // place.
        if (out->count == QUICK_CHAIN_LIMIT)
            return false;
        out->chain[out->count][0] = at | 0x80000000u;
        out->chain[out->count][1] = word;
        out->count++;
    }
    return true;
}

// Sector 16 holds the primary volume descriptor of an ISO 9660 disc. The sector count goes into
// the CRC too, so discs of different length differ even when that sector is the same. 0 means the
// sector could not be read.
uint32_t quick_state_sector_identity() {
    uint8_t sector[2352];
    if (!disc_read_sector(16, sector))
        return 0;
    return crc32_bytes(sector, sizeof sector, disc_sector_count());
}

// Two releases can share a volume descriptor and a size; the boot file
// their SYSTEM.CNF names is what sets them apart.
uint32_t quick_state_disc_identity() {
    uint32_t identity = quick_state_sector_identity();
    char boot[64];
    if (identity == 0 || !disc_boot_file(boot, sizeof boot))
        return identity;
    return crc32_bytes(reinterpret_cast<const uint8_t*>(boot), strlen(boot), identity);
}

// Copying bytes avoids any alignment demand on the buffer. The values keep the host's byte order,
// so the little-endian layout relies on a little-endian host.
static uint32_t get32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static void put32(uint8_t* p, uint32_t v) {
    memcpy(p, &v, 4);
}

// A text field: its text, then zeros to the end of the field.
static bool padded_text(const uint8_t* field, size_t size) {
    const void* end = memchr(field, 0, size);
    if (!end)
        return false;
    for (const uint8_t* p = static_cast<const uint8_t*>(end); p < field + size; p++)
        if (*p)
            return false;
    return true;
}

// Copies the fields as they are; count can be trusted as an index limit only after
// quick_state_check_file has accepted the file.
static SafePoint header_safe_point(const uint8_t* file) {
    SafePoint sp = {};
    memcpy(sp.module, file + AT_MODULE, sizeof sp.module);
    sp.ra = get32(file + AT_RA);
    sp.sp = get32(file + AT_SP);
    sp.count = get32(file + AT_COUNT);
    memcpy(sp.chain, file + AT_CHAIN, sizeof sp.chain);
    return sp;
}

// The machine data must already stand behind the header, because the CRC is taken from it here.
// length leaves the header out, and the first memset supplies the padding and the unused word.
static void write_header(uint8_t* file, uint64_t length, const SafePoint& sp) {
    memset(file, 0, QUICK_HEADER_SIZE);
    memcpy(file + AT_MAGIC, MAGIC, sizeof MAGIC);
    put32(file + AT_FORMAT, FORMAT);
    memcpy(file + AT_VERSION, QUICK_VERSION, strlen(QUICK_VERSION));
    put32(file + AT_BUILD, dispatch_interpreted ? 1 : 0);
    put32(file + AT_DISC, quick_state_disc_identity());
    put32(file + AT_CRC, crc32_bytes(file + QUICK_HEADER_SIZE, length));
    memcpy(file + AT_LENGTH, &length, 8);
    memcpy(file + AT_MODULE, sp.module, sizeof sp.module);
    put32(file + AT_RA, sp.ra);
    put32(file + AT_SP, sp.sp);
    put32(file + AT_COUNT, sp.count);
    memcpy(file + AT_CHAIN, sp.chain, sizeof sp.chain);
}

// Returns null for a usable file, otherwise the reason to show. The order matters: the size test
// guards every later read of the header, and version, build and disc come before the damage checks
// so that a file from elsewhere gets the more telling message.
const char* quick_state_check_file(const uint8_t* file, size_t size) {
    if (size < QUICK_HEADER_SIZE || memcmp(file + AT_MAGIC, MAGIC, sizeof MAGIC) != 0)
        return "not a quick save file";
    // Static because the returned message points into it; the next version mismatch overwrites it.
    static char version[64];
    char text[16];
    memcpy(text, file + AT_VERSION, sizeof text);
    bool terminated = memchr(text, 0, sizeof text) != nullptr;
    if (get32(file + AT_FORMAT) != FORMAT || !terminated || strcmp(text, QUICK_VERSION) != 0) {
        // The precision stops at 15 characters, since a damaged field may have no terminator among
        // its 16 bytes.
        snprintf(version, sizeof version, "made with version %.15s of the port", text);
        return version;
    }
    if (get32(file + AT_BUILD) != (dispatch_interpreted ? 1u : 0u))
        return dispatch_interpreted ? "made with a developer build" : "made with a release build";
    // Files saved before the boot file counted carry the sector's identity.
    uint32_t disc = get32(file + AT_DISC);
    if (disc != quick_state_disc_identity() && disc != quick_state_sector_identity())
        return "made with a different disc";
    // The header is outside the CRC: every field of it is checked here.
    uint64_t length;
    memcpy(&length, file + AT_LENGTH, 8);
    SafePoint sp = header_safe_point(file);
    bool layout = padded_text(file + AT_VERSION, 16) && padded_text(file + AT_MODULE, 16) &&
                  sp.count <= QUICK_CHAIN_LIMIT && get32(file + AT_UNUSED) == 0;
    // Entries past the count must be zero: with a count of 3, that is entries 3 to 127.
    for (uint32_t i = sp.count; layout && i < QUICK_CHAIN_LIMIT; i++)
        layout = sp.chain[i][0] == 0 && sp.chain[i][1] == 0;
    if (!layout || length != size - QUICK_HEADER_SIZE ||
        crc32_bytes(file + QUICK_HEADER_SIZE, size - QUICK_HEADER_SIZE) != get32(file + AT_CRC))
        return "the file is damaged";
    return nullptr;
}

// The safe point of a load must be the one the state was saved at: the
// native frames below it are the ones the loaded machine returns through.
static bool same_safe_point(const SafePoint& saved, const SafePoint& now) {
    // Equal counts come first, so the chain comparison below covers the same number of entries on
    // both sides.
    if (memcmp(saved.module, now.module, sizeof saved.module) != 0 || saved.count != now.count)
        return false;
    if (memcmp(saved.chain, now.chain, sizeof saved.chain[0] * now.count) != 0)
        return false;
    return dispatch_interpreted || (saved.ra == now.ra && saved.sp == now.sp);
}

// Loading puts everything back that the file holds; what the host keeps
// beside the machine follows.
static void after_load() {
    CpuState* cpu = cpu_current;
    // Whatever the file said, the scheduler decides when the next check is due.
    cpu->next_event = cpu->cycles;
    interp_load_generation++;
    if (host && host->loaded)
        host->loaded();
}

// Replaces the running machine with the file's, or leaves it as it was and returns the reason. The
// file must have passed quick_state_check_file, as size is not tested against the header here;
// path serves only the messages.
const char* quick_state_load_data(const uint8_t* file, size_t size, const char* path) {
    // Nothing is touched before the backup exists.
    StateStream backup = state_stream_for_save(FIRST_BUFFER);
    machine_state(backup);
    if (backup.failed) {
        state_stream_free(backup);
        log_message(LOG_WARN, "state", "cannot load %s: %s", path, "out of memory");
        return "out of memory";
    }
    size_t length = size - QUICK_HEADER_SIZE;
    StateStream load = state_stream_for_load(file + QUICK_HEADER_SIZE, length);
    machine_state(load);
    // Sections are loaded straight into the live machine, so a failure halfway leaves a mixture
    // that the backup must undo. Bytes left over count as a failure too. If even the backup does
    // not load, there is no consistent machine to go on with.
    if (load.failed || load.position != length) {
        StateStream back = state_stream_for_load(backup.data, backup.length);
        machine_state(back);
        if (back.failed || back.position != backup.length)
            fatal_error("state: the machine could not be put back after a failed load of %s", path);
        state_stream_free(backup);
        log_message(LOG_ERROR, "state", "cannot load %s: unexpected contents", path);
        return "the file is damaged";
    }
    state_stream_free(backup);
    after_load();
    return nullptr;
}

static double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

static void service_save(CpuState* cpu) {
    SafePoint sp;
    // Returning without finish keeps the request pending, so the next service call tries again
    // until quick_state_frame gives up.
    if (!quick_state_safe_point(cpu, &sp) || bios_busy())
        return;
    auto started = std::chrono::steady_clock::now();
    StateStream s = state_stream_for_save(FIRST_BUFFER);
    // Holds the header's place with zeros; its length and CRC are known only once the machine data
    // has been written after it.
    uint8_t header[QUICK_HEADER_SIZE] = {};
    state_bytes(s, header, sizeof header);
    machine_state(s);
    if (s.failed) {
        state_stream_free(s);
        log_message(LOG_WARN, "state", "cannot save %s: out of memory", request.path.c_str());
        finish(false, "out of memory");
        return;
    }
    write_header(s.data, s.length - QUICK_HEADER_SIZE, sp);
    bool written = file_write_atomic(request.path.c_str(), s.data, s.length);
    size_t kib = s.length / 1024;
    state_stream_free(s);
    // The loading side does the same (precise copies are not in the file),
    // so a run that saves and one that loads go on identically.
    cpu->next_event = cpu->cycles;
    pgxp_reset();
    if (!written) {
        log_message(LOG_WARN, "state", "cannot write %s", request.path.c_str());
        finish(false, "cannot write the file");
        return;
    }
    log_message(LOG_INFO, "state", "saved %s (%u KiB)", request.path.c_str(), (unsigned)kib);
    last_ms = ms_since(started);
    log_message(LOG_DEBUG, "state", "save took %.1f ms", last_ms);
    finish(true, nullptr);
}

// The whole file, or an empty answer when it cannot be opened or read.
static bool read_file(const char* path, uint8_t** data, size_t* size, bool* too_large) {
    *too_large = false;
    FILE* f = file_open_regular(path, "rb");
    if (!f)
        return false;
    bool ok = fseek(f, 0, SEEK_END) == 0;
    long end = ok ? ftell(f) : -1;
    ok = ok && end >= 0 && fseek(f, 0, SEEK_SET) == 0;
    // An empty or oversized file counts as an answer, not a read failure, so the player is told
    // that it is no quick save and not that there is none. data and size stay unset in that case.
    if (ok && (end == 0 || (uint64_t)end > MAX_FILE)) {
        fclose(f);
        *too_large = true;
        return true;
    }
    uint8_t* buffer = ok ? static_cast<uint8_t*>(malloc((size_t)end)) : nullptr;
    ok = buffer && fread(buffer, 1, (size_t)end, f) == (size_t)end;
    fclose(f);
    if (!ok) {
        free(buffer);
        return false;
    }
    *data = buffer;
    *size = (size_t)end;
    return true;
}

static void refuse_load(const char* message) {
    log_message(LOG_WARN, "state", "cannot load %s: %s", request.path.c_str(), message);
    finish(false, message);
}

static void service_load(CpuState* cpu) {
    auto started = std::chrono::steady_clock::now();
    // The file is read and checked once, then kept while the request waits for its safe point, so
    // later calls go straight to the comparison.
    if (!request.file) {
        bool unusable_size;
        if (!read_file(request.path.c_str(), &request.file, &request.file_size, &unusable_size)) {
            finish(false, "no quick save yet");
            return;
        }
        if (unusable_size) {
            refuse_load("not a quick save file");
            return;
        }
        if (const char* message = quick_state_check_file(request.file, request.file_size)) {
            refuse_load(message);
            return;
        }
    }
    SafePoint now;
    // The program may still reach the place where the state was saved, so a mismatch waits instead
    // of failing.
    if (!quick_state_safe_point(cpu, &now) || !same_safe_point(header_safe_point(request.file), now))
        return;
    // The failure has been logged by the callee, hence finish and not refuse_load.
    if (const char* message = quick_state_load_data(request.file, request.file_size, request.path.c_str())) {
        finish(false, message);
        return;
    }
    log_message(LOG_INFO, "state", "loaded %s", request.path.c_str());
    // Counts only the call that completes the load; if the file was read in an earlier call, that
    // time is not included.
    last_ms = ms_since(started);
    log_message(LOG_DEBUG, "state", "load took %.1f ms", last_ms);
    finish(true, nullptr);
}

void quick_state_service(CpuState* cpu) {
    if (request.kind == REQUEST_SAVE)
        service_save(cpu);
    else if (request.kind == REQUEST_LOAD)
        service_load(cpu);
}

void quick_state_frame() {
    // The count rises only while a request is pending. With a limit of N, frames 1 to N still wait
    // and frame N + 1 ends the request.
    if (request.kind == REQUEST_NONE || ++request.frames <= QUICK_TIMEOUT_FRAMES)
        return;
    bool save = request.kind == REQUEST_SAVE;
    log_message(LOG_WARN, "state", "%s %s: no safe point reached", save ? "save" : "load", request.path.c_str());
    finish(false, save || dispatch_interpreted ? "not available right now" : "load it in game, not in the menus");
}
