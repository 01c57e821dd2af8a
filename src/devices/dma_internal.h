#pragma once
// For the dma module and its tests only.
#include "devices/dma.h"

DmaDevice dma_attached(int channel);
