#pragma once
// What a frame would show, as one number: while a signature is being taken, the drawing calls
// of textures, bulk lines and outlines that would reach the screen add what they would draw
// (which texture at which content, where, how) to it instead of drawing. Drawing into a texture
// (between drawToTexture(true) and (false)) still happens, as do uploads: both change the
// texture's content stamp, which the signature of a later draw of it includes. A render pass
// takes the signature of its tree and draws (and swaps) only when it differs from the last frame
// it drew.
//
// Each draw call is also kept as an item: the window rectangle it would cover and the hash of
// what it would draw there. Comparing two frames' items gives the area that changed between
// them (changedArea), so that a pass redraws only that.
//
// Thread: render thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

struct ZUFrameRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // window pixels, x1 and y1 exclusive
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    long area() const { return empty() ? 0 : static_cast<long>(x1 - x0) * (y1 - y0); }
    bool operator==(const ZUFrameRect& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
    bool operator!=(const ZUFrameRect& o) const { return !(*this == o); }
};

struct ZUFrameItem {
    ZUFrameRect rect;
    uint64_t hash = 0;
};

class ZUFrameSignature {
public:
    // Starts a signature; drawing to the screen is suppressed until end().
    static void begin();
    static uint64_t end();
    // True while a signature is taken and nothing is being drawn into a texture: a draw call
    // then only adds itself.
    static bool recording();
    static void add(const void* data, size_t bytes);
    template <typename T>
    static void addValue(const T& value) {
        add(&value, sizeof value);
    }
    // Starts the item of one draw call: what add() hashes from here on belongs to it. The
    // rectangle is in object coordinates; the current model-view matrix (or identity when
    // withModelView is false), projection and viewport place it in the window, padded by pad
    // window pixels.
    static void beginItem(float x0, float y0, float x1, float y1, bool withModelView, float pad = 0);
    // The items of the last signature taken (valid until the next begin()).
    static const std::vector<ZUFrameItem>& items();
    // Textures being drawn into (nested drawToTexture calls).
    static void enterTextureTarget();
    static void leaveTextureTarget();
    // A new content stamp, unique for the process: a texture takes one on every change.
    static uint64_t nextContentStamp();
};

// The window area in which two frames' items differ: the rectangles of every item that is new,
// gone, moved or changed, before and after, merged into at most maxRects rectangles. Items are
// compared in drawing order, past the run they share at the beginning and at the end.
std::vector<ZUFrameRect> changedArea(const std::vector<ZUFrameItem>& before, const std::vector<ZUFrameItem>& after,
                                     const ZUFrameRect& whole, size_t maxRects);
