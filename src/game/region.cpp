/*
 * Translates game addresses and patches loaded programs so that code written against USA addresses
 * also works on the European release. The global region decides: at 0, addresses come back
 * unchanged and nothing is patched. Patching can span two loads, since the boot program sets a
 * flag that a later MORVEK.BIN load reads to decide whether to write the language itself. That
 * flag and the list of failed lookups live in state until region_reset.
 */
#include "game/region.h"
#include "game/region_internal.h"

#include "app/log.h"
#include "app/text.h"
#include "core/bus.h"
#include "game/release.h"

int region_language = -1;

// The position in codes is the number later written into the game, so the order is fixed. A null
// code matches nothing and gives -1.
int language_index(const char* code) {
    static const char* const codes[] = {"en", "fr", "de", "it", "es"};
    for (int i = 0; i < 5; i++)
        if (code && text_iequal(code, codes[i]))
            return i;
    return -1;
}

// USA address, European address; sorted by the first.
static const uint32_t address_table[45][2] = {
    {0x800163D4, 0x800175E0}, {0x8001EEC0, 0x8001EF0C}, {0x8001F6C8, 0x800216AC}, {0x8001FC40, 0x8001FC8C},
    {0x8001FC6C, 0x8001FCB8}, {0x80020350, 0x8002039C}, {0x80020848, 0x80020894}, {0x80030E68, 0x80030FF0},
    {0x80032530, 0x800326B8}, {0x80033A9C, 0x80033C24}, {0x800343FC, 0x80034584}, {0x80034A50, 0x80034BD8},
    {0x8004DEA8, 0x8004DFF8}, {0x80050730, 0x8005089C}, {0x800519D0, 0x80051B3C}, {0x800524F0, 0x8005265C},
    {0x8005E8E8, 0x8005EA54}, {0x8005ECBC, 0x8005EE28}, {0x800625CC, 0x80062738}, {0x800698A8, 0x80069A14},
    {0x80080FE4, 0x80081150}, {0x80082AD4, 0x80082C40}, {0x80082C4C, 0x80082DB8}, {0x80096BBC, 0x80096DCC},
    {0x80096BCA, 0x80096DDA}, {0x8009D240, 0x8009D3F0}, {0x800A4704, 0x800A48B8}, {0x800A4758, 0x800A490C},
    {0x800A476E, 0x800A4922}, {0x800A48C4, 0x800A4A78}, {0x800A49E8, 0x800A4B9C}, {0x800A49F0, 0x800A4BA4},
    {0x800A4A14, 0x800A4BC8}, {0x800A7A44, 0x800A7BF8}, {0x800A7B10, 0x800A7CC4}, {0x800A81BC, 0x800A8370},
    {0x800A86A4, 0x800A8858}, {0x800A86A8, 0x800A885C}, {0x800A8758, 0x800A890C}, {0x800BDAF0, 0x800BDCA4},
    {0x800BDBE0, 0x800BDD94}, {0x800BDBE4, 0x800BDD98}, {0x800BDBF8, 0x800BDDAC}, {0x800BDC20, 0x800BDDD4},
    {0x800BDC28, 0x800BDDDC},
};

static struct {
    uint32_t misses[16];
    int miss_count;
    bool boot_set_language;
} state;

void region_reset() {
    state = {};
}

uint32_t region_address(uint32_t address) {
    if (region == 0)
        return address;
    // The table is keyed by 0x80000000 addresses, so the segment bits are replaced for the search
    // and put back afterwards: 0xA00A8758 is looked up as 0x800A8758, finds 0x800A890C and returns
    // 0xA00A890C.
    uint32_t key = (address & 0x1FFFFFFF) | 0x80000000u;
    int lo = 0, hi = 45;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (address_table[mid][0] == key)
            return (address_table[mid][1] & 0x1FFFFFFF) | (address & 0xE0000000u);
        if (address_table[mid][0] < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    // A miss already recorded returns quietly, which keeps a repeated lookup from filling the log.
    for (int i = 0; i < state.miss_count; i++)
        if (state.misses[i] == key)
            return address;
    log_message(LOG_WARN, "region", "no European address for %08X", key);
    if (state.miss_count < 16)
        state.misses[state.miss_count++] = key;
    return address;
}

void patch_european_exe(const char* name) {
    if (region != 1)
        return;
    if (text_iequal(name, "QRES_552.61")) {
        if (bus_read8(0x80022C0C) == 1) {
            bus_write8(0x80022C0C, 0);
            log_message(LOG_INFO, "region", "%s: video mode set to NTSC (60 Hz)", name);
        }
        // Set before the language checks, so a later MORVEK.BIN load leaves the language word
        // alone once this program has been through here.
        state.boot_set_language = true;
        if (region_language < 0)
            return;
        // The word is replaced only if it holds the expected value; the language fills the low
        // half, so language 2 writes 0x24030002.
        if (bus_read32(0x80010EC8) != 0x8C632C3Cu) {
            log_message(LOG_WARN, "region", "unexpected boot program code: language not set");
            return;
        }
        bus_write32(0x80010EC8, 0x24030000u | (uint32_t)region_language);
        log_message(LOG_INFO, "region", "language %d (no language screen)", region_language);
    } else if (text_iequal(name, "MORVEK.BIN")) {
        if (bus_read8(0x800A4A30) == 1) {
            bus_write8(0x800A4A30, 0);
            log_message(LOG_INFO, "region", "%s: video mode set to NTSC (60 Hz)", name);
        }
        if (region_language >= 0 && !state.boot_set_language) {
            bus_write32(0x1F800000, (uint32_t)region_language);
            log_message(LOG_INFO, "region", "language %d", region_language);
        }
    }
}
