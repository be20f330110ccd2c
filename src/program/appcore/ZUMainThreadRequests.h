#pragma once
// Small services of the program that other parts call: the integer-coded requests that
// other threads send to the main thread, the splash and message window of start-up and
// shut-down, and the content shipped with the program that a first run loads.
//
// Threads: main thread only, but for postMainThreadRequest.

#include "base/common/ZUString.h"

class wxWindow;

// The request codes that act; any other code is logged and ignored.
enum ZUMainThreadRequest {
    kRequestTapTempo = 0,
    kRequestAddTracksDialog = 1,
    kRequestToggleAudioRecording = 5,
    // The lists are made: files dropped on the window before are added now.
    kRequestKeptDrops = 6,
    kRequestInternal = -1,
};

// Runs one request; the second argument is unused.
void asyncInMainThreadFunctionCallback(int code, int);
// Any thread: runs the request on the main thread later, through the main window's queue (as
// everything posted there); none while there is no main window.
void postMainThreadRequest(int code);

// Shows a window with the picture images/<imageName> of the resources, or the message in
// a plain framed text when the picture is missing. The caller closes it.
wxWindow* showSpecialMessageWindow(const ZUString& title, const ZUString& message, const ZUString& imageName);
// The plain framed text alone, one line that setMessageLine changes and paints at once, by
// drawing events alone (no input, no timer, nothing posted runs meanwhile).
wxWindow* showMessageLineWindow(const ZUString& title, const ZUString& message);
void setMessageLine(wxWindow* window, const ZUString& message);

// The first run's sampler banks from the copy in the data folder, and the demo songs in the
// library (each once).
void loadDefaultContent();
