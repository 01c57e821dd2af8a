#include "app/text.h"

bool text_read_line(FILE* f, char* buffer, size_t size) {
    size_t n = 0;
    int c;
    bool any = false;
    while ((c = getc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (n + 1 < size)
            buffer[n++] = (char)c;
    }
    if (n > 0 && buffer[n - 1] == '\r')
        n--;
    buffer[n] = 0;
    return any;
}

static char lower(char c) {
    return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
}

bool text_iequal_n(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (lower(a[i]) != lower(b[i]))
            return false;
        if (!a[i])
            return true;
    }
    return true;
}

bool text_iequal(const char* a, const char* b) {
    return text_iequal_n(a, b, (size_t)-1);
}
