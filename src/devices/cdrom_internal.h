#pragma once
// For the cdrom module and its tests only.
#include "devices/cdrom.h"

// The controller record, for tests and debugging.
const CdromState& cdrom_state();
