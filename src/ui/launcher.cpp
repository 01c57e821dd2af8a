// The launcher: the home page (disc image, start, settings, controls) on a
// GPU device of its own, before the game's device exists.
#include "ui/ui_internal.h"

#include <SDL3_image/SDL_image.h>
#include <imgui_impl_sdl3.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/launcher_disc.h"
#include "app/log.h"
#include "app/options.h"
#include "game/release.h"
#include "render/device.h"
#include "render/png.h"
#include "ui/capture.h"
#include "ui/pages.h"

constexpr int MAX_SCRIPT_KEYS = 128;
// Frames after the key script at which a test shot is taken or the game started.
constexpr int SCRIPT_END_FRAME = 6;

// Set by launcher_script before launcher_run reads it. With empty strings and no keys the launcher
// runs interactively.
static struct {
    char shot[OPTION_PATH];
    char page[32];
    SDL_Scancode keys[MAX_SCRIPT_KEYS];
    int key_count;
} script;

// The file dialog may answer on another thread: its answer waits here.
static struct {
    // Guards the other fields, which dialog_answer writes and take_dialog_answer reads and clears.
    SDL_Mutex* mutex;
    // True from the request until the answer, so that only one dialog is up at a time.
    bool open;
    bool ready;
    bool too_long;
    char path[sizeof(Settings::disc)];
} dialog;

static struct {
    SDL_GPUTexture* art;
    int art_width, art_height;
    char notice[300];  // a refused dialog answer, in the status line
} home;

// Null arguments become empty strings. The keys are copied first because strtok writes into the
// text it splits; it also skips empty names, so "Up,,Down" gives two keys. Unknown names are
// logged and left out, and keys after the first MAX_SCRIPT_KEYS are dropped.
void launcher_script(const char* shot, const char* page, const char* keys) {
    snprintf(script.shot, sizeof script.shot, "%s", shot ? shot : "");
    snprintf(script.page, sizeof script.page, "%s", page ? page : "");
    script.key_count = 0;
    char list[1024];
    snprintf(list, sizeof list, "%s", keys ? keys : "");
    for (char* name = strtok(list, ","); name; name = strtok(nullptr, ",")) {
        SDL_Scancode code = SDL_GetScancodeFromName(name);
        if (code == SDL_SCANCODE_UNKNOWN) {
            SDL_Log("launcher: unknown key '%s' in script", name);
            continue;
        }
        if (script.key_count < MAX_SCRIPT_KEYS)
            script.keys[script.key_count++] = code;
    }
}

// SDL passes a null list for an error and an empty one when the player cancels. Either way open is
// cleared, so the dialog can be asked for again, and the current disc stays as it was.
static void SDLCALL dialog_answer(void*, const char* const* files, int) {
    SDL_LockMutex(dialog.mutex);
    dialog.open = false;
    if (!files) {
        SDL_Log("launcher: file dialog: %s", SDL_GetError());
    } else if (files[0]) {
        // A cut-off path would name another file: refused, not shortened.
        if (strlen(files[0]) >= sizeof dialog.path) {
            dialog.too_long = true;
        } else {
            snprintf(dialog.path, sizeof dialog.path, "%s", files[0]);
            dialog.ready = true;
        }
    }
    SDL_UnlockMutex(dialog.mutex);
}

// Testing and setting open under one lock means a second request made before the answer returns
// without showing another dialog.
static void open_dialog() {
    SDL_LockMutex(dialog.mutex);
    bool busy = dialog.open;
    dialog.open = true;
    SDL_UnlockMutex(dialog.mutex);
    if (busy)
        return;
    // Static because SDL needs the filters until the callback has run, which can be long after
    // this function returns.
    static const SDL_DialogFileFilter filters[] = {
        {"PlayStation disc image (.cue, .bin)", "cue;bin"},
        {"All files", "*"},
    };
    char folder[sizeof(Settings::disc)];
    snprintf(folder, sizeof folder, "%s", ui.settings->disc);
    char* cut = strrchr(folder, '/');
    // Takes whichever separator comes last, so a path that mixes both kinds still splits at its
    // file name.
    if (char* back = strrchr(folder, '\\'); back && (!cut || back > cut))
        cut = back;
    // Keeps the separator itself, so "/game.cue" gives the folder "/" and not an empty string.
    // With no separator, SDL gets no starting folder.
    if (cut)
        cut[1] = 0;
    SDL_ShowOpenFileDialog(dialog_answer, nullptr, ui.window, filters, 2, cut ? folder : nullptr, false);
}

static bool disc_usable() {
    return g_run.demo || launcher_disc.code == DISC_OK;
}

// The dialog's answer becomes the disc path of both records.
static void take_dialog_answer() {
    // The answer is copied out and its flags cleared under the lock, so each is handled once and
    // the lock is not held during the disc check and the save.
    SDL_LockMutex(dialog.mutex);
    bool ready = dialog.ready, too_long = dialog.too_long;
    char path[sizeof dialog.path];
    memcpy(path, dialog.path, sizeof path);
    dialog.ready = dialog.too_long = false;
    SDL_UnlockMutex(dialog.mutex);
    // A refused path changes neither record. The notice stays in the status line until a later
    // answer is accepted.
    if (too_long) {
        snprintf(home.notice, sizeof home.notice, "That path is too long (at most %d characters); move the disc image "
                 "to a shorter path.", (int)sizeof path - 1);
        SDL_Log("launcher: chosen path refused: longer than %d characters", (int)sizeof path - 1);
    }
    if (!ready)
        return;
    home.notice[0] = 0;
    snprintf(ui.settings->disc, sizeof ui.settings->disc, "%s", path);
    snprintf(ui.snapshot->disc, sizeof ui.snapshot->disc, "%s", path);
    g_run.demo = false;  // a chosen disc replaces the demo
    ui_mark_dirty();
    launcher_disc_check();
    ui_save();
}

// The art is optional: any failure is logged and the home page draws its
// title instead.
static void load_art(SDL_GPUDevice* device) {
    const char* base = SDL_GetBasePath();
    char path[1200];
    snprintf(path, sizeof path, "%stextures/launcher_art.png", base ? base : "");
    FILE* f = fopen(path, "rb");
    if (!f) {
        SDL_Log("launcher: %s: %s", path, strerror(errno));
        return;
    }
    fclose(f);
    SDL_Surface* loaded = IMG_Load(path);
    // RGBA32 means the bytes lie in the order red, green, blue, alpha on any machine, whatever
    // format the image was decoded to.
    SDL_Surface* rgba = loaded ? SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32) : nullptr;
    if (loaded)
        SDL_DestroySurface(loaded);
    SDL_GPUCommandBuffer* cmd = rgba ? SDL_AcquireGPUCommandBuffer(device) : nullptr;
    if (cmd) {
        home.art = gpu_texture_from_rgba(device, cmd, static_cast<const uint8_t*>(rgba->pixels), rgba->w, rgba->h,
                                         rgba->pitch, false);
        if (home.art) {
            home.art_width = rgba->w;
            home.art_height = rgba->h;
        }
        // Submitted even when no texture was made, because an acquired command buffer has to be
        // handed back to SDL.
        SDL_SubmitGPUCommandBuffer(cmd);
    }
    if (!home.art)
        SDL_Log("launcher: %s: %s", path, SDL_GetError());
    if (rgba)
        SDL_DestroySurface(rgba);
}

static void home_page() {
    float s = ui.scale;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(0, 0), ui.size, COL_BACKGROUND);
    if (home.art) {
        // The larger ratio makes the art cover the window, with the excess cut off equally on both
        // sides. Art of 1600x900 in a 1280x800 window is scaled by 0.889 to about 1422x800 and
        // starts at x = -71.
        float k = fmaxf(ui.size.x / (float)home.art_width, ui.size.y / (float)home.art_height);
        ImVec2 size((float)home.art_width * k, (float)home.art_height * k);
        ImVec2 min((ui.size.x - size.x) * 0.5f, (ui.size.y - size.y) * 0.5f);
        dl->AddImage((ImTextureID)(intptr_t)home.art, min, ImVec2(min.x + size.x, min.y + size.y));
    } else {
        ui_text_centred(ui.heading, 64.0f, ui.size.x * 0.5f, 96.0f * s, COL_SELECTED, "VANTORIX");
        float w = 220.0f * s, y = 176.0f * s;
        // Green with zero alpha: the two halves of the line meet in full colour at the centre and
        // fade towards the ends.
        ImU32 clear = IM_COL32(104, 230, 120, 0);
        dl->AddRectFilledMultiColor(ImVec2(ui.size.x * 0.5f - w, y), ImVec2(ui.size.x * 0.5f, y + 2.0f * s), clear,
                                    COL_GREEN, COL_GREEN, clear);
        dl->AddRectFilledMultiColor(ImVec2(ui.size.x * 0.5f, y), ImVec2(ui.size.x * 0.5f + w, y + 2.0f * s),
                                    COL_GREEN, clear, clear, COL_GREEN);
    }

    static const char* const items[5] = {"START GAME", "SELECT DISC IMAGE", "SETTINGS", "CONTROLS", "QUIT"};
    bool dimmed[5] = {!disc_usable(), false, false, false, false};
    switch (ui_menu(items, 5, ui.size.x * 0.5f, ui.size.y * 0.40f, dimmed)) {
    case 0:
        // Choosing START GAME without a usable disc opens the file dialog instead of starting.
        if (disc_usable()) {
            ui_save();
            // A result of zero or more ends the loop in launcher_run: 1 starts the game, 0 quits.
            ui.result = 1;
        } else {
            open_dialog();
        }
        break;
    case 1:
        open_dialog();
        break;
    case 2:
        ui_open_page(PAGE_SETTINGS);
        break;
    case 3:
        ui_open_page(PAGE_CONTROLS);
        break;
    case 4:
        ui.result = 0;
        break;
    default:
        break;
    }

    // Bottom left: the disc, or what is wrong with it.
    float left = 28.0f * s, bottom = ui.size.y - 36.0f * s;
    // The first case that applies wins. A refused path is reported even when the disc chosen
    // earlier is still usable, since otherwise the player would not see why nothing changed.
    if (home.notice[0]) {
        ui_text(ui.body, 16.0f, ImVec2(left, bottom), COL_AMBER, home.notice);
    } else if (disc_usable()) {
        const char* name = ui.settings->disc;
        // Moves name past each separator it meets, so "D:\discs/game.cue" shows as "game.cue".
        for (const char* p = name; *p; p++)
            if (*p == '/' || *p == '\\')
                name = p + 1;
        ui_text(ui.body, 16.0f, ImVec2(left, bottom - 24.0f * s), COL_TEXT, name);
        ui_text(ui.body, 15.0f, ImVec2(left, bottom), COL_DIM,
                g_run.demo ? "Demo disc (made by the build from this project's own programs)" : launcher_disc.message);
    } else if (launcher_disc.code == DISC_NO_PATH || !ui.settings->disc[0]) {
        ui_text(ui.body, 16.0f, ImVec2(left, bottom), COL_DIM,
                "No disc image selected - choose your Vantorix .cue file (USA or Europe).");
    } else {
        ui_text(ui.body, 16.0f, ImVec2(left, bottom), COL_AMBER, launcher_disc.message);
    }
    // Sits 52 units up, clear of the two lines the disc text may take at 24 and 0.
    if (ui.save_error[0])
        ui_text(ui.body, 15.0f, ImVec2(left, bottom - 52.0f * s), COL_AMBER, ui.save_error);

    char controller[200];
    ui_controller_line(controller, sizeof controller);
    ui_text(ui.body, 15.0f, ImVec2(ui.size.x - 28.0f * s - ui_text_width(ui.body, 15.0f, controller), bottom - 22.0f * s),
            COL_DIM, controller);
    ui_version_line();
}

static void launcher_frame() {
    ui_frame_begin();
    if (ui.page == PAGE_HOME)
        home_page();
    else
        ui_row_page(ui.page == PAGE_CONTROLS);
    // Called on every frame whether or not a capture waits, after the page, so a capture started
    // by the page in this frame is shown at once.
    ui_capture_draw();
    ui_frame_end();
}

static const float LAUNCHER_CLEAR[3] = {0.024f, 0.031f, 0.031f};

// The UI drawn off-screen at the window's size and written as a PNG.
static bool write_launcher_shot(SDL_GPUDevice* device, const char* path) {
    // The size is in pixels, not window units, so the shot matches what the window shows on a
    // scaled display.
    int w = 0, h = 0;
    if (!SDL_GetWindowSizeInPixels(ui.window, &w, &h) || w <= 0 || h <= 0)
        return false;
    SDL_GPUTextureCreateInfo t = {};
    t.type = SDL_GPU_TEXTURETYPE_2D;
    // The UI was prepared for the swapchain's format, so the off-screen target has to use the same
    // one.
    t.format = ui.format;
    t.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
    t.width = (Uint32)w;
    t.height = (Uint32)h;
    t.layer_count_or_depth = 1;
    t.num_levels = 1;
    SDL_GPUTexture* texture = SDL_CreateGPUTexture(device, &t);
    SDL_GPUTransferBufferCreateInfo b = {SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, (Uint32)w * (Uint32)h * 4, 0};
    SDL_GPUTransferBuffer* buffer = texture ? SDL_CreateGPUTransferBuffer(device, &b) : nullptr;
    bool ok = false;
    if (buffer) {
        SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(device);
        // Draws the UI that launcher_frame last built into the texture; no new frame is begun.
        ui_render(cmd, texture, LAUNCHER_CLEAR);
        SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
        SDL_GPUTextureRegion from = {texture, 0, 0, 0, 0, 0, (Uint32)w, (Uint32)h, 1};
        // A row length of w packs the rows without gaps, which is why texel i can be read at i * 4
        // below.
        SDL_GPUTextureTransferInfo to = {buffer, 0, (Uint32)w, (Uint32)h};
        SDL_DownloadFromGPUTexture(copy, &from, &to);
        SDL_EndGPUCopyPass(copy);
        // The copy runs on the GPU later than this call. Mapping the buffer before the fence has
        // signalled could read bytes not yet written.
        SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
        if (fence) {
            SDL_WaitForGPUFences(device, true, &fence, 1);
            SDL_ReleaseGPUFence(device, fence);
        }
        const uint8_t* texels = static_cast<const uint8_t*>(SDL_MapGPUTransferBuffer(device, buffer, false));
        if (fence && texels) {
            bool bgra = ui.format == SDL_GPU_TEXTUREFORMAT_B8G8R8A8_UNORM ||
                        ui.format == SDL_GPU_TEXTUREFORMAT_B8G8R8A8_UNORM_SRGB;
            uint8_t* rgb = static_cast<uint8_t*>(malloc((size_t)w * h * 3));
            // A failed allocation skips the loop and leaves ok false. Alpha is dropped, and red
            // and blue are swapped for the BGRA formats: bytes 10, 20, 30, 255 become 30, 20, 10.
            for (size_t i = 0; rgb && i < (size_t)w * h; i++) {
                const uint8_t* p = texels + i * 4;
                rgb[i * 3 + 0] = bgra ? p[2] : p[0];
                rgb[i * 3 + 1] = p[1];
                rgb[i * 3 + 2] = bgra ? p[0] : p[2];
            }
            ok = rgb && png_write_rgb(path, rgb, w, h) == 0;
            free(rgb);
        }
        if (texels)
            SDL_UnmapGPUTransferBuffer(device, buffer);
        SDL_ReleaseGPUTransferBuffer(device, buffer);
    }
    if (texture)
        SDL_ReleaseGPUTexture(device, texture);
    if (ok)
        log_message(LOG_INFO, "main", "launcher: wrote %s", path);
    else
        log_message(LOG_ERROR, "main", "launcher: cannot write %s", path);
    return ok;
}

// The event goes through SDL's queue and is picked up by the next poll, so a scripted key takes
// the same path through handle_event as a real one. Both the scancode and the key are filled in,
// because captures read the first and the ImGui backend uses the second as well.
static void push_key(SDL_Scancode code, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.timestamp = SDL_GetTicksNS();
    e.key.windowID = SDL_GetWindowID(ui.window);
    e.key.scancode = code;
    e.key.key = SDL_GetKeyFromScancode(code, SDL_KMOD_NONE, false);
    e.key.down = down;
    SDL_PushEvent(&e);
}

// The key script: down in one frame, up in the next, two frames' rest.
// Returns the frames since it ended (0 while it runs).
static int run_script(int frame) {
    // Each key takes four frames: key 2 goes down in frame 8 and up in frame 9, and frames 10 and
    // 11 are its rest.
    int key = frame / 4, phase = frame % 4;
    if (key < script.key_count) {
        if (phase < 2)
            push_key(script.keys[key], phase == 0);
        return 0;
    }
    // With three keys, frame 12 returns 1 and frame 17 returns SCRIPT_END_FRAME.
    return frame - 4 * script.key_count + 1;
}

// The order matters. Closing the window works even during a capture, and the capture comes before
// the shortcuts and ImGui, so a key being bound does not also switch to full screen or move the
// selection.
static void handle_event(const SDL_Event& e) {
    if (e.type == SDL_EVENT_QUIT ||
        (e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && e.window.windowID == SDL_GetWindowID(ui.window))) {
        ui.result = 0;
        return;
    }
    if (ui_capture_event(&e))
        return;
    if (e.type == SDL_EVENT_KEY_DOWN && !e.key.repeat) {
        // Each mask covers the left and right keys, so one of each pair is enough, but Ctrl and
        // the GUI key must both be held.
        bool ctrl_gui = (e.key.mod & SDL_KMOD_CTRL) && (e.key.mod & SDL_KMOD_GUI);
        if (e.key.scancode == SDL_SCANCODE_F11 || (ctrl_gui && e.key.scancode == SDL_SCANCODE_F)) {
            ui_toggle_fullscreen();
            return;
        }
    }
    ImGui_ImplSDL3_ProcessEvent(&e);
}

// Runs the launcher from opening its device to destroying it, so that nothing of it is left on the
// GPU when the caller goes on. The window and both settings records belong to the caller and must
// stay valid throughout.
LauncherEnd launcher_run(SDL_Window* window, Settings* settings, Settings* snapshot, const char* config_path) {
    bool shot_failed = false;
    SDL_GPUDevice* device = gpu_open_device(settings->gpu_driver[0] ? settings->gpu_driver : "auto", false);
    // A device that cannot present to the window is no use here, so it is destroyed and the
    // failure handled like having no device.
    if (device && !SDL_ClaimWindowForGPUDevice(device, window)) {
        SDL_DestroyGPUDevice(device);
        device = nullptr;
    }
    if (!device) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "launcher: GPU device unavailable: %s", SDL_GetError());
        return LAUNCHER_NO_DEVICE;
    }
    SDL_SetGPUSwapchainParameters(device, window, SDL_GPU_SWAPCHAINCOMPOSITION_SDR, SDL_GPU_PRESENTMODE_VSYNC);
    // Created once and kept after the launcher ends, so an answer that comes late still has a
    // mutex to lock.
    if (!dialog.mutex)
        dialog.mutex = SDL_CreateMutex();

    // Follows the claim and the swapchain parameters, because the window has a swapchain format
    // only once claimed and the composition decides which.
    ui_prepare(window, device, SDL_GetGPUSwapchainTextureFormat(device, window));
    ui.overlay = false;
    ui.settings = settings;
    ui.snapshot = snapshot;
    snprintf(ui.config_path, sizeof ui.config_path, "%s", config_path);
    ui.page = PAGE_HOME;
    ui.selected = 0;
    // Negative keeps the loop running. It is reset here because ui may still hold the result of an
    // earlier run.
    ui.result = -1;
    ui.pad_guard = false;
    ui.capture_action = -1;
    // Other page names leave the home page open; "start" is handled where the key script ends.
    if (strcmp(script.page, "settings") == 0)
        ui.page = PAGE_SETTINGS;
    else if (strcmp(script.page, "controls") == 0)
        ui.page = PAGE_CONTROLS;
    if (settings->fullscreen)
        SDL_SetWindowFullscreen(window, true);
    load_art(device);

    if (!g_run.demo) {
        if (launcher_disc_check())
            ui_mark_dirty();
        // Without a usable disc the selection begins on SELECT DISC IMAGE instead of the dimmed
        // START GAME.
        if (launcher_disc.code != DISC_OK && ui.page == PAGE_HOME)
            ui.selected = 1;
    }
    ui_save();

    bool start_test = strcmp(script.page, "start") == 0;
    for (int frame = 0; ui.result < 0; frame++) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            handle_event(e);
        // An event may have ended the launcher, in which case no further frame is built or drawn.
        if (ui.result >= 0)
            break;
        take_dialog_answer();
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) {
            SDL_Delay(16);
            // Cancels the loop's increment, so a minimised window holds the key script at its
            // current frame instead of letting it run on unseen.
            frame--;
            continue;
        }
        launcher_frame();
        SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(device);
        if (!cmd)
            fatal_error("acquire command buffer: %s", SDL_GetError());
        SDL_GPUTexture* target = nullptr;
        if (!SDL_WaitAndAcquireGPUSwapchainTexture(cmd, window, &target, nullptr, nullptr))
            log_message(LOG_WARN, "render", "swapchain: %s", SDL_GetError());
        // The call can succeed without giving a texture, for example when the window has no
        // drawable area. The frame is then not drawn, but its command buffer is still submitted.
        if (target)
            ui_render(cmd, target, LAUNCHER_CLEAR);
        SDL_SubmitGPUCommandBuffer(cmd);

        // The rest after the last key gives the UI several frames to act on it before the shot.
        // The test for equality makes this happen once; with neither a shot nor "start" the
        // launcher then stays open for the player.
        int after = run_script(frame);
        if (after == SCRIPT_END_FRAME) {
            if (script.shot[0]) {
                if (!write_launcher_shot(device, script.shot))
                    shot_failed = true;
                ui.result = 0;
            } else if (start_test) {
                // A start test without a usable disc quits, so it cannot wait for ever on the home
                // page.
                ui.result = disc_usable() ? 1 : 0;
            }
        }
    }
    // Catches changes not yet written when the player quits, such as a binding just altered.
    if (ui.result == 1 || ui.dirty)
        ui_save();

    // Submitted frames may still be using the art and the UI's resources, so the GPU must finish
    // before they are released. The window is given up before the device that claimed it is
    // destroyed.
    SDL_WaitForGPUIdle(device);
    if (home.art)
        SDL_ReleaseGPUTexture(device, home.art);
    // Cleared so that a later run whose art fails to load draws the title instead of using a
    // released texture.
    home.art = nullptr;
    ui_shutdown();
    SDL_ReleaseWindowFromGPUDevice(device, window);
    SDL_DestroyGPUDevice(device);
    if (shot_failed)
        return LAUNCHER_SHOT_FAILED;
    return ui.result == 1 ? LAUNCHER_START : LAUNCHER_QUIT;
}
