#include "game/region.h"

#include "app/text.h"

int language_index(const char* code) {
    static const char* const codes[] = {"en", "fr", "de", "it", "es"};
    for (int i = 0; i < 5; i++)
        if (code && text_iequal(code, codes[i]))
            return i;
    return -1;
}
