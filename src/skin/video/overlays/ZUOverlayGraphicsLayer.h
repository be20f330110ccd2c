#pragma once
// Layers of overlay items over the video mix. A layer is filled on the main thread and
// committed as a whole; the render thread takes the committed list on its next pass, owns the
// items from then on (creates their textures, draws them, frees them when the next list comes).
// ZUOverlayGraphicsLayers is the process-wide list of layers the video pass draws, first added
// first (later layers on top).
//
// Threads: addItemText, addItemImageOrVideo, clearItems, commitChanges, setVisible and addLayer
// on the main thread; both updateFromRenderThread on the render thread. The hand-over is one
// atomic pointer: the render thread never waits for the main thread and the main thread never
// waits for the render thread.

#include "base/common/ZUCriticalSection.h"
#include "skin/video/overlays/ZUOverlayItem.h"

#include <atomic>
#include <vector>

class ZUVideoOverlayPass;

class ZUOverlayGraphicsLayer {
public:
    ZUOverlayGraphicsLayer(ZUOverlayItemRenderCallback callback, void* userData);
    // Frees what it holds (graphics only when called on the render thread with its context).
    ~ZUOverlayGraphicsLayer();
    ZUOverlayGraphicsLayer(const ZUOverlayGraphicsLayer&) = delete;
    ZUOverlayGraphicsLayer& operator=(const ZUOverlayGraphicsLayer&) = delete;

    // False for a null or empty text. A text over 1023 bytes is cut; a font name of 128 bytes
    // or more (or none) becomes "Arial".
    bool addItemText(const char* text, float x, float y, float width, float height, int fontSize, const char* fontName,
                     float red, float green, float blue, float opacity, float rotation, textStyle style,
                     textAlign align);
    // False for a null path or a path of 1024 bytes or more. Videos (by their names) become clips,
    // which open on their own thread; a picture is read aside (askOverlayPicture). A file that is
    // not there shows nothing.
    bool addItemImageOrVideo(const char* path, float x, float y, float width, float height, float opacity,
                             float rotation, textAlign align);
    void clearItems();
    // Hands the pending items to the render thread. A list it has not taken yet is replaced
    // (and freed): the newest items always win.
    bool commitChanges();
    void setVisible(bool visible);
    bool isVisible() const { return visible_.load(); }
    int getPendingCount() const { return static_cast<int>(pending_.size()); }

    void updateFromRenderThread(double dt, int opengl, void* ctx1, void* ctx2, float width, float height, int freeze,
                                int showAlternate);
    // Render thread: the items drawn now.
    const std::vector<TOverlayItem>& getCurrentItems() const { return current_; }

private:
    using ItemList = std::vector<TOverlayItem>;
    void takeCommittedList();

    std::atomic<bool> visible_{true};
    ZUOverlayItemRenderCallback callback_;
    void* userData_;
    ItemList pending_;
    ItemList current_;
    std::atomic<ItemList*> committed_{nullptr};
};

class ZUOverlayGraphicsLayers {
public:
    ZUOverlayGraphicsLayers(ZUOverlayItemRenderCallback callback, void* userData);
    ZUOverlayGraphicsLayers(const ZUOverlayGraphicsLayers&) = delete;
    ZUOverlayGraphicsLayers& operator=(const ZUOverlayGraphicsLayers&) = delete;

    void addLayer(ZUOverlayGraphicsLayer* layer);
    ZUOverlayItemRenderCallback getItemRenderCallback() const { return callback_; }
    void* getUserData() const { return userData_; }
    void updateFromRenderThread(double dt, int opengl, void* ctx1, void* ctx2, float width, float height, int freeze,
                                int showAlternate);

private:
    std::vector<ZUOverlayGraphicsLayer*> layers_;
    ZUOverlayItemRenderCallback callback_;
    void* userData_;
    ZUCriticalSection lock_;
};

// The process-wide layer list, made on first use by either thread (with displayOverlayItem as
// the item render callback) and never deleted.
ZUOverlayGraphicsLayers* getOverlayGraphicsLayers();

// What the video output calls after the deck mix: the extra items, then the layers. Start-up
// installs it in the video links (installVideoLinks).
ZUVideoOverlayPass* getOverlayVideoPass();

// Where finished items go to be freed off the render thread (their clip renderers wait for
// their worker threads). Tests wait here until every handed-off item is gone.
void waitForReleasedOverlayItems();
