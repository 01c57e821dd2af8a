/*
 * Runs guest code as translated host blocks and keeps those blocks in step with RAM.
 * recomp_execute copies the interpreter's loop state into recomp_ctx, finds or translates the
 * block at pc, enters it, and copies the state back when it stops. The block table, the per-page
 * lists and the code map describe the same blocks, so translation, invalidation and flushing each
 * update all three. A store drops a page's blocks; a changed setting or a full buffer drops
 * everything.
 */
#include "core/recomp.h"

#include <cstring>
#include <utility>
#include <vector>

#include "app/log.h"
#include "core/bus.h"
#include "core/dispatch.h"
#include "core/pgxp.h"
#include "core/recomp_impl.h"

bool recomp_enabled;
uint8_t recomp_code_map[RAM_SIZE / 4];
RecompCtx recomp_ctx;

constexpr uint32_t PAGE_SHIFT = 12;
constexpr uint32_t PAGES = RAM_SIZE >> PAGE_SHIFT;
constexpr uint32_t PAGE_WORDS = (1u << PAGE_SHIFT) / 4;
constexpr uint32_t MAX_BLOCKS = 1u << 16;

// By RAM word: the block that starts there (for one segment; a block of
// the same code reached through another segment replaces it).
static RecompBlock* table[RAM_SIZE / 4];
static RecompBlock blocks[MAX_BLOCKS];
// Slots are handed out in order; an invalidated block keeps its slot until the next flush.
static uint32_t block_count;
// Every block that holds a word of the page, valid or not yet swept.
static std::vector<RecompBlock*> page_blocks[PAGES];
static bool host_ready, host_failed;
// What translated code took as fixed; a change drops every block.
static uint32_t translated_for = ~0u;
static RecompStats stats;

// A block with no translated instructions still covers one word, so a store to that word drops it.
static uint32_t block_words(const RecompBlock* b) {
    return b->count ? b->count : 1;
}

static uint32_t current_config() {
    return (pgxp_active ? 1u : 0) | (log_watch_length ? 2u : 0) | (dispatch_check_functions ? 4u : 0) |
           (dispatch_interpreted ? 8u : 0);
}

void recomp_flush(const char* why) {
    if (!block_count)
        return;
    log_message(LOG_DEBUG, "cpu", "recompiler: %u blocks dropped (%s), %u KiB of code", block_count, why,
                recomp_host_used() / 1024);
    // An entry may belong to a later block for the same word, hence the comparison.
    for (uint32_t i = 0; i < block_count; i++)
        if (table[blocks[i].offset >> 2] == &blocks[i])
            table[blocks[i].offset >> 2] = nullptr;
    for (auto& list : page_blocks)
        list.clear();
    memset(recomp_code_map, 0, sizeof recomp_code_map);
    block_count = 0;
    stats.flushes++;
    if (host_ready)
        recomp_host_reset();
}

// Marks the words of the still valid blocks of pages first..last.
static void remap_pages(uint32_t first, uint32_t last) {
    for (uint32_t p = first; p <= last; p++)
        memset(recomp_code_map + p * PAGE_WORDS, 0, PAGE_WORDS);
    for (uint32_t p = first; p <= last; p++) {
        auto& list = page_blocks[p];
        size_t kept = 0;
        for (RecompBlock* b : list) {
            if (!b->valid)
                continue;
            list[kept++] = b;
            // A block reaching outside first..last marks only its words inside, since the flags
            // elsewhere were not cleared.
            uint32_t w0 = b->offset >> 2, w1 = w0 + block_words(b);
            for (uint32_t w = w0; w < w1; w++)
                if (w / PAGE_WORDS >= first && w / PAGE_WORDS <= last)
                    recomp_code_map[w] = 1;
        }
        list.resize(kept);
    }
}

static void invalidate_page(uint32_t page) {
    // Taking the list leaves the page empty. Blocks that also lie in a neighbouring page are still
    // listed there, so the range widens to let remap_pages sweep them out and clear their flags.
    std::vector<RecompBlock*> list;
    list.swap(page_blocks[page]);
    uint32_t first = page, last = page;
    for (RecompBlock* b : list) {
        if (!b->valid)
            continue;
        b->valid = 0;
        stats.invalidations++;
        if (table[b->offset >> 2] == b)
            table[b->offset >> 2] = nullptr;
        uint32_t p0 = b->offset >> PAGE_SHIFT, p1 = (b->offset + 4 * block_words(b) - 1) >> PAGE_SHIFT;
        if (p0 < first)
            first = p0;
        if (p1 > last)
            last = p1;
    }
    remap_pages(first, last);
}

// The mask folds mirrors: 0x201000 becomes 0x1000, page 1. Blocks of that page go even if they
// don't hold the stored word.
void recomp_store_hit(uint32_t ram_offset) {
    invalidate_page((ram_offset & (RAM_SIZE - 1)) >> PAGE_SHIFT);
}

void recomp_block_store_hit(uint32_t ram_offset) {
    recomp_store_hit(ram_offset);
}

void recomp_invalidate_range(uint32_t ram_offset, uint32_t bytes) {
    if (!block_count || !bytes)
        return;
    ram_offset &= RAM_SIZE - 1;
    uint64_t end = (uint64_t)ram_offset + bytes;
    if (end > RAM_SIZE)
        end = RAM_SIZE;
    for (uint32_t w = ram_offset >> 2; (uint64_t)w * 4 < end; w++)
        if (recomp_code_map[w]) {
            invalidate_page(w / PAGE_WORDS);
            // Moves to the page's last word so that the increment starts the next page: from word
            // 1030, w becomes 2047, then 2048.
            w = (w / PAGE_WORDS + 1) * PAGE_WORDS - 1;
        }
}

// Accepts word-aligned addresses in the first 2 MiB of a segment: 0x80010000 passes, 0x80010002
// and 0x80200000 do not.
static bool is_code_address(uint32_t pc) {
    return pc < BUS_KSEG2 && !(pc & 0x1FE00003u);
}

static RecompBlock* translate(uint32_t pc) {
    if (block_count == MAX_BLOCKS)
        recomp_flush("block table full");
    for (int attempt = 0; attempt < 2; attempt++) {
        // Fetched again on each attempt, because a flush sets block_count back to 0. The slot is
        // counted only once translation succeeds.
        RecompBlock* b = &blocks[block_count];
        *b = {};
        b->vaddr = pc;
        b->offset = pc & (RAM_SIZE - 1);
        b->valid = 1;
        if (!recomp_host_translate(b)) {
            recomp_flush("code buffer full");
            continue;
        }
        block_count++;
        stats.blocks_compiled++;
        table[b->offset >> 2] = b;
        // The last byte decides the last page: 4 words at 0x0FF8 end at 0x1007, so the block is
        // listed in pages 0 and 1.
        uint32_t p0 = b->offset >> PAGE_SHIFT, p1 = (b->offset + 4 * block_words(b) - 1) >> PAGE_SHIFT;
        for (uint32_t p = p0; p <= p1; p++)
            page_blocks[p].push_back(b);
        for (uint32_t w = b->offset >> 2; w < (b->offset >> 2) + block_words(b); w++)
            recomp_code_map[w] = 1;
        return b;
    }
    return nullptr;
}

RecompNext recomp_execute(CpuState* cpu, RecompRun* run) {
    if (!host_ready) {
        // A failed initialisation is remembered and not tried again; the interpreter then carries
        // on alone.
        if (host_failed || !recomp_host_init()) {
            host_failed = true;
            return RECOMP_WAIT_BRANCH;
        }
        host_ready = true;
    }
    // Compared before any block is entered, so code translated under other settings never runs.
    uint32_t config = current_config();
    if (config != translated_for) {
        recomp_flush("settings changed");
        translated_for = config;
    }
    RecompCtx& c = recomp_ctx;
    c.pc = run->pc;
    c.next_pc = run->next_pc;
    c.load_reg = run->load_reg;
    c.load_val = run->load_val;
    c.stop_pc = run->stop_pc;
    c.cpu = cpu;
    c.ram = bus_ram;
    c.table = table;
    c.code_map = recomp_code_map;
    RecompNext next = RECOMP_WAIT_BRANCH;
    for (;;) {
        uint32_t pc = c.pc;
        if (pc == c.stop_pc || !is_code_address(pc))
            break;
        RecompBlock* b = table[(pc & (RAM_SIZE - 1)) >> 2];
        // The table index ignores the segment, so the full address must match too.
        if (!b || b->vaddr != pc) {
            b = translate(pc);
            if (!b)
                break;
        }
        stats.entries++;
        // A pending load selects the code entry; with none, the clean entry is used.
        uint32_t reason = recomp_host_enter(c.load_reg ? b->code : b->clean);
        if (reason == RECOMP_EXIT_LOOKUP)
            continue;
        if (reason == RECOMP_EXIT_INTERP)
            next = RECOMP_RETRY;
        break;
    }
    run->pc = c.pc;
    run->next_pc = c.next_pc;
    run->load_reg = c.load_reg;
    run->load_val = c.load_val;
    return next;
}

RecompStats recomp_stats() {
    RecompStats s = stats;
    s.code_bytes = host_ready ? recomp_host_used() : 0;
    s.code_capacity = host_ready ? recomp_host_capacity() : 0;
    s.live_blocks = block_count;
    return s;
}

// Also 0 for a valid block that holds no translated instructions.
uint32_t recomp_block_length(uint32_t address) {
    if (!is_code_address(address))
        return 0;
    const RecompBlock* b = table[(address & (RAM_SIZE - 1)) >> 2];
    return b && b->valid && b->vaddr == address ? b->count : 0;
}
