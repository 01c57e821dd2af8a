#pragma once
// For the sio module and its tests only.
#include "devices/sio.h"

const PadPort& pad_port(int port);
const SioState& sio_state();
