#pragma once
#include <cstdint>

#include "core/cpu.h"

// The BIOS's file layer over the memory cards ("bu00:" and "bu10:"): B0
// functions, each reading its arguments from a0..a3 and setting v0.
void bios_open(CpuState* cpu);
void bios_lseek(CpuState* cpu);
void bios_read(CpuState* cpu);
void bios_write_file(CpuState* cpu);  // descriptors other than 1
void bios_close(CpuState* cpu);
void bios_format(CpuState* cpu);
void bios_firstfile(CpuState* cpu);
void bios_nextfile(CpuState* cpu);
void bios_rename(CpuState* cpu);
void bios_delete(CpuState* cpu);
void bios_card_sector(CpuState* cpu, bool write);  // _card_write / _card_read
void bios_card_info(CpuState* cpu);
