#pragma once
#include <unistd.h>

#include <string>
#include <vector>

// Mesa's software Vulkan driver, the only GPU the tests can count on.
inline const char LAVAPIPE[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// xvfb-run with its display number spread by process: two servers started
// side by side on the same number can leave one program drawing on the
// other's server, which vanishes when that other test ends.
inline std::vector<std::string> xvfb_run() {
    return {"xvfb-run", "-a", "-n", std::to_string(100 + getpid() % 800)};
}

// A command that runs args in a window on its own X server, on the given
// Vulkan driver list, without sound.
inline std::vector<std::string> windowed(const std::vector<std::string>& args,
                                         const std::string& drivers = LAVAPIPE) {
    std::vector<std::string> cmd = {"env", "VK_DRIVER_FILES=" + drivers, "SDL_AUDIO_DRIVER=dummy"};
    for (const std::string& word : xvfb_run())
        cmd.push_back(word);
    cmd.insert(cmd.end(), {"-s", "-screen 0 1280x1024x24"});
    cmd.insert(cmd.end(), args.begin(), args.end());
    return cmd;
}
