#pragma once
// A tag edit saved into its song: only the fields the user changed, set in the file as it is at
// that moment, through a copy beside it (ZUTagCopy.h) that takes its place whole
// (replaceWithWholeFile: flushed, renamed, folder flushed), and never into another file than
// the one the editor showed. A link's target is written and the link stays. The copy takes the
// song's owner, mode and extended attributes (ACLs among them) before it replaces it, or the song
// stays as it is and the save says which could not be kept.
//
// And the saves under way: they run on the dispatcher's "low" pool, so that copying a long song
// holds no window, one after another in the order they were started, so that a second edit of a
// song is written into what the first wrote (a file this program put in the song's place counts
// as the one the editor showed); the close waits for them (waitForTagSaves).
//
// Threads: saveTagChanges on any thread but the audio thread and the tick (it copies the whole
// song); startTagSave and the rest from any thread; a save's `done` runs on its worker.

#include "base/common/ZUFileSystem.h"
#include "base/common/ZUString.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The file a path leads to, links followed; zero for none.
ZUFileId fileIdentity(const std::string& path);

struct ZUTagChange {
    int field;  // TagFieldTypes
    ZUString value;
};

struct ZUTagSaveRequest {
    std::string path;  // as the library knows it
    ZUFileId opened;   // the file the editor showed
    std::vector<ZUTagChange> changes;
};

struct ZUTagSaveResult {
    bool written = false;
    std::string why;  // why not, when not
};

// Writes the changes (see above); the file untouched and why said when it is read-only, has
// other names (hard links), is a WAV whose layout an edit would damage, leads elsewhere than
// the editor's file, changed while the copy was made, has attributes the copy cannot take, or
// cannot be written.
ZUTagSaveResult saveTagChanges(const ZUTagSaveRequest& request);

// Runs saveTagChanges on a worker once the saves started before it ended; `done` gets its
// result there.
void startTagSave(ZUTagSaveRequest request, std::function<void(const ZUTagSaveResult&)> done);
// Waits at most `atMost` until no save is under way (`done` returned too); true when none is.
bool waitForTagSaves(std::chrono::milliseconds atMost);

// The file of a save under way and how much of its copy is made (0..1); an empty path when
// none is under way.
struct ZUTagSaveProgress {
    std::string path;
    double copied = 0;
};
ZUTagSaveProgress tagSaveProgress();

// Test seam: while a file is at `gate`, every save waits at its copy step; "" ends it.
void setTagSaveGateForTests(const std::string& gate);
