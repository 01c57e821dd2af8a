#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include <SDL3/SDL_hints.h>

#include "app/platform.h"

bool platform_attach_parent_console() {
    // Standard error handed over as a file or pipe means whoever started us
    // captures the output (a script, a test): like a non-terminal on Linux,
    // that is no console, and the log goes to morvek.log.
    DWORD type = GetFileType(GetStdHandle(STD_ERROR_HANDLE));
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE)
        return false;
    return AttachConsole(ATTACH_PARENT_PROCESS) != 0;
}

void platform_reopen_console_streams() {
    FILE* f = nullptr;
    freopen_s(&f, "CONOUT$", "w", stdout);
    freopen_s(&f, "CONOUT$", "w", stderr);
}

// The GUI program shows the player's messages in message boxes.
bool platform_keep_start_streams(const char*) {
    return false;
}

void platform_write_start_streams(const char*, bool) {}

void platform_set_icon_hints() {
    SDL_SetHint("SDL_WINDOWS_INTRESOURCE_ICON", "1");
    SDL_SetHint("SDL_WINDOWS_INTRESOURCE_ICON_SMALL", "1");
}

void platform_font_folder(char* buffer, size_t size) {
    const char* windir = getenv("WINDIR");
    snprintf(buffer, size, "%s\\Fonts\\", windir && *windir ? windir : "C:\\Windows");
}

const char* const* platform_font_names(bool heading) {
    static const char* const headings[] = {"bahnschrift.ttf", "segoeuib.ttf", nullptr};
    static const char* const body[] = {"segoeui.ttf", nullptr};
    return heading ? headings : body;
}

void* platform_load_shader_compiler() {
    HMODULE lib = LoadLibraryA("d3dcompiler_47.dll");
    if (!lib)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(lib, "D3DCompile"));
}

bool platform_has_direct3d12() {
    return true;
}

// The Windows sound system writes nothing of its own to the log.
void platform_quiet_stderr(bool) {}
