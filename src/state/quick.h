#pragma once
#include <cstddef>
#include <cstdint>

#include "core/cpu.h"

// Quick saves: the whole machine in one file, taken or put back only at a
// safe point inside the game's frame function, where the native call chain
// is known. Requests wait there; one that never gets there times out.

constexpr size_t QUICK_HEADER_SIZE = 1104;
constexpr uint32_t QUICK_CHAIN_LIMIT = 128;
constexpr int QUICK_TIMEOUT_FRAMES = 180;
constexpr const char* QUICK_VERSION = "0.2.2";
constexpr const char* QUICK_FILE_NAME = "quicksave.state";

// Where the native call chain stood: what a load must find again.
struct SafePoint {
    char module[16];
    uint32_t ra, sp;
    uint32_t count;
    uint32_t chain[QUICK_CHAIN_LIMIT][2];  // (address, value)
};

// What the host does around requests; every slot may be null.
struct QuickStateHost {
    // After a successful load: drop queued sound and input from before it.
    void (*loaded)();
    // Every finished request, with the text shown to the player.
    void (*finished)(bool was_save, bool success, const char* text);
};
void quick_state_set_host(const QuickStateHost* host);

// The folder of "quicksave.state" (the per-user folder).
void quick_state_set_folder(const char* folder);

// Replace any pending request (the test options use these too).
void request_quick_save(const char* path);
void request_quick_load(const char* path);
// The hot keys and the overlay: a save or load of the quick-save file,
// ignored while a request is pending.
void quick_save_command(bool load);
bool quick_state_pending();
// How long the last successful save or load took at the safe point, in
// milliseconds (a load with reading and checking its file), for
// benchmarks; -1 before the first.
double quick_state_last_ms();

// The safe point: carries out a pending request when the machine is where
// one may run, else leaves it pending.
void quick_state_service(CpuState* cpu);
// Once per host frame: ends a request that found no safe point in time.
void quick_state_frame();

// The checks shared by both directions; false when no state may be taken here.
bool quick_state_safe_point(const CpuState* cpu, SafePoint* out);
// The disc a file was saved with: the CRC-32 of the disc's sector 16,
// continued from its sector count, then continued over the name of the boot
// file its SYSTEM.CNF names (when it names one); 0 when the sector cannot
// be read.
uint32_t quick_state_disc_identity();
// The identity of files saved before the boot file was part of it: sector
// 16 and the sector count alone. Loading accepts it too.
uint32_t quick_state_sector_identity();

// The file's header checks (size, magic, version, build, disc, layout,
// CRC): null when the file may be loaded, else the player's message.
const char* quick_state_check_file(const uint8_t* file, size_t size);
// Loads a checked file's machine data over the running machine. On any
// failure the machine is put back as it was and the message is returned;
// null on success.
const char* quick_state_load_data(const uint8_t* file, size_t size, const char* path);
