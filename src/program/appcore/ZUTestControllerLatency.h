#pragma once
// Part of the test seam (ZUTestCommands.h): with DRAVIK_TEST_MIDI set, the program's MIDI service
// is a loopback with one source and one destination named as the shipped generic two-deck
// mapping expects, so that mapping serves it; measureControllerLatency then plays the MIDI
// service's thread on a thread of its own: it sends pitch-fader messages of a deck through the
// real path (MIDI queue, script, host, handler) and times each from its arrival to the deck's
// pitch changing. The result is logged as
//   "test: controller latency MODE n=N p50=X p99=Y max=Z ms"
// With duringSkinLoad, the main thread reloads the skin over and over meanwhile, and only the
// messages that arrived while a load ran count.

class ZUMidiBackend;

// Called before the controllers start (start-up, main thread).
void installTestMidiBackend();
// The loopback once installed, for the controllers' setup; else null (the real service). It
// lives as long as the process.
ZUMidiBackend* testMidiBackend();
// Main thread; the measurement runs on its own thread and logs when it is done.
void measureControllerLatency(int deck, int count, bool duringSkinLoad);
