#pragma once
// One thing drawn over the video mix (a text, a still or animated picture, a video clip, a
// ticker or the live picture) as a plain record copied by value between threads: whoever holds
// a copy owns the pixel buffers, renderers and textures it points to.
//
// Threads: a text's pixels are prepared on the main thread (the shared text canvas); a picture's
// file may be on a drive that does not answer, so it is read and decoded on a drive read
// (askOverlayPicture), as a cover is, and the render thread takes its pixels on a pass once they
// are ready. Textures are created, drawn and destroyed only on the render thread
// (displayOverlayItem, alignOverlayItem). freeOverlayItem runs on whichever thread owns the item.

#include "base/common/ZUUtils.h"

#include <memory>

class ZUTexture;
class ZUVideoSimpleRenderer;
// A picture's pixels read aside, handed to the render thread whole (ZUOverlayItem.cpp).
struct ZUOverlayPictureRead;

// What an item plays on the render thread: the clip renderer and the ticker renderer
// (ZUTickerRenderer) derive from it.
class ZUOverlayItemRenderer {
public:
    virtual ~ZUOverlayItemRenderer() = default;
    // Render thread, once per video pass: advance and draw (hidden: advance only).
    virtual void updateFromRenderThread(double dt, int opengl, void* ctx1, void* ctx2, float width, float height,
                                        int freeze, int hidden) = 0;
    // Render thread: destroys the textures; the renderer draws nothing afterwards.
    virtual void freeAllGraphicsResourcesInUse() = 0;
};

enum TOverlayItemKind : int {
    kOverlayText = 0,
    kOverlayPicture = 1,
    kOverlayClip = 2,
    kOverlayTicker = 3,
    kOverlayLiveInput = 4,
};

// Drawn unless the caller's show-alternate flag is set; only when it is set; always.
enum TOverlayVisibility : int {
    kOverlayShownNormally = 0,
    kOverlayShownAlternate = 1,
    kOverlayShownAlways = 4,
};

constexpr int kOverlayMaxFrames = 300;
constexpr int kOverlayTextBytes = 1024;
constexpr int kOverlayFontBytes = 128;
// A clip's play length: far beyond any file, so the clip loops.
constexpr float kOverlayClipDurationMs = 2147483648.0f;

// Properties an item may animate, in the order of the animate flags and start and end values.
enum { kAnimX, kAnimY, kAnimWidth, kAnimHeight, kAnimOpacity, kAnimRotation, kAnimCount };

struct TOverlayItem {
    int kind = kOverlayText;
    float duration = -1;  // ms
    int visibility = kOverlayShownNormally;
    int align = textAlignUnknown;
    double x = 0.5, y = 0.5;  // centre; (0, 0) bottom left, (1, 1) top right
    double width = 0.25, height = 0.25;
    double opacity = 1;
    double rotation = 0;  // degrees
    unsigned char animate[kAnimCount] = {};
    float startValues[kAnimCount] = {};
    float endValues[kAnimCount] = {};
    int keepAspect = 1;
    int fitHeight = 1;
    int currentFrame = 0;
    int textureCount = 0;
    int bufferCount = 0;
    ZUTexture* textures[kOverlayMaxFrames] = {};
    int pixelWidth = 0, pixelHeight = 0;
    unsigned char** buffers = nullptr;
    int fourBytesPerPixel = 0;  // 1: B, G, R, A; 0: B, G, R
    char text[kOverlayTextBytes] = {};
    char fontName[kOverlayFontBytes] = {};
    int textStyleValue = textStylePlain;
    float red = 1, green = 1, blue = 1;
    ZUVideoSimpleRenderer* clip = nullptr;
    ZUOverlayItemRenderer* ticker = nullptr;  // a ZUTickerRenderer
    int fontSize = 48;
    void (*notify)(TOverlayItem* item, int event) = nullptr;  // 1: graphics go, 2: memory goes
    // A picture whose file is read aside: its pixels come through this slot, which the read holds
    // weakly (an item freed meanwhile drops them).
    std::shared_ptr<ZUOverlayPictureRead> pictureRead;
};

struct TOverlayPage {
    float xOffset = 0, yOffset = 0;
    float xScale = 1, yScale = 1;
    float opacity = 1;
};

// Copies text into a record field of `size` bytes, cut at a UTF-8 character boundary.
void copyOverlayText(char* field, int size, const char* text);

// Prepares the pixel buffers of a text or picture item (other kinds: nothing) on the calling
// thread, which reads a picture's file.
void loadOverlayItemDataFromDisk(TOverlayItem* item, int placeRows, int forceFourBytes);
// A picture item's file (its text) read and decoded on a drive read: the asking thread and the
// render thread read nothing of it; a pass takes the pixels once they are ready. A missing or
// unreadable file shows nothing (the read logs it).
void askOverlayPicture(TOverlayItem* item, int placeRows, int forceFourBytes);
// Picture reads asked whose pixels are not ready yet, nor dropped.
int overlayPictureReadsPending();
// Where pictures are read: null (the default), the program's ZUDriveReads::shared(); a test's own
// outlives what it reads.
class ZUDriveReads;
void setOverlayPictureReads(ZUDriveReads* reads);
void renderTextAndCreateMemoryObject(TOverlayItem* item);
// Deletes the shared text canvas (end of the process, tests).
void releaseOverlayTextCanvas();

void freeOverlayItem(TOverlayItem** item, int, int freeGraphics, int freeMemory, int deleteItem);
void alignOverlayItem(TOverlayItem* item, float aspect, float margin);
void displayOverlayItem(TOverlayItem* item, TOverlayPage* page, int opengl, void* ctx1, void* ctx2, float width,
                        float height, double dt, int freeze, int showAlternate, void* userData);
void overlayItemNotification(TOverlayItem*, int);

using ZUOverlayItemRenderCallback = void (*)(TOverlayItem*, TOverlayPage*, int opengl, void* ctx1, void* ctx2,
                                             float width, float height, double dt, int freeze, int showAlternate,
                                             void* userData);
