#pragma once
// For the tables module and its tests only.
#include "bios/tables.h"

// The name of function `number` of vector 0xA0, 0xB0 or 0xC0; null when
// the BIOS here does not serve it.
const char* bios_function_name(int vector, uint32_t number);
