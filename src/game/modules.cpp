/*
 * Finds the module for an executable's name and generates, from one macro, the functions that run
 * replaced guest code in the interpreter.
 */
#include "game/modules.h"

#include <initializer_list>

#include "app/text.h"
#include "core/interp.h"
#include "game/region.h"
#include "game/release.h"

static const Module main_module = {"MORVEK.BIN", nullptr, 0, nullptr, 0};
static const Module boot_module = {"QRUS_417.28", nullptr, 0, nullptr, 0};

const Module* module_for_executable(const char* file_name) {
    // Tested first, so the running release's boot name gives the boot module even where it differs
    // from that module's own name.
    if (text_iequal(file_name, release_boot_name()))
        return &boot_module;
    for (const Module* m : {&main_module, &boot_module})
        if (text_iequal(file_name, m->name))
            return m;
    return nullptr;
}

// The digits form both the function's name and the USA address, so their spelling must match the
// header's declaration.
#define REPLACED(address)                                    \
    void call_replaced_##address(CpuState* cpu) {            \
        interpret_call(cpu, region_address(0x##address##u)); \
    }
REPLACED(80082ad4)
REPLACED(80030e68)
REPLACED(800a81bc)
REPLACED(8005e8e8)
REPLACED(80020350)
REPLACED(800625cc)
REPLACED(800524f0)
REPLACED(80050730)
REPLACED(80080fe4)
REPLACED(8004dea8)
REPLACED(800519d0)
REPLACED(8005ecbc)
REPLACED(80032530)
REPLACED(8001eec0)
REPLACED(80033a9c)
REPLACED(800343fc)
REPLACED(80034a50)
REPLACED(80020848)
