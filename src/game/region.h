#pragma once
#include <cstdint>

// "en" 0, "fr" 1, "de" 2, "it" 3, "es" 4 in any case; -1 for anything else
// (the game then asks on its own language screen).
int language_index(const char* code);

// The running release's address for a USA address (unchanged on the USA
// release); segment bits stay as given.
uint32_t region_address(uint32_t address);

// Patches a freshly loaded executable of the European release: 60 Hz and
// the chosen language. Nothing on the USA release.
void patch_european_exe(const char* name);

// The language chosen for this run (-1 = the game asks).
extern int region_language;
