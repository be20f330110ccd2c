#pragma once
// The tick: the program's timer hub, run on the "controllers" thread by its clock (ZUTickClock),
// beside the drawing, with the node manager's skin lock held shared (ZUNodeManager::runTick): a
// skin load cannot change a node it reaches. While a load holds the lock the tick skips its run,
// and what it would do stays in its queues. It writes no node's drawn state: that is posted for
// the next render pass (the node manager's update list) or is one published value. What needs
// the render thread (the video mixer's state) is not the tick's: updateVideoMixerInRenderPass.

// The queues: the dispatcher's "tick" and "tick late" queues, then the MIDI queue (controller scripts
// and MIDI shortcuts). Every wake of the clock.
void tickQueues();
// The frame's jobs, on an accumulated-time clock of about 30 runs a second; dt: the seconds
// since the last run.
void tickFrame(float dt);
// Both, as one run of the clock: the frame's jobs too when frameSeconds > 0.
void tickOnClock(float frameSeconds);
// Both, as one frame (tests and benchmarks that drive the tick by hand).
void updatingGUICallback(float dt);
// Render thread, each skin pass: the video effects cleared on the first, the karaoke layer
// shown exactly while no video plays in the master.
void updateVideoMixerInRenderPass();
// The per-deck half: reads and clears the deck's event mailbox and refreshes its displays.
void Afis_TIME(int deck);
// In the tick: the streaming service answers again; a deck whose title says its load could not
// reach the service shows no title.
void serviceAnsweredOnDecks();
// In the tick: a user signed in; a deck whose title asks the user to sign in shows no title.
void signedInOnDecks();

// Any thread: asks the tick to change the skin to the one whose name contains `name`. A
// later request before the tick runs replaces an earlier one.
void requestSkinChange(const char* name);
// Test runs (the test-command seam): the tick logs every change of the remaining-tasks text
// ("test: background text '...'"), so that a test sees a text however briefly it showed.
void logBackgroundTextChanges(bool on);
