#pragma once
// The user's video overlays: a list of texts and image-or-video files placed over the video
// output, read from and written to an overlay list file (XML) in the user's "Overlays" folder.
// The overlay editor changes the records directly and rebuilds the layer after each change.
//
// Thread: main thread only.

#include "base/common/ZUString.h"

#include <iosfwd>
#include <string>
#include <vector>

class ZUOverlayGraphicsLayer;
class wxCheckListBox;

class ZUSimpleOverlays {
public:
    struct Overlay {
        bool enabled = false;
        int type = -1;  // 0 text, 1 image or video
        ZUString nameText;
        ZUString file;
        ZUString font;
        int textStyle = -1;
        int textAlign = -1;
        int fontSize = -1;
        float cr = 0, cg = 0, cb = 0;
        float opacity = 0;
        float posx = 0, posy = 0;
        float width = 0, height = 0;
        float rotation = 0;
    };

    ZUSimpleOverlays() = default;
    ~ZUSimpleOverlays();
    ZUSimpleOverlays(const ZUSimpleOverlays&) = delete;
    ZUSimpleOverlays& operator=(const ZUSimpleOverlays&) = delete;

    // False when already empty.
    bool clear();
    // False (list unchanged) when the file is missing, does not parse or is not an overlay list.
    // Media files are looked up in mediaFolder (prefix), beside the list, then in the user's
    // "Overlays" folder.
    bool load(const ZUString& listPath, const ZUString& mediaFolder);
    // Replaces the file in one step; false on any write error (the old file stays).
    bool save(const ZUString& listPath);
    // What save writes now: the running save compares it with what it wrote last.
    std::string content() const;
    // Inserts before position (negative or past the end: appends); returns the new index.
    int add(bool enabled, int position);
    bool remove(int n);
    bool moveUp(int n);
    bool moveDown(int n);
    int getTotalItems() const { return static_cast<int>(overlays_.size()); }
    // The live record, null out of range.
    Overlay* getItem(int n);
    void addItemsToCheckListBox(wxCheckListBox* box);
    // The enabled overlays in order; the layer is not committed.
    void addItemsToLayer(ZUOverlayGraphicsLayer* layer);

private:
    bool moveLine(int n, bool up);
    void writeItems(std::ostream& out) const;
    std::vector<Overlay*> overlays_;
};
