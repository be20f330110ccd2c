#pragma once
// The off-screen canvas on which nodes draw their own pictures (labels, texts, lists, meters,
// waveforms) before the pixels go into a texture. Callers work in skin points; the canvas
// multiplies every coordinate, size, pen width and font size by its scale (pixels per point).
// Shapes are built as paths and painted by an explicit fill or stroke.
//
// A Cairo image surface with Pango text. Cairo keeps premultiplied pixels as B, G, R, A bytes
// (x86-64), which is exactly what textures take (pixel format 1); the R, G, B, A view is made
// from it by one conversion when asked for.
//
// Thread: a canvas belongs to one node and is used on the thread that renders it. The static
// measuring canvas is shared without a lock by nodes while they render (render thread).

#include "base/common/ZUString.h"
#include "base/common/ZUUtils.h"

#include <cstdint>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoLayout PangoLayout;
struct ZUFontChoice;

class ZUDrawContext {
public:
    // Logs and leaves the canvas without a context (drawing then does nothing) when it cannot be made.
    ZUDrawContext(int width, int height, float scale);
    ~ZUDrawContext();
    ZUDrawContext(const ZUDrawContext&) = delete;
    ZUDrawContext& operator=(const ZUDrawContext&) = delete;

    bool isValid() const { return context != nullptr; }

    void clear();
    // Fills the whole canvas in opaque black; colours and the current path stay as they were.
    void clearToBlack();

    // raw: R, G, B, A bytes (premultiplied); otherwise the R/B-exchanged copy that textures take.
    // Null without a context. The buffer stays valid until the next call or the canvas's end.
    unsigned char* getDataAlwaysInRGBA(bool raw);
    // Copies the w x h pixel rectangle at pixel (x, y) as R, G, B, A into dst (tightly packed);
    // parts outside the canvas come out as zero. The flag has no effect.
    void copySubImageToBufferInRGBA(int x, int y, int w, int h, unsigned char* dst, bool);
    // Blends an R, G, B, A rectangle of src (srcStride pixels a row, srcHeight rows) onto the
    // canvas at pixel (dstX, dstY) with rgbaBlitWithAlpha.
    void copySubImageFromBufferInRGBA(void* src, int srcX, int srcY, int w, int h, int srcStride, int srcHeight,
                                      int dstX, int dstY, bool swapRB);

    void setPenWidth(float width);
    void setPenColor(float r, float g, float b, float a);
    void setFillColor(float r, float g, float b, float a);
    void setFontColor(float r, float g, float b, float a);

    void beginPath();
    void endPath();  // closes the current subpath
    void stroke();
    void fill();

    void drawLine(float x1, float y1, float x2, float y2);
    void drawRectWithSize(float x, float y, float w, float h);
    void drawFilledRectWithSize(float x, float y, float w, float h, int);
    void drawFilledRect(float x1, float y1, float x2, float y2, int);
    void drawFilledRoundRectWithSize(float x, float y, float w, float h, float radius, int strokeToo);
    void drawFilledCircle(float cx, float cy, float radius);
    void drawFilledPieWithSize(float x, float y, float w, float h, float startDegrees, float sweepDegrees);

    // One line of text placed in the box by align (-1, or a box side of 0 or less: at (x, y) with
    // no clipping); clipped to the box when both sides are at least one pixel.
    void drawText(float x, float y, ZUString text, ZUString fontName, float size, textStyle style, textAlign align,
                  int boxWidth, int boxHeight);
    // The text as drawText would show it whole in a box of that width: unchanged when it fits,
    // else cut after a whole character and ended with an ellipsis (empty when not even that fits).
    ZUString fitText(const ZUString& text, const ZUString& fontName, float size, textStyle style, int boxWidth);
    // Text wrapped at the box width; lines that do not fit the box height are not drawn.
    void drawTextInRect(float x, float y, float w, float h, ZUString text, ZUString fontName, float size,
                        textStyle style);
    // The size of the text at exactly size (no scale applied).
    void measureText(ZUString text, ZUString fontName, float size, textStyle style, float& width, float& height);
    // measureText on the shared measuring canvas kept at scale.
    static void measureTextStatic(ZUString text, ZUString fontName, float size, textStyle style, float& width,
                                  float& height, float scale);

    float scale;
    int32_t pixelWidth = 0;
    int32_t pixelHeight = 0;
    ZUColorFloat fontColor{1, 1, 1, 1};
    unsigned char* pixels = nullptr;  // R, G, B, A view, made on request
    int32_t byteCount = 0;
    cairo_t* context = nullptr;              // draws into swappedPixels
    unsigned char* swappedPixels = nullptr;  // the surface's own B, G, R, A bytes

private:
    void setSource(const ZUColorFloat& color);
    // The font ascent in pixels of the layout's current font.
    float layoutFontText(PangoLayout* layout, const ZUString& text, const ZUString& fontName, float sizePx,
                         textStyle style, bool singleLine, ZUFontChoice& choice);
    void showLayout(PangoLayout* layout, const ZUFontChoice& choice, float x, float y);
    void flushSurface() const;
    void markDirty() const;

    cairo_surface_t* surface = nullptr;
    PangoLayout* layout = nullptr;
    ZUColorFloat penColor{0, 0, 0, 1};
    ZUColorFloat fillColor{0, 0, 0, 1};
};

void initZUGraphicsSystem();
// Deletes the shared measuring canvas.
void deinitZUGraphicsSystem();

// Colour-buffer conversions on 4-byte pixels. dst = (src[2], src[1], src[0], src[3]); src and dst
// may be the same buffer.
void convertColorBufferFromARGBtoRGBA(const unsigned char* src, unsigned char* dst, int byteCount);
// Copies w x h pixels from (srcX, srcY) to (dstX, dstY), clipped to both buffers (rows and columns
// outside either are skipped on both sides). With swapRB each pixel is written (s[2], s[1], s[0], s[3]).
void rgbaBlit(const unsigned char* src, int srcX, int srcY, int srcStride, int srcHeight, unsigned char* dst, int dstX,
              int dstY, int dstStride, int dstHeight, int w, int h, bool swapRB);
// The same clipping; each colour channel becomes dst x (1 - a) + src x a (a = source alpha / 255,
// truncated), the alpha the larger of the two.
void rgbaBlitWithAlpha(const unsigned char* src, int srcX, int srcY, int srcStride, int srcHeight, unsigned char* dst,
                       int dstX, int dstY, int dstStride, int dstHeight, int w, int h, bool swapRB);
