#pragma once
#include <cstddef>
#include <cstdint>

// One serializer for both directions: every section is one routine that
// calls these in field order, so saving and loading cannot disagree.
struct StateStream {
    uint8_t* data;
    size_t position;  // next byte to read or write
    size_t length;    // bytes written (save) or available (load)
    size_t capacity;  // size of data when saving
    bool loading;
    bool failed;      // set by the first error; later operations do nothing
};

// A stream that saves into a buffer it grows itself (free it with
// state_stream_free), or one that loads from the caller's bytes.
StateStream state_stream_for_save(size_t initial_capacity);
StateStream state_stream_for_load(const uint8_t* data, size_t length);
void state_stream_free(StateStream& s);

void state_section(StateStream& s, const char* tag);

// A part added to the end of a section after files had been written with
// it absent. Saving writes its tag and answers true. Loading answers true,
// past the tag, when the next bytes are the tag, and false, having read
// nothing, when they are not: the file predates the part.
bool state_optional_part(StateStream& s, const char* tag);
void state_bytes(StateStream& s, void* pointer, size_t length);

// Loading: a value read that the machine cannot use (an index past its
// array, a count above its capacity) fails the stream like missing bytes,
// so a damaged or crafted file is refused instead of trusted. Saving: nothing.
void state_require(StateStream& s, bool usable);

// A variable-length array: its count as 8 bytes, then the elements. Loading
// refuses absurd counts, counts above max_count (the most the machine ever
// holds there) and counts the rest of the data cannot hold, and only then
// grows the array (realloc) when it is too small.
void state_array(StateStream& s, void** array, uint32_t* count, uint32_t* capacity, size_t element_size,
                 uint32_t max_count);

template <typename T>
void state_value(StateStream& s, T& value) {
    state_bytes(s, &value, sizeof value);
}
