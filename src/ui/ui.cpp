// The UI both places share: the ImGui context on a GPU device, drawing
// helpers, navigation and config.ini saving.
#include "ui/ui_internal.h"

#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlgpu3.h>

#include <cmath>
#include <cstdio>

#include "app/platform.h"

// Keeps one ImGui context alive on a GPU device and gives the pages their frame, input and drawing
// helpers, all sharing this one state. ui_prepare has to succeed first; each frame then runs
// ui_frame_begin, the widgets, ui_frame_end and ui_render, in that order. Changes to settings only
// raise a flag, and ui_save later writes the snapshot to disk. ui_shutdown releases the context,
// after which ui_prepare may build a new one.
UiState ui = {};

// Falls back to ImGui's built-in font both when no font file is found and when the found one fails
// to load. The size of 20 is only the base; ui_text passes its own size for each draw.
static ImFont* load_font(bool heading) {
    ImGuiIO& io = ImGui::GetIO();
    char path[1100];
    if (platform_find_font(heading, path, sizeof path))
        if (ImFont* font = io.Fonts->AddFontFromFileTTF(path, 20.0f))
            return font;
    ImFontConfig config;
    config.SizePixels = 20.0f;
    return io.Fonts->AddFontDefault(&config);
}

bool ui_prepare(SDL_Window* window, SDL_GPUDevice* device, SDL_GPUTextureFormat format) {
    if (!window || !device || format == SDL_GPU_TEXTUREFORMAT_INVALID)
        return false;
    // Only the device is compared, so a repeat call is cheap and keeps the window and format of
    // the first. A different device tears the old context down before a new one is made.
    if (ui.prepared && ui.device == device)
        return true;
    if (ui.prepared)
        ui_shutdown();
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the UI is kept between runs
    io.LogFilename = nullptr;
    // The game owns the cursor (relative mode for mouse look).
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(0, 0);
    style.WindowBorderSize = 0;
    style.ChildBorderSize = 0;
    style.ScrollbarSize = 10;
    style.ScrollbarRounding = 4;
    style.Colors[ImGuiCol_WindowBg] = ImVec4(0, 0, 0, 0);
    style.Colors[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    style.Colors[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    style.Colors[ImGuiCol_ScrollbarGrab] = ImVec4(0.25f, 0.29f, 0.27f, 1);
    style.Colors[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.33f, 0.38f, 0.35f, 1);
    style.Colors[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.41f, 0.9f, 0.47f, 1);
    ui.heading = load_font(true);
    ui.body = load_font(false);

    ImGui_ImplSDL3_InitForSDLGPU(window);
    ImGui_ImplSDLGPU3_InitInfo info = {};
    info.Device = device;
    // Has to match the texture later given to ui_render, because the back end builds its pipeline
    // for this format.
    info.ColorTargetFormat = format;
    info.MSAASamples = SDL_GPU_SAMPLECOUNT_1;
    ImGui_ImplSDLGPU3_Init(&info);
    ui.prepared = true;
    ui.window = window;
    ui.device = device;
    ui.format = format;
    // 0 is a valid action and a valid row, so the idle value is -1 and cannot be left to the
    // zeroed state.
    ui.capture_action = -1;
    ui.drag_row = -1;
    return true;
}

// Returns quietly when nothing was prepared, so a second call does no harm. The fonts go with the
// context: ui.heading and ui.body must not be used until ui_prepare has loaded them again.
void ui_shutdown() {
    if (!ui.prepared)
        return;
    // The GPU may still be reading the back end's buffers and textures, so it must finish before
    // they are released. The back ends then go before the context they are attached to.
    SDL_WaitForGPUIdle(ui.device);
    ImGui_ImplSDLGPU3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    ui.prepared = false;
    ui.device = nullptr;
    ui.window = nullptr;
}

// Both back ends start their frame before ImGui does, since the SDL one supplies the display size
// and input. The window opened here is closed by ui_frame_end, so the two calls must pair up.
void ui_frame_begin() {
    ImGui_ImplSDLGPU3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    ui.size = io.DisplaySize;
    // Layout units are based on 1100 by 720, and the tighter side decides. At 1920 by 1080 that is
    // min(1.75, 1.5) = 1.5; tiny windows stop at 0.5.
    float s = fminf(ui.size.x / 1100.0f, ui.size.y / 720.0f);
    ui.scale = s > 0.5f ? s : 0.5f;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ui.size);
    ImGui::Begin("launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
}

void ui_frame_end() {
    ImGui::End();
    ImGui::Render();
}

// Draws the last finished frame into target. With a clear colour (three floats) the target is
// wiped first; with null its contents stay and the UI lands on top.
void ui_render(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* target, const float* clear) {
    ImDrawData* data = ImGui::GetDrawData();
    if (!data)
        return;
    // Uploads vertex data through the command buffer, which cannot happen inside a render pass, so
    // it comes before the pass begins.
    ImGui_ImplSDLGPU3_PrepareDrawData(data, cmd);
    SDL_GPUColorTargetInfo colour = {};
    colour.texture = target;
    colour.load_op = clear ? SDL_GPU_LOADOP_CLEAR : SDL_GPU_LOADOP_LOAD;
    colour.store_op = SDL_GPU_STOREOP_STORE;
    if (clear)
        colour.clear_color = {clear[0], clear[1], clear[2], 1.0f};
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(cmd, &colour, 1, nullptr);
    ImGui_ImplSDLGPU3_RenderDrawData(data, cmd, pass);
    SDL_EndGPURenderPass(pass);
}

void ui_mark_dirty() {
    ui.dirty = true;
}

// Writes the snapshot and not the live record. The flag is cleared before the attempt, so a failed
// write is tried again only after another change, and its message stays until a save succeeds.
void ui_save() {
    if (!ui.dirty || !ui.snapshot)
        return;
    ui.dirty = false;
    if (settings_save(ui.snapshot, ui.config_path)) {
        ui.save_error[0] = 0;
        return;
    }
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "launcher: cannot write %s", ui.config_path);
    snprintf(ui.save_error, sizeof ui.save_error, "Settings could not be saved to %s", ui.config_path);
}

void ui_toggle_fullscreen() {
    // The live value decides the new state, and both records receive it even if the snapshot held
    // something else.
    bool on = !ui.settings->fullscreen;
    ui.settings->fullscreen = on;
    ui.snapshot->fullscreen = on;
    ui_mark_dirty();
    // In the overlay the frame loop applies it with the other live settings.
    if (!ui.overlay)
        SDL_SetWindowFullscreen(ui.window, on);
}

static bool key_pressed(ImGuiKey key, bool repeat = true) {
    return ImGui::IsKeyPressed(key, repeat);
}

// pad_guard silences the controller alone; the keyboard keeps working while it is set.
bool ui_pad_pressed(ImGuiKey key) {
    return !ui.pad_guard && ImGui::IsKeyPressed(key, true);
}

bool ui_up() {
    return key_pressed(ImGuiKey_UpArrow) || ui_pad_pressed(ImGuiKey_GamepadDpadUp) ||
           ui_pad_pressed(ImGuiKey_GamepadLStickUp);
}
bool ui_down() {
    return key_pressed(ImGuiKey_DownArrow) || ui_pad_pressed(ImGuiKey_GamepadDpadDown) ||
           ui_pad_pressed(ImGuiKey_GamepadLStickDown);
}
bool ui_left() {
    return key_pressed(ImGuiKey_LeftArrow) || ui_pad_pressed(ImGuiKey_GamepadDpadLeft) ||
           ui_pad_pressed(ImGuiKey_GamepadLStickLeft);
}
bool ui_right() {
    return key_pressed(ImGuiKey_RightArrow) || ui_pad_pressed(ImGuiKey_GamepadDpadRight) ||
           ui_pad_pressed(ImGuiKey_GamepadLStickRight);
}
// Repeat is off here and in ui_back, unlike in the arrow helpers, so holding the key does not
// confirm one screen after another.
bool ui_activate() {
    return key_pressed(ImGuiKey_Enter, false) || key_pressed(ImGuiKey_KeypadEnter, false) ||
           key_pressed(ImGuiKey_Space, false) || (!ui.pad_guard && ImGui::IsKeyPressed(ImGuiKey_GamepadFaceDown, false));
}
bool ui_back() {
    return key_pressed(ImGuiKey_Escape, false) ||
           (!ui.pad_guard && ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false));
}

// Refers to the item submitted last, so call it right after that item. Requiring movement keeps a
// resting pointer from taking the selection back from the keyboard or controller.
bool ui_hovered_by_mouse() {
    ImGuiIO& io = ImGui::GetIO();
    return ImGui::IsItemHovered() && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0);
}

// Sizes are in layout units and scaled here, while positions and the returned width are in pixels:
// size 24 at scale 1.5 measures text 36 pixels high.
float ui_text_width(ImFont* font, float size, const char* text) {
    return font->CalcTextSizeA(size * ui.scale, FLT_MAX, 0, text).x;
}

void ui_text(ImFont* font, float size, ImVec2 pos, ImU32 colour, const char* text) {
    ImGui::GetWindowDrawList()->AddText(font, size * ui.scale, pos, colour, text);
}

void ui_text_centred(ImFont* font, float size, float centre_x, float y, ImU32 colour, const char* text) {
    ui_text(font, size, ImVec2(centre_x - ui_text_width(font, size, text) * 0.5f, y), colour, text);
}

// Two mirrored halves, each fading from transparent at the outer edge to full at the middle, since
// one rectangle can only blend between its corners. The corner colours run clockwise from the top
// left.
void ui_selection_bar(ImVec2 min, ImVec2 max) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float mid = (min.x + max.x) * 0.5f;
    ImU32 clear = IM_COL32(104, 230, 120, 0);
    ImU32 bar = IM_COL32(104, 230, 120, 40);
    dl->AddRectFilledMultiColor(min, ImVec2(mid, max.y), clear, bar, bar, clear);
    dl->AddRectFilledMultiColor(ImVec2(mid, min.y), max, bar, clear, clear, bar);
    float line = fmaxf(1.0f, 2.0f * ui.scale);
    dl->AddRectFilledMultiColor(ImVec2(min.x, max.y - line), ImVec2(mid, max.y), clear, COL_GREEN, COL_GREEN, clear);
    dl->AddRectFilledMultiColor(ImVec2(mid, max.y - line), ImVec2(max.x, max.y), COL_GREEN, clear, clear, COL_GREEN);
}

// Expects an opacity from 0 to 1; adding 0.5 rounds to the nearest alpha, so 0.5 gives 128.
void ui_dim(float opacity) {
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ui.size, IM_COL32(0, 0, 0, (int)(opacity * 255.0f + 0.5f)));
}

// Returns the chosen index or -1. Dimmed items can still be selected and returned, so the caller
// has to refuse them. Keys are read after drawing, which means a moved selection is highlighted
// from the next frame on.
int ui_menu(const char* const* items, int count, float centre_x, float top, const bool* dimmed) {
    float s = ui.scale;
    float height = 34.0f * s, pitch = height * 1.38f, width = 360.0f * s;
    int clicked = -1;
    for (int i = 0; i < count; i++) {
        ImVec2 min(centre_x - width * 0.5f, top + pitch * (float)i);
        ImVec2 max(min.x + width, min.y + height);
        ImGui::SetCursorScreenPos(min);
        // Every button has the same label, so the index is what gives each its own ImGui id.
        ImGui::PushID(i);
        if (ImGui::InvisibleButton("item", ImVec2(width, height)))
            clicked = i;
        ImGui::PopID();
        if (ui_hovered_by_mouse())
            ui.selected = i;
        bool selected = ui.selected == i;
        if (selected)
            ui_selection_bar(min, max);
        ImU32 colour = dimmed && dimmed[i] ? COL_DIM : selected ? COL_SELECTED : COL_TEXT;
        ui_text_centred(ui.heading, 24.0f, centre_x, min.y + (height - 24.0f * s) * 0.5f, colour, items[i]);
    }
    if (ui_up())
        ui.selected = (ui.selected + count - 1) % count;
    if (ui_down())
        ui.selected = (ui.selected + 1) % count;
    if (ui_activate())
        clicked = ui.selected;
    return clicked;
}

void ui_version_line() {
    char text[32];
    snprintf(text, sizeof text, "Version %s", "0.2.2");
    float s = ui.scale;
    ui_text(ui.body, 15.0f, ImVec2(ui.size.x - 28.0f * s - ui_text_width(ui.body, 15.0f, text), ui.size.y - 36.0f * s),
            COL_DIM, text);
}

void ui_controller_line(char* buffer, size_t size) {
    int count = 0;
    // Only the first controller is named, and one without a name reads "connected". The list
    // belongs to the caller and is freed on both paths; SDL_free accepts null.
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    if (ids && count > 0) {
        const char* name = SDL_GetGamepadNameForID(ids[0]);
        snprintf(buffer, size, "Controller: %s", name && *name ? name : "connected");
    } else {
        snprintf(buffer, size, "Controller: %s", "Keyboard & mouse");
    }
    SDL_free(ids);
}
