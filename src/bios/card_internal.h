#pragma once
// For the card module and its tests only.
#include "bios/card.h"

// Forget the images (a test, or another folder): the next use loads again.
void card_unload_all();

// The image itself, for tests and the card functions' checks.
const uint8_t* card_image(int card);
