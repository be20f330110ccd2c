/*
 * Keeps a list of picture items, the band, laid out edge to edge, and moves it left on each pass
 * of the render thread. Items arrive through the input queue, are placed at the right end by
 * fillBand, and leave at the left end through the recycle queue, which the producer thread
 * empties. Textures are made while drawing and deleted again in recycle, so an item in the recycle
 * queue carries only its pixels. Shutdown is a handshake over two flags: graphicsFreed_ asks for
 * the release, texturesReleased_ answers it.
 */
#include "skin/video/ZUTickerRenderer.h"

#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"

namespace {

constexpr int kReleaseWaitSteps = 10;
constexpr int kReleaseWaitMs = 10;
constexpr double kSpeedUnits = 100;  // the speed is in hundredths of the output width

}  // namespace

ZUTickerRenderer::ZUTickerRenderer(float bandY, float bandHeight, float gap, double speed, Producer producer,
                                   int producerPeriodMs)
    : bandY_(bandY), bandHeight_(bandHeight), gap_(gap), speed_(speed), producer_(std::move(producer)) {
    // Created in the body, when every member, including the flags declared after thread_, already
    // has its initial value.
    if (producer_) thread_ = new ZUThread(&ZUTickerRenderer::threadFunction, this, 2, producerPeriodMs, "ticker");
}

ZUTickerRenderer::~ZUTickerRenderer() {
    // An old value of 1 means the graphics were already freed and no wait is needed. Otherwise the
    // flag makes the next updateFromRenderThread release the textures, with up to 10 x 10 ms to do
    // it.
    if (!graphicsFreed_.exchange(1))
        for (int i = 0; i < kReleaseWaitSteps && !texturesReleased_; i++)
            ZUThread::sleep_ms(kReleaseWaitMs);
    // The flag is set before the wake-up, so that a woken threadFunction sees it. The thread goes
    // before the canvas and the queues, because the producer uses both.
    stopRequested_ = 1;
    if (thread_) {
        thread_->wakeUpNow();
        delete thread_;
    }
    finished_ = 1;
    delete drawingCanvas_;
    // Textures can only go on the render thread; without its release they are left to it.
    const bool texturesGone = texturesReleased_.load() != 0;
    if (!texturesGone) ZULOG("*** ZUTickerRenderer: textures not released by the render thread");
    for (TTickerItem* item : band_)
        delete item;
    for (ZULockFreeQueue<void*>* queue : {&inputQueue_, &recycleQueue_}) {
        void* entry = nullptr;
        while (queue->try_dequeue(entry))
            delete static_cast<TTickerItem*>(entry);
    }
}

bool ZUTickerRenderer::threadFunction(void* self) {
    auto* ticker = static_cast<ZUTickerRenderer*>(self);
    if (ticker->stopRequested_) return false;
    ticker->producer_(*ticker);
    return !ticker->stopRequested_;
}

ZUTickerRenderer::TTickerItem* ZUTickerRenderer::takeRecycledItem() {
    void* entry = nullptr;
    return recycleQueue_.try_dequeue(entry) ? static_cast<TTickerItem*>(entry) : nullptr;
}

// A change of size deletes the old canvas, so a pointer from an earlier call must not be kept
// across it.
ZUDrawContext* ZUTickerRenderer::getDrawingCanvas(int width, int height) {
    if (drawingCanvas_ && (drawingCanvas_->pixelWidth != width || drawingCanvas_->pixelHeight != height)) {
        delete drawingCanvas_;
        drawingCanvas_ = nullptr;
    }
    if (!drawingCanvas_) drawingCanvas_ = new ZUDrawContext(width, height, 1.0f);
    return drawingCanvas_;
}

void ZUTickerRenderer::calculateTickerItemSizeAndPos(TTickerItem* item, float, float bandHeight, float bandY,
                                                     double aspect, float left, bool) {
    item->bandHeight = bandHeight;
    item->height = bandHeight;
    // The item keeps its pixel proportions at the band's height. With bandHeight 0.1, a 400 x 50
    // picture and a 16:9 output, the width is 0.1 * 8 / 1.778 = 0.45 of the output.
    item->width = static_cast<float>(bandHeight * (static_cast<double>(item->pixelWidth) / item->pixelHeight) / aspect);
    // Turns a left edge in 0..1 into a centre in -1..1: left 0.25 and width 0.5 give 2 * (0.25 +
    // 0.25 - 0.5) = 0, the middle.
    item->x = 2 * (left + item->width / 2 - 0.5f);
    item->y = 2 * (bandY - 0.5f);
    item->visible = 1;
}

// The items stay in the band with their pixels, from which the next visible pass makes new
// textures.
int ZUTickerRenderer::resetAllGraphicsResourcesInUse() {
    ZULOG("*** ZUTickerRenderer::resetAllGraphicsResourcesInUse");
    for (TTickerItem* item : band_) {
        delete item->texture;
        item->texture = nullptr;
    }
    return 0;
}

void ZUTickerRenderer::freeAllGraphicsResourcesInUse() {
    graphicsFreed_ = 1;
    texturesReleased_ = 1;
    resetAllGraphicsResourcesInUse();
}

void ZUTickerRenderer::recycle(TTickerItem* item) {
    delete item->texture;
    item->texture = nullptr;
    item->visible = 0;
    recycleQueue_.push(item);
}

void ZUTickerRenderer::fillBand(double aspect, double& edge, bool opengl) {
    // Stops once the next left edge reaches the right border: from 0.7, an item 0.2 wide with a
    // gap of 0.15 moves the edge to 1.05.
    while (edge < 1) {
        void* entry = nullptr;
        if (!inputQueue_.try_dequeue(entry)) {
            noItems_ = 1;
            ZULOG("*** no items available");
            return;
        }
        auto* item = static_cast<TTickerItem*>(entry);
        if (!item) continue;
        // Without a size it has no width: it would never leave the band.
        if (item->pixelWidth <= 0 || item->pixelHeight <= 0) {
            recycle(item);
            continue;
        }
        calculateTickerItemSizeAndPos(item, 0, bandHeight_, bandY_, aspect, static_cast<float>(edge), opengl);
        band_.push_back(item);
        edge += item->width + gap_;
    }
}

void ZUTickerRenderer::updateFromRenderThread(double dt, int opengl, void* ctx1, void* ctx2, float width, float height,
                                              int freeze, int hidden) {
    // From here on no pass draws, so no texture can be made after the release.
    if (graphicsFreed_) {
        if (!texturesReleased_) {
            resetAllGraphicsResourcesInUse();
            texturesReleased_ = 1;
        }
        return;
    }
    if (!freeze && width > 0 && height > 0) {
        const double aspect = static_cast<double>(width) / height;
        double edge = scrollOffset_;
        for (auto it = band_.begin(); it != band_.end();) {
            TTickerItem* item = *it;
            calculateTickerItemSizeAndPos(item, 0, bandHeight_, bandY_, aspect, static_cast<float>(edge), opengl);
            edge += item->width + gap_;
            if (edge < 0) {
                // The offset grows by what left the band, so the remaining items do not jump. At
                // -0.35, an item of 0.2 plus a gap of 0.1 ends at -0.05, which becomes the new
                // offset.
                scrollOffset_ += item->width + gap_;
                recycle(item);
                it = band_.erase(it);
            } else {
                ++it;
            }
        }
        fillBand(aspect, edge, opengl != 0);
        // Takes effect in the next pass's layout. Speed 10 and a dt of 0.02 s move the band by
        // -0.002 of the width.
        scrollOffset_ += speed_ / -kSpeedUnits * dt;
    }
    // A hidden ticker has still scrolled and taken new items by now; a frozen one skips that but
    // is drawn.
    if (hidden) return;
    for (TTickerItem* item : band_) {
        if (!item->texture) {
            item->texture =
                ZUTexture::createTexture(false, 1.0f, opengl ? ZURenderEngineOpenGL : ZURenderEngineNone, ctx1, ctx2);
            if (item->texture && item->pixels)
                item->texture->initWithOrRefreshData(item->pixels, item->pixelWidth, item->pixelHeight,
                                                     item->fourBytesPerPixel ? ZUPixelFormatBGRA : ZUPixelFormatBGR,
                                                     false);
        }
        if (item->texture && item->visible)
            item->texture->drawFull(item->x, item->y, item->width, item->height, 0, 1, false, false);
    }
}
