#include "game/region.h"

#include <strings.h>

int language_index(const char* code) {
    static const char* const codes[] = {"en", "fr", "de", "it", "es"};
    for (int i = 0; i < 5; i++)
        if (code && strcasecmp(code, codes[i]) == 0)
            return i;
    return -1;
}
