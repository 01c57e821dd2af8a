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
    // The file keeps a few digits of the sensitivity.
    if (std::fabs(first.sensitivity - second.sensitivity) <= 1e-4f * std::fmax(1.0f, std::fabs(first.sensitivity)))
        second.sensitivity = first.sensitivity;
    // What was accepted once must survive its own round trip.
    if (memcmp(&first, &second, sizeof first) != 0) {
        fprintf(stderr, "settings_fuzz: settings changed through save and load\n");
        abort();
    }
    return 0;
}
