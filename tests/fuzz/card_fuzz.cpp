// libFuzzer target: any bytes as a memory-card image (after the "MC" magic,
// cut or padded to one card), then its directory listed and every file read
// and written through its block chain, near and far.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/log.h"
#include "bios/card.h"
#include "bios/card_internal.h"

static std::string folder;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Memory-backed when it can be: card writes reach the disk before they count.
    char shm[] = "/dev/shm/morvek-card-fuzz-XXXXXX";
    char tmp[] = "/tmp/morvek-card-fuzz-XXXXXX";
    const char* made = mkdtemp(shm);
    folder = made ? made : mkdtemp(tmp);
    card_set_folder(folder.c_str());
    log_verbosity = -1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(data, data + (size < CARD_SIZE ? size : CARD_SIZE));
    image.resize(CARD_SIZE);
    image[0] = 'M';
    image[1] = 'C';
    FILE* f = fopen((folder + "/memcard0.mcr").c_str(), "wb");
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
    card_unload_all();
    static uint8_t buffer[CARD_SIZE];
    for (int slot = 0; slot < CARD_SLOTS; slot++) {
        char name[21];
        uint32_t length;
        if (!card_entry(0, slot, name, &length))
            continue;
        card_find_file(0, name, nullptr);
        card_file_io(0, slot, 0, buffer, length < CARD_SIZE ? length : CARD_SIZE, false);
        card_file_io(0, slot, CARD_SIZE - 200, buffer, 400, false);
        card_file_io(0, slot, length / 2, buffer, 128, true);
        card_file_io(0, slot, UINT32_MAX - 64, buffer, 128, false);
    }
    for (uint32_t sector = 0; sector < 1024; sector += 97)
        card_sector(0, sector, buffer, false);
    if (size && data[0] == 'D')
        card_delete_file(0, "*");
    if (size && data[0] == 'C')
        card_create_file(0, "BESLES-00000FUZZ", 3);
    return 0;
}
