// The UI both places share: the ImGui context on a GPU device, drawing
// helpers, navigation, config.ini saving, the settings and controls pages
// and binding capture.
#include "ui/ui_internal.h"

#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlgpu3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/files.h"
#include "app/input.h"
#include "app/log.h"
#include "app/platform.h"
#include "render/dump.h"

UiState ui = {};

constexpr uint64_t CAPTURE_TIMEOUT_MS = 8000;
constexpr uint64_t CAPTURE_PAD_DELAY_MS = 150;
constexpr int CAPTURE_TRIGGER = 20000;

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
    info.ColorTargetFormat = format;
    info.MSAASamples = SDL_GPU_SAMPLECOUNT_1;
    ImGui_ImplSDLGPU3_Init(&info);
    ui.prepared = true;
    ui.window = window;
    ui.device = device;
    ui.format = format;
    ui.capture_action = -1;
    ui.drag_row = -1;
    return true;
}

void ui_shutdown() {
    if (!ui.prepared)
        return;
    SDL_WaitForGPUIdle(ui.device);
    ImGui_ImplSDLGPU3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    ui.prepared = false;
    ui.device = nullptr;
    ui.window = nullptr;
}

void ui_frame_begin() {
    ImGui_ImplSDLGPU3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    ui.size = io.DisplaySize;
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

void ui_render(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* target, const float* clear) {
    ImDrawData* data = ImGui::GetDrawData();
    if (!data)
        return;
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
bool ui_activate() {
    return key_pressed(ImGuiKey_Enter, false) || key_pressed(ImGuiKey_KeypadEnter, false) ||
           key_pressed(ImGuiKey_Space, false) || (!ui.pad_guard && ImGui::IsKeyPressed(ImGuiKey_GamepadFaceDown, false));
}
bool ui_back() {
    return key_pressed(ImGuiKey_Escape, false) ||
           (!ui.pad_guard && ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false));
}

bool ui_hovered_by_mouse() {
    ImGuiIO& io = ImGui::GetIO();
    return ImGui::IsItemHovered() && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0);
}

float ui_text_width(ImFont* font, float size, const char* text) {
    return font->CalcTextSizeA(size * ui.scale, FLT_MAX, 0, text).x;
}

void ui_text(ImFont* font, float size, ImVec2 pos, ImU32 colour, const char* text) {
    ImGui::GetWindowDrawList()->AddText(font, size * ui.scale, pos, colour, text);
}

void ui_text_centred(ImFont* font, float size, float centre_x, float y, ImU32 colour, const char* text) {
    ui_text(font, size, ImVec2(centre_x - ui_text_width(font, size, text) * 0.5f, y), colour, text);
}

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

void ui_dim(float opacity) {
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ui.size, IM_COL32(0, 0, 0, (int)(opacity * 255.0f + 0.5f)));
}

int ui_menu(const char* const* items, int count, float centre_x, float top, const bool* dimmed) {
    float s = ui.scale;
    float height = 34.0f * s, pitch = height * 1.38f, width = 360.0f * s;
    int clicked = -1;
    for (int i = 0; i < count; i++) {
        ImVec2 min(centre_x - width * 0.5f, top + pitch * (float)i);
        ImVec2 max(min.x + width, min.y + height);
        ImGui::SetCursorScreenPos(min);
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
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    if (ids && count > 0) {
        const char* name = SDL_GetGamepadNameForID(ids[0]);
        snprintf(buffer, size, "Controller: %s", name && *name ? name : "connected");
    } else {
        snprintf(buffer, size, "Controller: %s", "Keyboard & mouse");
    }
    SDL_free(ids);
}

// ---- rows -------------------------------------------------------------

enum RowKind { ROW_SECTION, ROW_TOGGLE, ROW_CHOICE, ROW_SLIDER, ROW_BINDING, ROW_HEADS, ROW_NOTE };
enum RowTag { TAG_NONE, TAG_HARDWARE, TAG_NEXT_START };

enum SettingId {
    S_WIDESCREEN,
    S_ASPECT,
    S_FOV,
    S_VIEW_DISTANCE,
    S_SCALE,
    S_PGXP,
    S_HD,
    S_SMOOTH,
    S_VSYNC,
    S_API,
    S_FULLSCREEN,
    S_SHOW_FPS,
    S_SPRINT,
    S_SPRINT_SPEED,
    S_FLASHLIGHT,
    S_QUICK_SAVE,
    S_SKIP_INTRO,
    S_CPU_SPEED,
    S_DAMAGE_ALL,
    S_DAMAGE_GROUP,
    S_MOUSE_LOOK = S_DAMAGE_GROUP + ENEMY_GROUP_COUNT,
    S_SENSITIVITY,
    S_RESPONSIVE,
    S_DEAD_ZONE,
    S_STICK_SPEED,
    S_STICK_CURVE,
    S_DUMP_TEXTURES,  // not a setting: the texture dump of this run
};

struct Row {
    RowKind kind;
    int id;  // SettingId, or the action of a binding row
    const char* label;
    std::string help;
    bool disabled;
    RowTag tag;
    bool tag_amber;
    const char* const* choices;
    int choice_count;
    int choice;  // toggles: 0 off, 1 on
    float value, low, high, step;
    char text[48];
};

static const int aspects[4][2] = {{16, 9}, {16, 10}, {21, 9}, {32, 9}};
static const char* const aspect_names[] = {"16:9", "16:10", "21:9", "32:9"};
static const char* const scale_names[] = {"1x (240p)", "2x (480p)", "3x (720p)", "4x (960p)",
                                          "5x (1200p)", "6x (1440p)", "7x (1680p)", "8x (1920p)"};
static const char* const api_names[] = {"Automatic", "Vulkan", "Direct3D 12"};
static const char* const api_keys[] = {"auto", "vulkan", "direct3d12"};
static const char* const speed_names[] = {"Original (100%)", "150%", "200%", "300% (recommended)", "400%"};
static const int speeds[] = {100, 150, 200, 300, 400};
static const char* const curve_names[] = {"Linear", "Smooth", "Precise"};
static const char* const group_labels[ENEMY_GROUP_COUNT] = {
    "Morvek warriors", "Skrills", "Vexlings", "Queen", "Newborn", "Marines and soldiers", "Sentry tank", "Acid blood"};
static const char* const group_help[ENEMY_GROUP_COUNT] = {
    "Claws and bites of the adult morveks.",
    "Skrill attacks.",
    "Vexling attacks.",
    "The morvek queen.",
    "The Newborn.",
    "Gunfire and attacks from marines and other human enemies.",
    "The sentry tank.",
    "Acid that sprays from morveks when they are hit close to you.",
};

// The game's own horizontal field of view at the aspect it shows.
static int own_fov(const Settings* s) {
    bool wide = s->widescreen && !(ui.overlay && ui.start.software);
    double aspect = (double)s->aspect_w / (double)s->aspect_h;
    double x = wide && aspect > 1.3433333 ? (4.0 / 3.0) / aspect : 1.0;
    return (int)lround(2.0 * atan(192.0 / (384.0 * x)) * 180.0 / M_PI);
}

static int aspect_index(const Settings* s) {
    for (int i = 0; i < 4; i++)
        if (s->aspect_w == aspects[i][0] && s->aspect_h == aspects[i][1])
            return i;
    return 0;
}

static int api_index(const Settings* s) {
    for (int i = 0; i < 3; i++)
        if (strcmp(s->gpu_driver, api_keys[i]) == 0)
            return i;
    return 0;
}

static int speed_index(int32_t speed) {
    for (int i = 0; i < 5; i++)
        if (speed == speeds[i])
            return i;
    return 3;
}

// Writes one value of a row into a record: toggles 0/1, choices their
// index, sliders their value.
static void setting_write(Settings* s, int id, float v) {
    bool on = v >= 0.5f;
    int i = (int)lroundf(v);
    switch (id) {
    case S_WIDESCREEN: s->widescreen = on; break;
    case S_ASPECT: s->aspect_w = aspects[i][0]; s->aspect_h = aspects[i][1]; break;
    case S_FOV: s->fov = i <= own_fov(s) ? 0 : i; break;
    case S_VIEW_DISTANCE: s->view_distance = i; break;
    case S_SCALE: s->internal_scale = i + 1; break;
    case S_PGXP: s->pgxp = on; break;
    case S_HD: s->hd_textures = on; break;
    case S_SMOOTH: s->smooth = on; break;
    case S_VSYNC: s->vsync = on; break;
    case S_API: snprintf(s->gpu_driver, sizeof s->gpu_driver, "%s", api_keys[i]); break;
    case S_FULLSCREEN: s->fullscreen = on; break;
    case S_SHOW_FPS: s->show_fps = on; break;
    case S_SPRINT: s->sprint = on; break;
    case S_SPRINT_SPEED: s->sprint_speed = i; break;
    case S_FLASHLIGHT: s->infinite_flashlight = on; break;
    case S_QUICK_SAVE: s->quick_save = on; break;
    case S_SKIP_INTRO: s->skip_intro = on; break;
    case S_CPU_SPEED: s->cpu_speed = speeds[i]; break;
    case S_DAMAGE_ALL: s->damage_all = i; break;
    case S_MOUSE_LOOK: s->mouse_look = on; break;
    case S_SENSITIVITY: s->sensitivity = v; break;
    case S_RESPONSIVE: s->responsive_sticks = on; break;
    case S_DEAD_ZONE: s->stick_dead_zone = i; break;
    case S_STICK_SPEED: s->stick_speed = i; break;
    case S_STICK_CURVE: s->stick_curve = i; break;
    default:
        if (id >= S_DAMAGE_GROUP && id < S_DAMAGE_GROUP + ENEMY_GROUP_COUNT)
            s->damage_group[id - S_DAMAGE_GROUP] = i;
        break;
    }
}

static void setting_set(int id, float v) {
    if (id == S_DUMP_TEXTURES) {
        texture_dump_switch(v >= 0.5f);
        return;
    }
    Settings before = *ui.settings;
    Settings before_snapshot = *ui.snapshot;
    setting_write(ui.settings, id, v);
    setting_write(ui.snapshot, id, v);
    if (memcmp(&before, ui.settings, sizeof before) != 0 || memcmp(&before_snapshot, ui.snapshot, sizeof before) != 0)
        ui_mark_dirty();
    if (id == S_FULLSCREEN && !ui.overlay && before.fullscreen != ui.settings->fullscreen)
        SDL_SetWindowFullscreen(ui.window, ui.settings->fullscreen);
}

static Row toggle(int id, const char* label, bool on, std::string help) {
    Row r = {};
    r.kind = ROW_TOGGLE;
    r.id = id;
    r.label = label;
    r.choice = on;
    r.help = std::move(help);
    return r;
}

static Row choice(int id, const char* label, const char* const* names, int count, int current, std::string help) {
    Row r = {};
    r.kind = ROW_CHOICE;
    r.id = id;
    r.label = label;
    r.choices = names;
    r.choice_count = count;
    r.choice = current;
    r.help = std::move(help);
    return r;
}

static Row slider(int id, const char* label, float value, float low, float high, float step, const char* format,
                  std::string help) {
    Row r = {};
    r.kind = ROW_SLIDER;
    r.id = id;
    r.label = label;
    r.value = value;
    r.low = low;
    r.high = high;
    r.step = step;
    snprintf(r.text, sizeof r.text, format, (double)value);
    r.help = std::move(help);
    return r;
}

static Row section(const char* title) {
    Row r = {};
    r.kind = ROW_SECTION;
    r.label = title;
    return r;
}

// Rows that need the hardware renderer are off in an overlay over the
// software renderer; rows that apply on the next start say so there.
static void needs_hardware(Row& r) {
    if (ui.overlay && ui.start.software) {
        r.tag = TAG_HARDWARE;
        r.disabled = true;
    }
}

static void next_start(Row& r, bool changed) {
    if (ui.overlay) {
        r.tag = TAG_NEXT_START;
        r.tag_amber = changed;
    }
}

static void settings_rows(std::vector<Row>& rows) {
    const Settings* s = ui.settings;
    bool launcher = !ui.overlay;
    rows.push_back(section("GRAPHICS"));
    Row r = toggle(S_WIDESCREEN, "Widescreen", s->widescreen,
                   "Wider field of view in 3D. Menus, the HUD, loading screens and movies stay 4:3.");
    needs_hardware(r);
    rows.push_back(r);
    r = choice(S_ASPECT, "Aspect ratio", aspect_names, 4, aspect_index(s), "Match your display's shape.");
    needs_hardware(r);
    if (!s->widescreen)
        r.disabled = true;
    rows.push_back(r);

    int own = own_fov(s);
    float fov = (float)(s->fov > own ? s->fov : own);
    char help[400];
    snprintf(help, sizeof help,
             "How much of the scene you see across the screen. The game's own is %.0f\xC2\xB0 at this aspect ratio. "
             "The weapon keeps its original framing. Added by this port.",
             (double)own);
    r = slider(S_FOV, "Field of view", fov, (float)own, (float)(own > 100 ? own : 100), 1.0f, "%.0f\xC2\xB0", help);
    if (s->fov <= own)
        snprintf(r.text, sizeof r.text, "Original (%.0f\xC2\xB0)", (double)own);
    if (own > 100)
        r.disabled = true;
    rows.push_back(r);
    r = slider(S_VIEW_DISTANCE, "View distance", (float)s->view_distance, 100, 300, 25, "%.0f%%",
               "How far away the scene fades to black. The game darkens the scene with distance, so enemies can "
               "shoot from the dark; this pushes the fade further away, up to 3 times (most of a long corridor). "
               "Added by this port.");
    if (s->view_distance <= 100)
        snprintf(r.text, sizeof r.text, "Original");
    rows.push_back(r);
    int scale = s->internal_scale >= 1 && s->internal_scale <= 8 ? s->internal_scale : 4;
    r = choice(S_SCALE, "Internal resolution", scale_names, 8, scale - 1,
               launcher ? "Resolution the 3D scenes are rendered at. Higher is sharper and needs more GPU memory; 4x "
                          "suits most displays."
                        : "Resolution the 3D scenes are rendered at. Higher is sharper and needs more GPU memory. "
                          "Takes effect the next time the game starts.");
    next_start(r, s->internal_scale != ui.start.internal_scale);
    rows.push_back(r);
    r = toggle(S_PGXP, "Precision geometry (PGXP)", s->pgxp,
               "Removes the PlayStation's wobbling polygons and warping textures by keeping vertices at full "
               "precision and correcting texture perspective.");
    needs_hardware(r);
    rows.push_back(r);
    r = toggle(S_HD, "HD textures", s->hd_textures,
               "Draws new high resolution artwork in place of the game's own, such as the title logo. Off shows the "
               "original textures.");
    needs_hardware(r);
    rows.push_back(r);
    rows.push_back(toggle(S_SMOOTH, "Smooth scaling", s->smooth,
                          "Filter the image when scaling it to the window. Off gives sharp, square pixels."));
    r = toggle(S_VSYNC, "VSync", s->vsync,
               launcher ? "Synchronise with the display to avoid tearing."
                        : "Synchronise with the display to avoid tearing. Takes effect the next time the game starts.");
    next_start(r, s->vsync != ui.start.vsync);
    rows.push_back(r);
    r = choice(S_API, "Graphics API", api_names, 3, api_index(s),
               "Automatic uses Vulkan and falls back to Direct3D 12. Try the other one if the game does not start or "
               "looks wrong. Takes effect the next time the game starts.");
    next_start(r, strcmp(s->gpu_driver, ui.start.gpu_driver) != 0);
    rows.push_back(r);
    rows.push_back(toggle(S_FULLSCREEN, "Fullscreen", s->fullscreen, "Also toggled in game with F11."));
    rows.push_back(toggle(S_SHOW_FPS, "Show frame rate", s->show_fps, "Show the game's frame rate in the window title."));

    rows.push_back(section("GAMEPLAY"));
    rows.push_back(toggle(S_SPRINT, "Sprint", s->sprint,
                          "Hold Shift (or click the left stick on a controller) to move faster. Added by this port; "
                          "not part of the original game."));
    r = slider(S_SPRINT_SPEED, "Sprint speed", (float)s->sprint_speed, 110, 250, 5, "%.0f%%",
               "Player movement speed while sprinting, relative to running.");
    if (!s->sprint)
        r.disabled = true;
    rows.push_back(r);
    rows.push_back(toggle(S_FLASHLIGHT, "Infinite flashlight", s->infinite_flashlight,
                          "The flashlight's battery never runs down. In the original it lasts about 20 seconds and "
                          "recharges while switched off. Added by this port."));
    rows.push_back(toggle(S_QUICK_SAVE, "Quick save", s->quick_save,
                          "Save the game anywhere with F5 and return to that moment with F9 (keys in Controls; also "
                          "in the pause menu). One slot, kept apart from the memory card saves. Added by this port."));
    r = toggle(S_SKIP_INTRO, "Skip intro movies", s->skip_intro,
               launcher ? "Start at the title menu, skipping the logos and the opening movie."
                        : "Start at the title menu, skipping the logos and the opening movie. Takes effect the next "
                          "time the game starts.");
    next_start(r, s->skip_intro != ui.start.skip_intro);
    rows.push_back(r);
    rows.push_back(choice(S_CPU_SPEED, "Frame rate boost", speed_names, 5, speed_index(s->cpu_speed),
                          "Emulated CPU speed. On original hardware busy scenes drop to 20-30 fps; 300% keeps a "
                          "steady 60 fps, with more in busy scenes if your computer can afford it. 100% is never "
                          "raised. The game's timing is unaffected."));

    rows.push_back(section("ENEMY DAMAGE"));
    rows.push_back(slider(S_DAMAGE_ALL, "All enemies", (float)s->damage_all, 0, 200, 10, "%.0f%%",
                          "Damage you take from enemy attacks, relative to the original game; the difficulty setting "
                          "still applies on top. Falls, drowning and your own explosions are not affected. Added by "
                          "this port."));
    for (int g = 0; g < ENEMY_GROUP_COUNT; g++) {
        snprintf(help, sizeof help, "%s Applied on top of \"All enemies\".", group_help[g]);
        rows.push_back(slider(S_DAMAGE_GROUP + g, group_labels[g], (float)s->damage_group[g], 0, 200, 10, "%.0f%%",
                              help));
    }
    if (!launcher) {
        rows.push_back(section("TEXTURE PACKS"));
        const std::string dump_help = std::string("Writes every picture the game draws to ") +
                                      texture_dump_switch_folder() +
                                      " as a PNG, with a replacements.ini section for each, to start a texture pack "
                                      "from. Off at every start; never saved.";
        rows.push_back(toggle(S_DUMP_TEXTURES, "Dump textures", texture_dump_active(), dump_help.c_str()));
    }
}

static const char BINDING_HELP[] =
    "Click a box and press the key, mouse button or controller button to use. Right-click or Delete clears it.";
static const char STICK_NOTE[] =
    "Controller sticks always drive the PlayStation analog sticks. Clicking a stick bound to Sprint keeps sprinting "
    "until the left stick returns to centre.";

static void controls_rows(std::vector<Row>& rows) {
    const Settings* s = ui.settings;
    rows.push_back(section("MOUSE"));
    rows.push_back(toggle(S_MOUSE_LOOK, "Mouse look", s->mouse_look,
                          "The mouse turns the camera directly, without the delay and speed limit of the game's "
                          "stick input. Click the game window to capture the mouse; F1 releases it."));
    rows.push_back(slider(S_SENSITIVITY, "Mouse sensitivity", s->sensitivity, 1, 20, 0.5f, "%.1f",
                          "How far the view turns per mouse movement."));
    rows.push_back(section("STICKS"));
    rows.push_back(toggle(S_RESPONSIVE, "Responsive sticks", s->responsive_sticks,
                          "Both sticks (and the move and look keys) are read directly: no delay, and a small dead "
                          "zone instead of 38% of the stick's travel. Off: the game's original stick handling."));
    rows.push_back(slider(S_DEAD_ZONE, "Stick dead zone", (float)s->stick_dead_zone, 0, 40, 2, "%.0f%%",
                          "How far a stick must move before anything happens. Raise it if the view or Kessa drifts "
                          "with the sticks at rest."));
    rows.push_back(slider(S_STICK_SPEED, "Camera stick speed", (float)s->stick_speed, 50, 300, 10, "%.0f%%",
                          "Turning and looking speed with the camera stick fully pushed, relative to the game's own "
                          "(its Turn speed and Look speed options still apply)."));
    int curve = s->stick_curve >= 0 && s->stick_curve <= 2 ? s->stick_curve : 1;
    rows.push_back(choice(S_STICK_CURVE, "Camera stick response", curve_names, 3, curve,
                          "Linear: speed follows the stick. Smooth and Precise: slower near the centre for fine "
                          "aiming, full speed at the edge. Movement is always linear."));
    rows.push_back(section("BUTTONS"));
    Row heads = {};
    heads.kind = ROW_HEADS;
    rows.push_back(heads);
    for (int a = 0; a < ACTION_COUNT; a++) {
        Row r = {};
        r.kind = ROW_BINDING;
        r.id = a;
        r.label = actions[a].label;
        r.help = BINDING_HELP;
        rows.push_back(r);
    }
    Row note = {};
    note.kind = ROW_NOTE;
    note.label = STICK_NOTE;
    rows.push_back(note);
}

static bool focusable(const Row& r) {
    return r.kind == ROW_TOGGLE || r.kind == ROW_CHOICE || r.kind == ROW_SLIDER || r.kind == ROW_BINDING;
}

static void step_row(const Row& r, int direction) {
    if (r.disabled)
        return;
    switch (r.kind) {
    case ROW_TOGGLE:
        setting_set(r.id, direction > 0 ? 1.0f : 0.0f);
        break;
    case ROW_CHOICE:
        setting_set(r.id, (float)((r.choice + direction + r.choice_count) % r.choice_count));
        break;
    case ROW_SLIDER: {
        float v = r.value + r.step * (float)direction;
        setting_set(r.id, v < r.low ? r.low : v > r.high ? r.high : v);
        break;
    }
    default:
        break;
    }
}

static void slider_from_mouse(const Row& r, float bar_x, float bar_width) {
    float t = (ImGui::GetIO().MousePos.x - bar_x) / bar_width;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    float v = r.low + roundf(t * (r.high - r.low) / r.step) * r.step;
    setting_set(r.id, v > r.high ? r.high : v);
}

static void start_capture(int action, int column) {
    if (column == 2 && action < STICK_ACTION_COUNT)
        return;
    ui.capture_action = action;
    ui.capture_column = column;
    ui.capture_began = SDL_GetTicks();
}

static void clear_binding(int action, int column) {
    if (column == 2) {
        if (action < STICK_ACTION_COUNT)
            return;
        ui.settings->pad[action] = PAD_NONE;
        ui.snapshot->pad[action] = PAD_NONE;
    } else {
        ui.settings->keys[action][column] = KEY_NONE;
        ui.snapshot->keys[action][column] = KEY_NONE;
    }
    ui_mark_dirty();
}

static void assign_key(int action, int column, int32_t code) {
    for (Settings* s : {ui.settings, ui.snapshot}) {
        // A key does one thing: it leaves every other slot that held it.
        for (int a = 0; a < ACTION_COUNT; a++)
            for (int c = 0; c < 2; c++)
                if (s->keys[a][c] == code)
                    s->keys[a][c] = KEY_NONE;
        s->keys[action][column] = code;
    }
    ui_mark_dirty();
}

static void assign_pad(int action, int32_t code) {
    for (Settings* s : {ui.settings, ui.snapshot}) {
        for (int a = STICK_ACTION_COUNT; a < ACTION_COUNT; a++)
            if (s->pad[a] == code)
                s->pad[a] = PAD_NONE;
        s->pad[action] = code;
    }
    ui_mark_dirty();
}

bool ui_capture_event(const SDL_Event* e) {
    if (ui.capture_action < 0)
        return false;
    int action = ui.capture_action, column = ui.capture_column;
    switch (e->type) {
    case SDL_EVENT_KEY_DOWN:
        if (e->key.repeat)
            return true;
        switch (e->key.scancode) {
        case SDL_SCANCODE_ESCAPE:
            break;
        case SDL_SCANCODE_DELETE:
            clear_binding(action, column);
            break;
        case SDL_SCANCODE_F1:
        case SDL_SCANCODE_F2:
        case SDL_SCANCODE_F11:
        case SDL_SCANCODE_F12:
            return true;
        default:
            if (column == 2)
                return true;
            assign_key(action, column, (int32_t)e->key.scancode);
            break;
        }
        ui.capture_action = -1;
        return true;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        if (column < 2 && e->button.button >= 1 && e->button.button <= 5) {
            assign_key(action, column, KEY_MOUSE_BASE + e->button.button);
            ui.capture_action = -1;
        }
        return true;
    default:
        break;
    }
    if (e->type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
        if (column == 2 && e->gaxis.value > CAPTURE_TRIGGER &&
            (e->gaxis.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || e->gaxis.axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)) {
            assign_pad(action, e->gaxis.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER ? PAD_LEFT_TRIGGER : PAD_RIGHT_TRIGGER);
            ui.capture_action = -1;
        }
        return true;
    }
    if (e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        // The button that started the capture is still coming up.
        if (column == 2 && SDL_GetTicks() - ui.capture_began >= CAPTURE_PAD_DELAY_MS) {
            assign_pad(action, e->gbutton.button);
            ui.capture_action = -1;
        }
        return true;
    }
    // Releases still reach the UI, so that nothing stays held in it.
    return false;
}

void ui_capture_draw() {
    if (ui.capture_action < 0)
        return;
    if (SDL_GetTicks() - ui.capture_began >= CAPTURE_TIMEOUT_MS) {
        ui.capture_action = -1;
        return;
    }
    float s = ui.scale;
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    dl->AddRectFilled(ImVec2(0, 0), ui.size, IM_COL32(0, 0, 0, 178));
    ImVec2 box(520.0f * s, 180.0f * s);
    ImVec2 min((ui.size.x - box.x) * 0.5f, (ui.size.y - box.y) * 0.5f);
    ImVec2 max(min.x + box.x, min.y + box.y);
    dl->AddRectFilled(min, max, IM_COL32(18, 22, 21, 250), 8.0f * s);
    dl->AddRect(min, max, COL_GREEN, 8.0f * s, 0, fmaxf(1.0f, 1.5f * s));
    const char* lines[3] = {actions[ui.capture_action].label,
                            ui.capture_column == 2 ? "Press a controller button or trigger"
                                                   : "Press a key or mouse button",
                            "Esc to cancel  -  Delete to clear"};
    float sizes[3] = {26, 19, 15};
    ImFont* fonts[3] = {ui.heading, ui.body, ui.body};
    ImU32 colours[3] = {COL_SELECTED, COL_TEXT, COL_DIM};
    float y = min.y + 28.0f * s;
    for (int i = 0; i < 3; i++) {
        float w = ui_text_width(fonts[i], sizes[i], lines[i]);
        dl->AddText(fonts[i], sizes[i] * s, ImVec2((ui.size.x - w) * 0.5f, y), colours[i], lines[i]);
        y += (sizes[i] + 22.0f) * s;
    }
}

void ui_open_page(int page) {
    ui_save();
    ui.page = page;
    ui.selected = 0;
    ui.column = 0;
    ui.drag_row = -1;
    ui.scroll_to_selected = true;
}

static void reset_settings_page() {
    Settings d;
    settings_defaults(&d);
    bool fullscreen = ui.settings->fullscreen;
    for (Settings* s : {ui.settings, ui.snapshot}) {
        s->widescreen = d.widescreen;
        s->aspect_w = d.aspect_w;
        s->aspect_h = d.aspect_h;
        s->fov = d.fov;
        s->view_distance = d.view_distance;
        s->internal_scale = d.internal_scale;
        s->pgxp = d.pgxp;
        s->hd_textures = d.hd_textures;
        s->vsync = d.vsync;
        s->smooth = d.smooth;
        s->fullscreen = d.fullscreen;
        s->show_fps = d.show_fps;
        memcpy(s->gpu_driver, d.gpu_driver, sizeof s->gpu_driver);
        s->sprint = d.sprint;
        s->sprint_speed = d.sprint_speed;
        s->infinite_flashlight = d.infinite_flashlight;
        s->quick_save = d.quick_save;
        s->skip_intro = d.skip_intro;
        s->cpu_speed = d.cpu_speed;
        s->damage_all = d.damage_all;
        memcpy(s->damage_group, d.damage_group, sizeof s->damage_group);
    }
    ui_mark_dirty();
    if (!ui.overlay && fullscreen != ui.settings->fullscreen)
        SDL_SetWindowFullscreen(ui.window, ui.settings->fullscreen);
    ui_save();
}

static void reset_controls_page() {
    Settings d;
    settings_defaults(&d);
    for (Settings* s : {ui.settings, ui.snapshot}) {
        memcpy(s->keys, d.keys, sizeof s->keys);
        memcpy(s->pad, d.pad, sizeof s->pad);
        s->mouse_look = d.mouse_look;
        s->sensitivity = d.sensitivity;
        s->responsive_sticks = d.responsive_sticks;
        s->stick_speed = d.stick_speed;
        s->stick_dead_zone = d.stick_dead_zone;
        s->stick_curve = d.stick_curve;
    }
    ui_mark_dirty();
    ui_save();
}

static int controller_type() {
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    int type = ids && count > 0 ? (int)SDL_GetGamepadTypeForID(ids[0]) : (int)SDL_GAMEPAD_TYPE_STANDARD;
    SDL_free(ids);
    return type;
}

static void binding_text(int action, int column, int type, char* buffer, size_t size) {
    if (ui.capture_action == action && ui.capture_column == column) {
        snprintf(buffer, size, "press...");
        return;
    }
    if (column < 2) {
        key_name(ui.settings->keys[action][column], buffer, size);
        return;
    }
    if (action < STICK_ACTION_COUNT) {
        snprintf(buffer, size, "%s", action < 4 ? "Left stick" : "Right stick");
        return;
    }
    pad_button_label(ui.settings->pad[action], type, buffer, size);
}

static void draw_control(const Row& r, ImVec2 at, float width, float height, bool selected, bool* clicked_back,
                         float* bar_x, float* bar_w) {
    float s = ui.scale;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float text_size = 18.0f;
    float ty = at.y + (height - text_size * s) * 0.5f;
    ImU32 bright = r.disabled ? COL_DIM : selected ? COL_SELECTED : COL_TEXT;
    switch (r.kind) {
    case ROW_TOGGLE: {
        ImU32 on = r.disabled ? COL_DIM : COL_GREEN;
        ui_text(ui.heading, text_size, ImVec2(at.x, ty), r.choice ? COL_DIM : bright, "OFF");
        ui_text(ui.heading, text_size, ImVec2(at.x + 64.0f * s, ty), r.choice ? on : COL_DIM, "ON");
        if (!r.disabled) {
            float x = r.choice ? at.x + 64.0f * s : at.x;
            float w = ui_text_width(ui.heading, text_size, r.choice ? "ON" : "OFF");
            dl->AddRectFilled(ImVec2(x, ty + (text_size + 3.0f) * s), ImVec2(x + w, ty + (text_size + 5.0f) * s),
                              r.choice ? on : bright);
        }
        break;
    }
    case ROW_CHOICE: {
        const char* value = r.choices[r.choice];
        ui_text(ui.heading, text_size, ImVec2(at.x, ty), COL_DIM, "<");
        ui_text_centred(ui.heading, text_size, at.x + width * 0.5f, ty, bright, value);
        ui_text(ui.heading, text_size, ImVec2(at.x + width - ui_text_width(ui.heading, text_size, ">"), ty), COL_DIM,
                ">");
        float left = at.x + width * 0.5f - ui_text_width(ui.heading, text_size, value) * 0.5f;
        *clicked_back = ImGui::GetIO().MousePos.x < left;
        break;
    }
    case ROW_SLIDER: {
        float bw = width * 0.58f, seg = bw / 20.0f;
        int filled = r.high > r.low ? (int)lroundf(20.0f * (r.value - r.low) / (r.high - r.low)) : 20;
        float y0 = at.y + height * 0.5f - 6.0f * s, y1 = at.y + height * 0.5f + 6.0f * s;
        for (int i = 0; i < 20; i++) {
            ImU32 c = i < filled ? (r.disabled ? COL_DIM : COL_GREEN) : IM_COL32(40, 48, 44, 255);
            dl->AddRectFilled(ImVec2(at.x + seg * (float)i + 1.0f, y0), ImVec2(at.x + seg * (float)(i + 1) - 1.0f, y1), c);
        }
        ui_text(ui.heading, text_size, ImVec2(at.x + bw + 14.0f * s, ty), bright, r.text);
        *bar_x = at.x;
        *bar_w = bw;
        break;
    }
    default:
        break;
    }
}

void ui_row_page(bool controls) {
    std::vector<Row> rows;
    if (controls)
        controls_rows(rows);
    else
        settings_rows(rows);
    // Focus order: the rows that take input, then the reset button and BACK.
    std::vector<int> order;
    for (int i = 0; i < (int)rows.size(); i++)
        if (focusable(rows[i]))
            order.push_back(i);
    const int reset_item = (int)order.size(), back_item = reset_item + 1, item_count = reset_item + 2;
    if (ui.selected >= item_count)
        ui.selected = 0;

    float s = ui.scale;
    ImGuiIO& io = ImGui::GetIO();
    bool capturing = ui.capture_action >= 0;
    if (!capturing) {
        if (ui_up()) {
            ui.selected = (ui.selected + item_count - 1) % item_count;
            ui.scroll_to_selected = true;
        }
        if (ui_down()) {
            ui.selected = (ui.selected + 1) % item_count;
            ui.scroll_to_selected = true;
        }
    }
    int selected_row = ui.selected < reset_item ? order[ui.selected] : -1;

    float width = fminf(ui.size.x - 80.0f * s, 1000.0f * s);
    float x0 = (ui.size.x - width) * 0.5f;
    ui_text(ui.heading, 34.0f, ImVec2(x0, 34.0f * s), COL_SELECTED, controls ? "CONTROLS" : "SETTINGS");
    float top = 92.0f * s, footer = 150.0f * s;
    float list_height = ui.size.y - top - footer;

    int row_action = -1, row_direction = 0;  // a row changed by the keyboard or a click
    ImGui::SetCursorScreenPos(ImVec2(x0, top));
    ImGui::BeginChild("rows", ImVec2(width, list_height), ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
    float inner = ImGui::GetContentRegionAvail().x;
    float row_h = 40.0f * s;
    int type = controller_type();
    for (int i = 0; i < (int)rows.size(); i++) {
        const Row& r = rows[i];
        ImVec2 at = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        ImGui::PushID(i);
        if (r.kind == ROW_SECTION) {
            float h = (i ? 46.0f : 32.0f) * s;
            ImGui::Dummy(ImVec2(inner, h));
            ui_text(ui.heading, 15.0f, ImVec2(at.x + 14.0f * s, at.y + h - 24.0f * s), COL_GREEN, r.label);
            dl->AddLine(ImVec2(at.x + 14.0f * s, at.y + h - 4.0f * s), ImVec2(at.x + inner, at.y + h - 4.0f * s),
                        IM_COL32(104, 230, 120, 60));
            ImGui::PopID();
            continue;
        }
        if (r.kind == ROW_NOTE) {
            ImVec2 sz = ui.body->CalcTextSizeA(15.0f * s, FLT_MAX, inner - 28.0f * s, r.label);
            ImGui::Dummy(ImVec2(inner, sz.y + 24.0f * s));
            dl->AddText(ui.body, 15.0f * s, ImVec2(at.x + 14.0f * s, at.y + 14.0f * s), COL_DIM, r.label, nullptr,
                        inner - 28.0f * s);
            ImGui::PopID();
            continue;
        }
        float col_key = at.x + inner * 0.44f, cell_w = inner * 0.18f;
        if (r.kind == ROW_HEADS) {
            ImGui::Dummy(ImVec2(inner, 28.0f * s));
            const char* heads[5] = {"ACTION", "PLAYSTATION", "KEY / MOUSE", "ALTERNATE", "CONTROLLER"};
            float xs[5] = {at.x + 14.0f * s, at.x + inner * 0.25f, col_key, col_key + cell_w + 6.0f * s,
                           col_key + 2.0f * (cell_w + 6.0f * s)};
            for (int k = 0; k < 5; k++)
                ui_text(ui.body, 13.0f, ImVec2(xs[k], at.y + 8.0f * s), COL_DIM, heads[k]);
            ImGui::PopID();
            continue;
        }
        bool selected = i == selected_row;
        if (r.kind == ROW_BINDING) {
            ImGui::InvisibleButton("row", ImVec2(inner * 0.44f, row_h));
            if (ui_hovered_by_mouse())
                ui.selected = (int)(std::find(order.begin(), order.end(), i) - order.begin());
            if (selected)
                ui_selection_bar(at, ImVec2(at.x + inner, at.y + row_h));
            float ty = at.y + (row_h - 18.0f * s) * 0.5f;
            ui_text(ui.heading, 18.0f, ImVec2(at.x + 14.0f * s, ty), selected ? COL_SELECTED : COL_TEXT, r.label);
            ui_text(ui.body, 15.0f, ImVec2(at.x + inner * 0.25f, ty + 2.0f * s), COL_DIM, actions[r.id].control);
            int columns = r.id < STICK_ACTION_COUNT ? 2 : 3;
            for (int c = 0; c < 3; c++) {
                ImVec2 cmin(col_key + (float)c * (cell_w + 6.0f * s), at.y + 5.0f * s);
                ImVec2 cmax(cmin.x + cell_w, at.y + row_h - 5.0f * s);
                ImGui::SetCursorScreenPos(cmin);
                ImGui::PushID(c);
                bool clicked = ImGui::InvisibleButton("cell", ImVec2(cell_w, cmax.y - cmin.y));
                bool right = ImGui::IsItemClicked(ImGuiMouseButton_Right);
                clicked = clicked || right;
                if (ui_hovered_by_mouse()) {
                    ui.selected = (int)(std::find(order.begin(), order.end(), i) - order.begin());
                    ui.column = c;
                }
                ImGui::PopID();
                bool fixed = c >= columns;  // the sticks cannot be rebound on the controller
                bool here = selected && ui.column == c;
                bool capturing_this = ui.capture_action == r.id && ui.capture_column == c;
                dl->AddRectFilled(cmin, cmax, here ? IM_COL32(40, 64, 46, 255) : IM_COL32(22, 27, 25, 255), 4.0f * s);
                if (here || capturing_this)
                    dl->AddRect(cmin, cmax, capturing_this ? COL_AMBER : COL_GREEN, 4.0f * s);
                char text[64];
                binding_text(r.id, c, type, text, sizeof text);
                ImU32 colour = capturing_this ? COL_AMBER : fixed || !text[0] ? COL_DIM : here ? COL_SELECTED : COL_TEXT;
                ui_text_centred(ui.body, 15.0f, (cmin.x + cmax.x) * 0.5f, (cmin.y + cmax.y) * 0.5f - 9.0f * s,
                                colour, text[0] ? text : "-");
                if (clicked && !capturing && !fixed) {
                    ui.selected = (int)(std::find(order.begin(), order.end(), i) - order.begin());
                    ui.column = c;
                    if (right)
                        clear_binding(r.id, c);
                    else
                        start_capture(r.id, c);
                }
            }
            ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + row_h));
            if (selected && ui.scroll_to_selected) {
                ImGui::SetScrollFromPosY(at.y - ImGui::GetWindowPos().y + row_h * 0.5f, 0.5f);
                ui.scroll_to_selected = false;
            }
            ImGui::Dummy(ImVec2(0, 0));
            ImGui::PopID();
            continue;
        }
        bool clicked = ImGui::InvisibleButton("row", ImVec2(inner, row_h));
        bool active = ImGui::IsItemActive();
        if (ui_hovered_by_mouse())
            ui.selected = (int)(std::find(order.begin(), order.end(), i) - order.begin());
        if (selected && ui.scroll_to_selected) {
            ImGui::SetScrollHereY(0.5f);
            ui.scroll_to_selected = false;
        }
        if (selected)
            ui_selection_bar(at, ImVec2(at.x + inner, at.y + row_h));
        ImU32 label_colour = r.disabled ? COL_DIM : selected ? COL_SELECTED : COL_TEXT;
        ui_text(ui.heading, 18.0f, ImVec2(at.x + 14.0f * s, at.y + (row_h - 18.0f * s) * 0.5f), label_colour, r.label);
        float control_x = at.x + inner * 0.42f, control_w = inner * 0.33f;
        bool back = false;
        float bar_x = 0, bar_w = 0;
        draw_control(r, ImVec2(control_x, at.y), control_w, row_h, selected, &back, &bar_x, &bar_w);
        if (r.tag != TAG_NONE) {
            const char* tag = r.tag == TAG_HARDWARE ? "NEEDS HARDWARE RENDERER" : "APPLIES ON NEXT START";
            ui_text(ui.body, 12.0f, ImVec2(at.x + inner - 10.0f * s - ui_text_width(ui.body, 12.0f, tag),
                                           at.y + (row_h - 12.0f * s) * 0.5f),
                    r.tag_amber ? COL_AMBER : COL_DIM, tag);
        }
        if (r.disabled || capturing) {
            ImGui::PopID();
            continue;
        }
        if (ImGui::IsItemActivated() && r.kind == ROW_SLIDER) {
            float mx = io.MousePos.x;
            ui.drag_row = mx >= bar_x && mx <= bar_x + bar_w ? i : -1;
        }
        if (active && ui.drag_row == i)
            slider_from_mouse(r, bar_x, bar_w);
        if (clicked) {
            ui.selected = (int)(std::find(order.begin(), order.end(), i) - order.begin());
            if (r.kind == ROW_TOGGLE)
                step_row(r, r.choice ? -1 : 1);
            else if (r.kind == ROW_CHOICE)
                step_row(r, back ? -1 : 1);
        }
        if (selected) {
            if (ui_left())
                row_action = i, row_direction = -1;
            if (ui_right())
                row_action = i, row_direction = 1;
            if (ui_activate() && r.kind != ROW_SLIDER)
                row_action = i, row_direction = r.kind == ROW_TOGGLE && r.choice ? -1 : 1;
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (!io.MouseDown[0])
        ui.drag_row = -1;
    if (row_action >= 0)
        step_row(rows[row_action], row_direction);

    // Binding rows: Left and Right pick the box, Enter captures, Delete clears.
    if (selected_row >= 0 && rows[selected_row].kind == ROW_BINDING && !capturing) {
        int action = rows[selected_row].id;
        int columns = action < STICK_ACTION_COUNT ? 2 : 3;
        if (ui.column >= columns)
            ui.column = columns - 1;
        if (ui_left())
            ui.column = (ui.column + columns - 1) % columns;
        if (ui_right())
            ui.column = (ui.column + 1) % columns;
        if (ui_activate())
            start_capture(action, ui.column);
        else if (ImGui::IsKeyPressed(ImGuiKey_Delete, false))
            clear_binding(action, ui.column);
    }

    // Footer: the selected row's help, or what the page does.
    const char* help = selected_row >= 0 ? rows[selected_row].help.c_str() : nullptr;
    if (!help || !*help)
        help = ui.overlay ? "Left/right or click to change a setting. Changes apply right away and are saved; settings "
                            "marked \"applies on next start\" need a restart."
                          : "Left/right or click to change a setting. Changes are saved automatically and apply when "
                            "the game starts.";
    float fy = top + list_height + 14.0f * s;
    ImGui::GetWindowDrawList()->AddText(ui.body, 16.0f * s, ImVec2(x0 + 14.0f * s, fy), COL_DIM, help, nullptr,
                                        width - 28.0f * s);
    if (ui.save_error[0])
        ui_text(ui.body, 15.0f, ImVec2(x0 + 14.0f * s, fy + 52.0f * s), COL_AMBER, ui.save_error);

    // The two buttons.
    const char* labels[2] = {controls ? "RESET CONTROLS" : "RESET TO DEFAULTS", "BACK"};
    float bh = 34.0f * s, bw = 260.0f * s, by = ui.size.y - 58.0f * s;
    int pressed = -1;
    for (int b = 0; b < 2; b++) {
        ImVec2 min(b == 0 ? x0 : x0 + width - bw, by);
        ImGui::SetCursorScreenPos(min);
        ImGui::PushID(1000 + b);
        if (ImGui::InvisibleButton("button", ImVec2(bw, bh)) && !capturing)
            pressed = b;
        ImGui::PopID();
        if (ui_hovered_by_mouse())
            ui.selected = reset_item + b;
        bool sel = ui.selected == reset_item + b;
        if (sel)
            ui_selection_bar(min, ImVec2(min.x + bw, min.y + bh));
        ui_text_centred(ui.heading, 20.0f, min.x + bw * 0.5f, by + (bh - 20.0f * s) * 0.5f,
                        sel ? COL_SELECTED : COL_TEXT, labels[b]);
    }
    if (!capturing && ui.selected >= reset_item) {
        if (ui_left() || ui_right())
            ui.selected = ui.selected == reset_item ? back_item : reset_item;
        if (ui_activate())
            pressed = ui.selected - reset_item;
    }
    if (pressed == 0) {
        if (controls)
            reset_controls_page();
        else
            reset_settings_page();
    }
    if (pressed == 1 || (!capturing && ui_back()))
        ui_open_page(PAGE_HOME);
}
