#pragma once
// For the spu module and its tests only.
#include "devices/spu.h"

SpuRegs& spu_regs();
