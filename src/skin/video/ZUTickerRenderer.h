#pragma once
// A ticker (the renderer of a kind-3 overlay item): a horizontal band of pictures (typically rendered texts) that
// scrolls from right to left across the video output. A producer function, run on the ticker's own thread, makes the
// pictures and pushes them into the input queue, and frees or reuses the items the band let go
// of (the recycle queue); the render thread lays the band out, scrolls it and draws it.
//
// Coordinates are fractions of the output: band y is the band's vertical centre (0 bottom,
// 1 top); widths, the gap and the scroll offset are fractions of the output width.
//
// Threads: the render thread owns the band and the textures (updateFromRenderThread,
// resetAllGraphicsResourcesInUse, freeAllGraphicsResourcesInUse); the producer thread only pushes
// items and takes recycled ones (and draws with the drawing canvas). The two meet only in the
// lock-free queues. Construction and destruction on another thread (the overlay's owner).

#include "base/common/ZULockFreeQueue.h"
#include "skin/video/overlays/ZUOverlayItem.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>

class ZUDrawContext;
class ZUTexture;
class ZUThread;

class ZUTickerRenderer : public ZUOverlayItemRenderer {
public:
    struct TTickerItem {
        ZUTexture* texture = nullptr;  // render thread
        int pixelWidth = 0;
        int pixelHeight = 0;
        // Rows top first, tightly packed; owned by the item (allocated with new[]).
        uint8_t* pixels = nullptr;
        uint8_t fourBytesPerPixel = 1;  // 1: B, G, R, A; 0: B, G, R
        uint8_t visible = 0;
        float bandHeight = 0;
        float x = 0, y = 0;  // centre, -1..1 across the output
        float width = 0, height = 0;

        TTickerItem() = default;
        ~TTickerItem() { delete[] pixels; }
        TTickerItem(const TTickerItem&) = delete;
        TTickerItem& operator=(const TTickerItem&) = delete;
    };

    // Called again and again on the ticker's thread (every producerPeriodMs) until the ticker
    // is destroyed.
    using Producer = std::function<void(ZUTickerRenderer& ticker)>;

    // speed: hundredths of the output width per second.
    ZUTickerRenderer(float bandY, float bandHeight, float gap, double speed, Producer producer,
                     int producerPeriodMs = 20);
    // Stops the producer thread, then frees the items of the band and of both queues. The
    // textures must have been released by the render thread (freeAllGraphicsResourcesInUse);
    // otherwise it gives the render thread up to 0.1 s to do so in its next pass.
    ~ZUTickerRenderer() override;
    ZUTickerRenderer(const ZUTickerRenderer&) = delete;
    ZUTickerRenderer& operator=(const ZUTickerRenderer&) = delete;

    // Producer side. pushItem takes the item over (null entries are skipped).
    void pushItem(TTickerItem* item) { inputQueue_.push(item); }
    // An item the band let go of, now the producer's again; null when none.
    TTickerItem* takeRecycledItem();
    // The producer's canvas, made (or remade) at that size; owned by the ticker.
    ZUDrawContext* getDrawingCanvas(int width, int height);

    // Render thread, once per video pass; width and height are the output's in pixels.
    void updateFromRenderThread(double dt, int opengl, void* ctx1, void* ctx2, float width, float height, int freeze,
                                int hidden) override;
    // Lays one item out with its left edge at `left`; the second argument has no effect.
    void calculateTickerItemSizeAndPos(TTickerItem* item, float, float bandHeight, float bandY, double aspect,
                                       float left, bool opengl);
    int resetAllGraphicsResourcesInUse();
    void freeAllGraphicsResourcesInUse() override;

    // Render thread: the items in the band, left to right.
    const std::list<TTickerItem*>& getBand() const { return band_; }
    double getScrollOffset() const { return scrollOffset_; }
    bool hadNoItems() const { return noItems_ != 0; }

private:
    static bool threadFunction(void* self);
    void recycle(TTickerItem* item);
    void fillBand(double aspect, double& edge, bool opengl);

    ZULockFreeQueue<void*> inputQueue_;
    ZULockFreeQueue<void*> recycleQueue_;
    std::list<TTickerItem*> band_;
    ZUDrawContext* drawingCanvas_ = nullptr;
    float bandY_;
    float bandHeight_;
    float gap_;
    double speed_;
    double scrollOffset_ = 0;
    uint8_t noItems_ = 0;
    Producer producer_;
    ZUThread* thread_ = nullptr;
    std::atomic<int> stopRequested_{0};
    std::atomic<int> finished_{0};
    std::atomic<int> graphicsFreed_{0};
    std::atomic<int> texturesReleased_{0};
};
