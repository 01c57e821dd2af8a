#pragma once

// "en" 0, "fr" 1, "de" 2, "it" 3, "es" 4 in any case; -1 for anything else
// (the game then asks on its own language screen).
int language_index(const char* code);
