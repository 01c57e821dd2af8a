#pragma once

// The program's own version, printed by --version.
constexpr const char MORVEK_VERSION[] = "0.1.0";
