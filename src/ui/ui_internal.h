#pragma once
// Shared by the launcher, the overlay and their common pages; nothing
// outside ui/ includes this.
#include <SDL3/SDL.h>

#include <imgui.h>

#include "app/settings.h"
#include "ui/ui.h"

enum UiPage { PAGE_HOME = 0, PAGE_SETTINGS = 1, PAGE_CONTROLS = 2, PAGE_QUIT = 3 };

// Colours named by the design; the rest are chosen to sit between them.
constexpr ImU32 COL_TEXT = IM_COL32(205, 214, 208, 255);
constexpr ImU32 COL_SELECTED = IM_COL32(246, 250, 247, 255);
constexpr ImU32 COL_DIM = IM_COL32(110, 122, 115, 255);
constexpr ImU32 COL_AMBER = IM_COL32(232, 176, 70, 255);
constexpr ImU32 COL_GREEN = IM_COL32(104, 230, 120, 255);
constexpr ImU32 COL_BACKGROUND = IM_COL32(6, 8, 8, 255);

struct UiState {
    bool prepared;
    SDL_Window* window;
    SDL_GPUDevice* device;
    SDL_GPUTextureFormat format;
    ImFont* heading;  // menu items, row labels and values
    ImFont* body;     // help texts and status lines

    bool overlay;  // overlay mode; else the launcher
    int page;
    int selected;  // item of the current menu or row page
    int column;    // binding rows: 0 key, 1 alternate, 2 controller
    int result;  // launcher: -1 running, 0 quit, 1 start
    bool scroll_to_selected;
    int drag_row;  // slider being dragged, -1 none

    Settings* settings;  // live record
    Settings* snapshot;  // what config.ini gets
    char config_path[1100];
    bool dirty;
    char save_error[1200];  // shown until a save works again

    int capture_action;  // -1: no binding capture
    int capture_column;
    uint64_t capture_began;  // SDL_GetTicks

    bool pad_guard;  // overlay: controller ignored until all its buttons are up
    OverlayStart start;

    float scale;
    ImVec2 size;  // the window in UI units
};
extern UiState ui;

// One ImGui frame inside the full-window "launcher" window.
void ui_frame_begin();
void ui_frame_end();
// The last frame's draw data into target; cleared first when clear is given.
void ui_render(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* target, const float* clear);
// The back ends and context go with the device.
void ui_shutdown();

// Both records get every edit; saving writes the snapshot.
void ui_mark_dirty();
// Saves config.ini when dirty; a failure is logged and shown.
void ui_save();
void ui_toggle_fullscreen();

// Navigation: keyboard, d-pad and left stick, or the controller's face
// buttons; the controller counts only when the guard is down.
bool ui_up();
bool ui_down();
bool ui_left();
bool ui_right();
bool ui_activate();
bool ui_back();
bool ui_pad_pressed(ImGuiKey key);
// Mouse moved over the last item.
bool ui_hovered_by_mouse();

// Drawing in UI units (scaled by ui.scale).
float ui_text_width(ImFont* font, float size, const char* text);
void ui_text(ImFont* font, float size, ImVec2 pos, ImU32 colour, const char* text);
void ui_text_centred(ImFont* font, float size, float centre_x, float y, ImU32 colour, const char* text);
// The selection mark: a bar fading out at both ends and a thin green line under it.
void ui_selection_bar(ImVec2 min, ImVec2 max);
void ui_dim(float opacity);
// A vertical menu of items centred at centre_x from top; dimmed items are
// drawn grey. Returns the item clicked, -1 none; hover selects.
int ui_menu(const char* const* items, int count, float centre_x, float top, const bool* dimmed);
void ui_version_line();

// "Controller: name", "connected", or "Keyboard & mouse".
void ui_controller_line(char* buffer, size_t size);
