#pragma once

// One step of the --overlay-keys script, called once per host frame (and
// once per pass of the overlay loop): synthetic key events, controller
// presses on the virtual test controller, waits and window shots.
void overlay_script_step();
