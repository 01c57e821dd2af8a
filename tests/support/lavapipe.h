#pragma once
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "devices/gpu.h"
#include "render/device.h"
#include "render/hardware.h"

// A real GPU device on Mesa's software Vulkan driver, without a window, at
// the internal scale the test asks for; the GPU state freshly reset.
template <int Scale>
class LavapipeDevice : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        RendererInit init = {};
        init.scale = Scale;
        init.headless = true;
        snprintf(init.driver, sizeof init.driver, "auto");
        ASSERT_TRUE(gpu_init(nullptr, &init)) << SDL_GetError();
        gpu_reset();
    }
    void TearDown() override {
        gpu_shutdown();
        SDL_Quit();
    }
};
