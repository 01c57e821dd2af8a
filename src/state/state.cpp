/*
 * Moves raw bytes between the machine and one buffer, in the direction the loading flag names.
 * Saves append at length and grow the buffer, while loads copy from position and never go past
 * length. Tags, counts and array elements go through state_bytes, so one sequence of calls serves
 * both directions. The first error leaves failed set, so a caller can make a whole run of calls
 * and test it once at the end.
 */
#include "state/state.h"

#include <cstdlib>
#include <cstring>

#include "app/log.h"

StateStream state_stream_for_save(size_t initial_capacity) {
    StateStream s = {};
    s.data = static_cast<uint8_t*>(malloc(initial_capacity));
    s.capacity = s.data ? initial_capacity : 0;
    s.failed = !s.data;
    return s;
}

StateStream state_stream_for_load(const uint8_t* data, size_t length) {
    StateStream s = {};
    // The cast only lets both directions share one field: nothing writes through data while
    // loading. The bytes stay the caller's and must outlive the stream.
    s.data = const_cast<uint8_t*>(data);
    s.length = length;
    s.loading = true;
    return s;
}

void state_stream_free(StateStream& s) {
    if (!s.loading)
        free(s.data);
    s.data = nullptr;
    s.capacity = 0;
}

static bool reserve(StateStream& s, size_t more) {
    if (s.length + more <= s.capacity)
        return true;
    // Doubles until the request fits: from 4096 with 5000 bytes needed it gives 8192. The fallback
    // matters because doubling zero would never end.
    size_t capacity = s.capacity ? s.capacity : 4096;
    while (capacity < s.length + more)
        capacity *= 2;
    uint8_t* grown = static_cast<uint8_t*>(realloc(s.data, capacity));
    if (!grown)
        return false;
    // Replaced only after success, since a failed realloc leaves the old block valid and still to
    // be freed.
    s.data = grown;
    s.capacity = capacity;
    return true;
}

void state_bytes(StateStream& s, void* pointer, size_t length) {
    if (s.failed)
        return;
    if (s.loading) {
        // Position never passes length, so this subtraction cannot wrap, as position + length
        // could with a huge length.
        if (s.length - s.position < length) {
            s.failed = true;
            return;
        }
        // An empty array may have no storage at all.
        if (length)
            memcpy(pointer, s.data + s.position, length);
        s.position += length;
        return;
    }
    if (!reserve(s, length)) {
        s.failed = true;
        return;
    }
    if (length)
        memcpy(s.data + s.length, pointer, length);
    s.length += length;
    s.position = s.length;
}

void state_section(StateStream& s, const char* tag) {
    if (s.failed)
        return;
    if (!s.loading) {
        state_bytes(s, const_cast<char*>(tag), 4);
        return;
    }
    char found[4];
    state_bytes(s, found, 4);
    if (s.failed)
        return;
    if (memcmp(found, tag, 4) != 0) {
        log_message(LOG_WARN, "state", "expected section %.4s, found %.4s", tag, found);
        s.failed = true;
    }
}

bool state_optional_part(StateStream& s, const char* tag) {
    if (s.failed)
        return false;
    if (!s.loading) {
        state_bytes(s, const_cast<char*>(tag), 4);
        return !s.failed;
    }
    // Only peeks until the tag matches. A tail shorter than four bytes also counts as absent and
    // does not fail the stream.
    if (s.length - s.position < 4 || memcmp(s.data + s.position, tag, 4) != 0)
        return false;
    s.position += 4;
    return true;
}

void state_require(StateStream& s, bool usable) {
    if (s.loading && !usable)
        s.failed = true;
}

void state_array(StateStream& s, void** array, uint32_t* count, uint32_t* capacity, size_t element_size,
                 uint32_t max_count) {
    uint64_t n = *count;
    state_value(s, n);
    if (s.failed)
        return;
    // The division limit is tested first, which keeps the later product from overflowing: 16-byte
    // elements allow at most 4194304 of them.
    if (s.loading) {
        // The elements must be there before anything is allocated for them.
        if (n > 0x4000000 / element_size || n > max_count || n * element_size > s.length - s.position) {
            s.failed = true;
            return;
        }
        if (n > *capacity) {
            void* grown = realloc(*array, n * element_size);
            if (!grown) {
                s.failed = true;
                return;
            }
            *array = grown;
            *capacity = (uint32_t)n;
        }
        *count = (uint32_t)n;
    }
    state_bytes(s, *array, n * element_size);
}
