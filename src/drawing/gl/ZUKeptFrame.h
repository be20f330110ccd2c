#pragma once
// The skin canvas's picture, kept off screen between passes: a pass redraws only the area
// that changed into it and then copies it to the window. The window's back buffer holds nothing
// reliable after a swap, so the whole picture is copied when the canvas swaps; a canvas that
// copies parts of its back buffer to the screen instead takes only the changed area.
//
// Thread: render thread only, with the canvas's context current.

#include "drawing/gl/ZUFrameSignature.h"

#include <vector>

class ZUKeptFrame {
public:
    ZUKeptFrame() = default;
    ~ZUKeptFrame();
    ZUKeptFrame(const ZUKeptFrame&) = delete;
    ZUKeptFrame& operator=(const ZUKeptFrame&) = delete;

    // Binds the kept picture, made or resized to width x height (its content is then lost,
    // which fresh() reports); false when the driver has no room for it (draw to the window).
    // The framebuffer bound before is the window that present() copies to.
    bool bind(int width, int height);
    // True once after the picture was made or resized: the whole of it must be drawn.
    bool fresh();
    // Draws the tree (draw) clipped to each rectangle, each cleared first; the picture stays
    // bound.
    template <typename Draw>
    void redraw(const std::vector<ZUFrameRect>& area, Draw draw);
    // Copies the whole picture, or only the area given, to the window and binds the window again.
    void present();
    void present(const std::vector<ZUFrameRect>& area);
    // Binds the window again without showing anything: a redraw that was given up. Left bound,
    // the picture would be taken for the window by the next bind, and every later pass would
    // be drawn and shown into the picture itself, never reaching the screen.
    void unbind();
    // Frees the GL objects (the context is about to go).
    void release();

private:
    void clip(const ZUFrameRect& rect);
    void unclip();

    int window = 0;
    unsigned framebuffer = 0;
    unsigned colour = 0;
    unsigned depth = 0;
    int width = 0;
    int height = 0;
    bool isFresh = false;
};

template <typename Draw>
void ZUKeptFrame::redraw(const std::vector<ZUFrameRect>& area, Draw draw) {
    for (const ZUFrameRect& rect : area) {
        clip(rect);
        draw();
    }
    unclip();
}
