#pragma once
#include <string>
#include <vector>

// Mesa's software Vulkan driver, the only GPU the tests can count on.
inline const char LAVAPIPE[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// The words that run a command on an X server of its own (see xserver.sh).
inline std::vector<std::string> x_server() {
    return {"sh", SOURCE_DIR "/tests/support/xserver.sh"};
}

// A command that runs args in a window on its own X server, on the given
// Vulkan driver list, without sound.
inline std::vector<std::string> windowed(const std::vector<std::string>& args,
                                         const std::string& drivers = LAVAPIPE) {
    std::vector<std::string> cmd = {"env", "VK_DRIVER_FILES=" + drivers, "SDL_AUDIO_DRIVER=dummy"};
    for (const std::string& word : x_server())
        cmd.push_back(word);
    cmd.insert(cmd.end(), args.begin(), args.end());
    return cmd;
}
