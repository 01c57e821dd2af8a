// SDL_main.h supplies the platform's GUI entry point, which hands argc and
// argv to main through SDL_RunApp.
#include <SDL3/SDL_main.h>

#include "app/startup.h"

int main(int argc, char** argv) {
    return app_main(argc, argv);
}
