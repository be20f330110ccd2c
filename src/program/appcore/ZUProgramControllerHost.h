#pragma once
// The controller and skin scripts reach the program's nodes, decks, mixer and sampler slots
// through the controller host interface. Start-up installs the program's host once the main
// window and the engine objects exist, together with the skin engine's script. Shut-down takes
// them away
// before those objects go.
//
// Threads: install and uninstall on the main thread; the host's methods run on the thread of
// the calling script (the tick for controllers, the main thread for the skin script).

class ZUControllerHost;

// The host start-up hands the controller layer when it makes it.
ZUControllerHost& programControllerHost();
void installProgramControllerHost();
void uninstallProgramControllerHost();
