/*
 * Dispatches the guest's calls through the A0, B0 and C0 vectors to host functions. Each vector
 * has a table of rows pairing a function number with a name and a handler; call takes the number
 * from t1, looks up the row, optionally traces it and runs the handler, which reads its arguments
 * from the guest registers and leaves its result in v0. Small services are written here, while
 * files, events, console and library functions go to their own modules. The same lookup gives
 * names to bios_function_name.
 */
#include "bios/tables.h"
#include "bios/tables_internal.h"

#include "app/log.h"
#include "bios/bios.h"
#include "bios/boot.h"
#include "bios/card.h"
#include "bios/card_files.h"
#include "bios/console.h"
#include "bios/events.h"
#include "bios/libc.h"
#include "core/bus.h"
#include "core/interp.h"

namespace {

using Regs = uint32_t*;

constexpr uint32_t GP0_ADDRESS = 0x1F801810;

// One row of a table. Rows that leave out the last field are traced like the rest.
struct BiosFunction {
    uint8_t number;
    const char* name;
    void (*handler)(CpuState* cpu);
    bool untraced = false;  // called in every wait loop or interrupt: too many to trace
};

struct BiosTable {
    const char* vector;
    const BiosFunction* rows;
    int count;
    // Numbers without a row stay null, which is how lookup reports an unknown function.
    const BiosFunction* by_number[256];  // built at the first call
    bool indexed;
};

void libc(CpuState* cpu) {
    // One handler serves all the library rows, so it reads the function number from t1 again; t1
    // must still hold it when the handler runs.
    libc_call(cpu, (int)(cpu->gpr[R_T1] & 0xFF));
}

void returns_0(CpuState* cpu) {
    cpu->gpr[R_V0] = 0;
}

void returns_1(CpuState* cpu) {
    cpu->gpr[R_V0] = 1;
}

void card_done_later(CpuState* cpu) {
    // Returns 1 at once and queues the completion event for 20000 cycles later, for a guest that
    // waits on the event.
    defer_event(EVENT_CARD_BIOS, 4, 20000);
    cpu->gpr[R_V0] = 1;
}

void putchar_a0(CpuState* cpu) {
    console_putchar((uint8_t)cpu->gpr[R_A0]);
    cpu->gpr[R_V0] = cpu->gpr[R_A0];
}

void putchar_b0(CpuState* cpu) {
    console_putchar((uint8_t)cpu->gpr[R_A0]);
    cpu->gpr[R_V0] = 0;
}

void print_string(CpuState* cpu) {
    console_puts(cpu->gpr[R_A0]);
    cpu->gpr[R_V0] = 0;
}

// Descriptor 1 is the console (at most 511 characters, up to a zero);
// the others are card files.
void write_b0(CpuState* cpu) {
    Regs r = cpu->gpr;
    if (r[R_A0] != 1) {
        // bios_write_file sets v0 itself, hence the early return.
        bios_write_file(cpu);
        return;
    }
    uint32_t n = r[R_A2] < 511 ? r[R_A2] : 511;
    // The characters join the current console line without a flush, unlike puts, so several writes
    // can build one line.
    for (uint32_t i = 0; i < n; i++) {
        uint8_t c = (uint8_t)bus_read8(r[R_A1] + i);
        if (!c)
            break;
        console_putchar(c);
    }
    r[R_V0] = n;
}

void enqueue_interrupt(CpuState* cpu) {
    Regs r = cpu->gpr;
    uint32_t priority = r[R_A0], node = r[R_A1];
    log_message(LOG_DEBUG, "bios", "SysEnqIntRP(%u, %08X) f1=%08X f2=%08X", priority, node, bus_read32(node + 8),
                bus_read32(node + 4));
    if (priority <= 3) {
        // A chain is linked through the first word of each node, in guest memory. The new node
        // goes in front: with A at the head, adding B stores A's address in B and makes B the
        // head. The node's link has to be written before the head is replaced, or the rest of the
        // chain would be lost. Priorities above 3 are ignored.
        bus_write32(node, bios.chains[priority]);
        bios.chains[priority] = node;
    }
    r[R_V0] = 0;
}

void dequeue_interrupt(CpuState* cpu) {
    Regs r = cpu->gpr;
    uint32_t priority = r[R_A0], node = r[R_A1];
    if (priority <= 3) {
        // The head has no predecessor in guest memory, so removing it changes bios.chains instead
        // of a node's link.
        if (bios.chains[priority] == node) {
            bios.chains[priority] = bus_read32(node);
        } else {
            uint32_t at = bios.chains[priority];
            // The walk stops after 32 nodes, because a chain in guest memory may loop back on
            // itself. A node that is not found leaves the chain as it was.
            for (int n = 0; n < 32 && at; n++) {
                uint32_t next = bus_read32(at);
                if (next == node) {
                    // The predecessor takes over the removed node's link, so A, B, C without B
                    // becomes A, C.
                    bus_write32(at, bus_read32(node));
                    break;
                }
                at = next;
            }
        }
    }
    r[R_V0] = 0;
}

const BiosFunction a0_rows[] = {
    {0x0E, "abs", libc},
    {0x0F, "labs", libc},
    {0x10, "atoi", libc},
    {0x11, "atol", libc},
    {0x13, "setjmp", libc},
    {0x14, "longjmp",
     [](CpuState* cpu) {
         // setjmp is served, but a jump back is not; the message gives the first word of the
         // guest's jump buffer.
         fatal_error("longjmp to %08X not supported by the recompiler runtime", bus_read32(cpu->gpr[R_A0]));
     }},
    {0x15, "strcat", libc},
    {0x16, "strncat", libc},
    {0x17, "strcmp", libc},
    {0x18, "strncmp", libc},
    {0x19, "strcpy", libc},
    {0x1A, "strncpy", libc},
    {0x1B, "strlen", libc},
    {0x1C, "index", libc},
    {0x1D, "rindex", libc},
    {0x1E, "strchr", libc},
    {0x1F, "strrchr", libc},
    {0x24, "strstr", libc},
    {0x25, "toupper", libc},
    {0x26, "tolower", libc},
    {0x28, "bzero", libc},
    {0x2A, "memcpy", libc},
    {0x2B, "memset", libc},
    {0x2C, "memmove", libc},
    {0x2D, "memcmp", libc},
    {0x2E, "memchr", libc},
    {0x2F, "rand", libc},
    {0x30, "srand", libc},
    {0x33, "malloc", libc},
    {0x34, "free", libc},
    {0x37, "calloc", libc},
    {0x39, "InitHeap", libc},
    {0x3B, "getchar", [](CpuState* cpu) { cpu->gpr[R_V0] = 0xFFFFFFFF; }},
    {0x3C, "putchar", putchar_a0},
    {0x3E, "puts", print_string},
    {0x3F, "printf", [](CpuState* cpu) { cpu->gpr[R_V0] = console_printf(cpu); }},
    {0x44, "FlushCache", returns_0},
    {0x49, "GPU_cw",
     [](CpuState* cpu) {
         // Passes the guest's word to the port through the bus, as a store by the guest itself
         // would go.
         bus_write32(GP0_ADDRESS, cpu->gpr[R_A0]);
         cpu->gpr[R_V0] = 0;
     }},
    {0x51, "LoadExec", bios_load_exec},
    {0x70, "_bu_init",
     [](CpuState* cpu) {
         card_init_all();
         cpu->gpr[R_V0] = 0;
     }},
    {0x71, "_96_init", returns_0},
    {0x72, "_96_remove", returns_0},
    {0x9F, "SetMem", returns_0},
    {0xA1, "SystemError",
     [](CpuState* cpu) { fatal_error("SystemError(%c, %u)", (char)cpu->gpr[R_A0], cpu->gpr[R_A1]); }},
    {0xAB, "_card_info", bios_card_info},
    {0xAC, "_card_load", card_done_later},
};

const BiosFunction b0_rows[] = {
    {0x00, "alloc_kernel_memory", [](CpuState* cpu) { cpu->gpr[R_V0] = heap_malloc(cpu->gpr[R_A0]); }},
    {0x01, "free_kernel_memory",
     [](CpuState* cpu) {
         // heap_free returns nothing, so v0 is cleared here; otherwise it would keep the caller's
         // old value.
         heap_free(cpu->gpr[R_A0]);
         cpu->gpr[R_V0] = 0;
     }},
    {0x07, "DeliverEvent",
     [](CpuState* cpu) {
         deliver_event(cpu->gpr[R_A0], cpu->gpr[R_A1]);
         cpu->gpr[R_V0] = 0;
     }},
    {0x08, "OpenEvent", bios_open_event},
    {0x09, "CloseEvent", bios_close_event},
    {0x0A, "WaitEvent", bios_wait_event},
    {0x0B, "TestEvent", bios_test_event, true},
    {0x0C, "EnableEvent", bios_enable_event},
    {0x0D, "DisableEvent", bios_disable_event},
    {0x17, "ReturnFromException",
     [](CpuState*) {
         log_message(LOG_DEBUG, "bios", "ReturnFromException");
         ReturnFromException();
     },
     true},
    {0x18, "ResetEntryInt",
     [](CpuState* cpu) {
         log_message(LOG_DEBUG, "bios", "ResetEntryInt()");
         // Zero stands for no hook; HookEntryInt below stores the guest address that replaces it.
         bios.exception_hook = 0;
         cpu->gpr[R_V0] = 0;
     }},
    {0x19, "HookEntryInt",
     [](CpuState* cpu) {
         Regs r = cpu->gpr;
         log_message(LOG_DEBUG, "bios", "HookEntryInt(%08X) ra=%08X", r[R_A0], bus_read32(r[R_A0]));
         // Only the address is kept, so the guest's block must stay in place for as long as it is
         // hooked.
         bios.exception_hook = r[R_A0];
         r[R_V0] = 0;
     }},
    {0x20, "UnDeliverEvent", bios_undeliver_event},
    {0x32, "open", bios_open},
    {0x33, "lseek", bios_lseek},
    {0x34, "read", bios_read},
    {0x35, "write", write_b0},
    {0x36, "close", bios_close},
    {0x38, "exit", bios_exit},
    {0x3D, "putchar", putchar_b0},
    {0x3F, "puts", print_string},
    {0x41, "format", bios_format},
    {0x42, "firstfile", bios_firstfile},
    {0x43, "nextfile", bios_nextfile},
    {0x44, "rename", bios_rename},
    {0x45, "erase", bios_delete},
    {0x4A, "InitCARD", returns_1},
    {0x4B, "StartCARD", returns_1},
    {0x4C, "StopCARD", returns_1},
    {0x4D, "_card_info_subfunc", card_done_later},
    {0x4E, "_card_write", [](CpuState* cpu) { bios_card_sector(cpu, true); }},
    {0x4F, "_card_read", [](CpuState* cpu) { bios_card_sector(cpu, false); }},
    {0x50, "_new_card", returns_0},
    {0x56, "GetC0Table", [](CpuState* cpu) { cpu->gpr[R_V0] = BIOS_C0_TABLE; }},
    {0x57, "GetB0Table", [](CpuState* cpu) { cpu->gpr[R_V0] = BIOS_B0_TABLE; }},
    {0x5B, "ChangeClearPad", returns_0},
    {0x5C, "_card_status", [](CpuState* cpu) { cpu->gpr[R_V0] = 0x11; }},
    {0x5D, "_card_wait", returns_1},
};

const BiosFunction c0_rows[] = {
    {0x02, "SysEnqIntRP", enqueue_interrupt},
    {0x03, "SysDeqIntRP", dequeue_interrupt},
    {0x0A, "ChangeClearRCnt", returns_1},
};

BiosTable a0 = {"A0", a0_rows, (int)(sizeof a0_rows / sizeof *a0_rows), {}, false};
BiosTable b0 = {"B0", b0_rows, (int)(sizeof b0_rows / sizeof *b0_rows), {}, false};
BiosTable c0 = {"C0", c0_rows, (int)(sizeof c0_rows / sizeof *c0_rows), {}, false};

const BiosFunction* lookup(BiosTable& table, uint32_t number) {
    // The index is filled on first use, from a guest call or a name query, whichever comes first.
    // If two rows shared a number, the later one would win.
    if (!table.indexed) {
        for (int i = 0; i < table.count; i++)
            table.by_number[table.rows[i].number] = &table.rows[i];
        table.indexed = true;
    }
    // The range check matters for bios_function_name, which passes its number on unmasked; call
    // has already cut its own to 8 bits.
    return number < 256 ? table.by_number[number] : nullptr;
}

void call(BiosTable& table, CpuState* cpu) {
    Regs r = cpu->gpr;
    uint32_t number = r[R_T1] & 0xFF;
    const BiosFunction* fn = lookup(table, number);
    // Logged before the handler runs, so the registers shown are still the caller's. Unknown
    // numbers are traced too, with "?" as the name.
    if (bios_trace && !(fn && fn->untraced))
        log_message(LOG_INFO, "bios", "%s:%02X %s(%08X,%08X,%08X) ra=%08X", table.vector, number, fn ? fn->name : "?",
                    r[R_A0], r[R_A1], r[R_A2], r[R_RA]);
    if (fn) {
        fn->handler(cpu);
        return;
    }
    // An unknown function warns even with tracing off, and the guest continues with 0 as the
    // result.
    log_message(LOG_WARN, "bios", "unimplemented %s:%02X (a0=%08X a1=%08X) ra=%08X", table.vector, number, r[R_A0],
                r[R_A1], r[R_RA]);
    r[R_V0] = 0;
}

}  // namespace

void bios_a0(CpuState* cpu) {
    call(a0, cpu);
}

void bios_b0(CpuState* cpu) {
    call(b0, cpu);
}

void bios_c0(CpuState* cpu) {
    call(c0, cpu);
}

const char* bios_function_name(int vector, uint32_t number) {
    // The vector is given as 0xA0, 0xB0 or 0xC0; any other value, or a number without a row,
    // returns null, so callers must check before printing.
    BiosTable* table = vector == 0xA0 ? &a0 : vector == 0xB0 ? &b0 : vector == 0xC0 ? &c0 : nullptr;
    const BiosFunction* fn = table ? lookup(*table, number) : nullptr;
    return fn ? fn->name : nullptr;
}
