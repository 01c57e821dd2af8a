/*
 * Builds one raw Mode 2 sector from an address, a subheader and a payload. The submode picks the
 * Form 1 or Form 2 capacity, and a longer payload is cut to it. The checksum goes in last, since
 * it covers both subheader copies and the payload.
 */
#include <algorithm>
#include <cstring>

#include "disc_image_internal.h"

namespace discimage {

uint32_t edc(const uint8_t* data, size_t size) {
    static uint32_t table[256];
    // Entry 0 is 0 even when filled, so entry 1 shows whether the table is built.
    if (!table[1])
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t v = i;
            for (int b = 0; b < 8; b++)
                v = (v >> 1) ^ (v & 1 ? 0xD8018001u : 0);
            table[i] = v;
        }
    uint32_t crc = 0;
    for (size_t i = 0; i < size; i++)
        crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
    return crc;
}

void mode2_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                         const uint8_t* data, size_t size, uint8_t* out) {
    memset(out, 0, RAW);
    memset(out + 1, 0xFF, 10);
    uint32_t a = lba + LEAD_IN;
    out[12] = bcd(a / 4500);
    out[13] = bcd(a / 75 % 60);
    out[14] = bcd(a % 75);
    out[15] = 2;
    uint8_t sub[4] = {file, channel, submode, coding};
    memcpy(out + 16, sub, 4);
    memcpy(out + 20, sub, 4);
    bool form2 = submode & SM_FORM2;
    size_t capacity = form2 ? FORM2 : FORM1;
    if (size)
        memcpy(out + 24, data, std::min(size, capacity));
    size_t edc_at = 24 + capacity;
    put32le(out + edc_at, edc(out + 16, edc_at - 16));
}

}  // namespace discimage
