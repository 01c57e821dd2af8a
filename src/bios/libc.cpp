/*
 * Carries out the guest's C-library calls directly on guest memory and manages the guest's heap.
 * libc_call selects by function number, and the string cases build on a few bounded helpers for
 * length, comparison and search. The heap is a run of blocks inside guest memory, each with an
 * 8-byte header whose first word holds the size, with bit 0 set while in use. heap_init must lay
 * down the first block before heap_malloc can find any; heap_free only clears the bit, and joining
 * free neighbours is left to the next heap_malloc walk.
 */
#include "bios/libc.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "bios/bios.h"
#include "core/bus.h"

constexpr uint32_t HEAP_MARK = 0x48454150;
constexpr uint32_t WALK_LIMIT = RAM_SIZE;

static uint8_t rd(uint32_t a) {
    return (uint8_t)bus_read8(a);
}

static void wr(uint32_t a, uint8_t v) {
    bus_write8(a, v);
}

static uint32_t guest_strlen(uint32_t s) {
    uint32_t n = 0;
    while (n < WALK_LIMIT && rd(s + n))
        n++;
    return n;
}

static uint32_t bounded(uint32_t n) {
    return n < WALK_LIMIT ? n : WALK_LIMIT;
}

static uint32_t compare(uint32_t a, uint32_t b, uint32_t n, bool stop_at_zero) {
    for (uint32_t i = 0; i < bounded(n); i++) {
        uint8_t x = rd(a + i), y = rd(b + i);
        // The result is the signed difference of the first unequal bytes, stored as 32 bits: "a"
        // against "c" gives -2, or 0xFFFFFFFE.
        if (x != y)
            return (uint32_t)((int)x - (int)y);
        if (stop_at_zero && !x)
            return 0;
    }
    return 0;
}

static uint32_t find_byte(uint32_t s, uint8_t c, bool last) {
    uint32_t found = 0;
    for (uint32_t i = 0; i < WALK_LIMIT; i++) {
        uint8_t x = rd(s + i);
        // The match is tested before the terminator, so searching for 0 returns the address of the
        // terminator itself.
        if (x == c) {
            found = s + i;
            if (!last)
                return found;
        }
        if (!x)
            break;
    }
    return found;
}

static uint32_t guest_strstr(uint32_t hay, uint32_t needle) {
    uint32_t n = guest_strlen(needle);
    // An empty needle matches at the start, as in C.
    if (n == 0)
        return hay;
    for (uint32_t i = 0; i < WALK_LIMIT && rd(hay + i); i++)
        if (compare(hay + i, needle, n, false) == 0)
            return hay + i;
    return 0;
}

static uint32_t guest_atoi(uint32_t s) {
    char text[64];
    bios_read_string(s, text, sizeof text);
    return (uint32_t)(int32_t)strtol(text, nullptr, 10);
}

void heap_init(uint32_t start, uint32_t size) {
    bios.heap_end = start + size;
    // The start is rounded up to a multiple of 8 while the end stays put, so the first block
    // shrinks by the bytes skipped: 0x80010004 becomes 0x80010008, four bytes less.
    bios.heap_start = (start + 7) & ~7u;
    bus_write32(bios.heap_start, bios.heap_end - bios.heap_start);
    bus_write32(bios.heap_start + 4, HEAP_MARK);
    log_message(LOG_INFO, "bios", "InitHeap(%08X, %X)", start, size);
}

uint32_t heap_malloc(uint32_t size) {
    // Refusing sizes above RAM also keeps the rounding below from wrapping around.
    if (size > RAM_SIZE) {
        log_message(LOG_ERROR, "bios", "malloc(%u) failed", size);
        return 0;
    }
    // Rounded up to 8 and enlarged by the header: a request for 10 bytes needs 16 + 8 = 24.
    uint32_t need = ((size + 7) & ~7u) + 8;
    uint32_t end = bios.heap_end;
    // Blocks only move forward; headers the guest overwrote end the walk.
    for (uint32_t block = bios.heap_start; block + 8 <= end && block >= bios.heap_start;) {
        uint32_t header = bus_read32(block);
        uint32_t block_size = header & ~1u;
        // A size below 8 or one that wraps the address would stall the walk or send it backwards,
        // so it ends here.
        if (header < 8 || block + block_size <= block)
            break;
        if (!(header & 1)) {
            uint32_t merged = block_size;
            // Free blocks that follow directly are absorbed until a used one, a bad header or the
            // heap's end.
            for (uint32_t next = block + merged; next + 8 <= end && next > block;) {
                uint32_t h = bus_read32(next);
                if (h < 8 || (h & 1) || next + h <= next)
                    break;
                merged += h;
                next = block + merged;
            }
            // The joined size is stored even when it is still too small, so later walks step over
            // one block instead of several.
            bus_write32(block, merged);
            if (merged >= need) {
                // A remainder is split off only if it holds a header and at least 8 bytes. From a
                // free block of 64 with need 24, the 40 left become a new free block; a remainder
                // of 8 stays with the allocation.
                if (merged - need > 15) {
                    bus_write32(block + need, merged - need);
                    bus_write32(block + need + 4, HEAP_MARK);
                    merged = need;
                }
                bus_write32(block, merged | 1);
                return block + 8;
            }
            block_size = merged;
        }
        block += block_size;
    }
    log_message(LOG_ERROR, "bios", "malloc(%u) failed", need - 8);
    return 0;
}

void heap_free(uint32_t address) {
    if (address)
        bus_write32(address - 8, bus_read32(address - 8) & ~1u);
}

void libc_call(CpuState* cpu, int f) {
    uint32_t* r = cpu->gpr;
    const uint32_t a0 = r[R_A0], a1 = r[R_A1], a2 = r[R_A2];
    uint32_t v0 = 0;
    switch (f) {
    case 0x0E: case 0x0F:  // abs, labs
        // Unsigned negation avoids signed overflow in the host; 0x80000000 comes back unchanged.
        v0 = (int32_t)a0 < 0 ? 0u - a0 : a0;
        break;
    case 0x10: case 0x11:  // atoi, atol
        v0 = guest_atoi(a0);
        break;
    case 0x13: {  // setjmp
        // Saves twelve registers, in the order of bios_saved_registers, as consecutive words at
        // a0.
        for (int i = 0; i < 12; i++)
            bus_write32(a0 + 4u * (uint32_t)i, r[bios_saved_registers[i]]);
        v0 = 0;
        break;
    }
    case 0x15: {  // strcat
        uint32_t end = a0 + guest_strlen(a0);
        uint32_t n = guest_strlen(a1);
        for (uint32_t i = 0; i <= n; i++)
            wr(end + i, rd(a1 + i));
        v0 = a0;
        break;
    }
    case 0x16: {  // strncat
        uint32_t end = a0 + guest_strlen(a0), i = 0;
        for (; i < bounded(a2); i++) {
            uint8_t c = rd(a1 + i);
            if (!c)
                break;
            wr(end + i, c);
        }
        // The terminator is written whether the source ended or the count ran out, so up to a2 + 1
        // bytes are stored.
        wr(end + i, 0);
        v0 = a0;
        break;
    }
    case 0x17:  // strcmp
        v0 = compare(a0, a1, WALK_LIMIT, true);
        break;
    case 0x18:  // strncmp
        v0 = compare(a0, a1, a2, true);
        break;
    case 0x19: {  // strcpy
        uint32_t n = guest_strlen(a1);
        for (uint32_t i = 0; i <= n; i++)
            wr(a0 + i, rd(a1 + i));
        v0 = a0;
        break;
    }
    case 0x1A: {  // strncpy: zero-fills the rest of the a2 bytes
        // Once the source's zero is seen it is not read further: "AB" with a count of 5 stores A,
        // B and three zeros. A source of a2 bytes or more gets no terminator.
        bool ended = false;
        for (uint32_t i = 0; i < bounded(a2); i++) {
            uint8_t c = ended ? 0 : rd(a1 + i);
            ended = ended || !c;
            wr(a0 + i, c);
        }
        v0 = a0;
        break;
    }
    case 0x1B:  // strlen
        v0 = guest_strlen(a0);
        break;
    case 0x1C: case 0x1E:  // index, strchr
        v0 = find_byte(a0, (uint8_t)a1, false);
        break;
    case 0x1D: case 0x1F:  // rindex, strrchr
        v0 = find_byte(a0, (uint8_t)a1, true);
        break;
    case 0x24:  // strstr
        v0 = guest_strstr(a0, a1);
        break;
    case 0x25:  // toupper
        v0 = (uint32_t)toupper((uint8_t)a0);
        break;
    case 0x26:  // tolower
        v0 = (uint32_t)tolower((uint8_t)a0);
        break;
    case 0x28:  // bzero
        for (uint32_t i = 0; i < bounded(a1); i++)
            wr(a0 + i, 0);
        v0 = a0;
        break;
    case 0x2A:  // memcpy, ascending
        for (uint32_t i = 0; i < bounded(a2); i++)
            wr(a0 + i, rd(a1 + i));
        v0 = a0;
        break;
    case 0x2B:  // memset
        for (uint32_t i = 0; i < bounded(a2); i++)
            wr(a0 + i, (uint8_t)a1);
        v0 = a0;
        break;
    case 0x2C: {  // memmove
        uint32_t n = bounded(a2);
        // The copy direction follows the overlap, so source bytes are read before they are
        // overwritten.
        if (a0 < a1)
            for (uint32_t i = 0; i < n; i++)
                wr(a0 + i, rd(a1 + i));
        else
            for (uint32_t i = n; i > 0; i--)
                wr(a0 + i - 1, rd(a1 + i - 1));
        v0 = a0;
        break;
    }
    case 0x2D:  // memcmp
        v0 = compare(a0, a1, a2, false);
        break;
    case 0x2E:  // memchr
        v0 = 0;
        for (uint32_t i = 0; i < bounded(a2); i++)
            if (rd(a0 + i) == (uint8_t)a1) {
                v0 = a0 + i;
                break;
            }
        break;
    case 0x2F:  // rand
        bios.random_seed = bios.random_seed * 1103515245u + 12345u;
        // Bits 16 to 30 of the new seed form the result, 0 to 32767: seed 1 becomes 1103527590 and
        // returns 16838.
        v0 = (bios.random_seed >> 16) & 0x7FFF;
        break;
    case 0x30:  // srand
        bios.random_seed = a0;
        break;
    case 0x33:  // malloc
        v0 = heap_malloc(a0);
        break;
    case 0x34:  // free
        heap_free(a0);
        break;
    case 0x37: {  // calloc
        // The product is taken in 64 bits, because 0x10000 times 0x10000 would wrap to 0 in 32 and
        // pass the size check.
        uint64_t total = (uint64_t)a0 * a1;
        v0 = total <= RAM_SIZE ? heap_malloc((uint32_t)total) : 0;
        for (uint32_t i = 0; v0 && i < (uint32_t)total; i++)
            wr(v0 + i, 0);
        break;
    }
    case 0x39:  // InitHeap
        heap_init(a0, a1);
        v0 = 0;
        break;
    default:
        break;
    }
    r[R_V0] = v0;
}
