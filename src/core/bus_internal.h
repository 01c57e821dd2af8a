#pragma once
// For the bus module and its tests only.
#include "core/bus.h"

BusDevice bus_attached(BusDeviceId id);
