#pragma once
// The controller and skin scripts reach the program's nodes, decks, mixer and sampler slots
// through the controller host interface. Start-up hands the program's host to the controller
// layer when it makes it (once the main window and the engine objects exist); shut-down deletes
// the layer before those objects go.
//
// Threads: the host's methods run on the thread of the calling script (the tick for
// controllers, the main thread for the skin script and the tap tempo request).

class ZUControllerHost;

ZUControllerHost& programControllerHost();
