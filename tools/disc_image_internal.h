#pragma once
// What the parts of the disc image builder share; not for its users.
#include <cstdint>
#include <string>
#include <vector>

#include "disc_image.h"

namespace discimage {

constexpr size_t RAW = 2352;
constexpr size_t FORM1 = 2048;
constexpr size_t FORM2 = 2324;
constexpr uint32_t LEAD_IN = 150;

// Subheader submode bits.
constexpr uint8_t SM_EOR = 0x01, SM_AUDIO = 0x04, SM_DATA = 0x08, SM_FORM2 = 0x20, SM_REALTIME = 0x40,
                  SM_EOF = 0x80;

inline uint8_t bcd(uint32_t v) {
    return (uint8_t)((v / 10) << 4 | (v % 10));
}

inline void put32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// A Mode 2 sector at absolute sector `lba`: sync, BCD header with the
// 150-sector lead-in, subheader twice, then Form 1 or Form 2 user data and
// its EDC. (The Form 1 ECC is left zero: nothing downstream checks it.)
void mode2_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding, const uint8_t* data,
                  size_t size, uint8_t* out);

// The sectors of a data track whose first sector is absolute `first_lba`.
bool build_iso(const Track& track, uint32_t first_lba, std::vector<uint8_t>* out, std::string* error);

}  // namespace discimage
