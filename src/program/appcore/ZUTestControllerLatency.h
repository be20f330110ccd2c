#pragma once
// Part of the test seam (ZUTestCommands.h): with DRAVIK_TEST_MIDI set, the program's MIDI service
// is a loopback with one source and one destination named as the shipped generic two-deck
// mapping expects, so that mapping serves it; measureControllerLatency then plays the MIDI
// service's thread on a thread of its own and sends a deck's messages through the real path
// (MIDI queue, script, host, handler) on a fixed schedule, 250 a second as a jog wheel sends
// them, whether or not the earlier ones have landed; the schedule begins once the threads that
// watch it run, however long the machine takes to start them. Modes:
//   "" (while drawing) and "skinload" (the main thread reloads the skin over and over; only
//   messages sent during a load count): COUNT pitch-fader messages, each timed from its
//   scheduled send to the deck's pitch changing, beside a do-nothing thread at the controllers
//   thread's priority woken on the same schedule (the machine's floor). Logged as
//   "test: controller latency MODE n=N p50=X p99=Y max=Z ms (L lost) floor n=N p50=X p99=Y max=Z ms"
//   (MODE "drawing" or "during skin load").
//   "sound": the volume fader shut and opened COUNT times, a quarter second each; each opening's
//   scheduled send logged as "test: controller sound opened at NS ns" (the steady clock), then
//   "test: controller sound done n=COUNT", for a reader of the output to time the sound.

#include <string>

class ZUMidiBackend;

// Called before the controllers start (start-up, main thread).
void installTestMidiBackend();
// The loopback once installed, for the controllers' setup; else null (the real service). It
// lives as long as the process.
ZUMidiBackend* testMidiBackend();
// Main thread; the measurement runs on its own thread and logs when it is done.
void measureControllerLatency(int deck, int count, const std::string& mode);
