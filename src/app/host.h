#pragma once
#include <cstdint>

struct SDL_Window;
struct SDL_AudioStream;
struct SDL_Gamepad;
struct SDL_GPUDevice;

// Platform handles held for the whole run; each may be absent. Start-up
// fills them; the frame loop, the renderer and the launcher use them.
struct Host {
    SDL_Window* window;          // absent in headless runs
    SDL_AudioStream* audio;      // absent without a playback device
    SDL_Gamepad* gamepad;
    uint32_t virtual_pad;        // joystick id of the scripted test controller, 0 when none
    SDL_GPUDevice* gpu;
};
extern Host g_host;
