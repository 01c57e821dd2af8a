#include "bios/tables.h"

#include "app/log.h"
#include "bios/bios.h"
#include "bios/boot.h"
#include "bios/card.h"
#include "bios/console.h"
#include "bios/events.h"
#include "bios/libc.h"
#include "core/bus.h"
#include "core/interp.h"

static void trace(const char* table, CpuState* cpu, int fn) {
    log_message(LOG_INFO, "bios", "%s:%02X(%08X,%08X,%08X) ra=%08X", table, fn, cpu->gpr[R_A0], cpu->gpr[R_A1],
                cpu->gpr[R_A2], cpu->gpr[R_RA]);
}

static void unimplemented(const char* table, CpuState* cpu, int fn) {
    log_message(LOG_WARN, "bios", "unimplemented %s:%02X (a0=%08X a1=%08X) ra=%08X", table, fn, cpu->gpr[R_A0],
                cpu->gpr[R_A1], cpu->gpr[R_RA]);
    cpu->gpr[R_V0] = 0;
}

void bios_a0(CpuState* cpu) {
    uint32_t* r = cpu->gpr;
    int fn = r[R_T1] & 0xFF;
    if (bios_trace)
        trace("A0", cpu, fn);
    if (libc_serves(fn)) {
        libc_call(cpu, fn);
        return;
    }
    switch (fn) {
    case 0x14:
        fatal_error("longjmp to %08X not supported by the recompiler runtime", bus_read32(r[R_A0]));
    case 0x3B:  // getchar
        r[R_V0] = 0xFFFFFFFF;
        break;
    case 0x3C:  // putchar
        console_putchar((uint8_t)r[R_A0]);
        r[R_V0] = r[R_A0];
        break;
    case 0x3E:  // puts
        console_puts(r[R_A0]);
        r[R_V0] = 0;
        break;
    case 0x3F:  // printf
        r[R_V0] = console_printf(cpu);
        break;
    case 0x44:  // FlushCache
    case 0x71:  // _96_init
    case 0x72:  // _96_remove
    case 0x9F:  // SetMem
        r[R_V0] = 0;
        break;
    case 0x49:  // GPU_cw
        bus_write32(0x1F801810, r[R_A0]);
        r[R_V0] = 0;
        break;
    case 0x51:
        bios_load_exec(cpu);
    case 0x70:  // _bu_init
        card_init_all();
        r[R_V0] = 0;
        break;
    case 0xA1:
        fatal_error("SystemError(%c, %u)", (char)r[R_A0], r[R_A1]);
    case 0xAB:
        bios_card_info(cpu);
        break;
    case 0xAC:  // _card_load
        defer_event(EVENT_CARD_BIOS, 4, 20000);
        r[R_V0] = 1;
        break;
    default:
        unimplemented("A0", cpu, fn);
    }
}

void bios_b0(CpuState* cpu) {
    uint32_t* r = cpu->gpr;
    int fn = r[R_T1] & 0xFF;
    if (bios_trace && fn != 0x0B && fn != 0x17)
        trace("B0", cpu, fn);
    switch (fn) {
    case 0x00:  // alloc_kernel_memory
        r[R_V0] = heap_malloc(r[R_A0]);
        break;
    case 0x01:  // free_kernel_memory
        heap_free(r[R_A0]);
        r[R_V0] = 0;
        break;
    case 0x07:
        deliver_event(r[R_A0], r[R_A1]);
        r[R_V0] = 0;
        break;
    case 0x08: bios_open_event(cpu); break;
    case 0x09: bios_close_event(cpu); break;
    case 0x0A: bios_wait_event(cpu); break;
    case 0x0B: bios_test_event(cpu); break;
    case 0x0C: bios_enable_event(cpu); break;
    case 0x0D: bios_disable_event(cpu); break;
    case 0x17:
        log_message(LOG_DEBUG, "bios", "ReturnFromException");
        ReturnFromException();
    case 0x18:
        log_message(LOG_DEBUG, "bios", "ResetEntryInt()");
        bios.exception_hook = 0;
        r[R_V0] = 0;
        break;
    case 0x19:
        log_message(LOG_DEBUG, "bios", "HookEntryInt(%08X) ra=%08X", r[R_A0], bus_read32(r[R_A0]));
        bios.exception_hook = r[R_A0];
        r[R_V0] = 0;
        break;
    case 0x20: bios_undeliver_event(cpu); break;
    case 0x32: bios_open(cpu); break;
    case 0x33: bios_lseek(cpu); break;
    case 0x34: bios_read(cpu); break;
    case 0x35:
        if (r[R_A0] == 1) {
            uint32_t n = r[R_A2] < 511 ? r[R_A2] : 511;
            for (uint32_t i = 0; i < n; i++) {
                uint8_t c = (uint8_t)bus_read8(r[R_A1] + i);
                if (!c)
                    break;
                console_putchar(c);
            }
            r[R_V0] = n;
        } else {
            bios_write_file(cpu);
        }
        break;
    case 0x36: bios_close(cpu); break;
    case 0x38: bios_exit(cpu);
    case 0x3D:  // putchar
        console_putchar((uint8_t)r[R_A0]);
        r[R_V0] = 0;
        break;
    case 0x3F:  // puts
        console_puts(r[R_A0]);
        r[R_V0] = 0;
        break;
    case 0x41: bios_format(cpu); break;
    case 0x42: bios_firstfile(cpu); break;
    case 0x43: bios_nextfile(cpu); break;
    case 0x44: bios_rename(cpu); break;
    case 0x45: bios_delete(cpu); break;
    case 0x4A: case 0x4B: case 0x4C:  // InitCARD, StartCARD, StopCARD
        r[R_V0] = 1;
        break;
    case 0x4D:  // _card_info_subfunc
        defer_event(EVENT_CARD_BIOS, 4, 20000);
        r[R_V0] = 1;
        break;
    case 0x4E: bios_card_sector(cpu, true); break;
    case 0x4F: bios_card_sector(cpu, false); break;
    case 0x50: r[R_V0] = 0; break;     // _new_card
    case 0x56: r[R_V0] = 0x674; break; // GetC0Table
    case 0x57: r[R_V0] = 0x874; break; // GetB0Table
    case 0x5B: r[R_V0] = 0; break;     // ChangeClearPad
    case 0x5C: r[R_V0] = 0x11; break;  // _card_status
    case 0x5D: r[R_V0] = 1; break;     // _card_wait
    default:
        unimplemented("B0", cpu, fn);
    }
}

void bios_c0(CpuState* cpu) {
    uint32_t* r = cpu->gpr;
    int fn = r[R_T1] & 0xFF;
    if (bios_trace)
        trace("C0", cpu, fn);
    switch (fn) {
    case 0x02: {  // SysEnqIntRP
        uint32_t priority = r[R_A0], node = r[R_A1];
        log_message(LOG_DEBUG, "bios", "SysEnqIntRP(%u, %08X) f1=%08X f2=%08X", priority, node,
                    bus_read32(node + 8), bus_read32(node + 4));
        if (priority <= 3) {
            bus_write32(node, bios.chains[priority]);
            bios.chains[priority] = node;
        }
        r[R_V0] = 0;
        break;
    }
    case 0x03: {  // SysDeqIntRP
        uint32_t priority = r[R_A0], node = r[R_A1];
        if (priority <= 3) {
            if (bios.chains[priority] == node) {
                bios.chains[priority] = bus_read32(node);
            } else {
                uint32_t at = bios.chains[priority];
                for (int n = 0; n < 32 && at; n++) {
                    uint32_t next = bus_read32(at);
                    if (next == node) {
                        bus_write32(at, bus_read32(node));
                        break;
                    }
                    at = next;
                }
            }
        }
        r[R_V0] = 0;
        break;
    }
    case 0x0A:  // ChangeClearRCnt
        r[R_V0] = 1;
        break;
    default:
        unimplemented("C0", cpu, fn);
    }
}
