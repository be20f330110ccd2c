/*
 * Carries overlay items from the main thread to the render thread and disposes of them again.
 * Items are built in a pending list, committed through an atomic pointer, and become the current
 * list on the next render pass, which aligns them and passes them to the item callback. Freeing is
 * split: graphics go on the render thread, while the memory of lists with clips or tickers goes to
 * a worker. A counter of lists on their way out lets a caller wait for that work.
 */
#include "skin/video/overlays/ZUOverlayGraphicsLayer.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZUGlobalTaskDispatch.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "library/database/ZUDatabase.h"
#include "skin/video/ZUVideoOutput.h"
#include "skin/video/overlays/ZUVideoSimpleRenderer.h"

#include <cstring>

namespace {

// A share of the output, not pixels: 0.02 of a width of 1920 is about 38 pixels.
constexpr float kAlignMargin = 0.02f;
constexpr int kReleaseWaitStepMs = 5;

std::atomic<int> listsBeingReleased{0};

// Frees what the items hold but not the items, which live inside the vector. The two flags allow
// graphics and memory to be freed in separate calls on different threads.
void freeItems(std::vector<TOverlayItem>& items, int graphics, int memory) {
    for (TOverlayItem& item : items) {
        TOverlayItem* p = &item;
        freeOverlayItem(&p, 0, graphics, memory, 0);
    }
}

// The render thread has freed the graphics; the memory goes on a worker, because a clip
// renderer's destructor waits for its decoding thread.
void releaseOffRenderThread(std::vector<TOverlayItem>* items) {
    // Counted before the task is queued, so that waitForReleasedOverlayItems can't see zero while
    // a list still waits in the pool.
    listsBeingReleased++;
    auto release = [items] {
        freeItems(*items, 0, 1);
        delete items;
        listsBeingReleased--;
        return false;
    };
    ZUDispatchQueueThreadPool* pool = ZUGlobalTaskDispatch::getInstance().lowPool();
    // Without a pool, or when it refuses the task, the list is freed on the calling thread, which
    // then waits for any decoding threads itself.
    if (!pool || !pool->addTask(release)) release();
}

// Tells whether freeing can wait for a thread. Text and pictures are plain memory and are freed on
// the spot.
bool holdsRenderer(const std::vector<TOverlayItem>& items) {
    for (const TOverlayItem& item : items)
        if (item.clip || item.ticker) return true;
    return false;
}

class LayersPass : public ZUVideoOverlayPass {
public:
    // Passes 0 for freeze and showAlternate, so items marked as alternate stay hidden in this
    // pass.
    void drawIntoMix(double dt, int opengl, void* ctx1, void* ctx2, int width, int height) override {
        getOverlayGraphicsLayers()->updateFromRenderThread(dt, opengl, ctx1, ctx2, static_cast<float>(width),
                                                           static_cast<float>(height), 0, 0);
    }
};

}  // namespace

ZUOverlayGraphicsLayer::ZUOverlayGraphicsLayer(ZUOverlayItemRenderCallback callback, void* userData)
    : callback_(callback), userData_(userData) {}

// An item can sit in the pending, the committed or the current list, and each is freed here. No
// worker is used, so with clips the caller waits for their decoding threads.
ZUOverlayGraphicsLayer::~ZUOverlayGraphicsLayer() {
    clearItems();
    if (ItemList* committed = committed_.exchange(nullptr)) {
        freeItems(*committed, 1, 1);
        delete committed;
    }
    freeItems(current_, 1, 1);
}

bool ZUOverlayGraphicsLayer::addItemText(const char* text, float x, float y, float width, float height, int fontSize,
                                         const char* fontName, float red, float green, float blue, float opacity,
                                         float rotation, textStyle style, textAlign align) {
    if (!text || !*text) return false;
    TOverlayItem item;
    item.kind = kOverlayText;
    item.x = x;
    item.y = y;
    item.width = width;
    item.height = height;
    item.fontSize = fontSize;
    copyOverlayText(item.text, kOverlayTextBytes, text);
    const bool fontFits = fontName && std::strlen(fontName) < static_cast<size_t>(kOverlayFontBytes);
    copyOverlayText(item.fontName, kOverlayFontBytes, fontFits ? fontName : "Arial");
    item.red = red;
    item.green = green;
    item.blue = blue;
    item.opacity = opacity;
    item.rotation = rotation;
    item.textStyleValue = style;
    item.align = align;
    // Draws the text into pixels at once, on the shared text canvas, which has no lock; the render
    // thread later only makes a texture of them.
    loadOverlayItemDataFromDisk(&item, 0, 0);
    pending_.push_back(item);
    return true;
}

bool ZUOverlayGraphicsLayer::addItemImageOrVideo(const char* path, float x, float y, float width, float height,
                                                 float opacity, float rotation, textAlign align) {
    if (!path || !*path) return false;
    // A cut path would name another file.
    if (std::strlen(path) >= static_cast<size_t>(kOverlayTextBytes)) {
        ZULOG("error: overlay file path of %zu bytes refused", std::strlen(path));
        return false;
    }
    // Nothing of the file is looked at here: it may be on a drive that does not answer.
    const ZUString file(path);
    TOverlayItem item;
    copyOverlayText(item.text, kOverlayTextBytes, path);
    item.x = x;
    item.y = y;
    item.width = width;
    item.height = height;
    item.opacity = opacity;
    item.rotation = rotation;
    item.align = align;
    // Type 1 is a video. The decision rests on the name alone, so a file with a misleading name is
    // handled as what it is called.
    if (ZUDatabase::getFileMediaTypeByName(file) == 1) {
        item.kind = kOverlayClip;
        item.duration = kOverlayClipDurationMs;
        // Only the renderer is made here; the file is opened when the item is first displayed.
        item.clip = new ZUVideoSimpleRenderer;
    } else {
        item.kind = kOverlayPicture;
        // Asked before the item is copied into the list, so that the copy shares the slot the read
        // will fill. That copy keeps the slot alive once the local item is gone.
        askOverlayPicture(&item, 0, 0);
    }
    pending_.push_back(item);
    return true;
}

// Pending items never reached the render thread: they hold no textures, and marking their
// graphics freed spares a clip renderer's destructor its wait for the render thread.
void ZUOverlayGraphicsLayer::clearItems() {
    freeItems(pending_, 1, 1);
    pending_.clear();
}

// Committing with nothing pending is meaningful: the empty list replaces the current one, so
// clearItems followed by commitChanges blanks the layer. The exchange gives each list to exactly
// one side, so it can't be both drawn and freed here.
bool ZUOverlayGraphicsLayer::commitChanges() {
    auto* list = new ItemList(std::move(pending_));
    pending_.clear();
    // A list the render thread has not taken yet never got textures: it is freed here.
    if (ItemList* replaced = committed_.exchange(list)) {
        freeItems(*replaced, 1, 0);
        if (holdsRenderer(*replaced))
            releaseOffRenderThread(replaced);
        else {
            freeItems(*replaced, 0, 1);
            delete replaced;
        }
    }
    return true;
}

void ZUOverlayGraphicsLayer::setVisible(bool visible) {
    visible_ = visible;
}

void ZUOverlayGraphicsLayer::takeCommittedList() {
    ItemList* list = committed_.exchange(nullptr);
    if (!list) return;
    // The old textures must go here, where the render context is current; what remains of the list
    // can be freed on a thread without one.
    freeItems(current_, 1, 0);
    auto* old = new ItemList(std::move(current_));
    current_ = std::move(*list);
    delete list;
    if (holdsRenderer(*old))
        releaseOffRenderThread(old);
    else {
        freeItems(*old, 0, 1);
        delete old;
    }
}

void ZUOverlayGraphicsLayer::updateFromRenderThread(double dt, int opengl, void* ctx1, void* ctx2, float width,
                                                    float height, int freeze, int showAlternate) {
    // Done even while the layer is hidden, so that replaced items give up their textures and the
    // newest list is ready when the layer is shown again.
    takeCommittedList();
    if (!visible_.load() || !callback_ || height <= 0) return;
    const float aspect = width / height;
    for (TOverlayItem& item : current_) {
        // Repeated on each pass because the output's shape may change and a picture's size may
        // become known late. An alignment from 0 to 8 overwrites the item's x and y; other values
        // keep the position given when it was added.
        alignOverlayItem(&item, aspect, kAlignMargin);
        callback_(&item, nullptr, opengl, ctx1, ctx2, width, height, dt, freeze, showAlternate, userData_);
    }
}

ZUOverlayGraphicsLayers::ZUOverlayGraphicsLayers(ZUOverlayItemRenderCallback callback, void* userData)
    : callback_(callback), userData_(userData) {}

// Keeps the bare pointer and doesn't take ownership, so a layer must stay alive for as long as the
// video pass runs.
void ZUOverlayGraphicsLayers::addLayer(ZUOverlayGraphicsLayer* layer) {
    if (!layer) return;
    ZUExclusiveLock lock(lock_);
    layers_.push_back(layer);
}

void ZUOverlayGraphicsLayers::updateFromRenderThread(double dt, int opengl, void* ctx1, void* ctx2, float width,
                                                     float height, int freeze, int showAlternate) {
    // Guards only the list of layers; the items inside a layer are protected by its own atomic
    // hand-over.
    ZUSharedLock lock(lock_);
    for (ZUOverlayGraphicsLayer* layer : layers_)
        layer->updateFromRenderThread(dt, opengl, ctx1, ctx2, width, height, freeze, showAlternate);
}

ZUOverlayGraphicsLayers* getOverlayGraphicsLayers() {
    // Leaving it undeleted means no static destructor can take the list away from a thread that is
    // still drawing at exit.
    static ZUOverlayGraphicsLayers* const layers = new ZUOverlayGraphicsLayers(&displayOverlayItem, nullptr);
    return layers;
}

ZUVideoOverlayPass* getOverlayVideoPass() {
    static LayersPass pass;
    return &pass;
}

void waitForReleasedOverlayItems() {
    while (listsBeingReleased.load() > 0)
        ZUThread::sleep_ms(kReleaseWaitStepMs);
}
