#pragma once
// The per-frame tick: the program's timer hub, run by the skin's render pass on the render
// thread before the node tree is drawn, with the node manager's skin lock held shared
// (ZUNodeManager::runTick): a skin load cannot change a node it reaches. While a load holds
// the lock the tick waits for the next pass, and what it would do stays in its queues.

// dt: the smoothed time step of the pass in seconds.
void updatingGUICallback(float dt);
// The per-deck half: reads and clears the deck's event mailbox and refreshes its displays.
void Afis_TIME(int deck);

// Any thread: asks the tick to change the skin to the one whose name contains `name`. A
// later request before the tick runs replaces an earlier one.
void requestSkinChange(const char* name);
