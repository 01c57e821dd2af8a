// The settings and controls pages' rows over the two settings records.
#include "ui/rows.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "app/input.h"
#include "render/dump.h"
#include "ui/ui_internal.h"

// Builds the rows of the settings and controls pages from the live record and turns input on a row
// back into setting writes. The row builders read ui.settings and append Row values that carry the
// current value, the range and the id; ui_row_step and ui_row_slider_from_mouse compute a new
// value from such a row and hand it to setting_set. From there setting_write puts it into both
// ui.settings and ui.snapshot, and a real change marks the UI dirty for ui_save. A row is only a
// copy, so rows have to be built again after a change before the next step. The resets bypass the
// rows, copy defaults into both records and save at once.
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
    // Leaves one id for each enemy group after S_DAMAGE_GROUP: group g uses S_DAMAGE_GROUP + g.
    // The default branch of setting_write relies on this gap, so a new id must not be placed
    // inside it.
    S_MOUSE_LOOK = S_DAMAGE_GROUP + ENEMY_GROUP_COUNT,
    S_SENSITIVITY,
    S_RESPONSIVE,
    S_DEAD_ZONE,
    S_STICK_SPEED,
    S_STICK_CURVE,
    S_DUMP_TEXTURES,  // not a setting: the texture dump of this run
};

// Width and height pairs, in the same order as aspect_names; the index of a pair is the value of
// the aspect row.
static const int aspects[4][2] = {{16, 9}, {16, 10}, {21, 9}, {32, 9}};
static const char* const aspect_names[] = {"16:9", "16:10", "21:9", "32:9"};
// The index is one less than internal_scale, so entry 0 is scale 1 and entry 3 is scale 4.
static const char* const scale_names[] = {"1x (240p)", "2x (480p)", "3x (720p)", "4x (960p)",
                                          "5x (1200p)", "6x (1440p)", "7x (1680p)", "8x (1920p)"};
static const char* const api_names[] = {"Automatic", "Vulkan", "Direct3D 12"};
// The strings stored in gpu_driver, in the order of api_names. Entry 0 doubles as the fallback for
// an unknown string.
static const char* const api_keys[] = {"auto", "vulkan", "direct3d12"};
static const char* const speed_names[] = {"Original (100%)", "150%", "200%", "300% (recommended)", "400%"};
// Percentages stored in cpu_speed, in the order of speed_names. speed_index falls back to index 3,
// so moving entries also moves that fallback.
static const int speeds[] = {100, 150, 200, 300, 400};
static const char* const curve_names[] = {"Linear", "Smooth", "Precise"};
// Labels and help texts are both indexed by enemy group, as is damage_group in the settings, so
// the three must keep the same order.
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
    // An overlay over the software renderer counts as not wide whatever the widescreen setting
    // says, matching the rows that needs_hardware turns off there.
    bool wide = s->widescreen && !(ui.overlay && ui.start.software);
    double aspect = (double)s->aspect_w / (double)s->aspect_h;
    // The horizontal scale shrinks as the picture gets wider than 4:3. At 16:9 it is 1.333 / 1.778
    // = 0.75, giving 2 * atan(192 / 288), which rounds to 67 degrees; without widescreen it is 1
    // and the result is 53.
    double x = wide && aspect > 1.3433333 ? (4.0 / 3.0) / aspect : 1.0;
    return (int)lround(2.0 * atan(192.0 / (384.0 * x)) * 180.0 / M_PI);
}

// A pair that is not in the table shows as entry 0, 16:9. The record itself keeps its odd pair
// until the row is stepped.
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

// A speed outside the table shows as index 3, 300%, and stepping goes on from there: a stored 250
// becomes 400 after one step right.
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
    // Rounding rather than truncating keeps an index or percentage right when the float arrives
    // slightly below the whole number.
    int i = (int)lroundf(v);
    switch (id) {
    case S_WIDESCREEN: s->widescreen = on; break;
    // The index is used unchecked here and in the other table lookups; ui_row_step keeps it in
    // range by wrapping at choice_count.
    case S_ASPECT: s->aspect_w = aspects[i][0]; s->aspect_h = aspects[i][1]; break;
    // 0 stands for the game's own field of view. At 16:9, where that is 67, a value of 67 stores 0
    // and 68 stores 68. The limit comes from the record being written, so its aspect must already
    // be set.
    case S_FOV: s->fov = i <= own_fov(s) ? 0 : i; break;
    case S_VIEW_DISTANCE: s->view_distance = i; break;
    // The row counts from 0 and the setting from 1: index 3 stores scale 4.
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
    // The one slider that keeps its fraction, because it moves in steps of 0.5; the rounded i
    // would turn 7.5 into 8.
    case S_SENSITIVITY: s->sensitivity = v; break;
    case S_RESPONSIVE: s->responsive_sticks = on; break;
    case S_DEAD_ZONE: s->stick_dead_zone = i; break;
    case S_STICK_SPEED: s->stick_speed = i; break;
    case S_STICK_CURVE: s->stick_curve = i; break;
    default:
        // Enemy group ids are a range and not single cases. Ids outside it fall through without
        // writing anything.
        if (id >= S_DAMAGE_GROUP && id < S_DAMAGE_GROUP + ENEMY_GROUP_COUNT)
            s->damage_group[id - S_DAMAGE_GROUP] = i;
        break;
    }
}

// Applies one value everywhere it has to go: the live record, the snapshot that ui_save writes,
// the dirty flag and, in the launcher, the window.
static void setting_set(int id, float v) {
    // The texture dump belongs to no record, so it is switched directly and leaves before anything
    // could be marked dirty.
    if (id == S_DUMP_TEXTURES) {
        texture_dump_switch(v >= 0.5f);
        return;
    }
    // Copies from before the write, to tell a real change from a step that ends where it began,
    // such as a slider already at its limit. Both records are compared because they can hold
    // different values.
    Settings before = *ui.settings;
    Settings before_snapshot = *ui.snapshot;
    setting_write(ui.settings, id, v);
    setting_write(ui.snapshot, id, v);
    if (memcmp(&before, ui.settings, sizeof before) != 0 || memcmp(&before_snapshot, ui.snapshot, sizeof before) != 0)
        ui_mark_dirty();
    // The window is switched here only in the launcher, and only when the value really flipped. In
    // the overlay the frame loop applies the setting.
    if (id == S_FULLSCREEN && !ui.overlay && before.fullscreen != ui.settings->fullscreen)
        SDL_SetWindowFullscreen(ui.window, ui.settings->fullscreen);
}

static Row toggle(int id, const char* label, bool on, std::string help) {
    // The empty initialiser clears every field the row does not use, so disabled is false and tag
    // is TAG_NONE until a caller changes them. The other row makers rely on the same.
    Row r = {};
    r.kind = ROW_TOGGLE;
    r.id = id;
    r.label = label;
    r.choice = on;
    r.help = std::move(help);
    return r;
}

// The names array is kept by pointer, so it has to outlive the row; the tables above are static.
// The help text is owned by the row.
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

// The format must take exactly one double, and its result must fit the 48 bytes of text: "%.0f%%"
// with 300 gives "300%". Callers may overwrite text afterwards with a word such as "Original".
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

// The tag appears whenever the overlay is open; amber marks a value that differs from the one the
// game was started with. In the launcher the comparison result is ignored, since the start is
// still to come.
static void next_start(Row& r, bool changed) {
    if (ui.overlay) {
        r.tag = TAG_NEXT_START;
        r.tag_amber = changed;
    }
}

// Appends to the vector without clearing it. The local r is reused for rows that need tags or a
// disabled state and is pushed as a copy, so such changes must come before push_back.
void ui_settings_rows(std::vector<Row>& rows) {
    const Settings* s = ui.settings;
    bool launcher = !ui.overlay;
    rows.push_back(section("GRAPHICS"));
    Row r = toggle(S_WIDESCREEN, "Widescreen", s->widescreen,
                   "Wider field of view in 3D. Menus, the HUD, loading screens and movies stay 4:3.");
    needs_hardware(r);
    rows.push_back(r);
    r = choice(S_ASPECT, "Aspect ratio", aspect_names, 4, aspect_index(s), "Match your display's shape.");
    needs_hardware(r);
    // The ratio has no effect on own_fov while widescreen is off, so the row is locked but still
    // shows the stored pair.
    if (!s->widescreen)
        r.disabled = true;
    rows.push_back(r);

    int own = own_fov(s);
    // A stored field of view below the game's own is shown as the game's own. With 75 stored at
    // 16:9, a change to 21:9 raises the own value to 82 and the row reads "Original (82°)", while
    // the record keeps 75.
    float fov = (float)(s->fov > own ? s->fov : own);
    char help[400];
    snprintf(help, sizeof help,
             "How much of the scene you see across the screen. The game's own is %.0f\xC2\xB0 at this aspect ratio. "
             "The weapon keeps its original framing. Added by this port.",
             (double)own);
    // The range runs from the game's own value up to 100. At 32:9 the own value is 106, so both
    // ends become 106 and the row is disabled below, having nothing to adjust.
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
    // A scale outside 1 to 8 is displayed as 4x, which keeps the index inside scale_names. The
    // comparison for the tag below uses the stored number, not this one.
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
    // Compared as strings and not as row indexes, so an unknown driver name still differs from
    // "auto" although both show as Automatic.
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
    // The stored speed stays as it is while sprint is off; the row is only locked.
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
    // The help buffer is filled again for each group. This works because slider takes a
    // std::string and so copies the text before the next pass overwrites it.
    for (int g = 0; g < ENEMY_GROUP_COUNT; g++) {
        snprintf(help, sizeof help, "%s Applied on top of \"All enemies\".", group_help[g]);
        rows.push_back(slider(S_DAMAGE_GROUP + g, group_labels[g], (float)s->damage_group[g], 0, 200, 10, "%.0f%%",
                              help));
    }
    // Offered only in the overlay, as the switch acts on the running game. The state comes from
    // texture_dump_active and not from the settings record.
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

void ui_controls_rows(std::vector<Row>& rows) {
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
    // A curve outside 0 to 2 is displayed as index 1, Smooth, so the lookup in curve_names stays
    // in bounds.
    int curve = s->stick_curve >= 0 && s->stick_curve <= 2 ? s->stick_curve : 1;
    rows.push_back(choice(S_STICK_CURVE, "Camera stick response", curve_names, 3, curve,
                          "Linear: speed follows the stick. Smooth and Precise: slower near the centre for fine "
                          "aiming, full speed at the edge. Movement is always linear."));
    rows.push_back(section("BUTTONS"));
    Row heads = {};
    heads.kind = ROW_HEADS;
    rows.push_back(heads);
    // One row for each action. The id here is an action index and overlaps the SettingId numbers,
    // so code must look at the row's kind before using it.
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

// Disabled rows count as focusable too; ui_row_step is where a disabled row refuses the input.
bool ui_row_focusable(const Row& r) {
    return r.kind == ROW_TOGGLE || r.kind == ROW_CHOICE || r.kind == ROW_SLIDER || r.kind == ROW_BINDING;
}

void ui_row_step(const Row& r, int direction) {
    if (r.disabled)
        return;
    switch (r.kind) {
    case ROW_TOGGLE:
        // Right means on and left means off, so repeating a direction does not flip the toggle
        // back.
        setting_set(r.id, direction > 0 ? 1.0f : 0.0f);
        break;
    case ROW_CHOICE:
        // Wraps at both ends: with 4 choices, a step left from 0 gives (0 - 1 + 4) % 4 = 3. Adding
        // the count first keeps the left operand from going negative.
        setting_set(r.id, (float)((r.choice + direction + r.choice_count) % r.choice_count));
        break;
    case ROW_SLIDER: {
        float v = r.value + r.step * (float)direction;
        // Clamped to the row's range: a sensitivity of 19.8 plus 0.5 becomes 20. For the field of
        // view, a step left from the lowest value lands on it again and stores 0.
        setting_set(r.id, v < r.low ? r.low : v > r.high ? r.high : v);
        break;
    }
    // Binding rows end up here, which keeps their action index from being taken for a setting id.
    default:
        break;
    }
}

void ui_row_slider_from_mouse(const Row& r, float bar_x, float bar_width) {
    // The position along the bar as a fraction, held to 0 to 1 so that a drag past either end
    // stays at that end. bar_width must not be zero. Here r.disabled is not consulted, so that
    // check is up to the caller.
    float t = (ImGui::GetIO().MousePos.x - bar_x) / bar_width;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    // Snaps to whole steps counted from low. For a range of 100 to 300 in steps of 25, a fraction
    // of 0.4 is 3.2 steps, rounded to 3, which gives 175. The clamp below matters when the range
    // is not a whole number of steps.
    float v = r.low + roundf(t * (r.high - r.low) / r.step) * r.step;
    setting_set(r.id, v > r.high ? r.high : v);
}

// Copies field by field because the same record also holds the bindings, mouse and stick settings
// of the controls page, which must survive. A setting added to this page needs a line here as
// well. The texture dump switch is left as it is.
static void reset_settings_page() {
    Settings d;
    settings_defaults(&d);
    // Read before the loop overwrites it, so that the window is switched only if the reset changed
    // the mode.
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
    // Marked without comparing, because ui_save returns early unless the dirty flag is set.
    ui_mark_dirty();
    if (!ui.overlay && fullscreen != ui.settings->fullscreen)
        SDL_SetWindowFullscreen(ui.window, ui.settings->fullscreen);
    ui_save();
}

// The counterpart for the controls page: bindings, mouse and sticks go back in both records, and
// the settings page's fields stay untouched. Nothing here needs applying to the window.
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

void ui_rows_reset(bool controls) {
    if (controls)
        reset_controls_page();
    else
        reset_settings_page();
}
