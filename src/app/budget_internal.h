#pragma once
// For the budget module and its tests only.
#include "app/budget.h"

uint32_t budget_floor();
