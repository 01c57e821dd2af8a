#pragma once
#include <cstdint>

#include <SDL3/SDL_gpu.h>
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_video.h>

#include "game/map.h"

struct Settings;

// What the running game was started with; the overlay marks the settings
// that only apply on the next start against it.
struct OverlayStart {
    bool software;  // the software renderer draws
    int32_t internal_scale;
    bool vsync;
    bool skip_intro;
    char gpu_driver[16];
};

// The launcher's test script: a PNG of the launcher after the keys, a page
// to open ("settings", "controls", or "start" to start the game), keys
// typed into it (platform key names, comma-separated). Unknown names are
// logged and skipped.
void launcher_script(const char* shot, const char* page, const char* keys);

// The launcher before the game, on a GPU device of its own that is gone
// again when it returns: start the game, quit (the user closed it, or a
// test shot was taken), or it could not run (no GPU device) or could not
// write its test shot.
enum LauncherEnd { LAUNCHER_START, LAUNCHER_QUIT, LAUNCHER_NO_DEVICE, LAUNCHER_SHOT_FAILED };
LauncherEnd launcher_run(SDL_Window* window, Settings* settings, Settings* snapshot, const char* config_path);

// ImGui context, style, fonts and back ends for a device; once per device.
bool ui_prepare(SDL_Window* window, SDL_GPUDevice* device, SDL_GPUTextureFormat format);

// The pause overlay over the frozen game. overlay_frame runs one UI frame
// and says whether it stays open or what the player chose.
enum OverlayResult { OVERLAY_OPEN, OVERLAY_RESUME, OVERLAY_QUIT, OVERLAY_QUICK_SAVE, OVERLAY_QUICK_LOAD };
bool overlay_open(SDL_Window* window, SDL_GPUDevice* device, SDL_GPUTextureFormat format, Settings* settings,
                  Settings* snapshot, const char* config_path, const OverlayStart* start);
OverlayResult overlay_frame();
// Saves config.ini when anything changed.
void overlay_close();
// Every event while the overlay is open.
void overlay_event(const SDL_Event* event);
// The presenter's hook: the UI's last frame drawn over the target, not cleared.
void overlay_render(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* target, uint32_t width, uint32_t height);

// A short message over the running game: 1800 ms, or 3500 ms for an error.
void show_toast(SDL_Window* window, SDL_GPUDevice* device, SDL_GPUTextureFormat format, const char* text, bool error);

// The level map: walls in world units (x0, z0, x1, z1) around the player,
// who is drawn at the centre as a fixed marker (the map knows no heading).
struct LevelMap {
    const MapEdge* edges;
    int edge_count;
    float player_x, player_z;
};

// Draws the map (when given) and the message box into a UI frame for the
// presenter's hook; false when there is nothing to draw, the overlay is
// open, or the UI was never prepared.
bool overlay_draw(const LevelMap* map);
