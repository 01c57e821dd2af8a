// The pause overlay over the frozen game, and the two small things drawn
// over the running game: the message box and the map.
#include "ui/ui_internal.h"

#include <imgui_impl_sdl3.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/capture.h"
#include "ui/pages.h"

// Runs the pause menu and, while that is closed, the short message and the map. overlay_open takes
// the caller's settings and resets the shared ui state; after that overlay_event feeds input in,
// overlay_frame builds a frame and returns the player's choice, and overlay_render passes the
// frame to the GPU target. overlay_close saves and ends the session. Both kinds of frame share one
// ui state, so overlay_draw does nothing while the overlay is open.
static bool overlay_opened;
// Lives across frames: a choice is reported until another replaces it or overlay_open sets
// OVERLAY_OPEN again.
static OverlayResult result;

// One slot: a new message replaces the one on screen, and empty text means none was ever shown.
static struct {
    char text[128];
    bool error;
    uint64_t since, until;  // SDL_GetTicks
} toast;

// The pointers are checked before ui_prepare runs, and a failure leaves the earlier page and
// result as they were. settings and snapshot are kept as pointers, so they must outlive the
// overlay; the path and start are copied.
bool overlay_open(SDL_Window* window, SDL_GPUDevice* device, SDL_GPUTextureFormat format, Settings* settings,
                  Settings* snapshot, const char* config_path, const OverlayStart* start) {
    if (!settings || !snapshot || !start || !ui_prepare(window, device, format))
        return false;
    ui.overlay = true;
    ui.settings = settings;
    ui.snapshot = snapshot;
    snprintf(ui.config_path, sizeof ui.config_path, "%s", config_path);
    ui.start = *start;
    ui.page = PAGE_HOME;
    ui.selected = 0;
    ui.column = 0;
    result = OVERLAY_OPEN;
    ui.dirty = false;
    ui.capture_action = -1;
    ui.drag_row = -1;
    ui.pad_guard = true;
    // Keys let go while the game ran never reached the UI.
    ImGui::GetIO().ClearInputKeys();
    ImGui::GetIO().ClearInputMouse();
    overlay_opened = true;
    return true;
}

// A second call does nothing, so the save runs once per opening.
void overlay_close() {
    if (!overlay_opened)
        return;
    ui_save();
    ui.capture_action = -1;
    overlay_opened = false;
}

// A running binding capture sees each event first; what it takes reaches neither the fullscreen
// keys nor ImGui.
void overlay_event(const SDL_Event* e) {
    if (!overlay_opened || ui_capture_event(e))
        return;
    // Repeats are left out so that holding F11 switches the window once instead of flickering.
    if (e->type == SDL_EVENT_KEY_DOWN && !e->key.repeat) {
        bool ctrl_gui = (e->key.mod & SDL_KMOD_CTRL) && (e->key.mod & SDL_KMOD_GUI);
        if (e->key.scancode == SDL_SCANCODE_F11 || (ctrl_gui && e->key.scancode == SDL_SCANCODE_F)) {
            ui_toggle_fullscreen();
            return;
        }
    }
    ImGui_ImplSDL3_ProcessEvent(e);
}

// Tests ui.prepared, not overlay_opened, because frames built by overlay_draw are rendered here
// too.
void overlay_render(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* target, uint32_t, uint32_t) {
    if (ui.prepared)
        ui_render(cmd, target, nullptr);
}

// The range ends at R3, before ImGui's stick directions, so a drifting stick does not keep the
// guard up.
static bool any_pad_button_down() {
    for (int k = ImGuiKey_GamepadStart; k <= ImGuiKey_GamepadR3; k++)
        if (ImGui::IsKeyDown((ImGuiKey)k))
            return true;
    return false;
}

// height comes in pixels, already scaled, while the width is scaled here. Callers work out the
// same top edge, (ui.size.y - height) / 2, to place their text, so the two must change together.
static void panel(float height, const char* title) {
    float s = ui.scale;
    ImVec2 size(480.0f * s, height);
    ImVec2 min((ui.size.x - size.x) * 0.5f, (ui.size.y - size.y) * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), IM_COL32(12, 16, 15, 235), 10.0f * s);
    dl->AddRect(min, ImVec2(min.x + size.x, min.y + size.y), IM_COL32(104, 230, 120, 70), 10.0f * s);
    ui_text_centred(ui.heading, 34.0f, ui.size.x * 0.5f, min.y + 26.0f * s, COL_SELECTED, title);
}

static void pause_menu() {
    float s = ui.scale;
    ui_dim(0.65f);
    bool quick = ui.settings->quick_save;
    static const char* const all[6] = {"RESUME", "QUICK SAVE", "QUICK LOAD", "SETTINGS", "CONTROLS", "QUIT TO DESKTOP"};
    static const char* const short_menu[4] = {"RESUME", "SETTINGS", "CONTROLS", "QUIT TO DESKTOP"};
    // Short menu index to index in the full list, which the switch below uses: 1 (SETTINGS)
    // becomes 3.
    static const int short_map[4] = {0, 3, 4, 5};
    int count = quick ? 6 : 4;
    // A selection left from a longer list would point past the four-entry menu.
    if (ui.selected >= count)
        ui.selected = 0;
    // At scale 1 a row takes 46.92 pixels, so the panel is about 392 high with six entries and 298
    // with four.
    float pitch = 34.0f * 1.38f * s;
    float height = 110.0f * s + pitch * (float)count;
    panel(height, "PAUSED");
    float top = (ui.size.y - height) * 0.5f + 92.0f * s;
    int item = ui_menu(quick ? all : short_menu, count, ui.size.x * 0.5f, top, nullptr);
    if (item >= 0 && !quick)
        item = short_map[item];
    switch (item) {
    case 0: result = OVERLAY_RESUME; break;
    case 1: result = OVERLAY_QUICK_SAVE; break;
    case 2: result = OVERLAY_QUICK_LOAD; break;
    case 3: ui_open_page(PAGE_SETTINGS); break;
    case 4: ui_open_page(PAGE_CONTROLS); break;
    case 5:
        // Set directly, without the save in ui_open_page. Selection 0 is CANCEL, so pressing
        // confirm twice does not quit.
        ui.page = PAGE_QUIT;
        ui.selected = 0;
        break;
    default: break;
    }
    if (ui_back() || ui_pad_pressed(ImGuiKey_GamepadStart))
        result = OVERLAY_RESUME;
}

static void quit_page() {
    float s = ui.scale;
    ui_dim(0.65f);
    float height = 300.0f * s;
    panel(height, "QUIT TO DESKTOP?");
    float top = (ui.size.y - height) * 0.5f;
    ui_text_centred(ui.body, 18.0f, ui.size.x * 0.5f, top + 84.0f * s, COL_TEXT,
                    "Progress since your last save will be lost.");
    static const char* const items[2] = {"CANCEL", "QUIT TO DESKTOP"};
    int item = ui_menu(items, 2, ui.size.x * 0.5f, top + 150.0f * s, nullptr);
    // Back counts only when no entry was chosen in the same frame.
    if (item == 0 || (item < 0 && ui_back())) {
        ui.page = PAGE_HOME;
        ui.selected = 5;
    } else if (item == 1) {
        result = OVERLAY_QUIT;
    }
}

// Reports OVERLAY_RESUME while closed. The page, footer and capture box must all be built between
// ui_frame_begin and ui_frame_end.
OverlayResult overlay_frame() {
    if (!overlay_opened)
        return OVERLAY_RESUME;
    ui_frame_begin();
    // The buttons that opened the overlay (Select + Start) must come up
    // before the controller does anything here.
    if (ui.pad_guard && !any_pad_button_down())
        ui.pad_guard = false;
    switch (ui.page) {
    case PAGE_HOME:
        pause_menu();
        break;
    case PAGE_QUIT:
        quit_page();
        break;
    default:
        ui_dim(0.72f);
        ui_row_page(ui.page == PAGE_CONTROLS);
        break;
    }
    float s = ui.scale;
    // Tested after the switch, since the menu may just have moved to another page.
    if (ui.page == PAGE_HOME || ui.page == PAGE_QUIT) {
        ui_text(ui.body, 15.0f, ImVec2(28.0f * s, ui.size.y - 36.0f * s), COL_DIM,
                "F2 or Select + Start on a controller: resume");
        ui_version_line();
        if (ui.save_error[0])
            ui_text(ui.body, 15.0f, ImVec2(28.0f * s, ui.size.y - 62.0f * s), COL_AMBER, ui.save_error);
    }
    // F2 resumes from any page, except during a capture, when it may be the key being bound.
    if (ui.capture_action < 0 && ImGui::IsKeyPressed(ImGuiKey_F2, false))
        result = OVERLAY_RESUME;
    ui_capture_draw();
    ui_frame_end();
    return result;
}

// Prepares the UI itself, so it works before the overlay was ever opened; if that fails the
// message is dropped. Text beyond 127 bytes is cut.
void show_toast(SDL_Window* window, SDL_GPUDevice* device, SDL_GPUTextureFormat format, const char* text, bool error) {
    if (!ui_prepare(window, device, format))
        return;
    snprintf(toast.text, sizeof toast.text, "%s", text);
    toast.error = error;
    toast.since = SDL_GetTicks();
    toast.until = toast.since + (error ? 3500 : 1800);
}

static void draw_toast(uint64_t now) {
    float s = ui.scale;
    // Fades in over 120 ms and out over the last 400: 60 ms after the start alpha is 0.5, with 100
    // ms left it is 0.25. The caller checks now < until, which keeps the unsigned subtraction from
    // wrapping.
    float alpha = fminf(1.0f, fminf((float)(now - toast.since) / 120.0f, (float)(toast.until - now) / 400.0f));
    if (alpha <= 0)
        return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float text_size = 21.0f * s;
    ImVec2 text = ui.body->CalcTextSizeA(text_size, FLT_MAX, 0, toast.text);
    ImVec2 min(28.0f * s, ui.size.y - 36.0f * s - text.y - 24.0f * s);
    ImVec2 max(min.x + text.x + 44.0f * s, ui.size.y - 36.0f * s);
    int a = (int)(alpha * 255.0f);
    dl->AddRectFilled(min, max, IM_COL32(14, 18, 17, (int)(alpha * 230.0f)), 8.0f * s);
    ImU32 bar = toast.error ? IM_COL32(232, 176, 70, a) : IM_COL32(104, 230, 120, a);
    dl->AddRectFilled(min, ImVec2(min.x + 6.0f * s, max.y), bar, 8.0f * s, ImDrawFlags_RoundCornersLeft);
    dl->AddText(ui.body, text_size, ImVec2(min.x + 24.0f * s, min.y + 12.0f * s), IM_COL32(205, 214, 208, a),
                toast.text);
}

// Black over the whole picture; the walls in green at height / 2400 pixels
// per world unit about the centre, where the player is a white triangle.
static void draw_map(const LevelMap* map) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(0, 0), ui.size, IM_COL32(0, 0, 0, 255));
    // e sizes the marks, k the world: at 1080 pixels high e is 1.5 and k is 0.45, so a wall 100
    // units away lies 45 pixels from the centre.
    float e = ui.size.y / 720.0f, k = ui.size.y / 2400.0f;
    ImVec2 centre(ui.size.x * 0.5f, ui.size.y * 0.5f);
    for (int i = 0; i < map->edge_count; i++) {
        const MapEdge& w = map->edges[i];
        dl->AddLine(ImVec2(centre.x + (w.x0 - map->player_x) * k, centre.y + (w.z0 - map->player_z) * k),
                    ImVec2(centre.x + (w.x1 - map->player_x) * k, centre.y + (w.z1 - map->player_z) * k), COL_GREEN,
                    1.5f * e);
    }
    dl->AddTriangleFilled(ImVec2(centre.x - 9.0f * e, centre.y - 16.0f * e),
                          ImVec2(centre.x + 9.0f * e, centre.y - 16.0f * e), centre, IM_COL32(255, 255, 255, 255));
}

// Returns true only when a frame was built and so has to be rendered.
bool overlay_draw(const LevelMap* map) {
    if (!ui.prepared || overlay_opened)
        return false;
    uint64_t now = SDL_GetTicks();
    bool message = toast.text[0] && now < toast.until;
    if (!map && !message)
        return false;
    ui_frame_begin();
    // The map comes first because its black fill would cover the message.
    if (map)
        draw_map(map);
    if (message)
        draw_toast(now);
    ui_frame_end();
    return true;
}
