#pragma once
// For the mdec module and its tests only.
#include "devices/mdec.h"

// For tests and debugging.
const MdecState& mdec_state();
uint32_t mdec_output_count();
uint32_t mdec_input_count();
