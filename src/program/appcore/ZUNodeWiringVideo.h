#pragma once
// The program's video mixing: the skin's video buttons and drop-downs wired to the video
// handlers, and the start-up and shut-down steps of the video window, the overlays and the
// karaoke singers display. Main thread, called by start-up and shut-down at their places.

#include <memory>

class ZUNodeManager;
class ZUString;
class ZUTickHost;
struct TZUDatabaseTrack;

// The tick's host over the main window's node manager, with the tick's share of video mixing.
std::unique_ptr<ZUTickHost> makeVideoTickHost(ZUNodeManager* manager);
// The handlers' link that gives a track about to load its linked video when it needs one.
void linkVideoForTrack(ZUString& linkedFile, const TZUDatabaseTrack* track);
// With the other global controls: the video buttons and drop-downs.
void wireVideoNodes();
// Start-up, before the tick is installed: the video window's place from the settings.
void startVideoWindow();
// Start-up, at its end: the singers display, the overlay files and the current overlay list.
void startVideoOverlays();
// Shut-down, once it has begun: the video window's place into the settings.
void stopVideoWindow();
// Shut-down, before the settings go: the overlay list back to its file.
bool saveVideoOverlays();
// The overlay list into that file (a save of the close tried again).
bool saveVideoOverlaysTo(const ZUString& path);
