# Cross-compiles for Windows x86-64 with Debian's MinGW-w64 toolchain, the
# POSIX-threads variant (std::thread and std::mutex need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVEK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVEK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVEK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVEK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MORVEK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and try_run results run through Wine.
find_program(MORVEK_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(MORVEK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVEK_WINE})
endif()
