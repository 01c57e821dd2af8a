#pragma once
// For the replace module and its tests only.
#include "render/replace.h"

void replacement_set_texture_maker(ReplacementTextureMaker maker);

// Forgets every rule, entry and image index and the decoded total (tests).
void replacements_clear();

// What was loaded, for tests and the log.
int replacement_rule_count();
int replacement_entry_count();
const ReplacementRule* replacement_rule(int index);
const ReplacementEntry* replacement_entry(int index);

// What the loaded images hold now, in bytes.
uint64_t replacements_decoded_bytes();
