// libFuzzer target: any bytes as config.ini, loaded over the defaults and
// saved again; the saved file must load to the same settings.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "app/log.h"
#include "app/settings.h"

static std::string folder;

// Text fields compare as text: what follows the terminator is left over from
// an earlier value and is never read.
static void clear_tails(Settings* s) {
    for (char* text : {s->disc, s->language, s->gpu_driver}) {
        size_t size = text == s->disc ? sizeof s->disc : text == s->language ? sizeof s->language : sizeof s->gpu_driver;
        size_t n = strnlen(text, size);
        memset(text + n, 0, size - n);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char templ[] = "/tmp/morvek-settings-fuzz-XXXXXX";
    folder = mkdtemp(templ);
    log_verbosity = -1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = folder + "/config.ini", again = folder + "/again.ini";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(data, 1, size, f);
    fclose(f);
    static Settings first, second;
    memset(&first, 0, sizeof first);
    memset(&second, 0, sizeof second);
    settings_defaults(&first);
    settings_load(&first, path.c_str());
    if (!settings_save(&first, again.c_str()))
        return 0;
    settings_defaults(&second);
    settings_load(&second, again.c_str());
    clear_tails(&first);
    clear_tails(&second);
    // The file keeps the sensitivity to two decimals.
    if (std::fabs(first.sensitivity - second.sensitivity) <= 0.005f + 1e-6f * std::fabs(first.sensitivity))
        second.sensitivity = first.sensitivity;
    // What was accepted once must survive its own round trip.
    if (memcmp(&first, &second, sizeof first) != 0) {
        size_t at = 0;
        while (reinterpret_cast<const uint8_t*>(&first)[at] == reinterpret_cast<const uint8_t*>(&second)[at])
            at++;
        fprintf(stderr, "settings_fuzz: settings changed through save and load (byte %zu of the record)\n", at);
        abort();
    }
    return 0;
}
