#pragma once
#include "core/dispatch.h"

// The game's executables as modules of natively compiled code. Both run
// entirely from the disc's code today: their tables are empty.

// The module of an executable's file name (the European boot file counts
// as the USA one); null when the name is none of the game's.
const Module* module_for_executable(const char* file_name);

// Run a replaced guest function of the running release in the interpreter.
void call_replaced_80082ad4(CpuState* cpu);
void call_replaced_80030e68(CpuState* cpu);
void call_replaced_800a81bc(CpuState* cpu);
void call_replaced_8005e8e8(CpuState* cpu);
void call_replaced_80020350(CpuState* cpu);
void call_replaced_800625cc(CpuState* cpu);
void call_replaced_800524f0(CpuState* cpu);
void call_replaced_80050730(CpuState* cpu);
void call_replaced_80080fe4(CpuState* cpu);
void call_replaced_8004dea8(CpuState* cpu);
void call_replaced_800519d0(CpuState* cpu);
void call_replaced_8005ecbc(CpuState* cpu);
void call_replaced_80032530(CpuState* cpu);
void call_replaced_8001eec0(CpuState* cpu);
void call_replaced_80033a9c(CpuState* cpu);
void call_replaced_800343fc(CpuState* cpu);
void call_replaced_80034a50(CpuState* cpu);
void call_replaced_80020848(CpuState* cpu);
