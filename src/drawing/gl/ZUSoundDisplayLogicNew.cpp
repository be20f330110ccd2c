/*
 * Draws waveform layers, their overlay lines and track overviews into a draw context, and gathers
 * line segments into a batch for OpenGL. For a scrolling layer, updateWaveformDisplay reduces the
 * values behind each column to a bar and leaves the first drawn index and the step in the layer's
 * data; updateWaveformDisplayExtras places the cue and loop lines from these, so it must run
 * second. The line batch is one shared object: startDrawingBulkLines empties it, addBulkLine fills
 * it, and finishDrawingBulkLines draws or records it and empties it again.
 */
#include "drawing/gl/ZUSoundDisplayLogicNew.h"

#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUFrameSignature.h"
#include "drawing/gl/ZUShaders.h"
#include "drawing/gl/ZUTexture.h"

#include <GL/glew.h>
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Mark values that analysis adds to the low-band curve: above kMarkValue a beat, above
// kBarMarkValue the first beat of a bar. Marks draw at fixed heights whatever the gain.
constexpr float kMarkValue = 1.0f;
constexpr float kBarMarkValue = 60.0f;
constexpr float kBarMarkHeight = 0.75f;
constexpr float kBeatMarkHeight = 1.0f;
// Overview columns skip marks: display levels stay below this.
constexpr float kOverviewLevelLimit = 2.0f;
constexpr float kOverlayAlpha = 0.75f;
// At speed 0 every column would map to the same value: the step never falls below this.
constexpr double kMinStep = 1.0 / 1024;

// Values may be a deck's display buffers, to which the audio thread adds beat marks while
// they are drawn: each value is read once, atomically.
float valueAt(const float* values, long k) {
    // atomic_ref needs a non-const object, hence the cast; nothing is written. Relaxed order is
    // enough because each value is used by itself.
    return std::atomic_ref<float>(const_cast<float&>(values[k])).load(std::memory_order_relaxed);
}

// The bar across the thickness r for a bar length L, by draw mode.
void barExtent(int mode, int r, int t, float L, float& from, float& to) {
    // Every mode gives a bar 2L + 1 thick, so L = 0 still leaves a line of one. With r = 100, t =
    // 50 and L = 20, mode 2 covers 0 to 41, mode 1 covers 59 to 100 and the centred mode 29 to 70.
    if (mode == 2) {
        from = 0;
        to = 2 * L + 1;
    } else if (mode == 1) {
        from = static_cast<float>(r) - (2 * L + 1);
        to = static_cast<float>(r);
    } else {
        from = static_cast<float>(t) - L - 1;
        to = static_cast<float>(t) + L;
    }
}

// Takes the largest value of [a, b), so a mark anywhere in the column decides its height. The
// value at a is read even if the range is empty. Exactly 1 still counts as a level and gets the
// gain; negative values become 0.
float columnHeight(const float* values, int a, int b, float gain) {
    float v = valueAt(values, a);
    for (int k = a + 1; k < b; ++k)
        v = std::max(v, valueAt(values, k));
    v = std::max(v, 0.0f);
    if (v > kBarMarkValue) return kBarMarkHeight;
    if (v > kMarkValue) return kBeatMarkHeight;
    return v * gain;
}

// Writes the bars of a layer straight into the canvas's pixels (premultiplied B, G, R, A),
// blended over what is there: a stroke per pixel column through the drawing library costs
// more than a whole frame allows. A bar covers its column's pixels along the layer and the
// pixel rows [from, to) across it. The bars are collected first and written row by row.
class BarWriter {
public:
    BarWriter(ZUAdaptiveDrawingContext* adaptive, const ZUColorFloat& color)
        : canvas(adaptive->context), vertical(adaptive->vertical) {
        // Without a valid canvas, valid stays false and both bar and write do nothing.
        if (!canvas || !canvas->isValid()) return;
        alongSize = vertical ? canvas->pixelHeight : canvas->pixelWidth;
        acrossSize = vertical ? canvas->pixelWidth : canvas->pixelHeight;
        spanFrom.assign(static_cast<size_t>(alongSize), 0);
        spanTo.assign(static_cast<size_t>(alongSize), 0);
        const float a = std::clamp(color.a, 0.0f, 1.0f);
        // Colours are multiplied by alpha here, once, as the canvas format needs: full red at
        // alpha 0.5 becomes 128 in both the red and the alpha byte.
        auto channel = [a](float c) {
            return static_cast<unsigned char>(std::lrint(std::clamp(c, 0.0f, 1.0f) * a * 255));
        };
        pixel[0] = channel(color.b);
        pixel[1] = channel(color.g);
        pixel[2] = channel(color.r);
        pixel[3] = static_cast<unsigned char>(std::lrint(a * 255));
        valid = true;
    }
    // Pixels change when the writer goes out of scope, so anything drawn on the canvas during its
    // lifetime ends up under the bars.
    ~BarWriter() { write(); }
    BarWriter(const BarWriter&) = delete;
    BarWriter& operator=(const BarWriter&) = delete;

    void bar(int column, float from, float to) {
        if (!valid) return;
        const float s = canvas->scale;
        // Both edges are rounded from the scaled column number, so neighbours meet without gap or
        // overlap. At scale 1.5, column 0 covers pixels 0 and 1, and column 1 covers pixel 2.
        const int a0 = std::max(0, static_cast<int>(std::lrint(column * s)));
        const int a1 = std::min(alongSize, static_cast<int>(std::lrint((column + 1) * s)));
        const int c0 = std::max(0, static_cast<int>(std::lrint(from * s)));
        const int c1 = std::min(acrossSize, static_cast<int>(std::lrint(to * s)));
        for (int along = a0; along < a1; ++along) {
            // One span is kept per pixel along the layer, so a later bar on the same pixels
            // replaces the earlier one and is not blended twice.
            spanFrom[static_cast<size_t>(along)] = c0;
            spanTo[static_cast<size_t>(along)] = c1;
        }
        if (c0 < c1) {
            // Narrows the rows that a horizontal write must scan. With no bars, first stays above
            // last and the scan does not run.
            first = std::min(first, c0);
            last = std::max(last, c1);
        }
    }

private:
    void write() {
        if (!valid) return;
        cairo_surface_t* surface = cairo_get_target(canvas->context);
        // Cairo must finish its pending drawing before the pixels are touched directly, and must
        // be told afterwards that they changed.
        cairo_surface_flush(surface);
        unsigned char* pixels = canvas->swappedPixels;
        const size_t stride = static_cast<size_t>(canvas->pixelWidth) * 4;
        if (vertical) {
            // Each bar is a stretch of one pixel row.
            for (int y = 0; y < alongSize; ++y)
                blendRun(pixels + y * stride, spanFrom[static_cast<size_t>(y)], spanTo[static_cast<size_t>(y)]);
        } else {
            // A horizontal layer's bars stand across the rows, so each row is walked once and
            // tested against every span. This keeps memory access sequential, where going bar by
            // bar would jump a whole row for each pixel.
            for (int y = first; y < last; ++y) {
                unsigned char* row = pixels + y * stride;
                for (int x = 0; x < alongSize; ++x)
                    if (spanFrom[static_cast<size_t>(x)] <= y && y < spanTo[static_cast<size_t>(x)])
                        blend(row + static_cast<size_t>(x) * 4);
            }
        }
        cairo_surface_mark_dirty(surface);
    }
    void blendRun(unsigned char* row, int from, int to) const {
        for (int x = from; x < to; ++x)
            blend(row + static_cast<size_t>(x) * 4);
    }
    void blend(unsigned char* p) const {
        if (pixel[3] == 255) {
            std::copy(pixel, pixel + 4, p);
            return;
        }
        const int keep = 255 - pixel[3];
        // Adding 127 rounds to the nearest value: a premultiplied 128 with alpha 128 over 200
        // gives 128 + (200 * 127 + 127) / 255 = 228. The sum cannot pass 255, as a premultiplied
        // colour never exceeds its alpha.
        for (int k = 0; k < 4; ++k)
            p[k] = static_cast<unsigned char>(pixel[k] + (p[k] * keep + 127) / 255);
    }

    ZUDrawContext* canvas;
    bool vertical;
    bool valid = false;
    int alongSize = 0, acrossSize = 0;
    int first = INT32_MAX, last = 0;
    std::vector<int> spanFrom, spanTo;
    unsigned char pixel[4] = {};
};

}  // namespace

// Adds to the draw context's path, unlike the free function of the same name, which fills the
// OpenGL batch.
void ZUAdaptiveDrawingContext::addBulkLine(float x1, float y1, float x2, float y2) {
    if (vertical)
        context->drawLine(y1, x1, y2, x2);
    else
        context->drawLine(x1, y1, x2, y2);
}

void resetWaveformPrivateData(ZUWaveformPrivateData* data) {
    *data = ZUWaveformPrivateData{};
}

// Position is input and output: it is overwritten with the first drawn index, so the caller must
// set the play position again before each call.
void updateWaveformDisplay(ZUAdaptiveDrawingContext* context, ZUWaveformPrivateData* d) {
    // A length of 0 makes the first column count as past the end, so the null pointer is never
    // read.
    if (!d->values) {
        d->position = 0;
        d->length = 0;
        d->step = 1.0;
    }
    const double step = std::isfinite(d->step) ? std::max(std::fabs(d->step), kMinStep) : 1.0;
    const int z = std::max(1, d->zoom);
    // From here on indexes count groups of z values. With position 3000, zoom 3, cursor column 100
    // and step 1, l is 1000 - 100 = 900: column 0 starts at value 2700 and column 100 at 3000, the
    // play position.
    const double l = static_cast<double>(d->position) / z - d->cursorColumn * step;
    // The start snaps down to a multiple of the step, so at a steady step the same values stay
    // grouped in a column while the layer scrolls. Otherwise the column maxima would change from
    // frame to frame and the bars would flicker.
    const double m = std::floor(l / step) * step;
    d->firstDrawnIndex = static_cast<int>(std::lrint(m));
    d->position = d->firstDrawnIndex;
    if (d->length != d->previousLength) d->lastValue = -1.0f;
    d->previousLength = d->length;
    d->stepUsed = step;

    const int n = d->vertical ? d->height : d->width;
    const int r = d->vertical ? d->width : d->height;
    const int t = r / 2;
    // Leaves a margin at full height: for r = 100 the unit is 48 and a centred bar runs from 1 to
    // 98. A gain that pushes a bar further is cut off at the canvas edge by BarWriter.
    const int unit = std::max(0, t - 2);

    BarWriter bars(context, d->dataColor);
    float from, to;
    auto emptyMark = [&](int i) {
        barExtent(d->drawMode, r, t, 0, from, to);
        bars.bar(i, from, to);
    };
    for (int i = 0; i < n; ++i) {
        // The end of one column is computed like the start of the next, so no value between them
        // is lost.
        const long a = std::lrint((i * step + m) * z);
        const long b = std::lrint(((i + 1) * step + m) * z);
        // Columns before the start of the track get a thin baseline mark.
        if (a < 0) {
            emptyMark(i);
            d->lastValue = 0;
            continue;
        }
        // Once a column reaches the end, all later ones do too, so the rest is filled with
        // baseline marks in one go. This test also keeps the reads below inside the array.
        if (b >= d->length) {
            for (int k = i; k < n; ++k)
                emptyMark(k);
            d->lastValue = 0;
            break;
        }
        const int first = static_cast<int>(a);
        // At a small step, both bounds can round to the same index; the column then still shows
        // one value.
        const int last = std::max(first + 1, static_cast<int>(b));
        const float height = columnHeight(d->values, first, last, d->gain);
        d->lastValue = height;
        barExtent(d->drawMode, r, t, height * unit, from, to);
        bars.bar(i, from, to);
    }
}

// The cue and loop fields are divided in place, so they must be set afresh before each call. A cue
// of 3000 at zoom 3 becomes 1000 and, with first drawn index 900 and step 1, lands in column 100;
// a second call would start from 1000.
void updateWaveformDisplayExtras(ZUAdaptiveDrawingContext* context, ZUWaveformPrivateData* d) {
    const int z = std::max(1, d->zoom);
    d->cue /= z;
    d->loopStart /= z;
    d->loopEnd /= z;
    const int n = d->vertical ? d->height : d->width;
    const int r = d->vertical ? d->width : d->height;
    const double stepUsed = d->stepUsed > 0 ? d->stepUsed : 1.0;
    auto column = [&](int index) { return (index - d->firstDrawnIndex) / stepUsed; };
    auto inView = [n](double x) { return x >= 1 && x < n; };
    ZUDrawContext* canvas = context->context;
    const float across = static_cast<float>(r - 1);

    if (d->cue > 0) {
        const double x = column(d->cue);
        if (inView(x)) {
            canvas->setPenWidth(3);
            canvas->setPenColor(d->cueColor.r, d->cueColor.g, d->cueColor.b, kOverlayAlpha);
            canvas->beginPath();
            context->addBulkLine(static_cast<float>(x), 0, static_cast<float>(x), across);
            canvas->stroke();
        }
    }
    if (d->loopActive || d->loopPending) {
        canvas->setPenWidth(2);
        canvas->setPenColor(d->loopColor.r, d->loopColor.g, d->loopColor.b, kOverlayAlpha);
        canvas->beginPath();
        // The short ticks at top and bottom point into the loop, to the right at its start and to
        // the left at its end, forming a pair of brackets.
        const float top = 1, bottom = static_cast<float>(r - 2);
        const double start = column(d->loopStart);
        if (inView(start)) {
            const float X = static_cast<float>(std::trunc(start));
            context->addBulkLine(X, 0, X, across);
            context->addBulkLine(X, top, X + 3, top);
            context->addBulkLine(X, bottom, X + 3, bottom);
        }
        const double end = column(d->loopEnd);
        // While a loop waits for its end, the end bracket is left out even if the loop is flagged
        // active.
        if (!d->loopPending && inView(end)) {
            const float X = static_cast<float>(std::trunc(end));
            context->addBulkLine(X, 0, X, across);
            context->addBulkLine(X - 3, top, X, top);
            context->addBulkLine(X - 3, bottom, X, bottom);
        }
        canvas->stroke();
    }
    // Drawn last, so that the cursor lies over the cue and loop lines.
    if (!d->hideCursor) {
        canvas->setPenWidth(2.5f);
        canvas->setPenColor(d->cursorColor.r, d->cursorColor.g, d->cursorColor.b, kOverlayAlpha);
        canvas->beginPath();
        const float x = static_cast<float>(d->cursorColumn);
        context->addBulkLine(x, 0, x, across);
        canvas->stroke();
    }
}

void DrawDataLineH_Quartz(ZUDrawContext* context, float a, float b, float c, float d) {
    context->drawLine(a, b, c, d);
}

void DrawDataLineV_Quartz(ZUDrawContext* context, float a, float b, float c, float d) {
    context->drawLine(b, a, d, c);
}

namespace {

// The largest absolute level (marks skipped) of values [from, to), or their sum.
float levelOf(const float* values, int count, long from, long to, bool sum) {
    // Clamping to the start as well as the count turns a reversed or outside range into an empty
    // one, which gives 0.
    from = std::clamp<long>(from, 0, count);
    to = std::clamp<long>(to, from, count);
    float result = 0;
    for (long k = from; k < to; ++k) {
        const float v = std::fabs(valueAt(values, k));
        if (v >= kOverviewLevelLimit) continue;
        result = sum ? result + v : std::max(result, v);
    }
    return result;
}

// At least 1, so silence still shows as a thin line, and at most the thickness, so a large scale
// cannot push a line out of the picture.
int overviewLength(float level, float scale, int thickness) {
    const long length = std::lrintf(level * scale * static_cast<float>(thickness));
    return static_cast<int>(std::clamp<long>(length, 1, std::max(1, thickness)));
}

}  // namespace

void updateWholeWaveformDisplay(ZUDrawContext* context, int width, int height, const float* values, int count,
                                float red, float green, float blue, float alpha, float scale) {
    if (width > height) {
        updateWholeWaveformDisplayTestMac(context, width, height, values, count, red, green, blue, alpha, scale);
        return;
    }
    context->setPenWidth(1);
    context->setPenColor(red, green, blue, alpha);
    // Cleared before the checks below, so a track without values leaves an empty picture rather
    // than the previous one.
    context->clear();
    context->beginPath();
    if (!values || count <= 0) return;
    const int n = std::max(width, height) - 1;
    if (n < 2) return;
    // For 60000 values and a longer side of 1001, n is 1000 and each column takes the peak of 60
    // values.
    const double step = static_cast<double>(count) / n;
    const int thickness = std::min(width, height) - 2;
    double s = 0;
    for (int i = 1; i < n; ++i) {
        const float level = levelOf(values, count, std::lrint(s), std::lrint(s + step), false);
        s += step;
        const int length = overviewLength(level, scale, thickness);
        const float offset = static_cast<float>((thickness - length) / 2);
        const float at = static_cast<float>(i);
        if (height > width)
            DrawDataLineV_Quartz(context, at, offset + 1, at, offset + length + 1);
        else
            DrawDataLineH_Quartz(context, at, offset + 1, at, offset + length + 1);
    }
    context->stroke();
}

// Shows the average level where the other overview shows the peak. A width of 100 gives 799
// sub-columns, so 7990 values put 10 in each.
void updateWholeWaveformDisplayTestMac(ZUDrawContext* context, int width, int height, const float* values, int count,
                                       float red, float green, float blue, float alpha, float scale) {
    context->setPenWidth(1);
    context->setPenColor(red, green, blue, alpha * 2 * 0.125f);
    context->clear();
    context->beginPath();
    if (!values || count <= 0) return;
    const int subColumns = width * 8 - 1;
    if (subColumns < 2) return;
    const double step = static_cast<double>(count) / subColumns;
    const int thickness = height - 2;
    double s = 0;
    for (int i = 1; i < subColumns; ++i) {
        const float sum = levelOf(values, count, std::lrint(s), std::lrint(s + step), true);
        s += step;
        // Dividing by the step rather than by the values counted means a skipped mark weighs in as
        // silence.
        const int length = overviewLength(static_cast<float>(sum / step), scale, thickness);
        const float offset = static_cast<float>((thickness - length) / 2);
        const float x = static_cast<float>(i) * 0.125f;
        context->drawLine(x, offset + 1, x, offset + length + 1);
        // Each line is stroked by itself, so that the faint lines, one unit wide but an eighth
        // apart, add up where they overlap. In a single path an overlap would be painted just
        // once.
        context->stroke();
    }
    context->stroke();
}

// ---- line batch

const char* const vertex_shader_lines =
    "#version 120 \nvoid main() \n{ \n\tgl_FrontColor = gl_Color; \n\tgl_Position = ftransform(); \n} \n";
const char* const fragment_shader_lines = "#version 120 \n \nvoid main() \n{ \n gl_FragColor = gl_Color; \n} \n";

namespace {

constexpr int kFloatsPerLine = 4;
// Coordinates are stored already scaled, as x1, y1, x2, y2. The fill level counts floats, not
// lines: three lines make 12.
struct BulkLines {
    float vertices[kBulkLinesMax * kFloatsPerLine] = {};
    int floats = 0;
    float width = 1;
    ZUColorFloat color{0, 0, 0, 1};
    float scale = 1.0f;
    unsigned program = 0;
    bool programTried = false;
};
BulkLines bulk;

bool batchEngine() {
    const ZURenderEngineType engine = ZUTexture::getDefaultRenderEngine();
    return engine == ZURenderEngineOpenGL || static_cast<int>(engine) == 3;
}

}  // namespace

// Applied as lines are added, so a new factor leaves the lines already waiting as they are.
void updateWaveformScaleFactor(float factor) {
    bulk.scale = factor;
}

void startDrawingBulkLines(float width, float red, float green, float blue, float alpha) {
    bulk.width = width;
    bulk.color = {red, green, blue, alpha};
    if (ZUTexture::getDefaultRenderEngine() == ZURenderEngineOpenGL) {
        glColor4f(red, green, blue, alpha);
        glLineWidth(width);
    }
    bulk.floats = 0;
}

void addBulkLine(float x1, float y1, float x2, float y2) {
    // The batch holds 2048 * 4 = 8192 floats, so the 2048th line just fits. On other engines
    // nothing is stored.
    if (!batchEngine() || bulk.floats + kFloatsPerLine > kBulkLinesMax * kFloatsPerLine) return;
    float* at = bulk.vertices + bulk.floats;
    at[0] = x1 * bulk.scale;
    at[1] = y1 * bulk.scale;
    at[2] = x2 * bulk.scale;
    at[3] = y2 * bulk.scale;
    bulk.floats += kFloatsPerLine;
}

void finishDrawingBulkLines(void*, void*) {
    // While a signature is being recorded, the lines are described to it and not drawn. Their
    // bounding box, width, colour and coordinates go in, so a change to one of these is part of
    // the record.
    if (ZUFrameSignature::recording() && bulk.floats > 0) {
        float minX = bulk.vertices[0], maxX = minX, minY = bulk.vertices[1], maxY = minY;
        for (int i = 0; i + 1 < bulk.floats; i += 2) {
            minX = std::min(minX, bulk.vertices[i]);
            maxX = std::max(maxX, bulk.vertices[i]);
            minY = std::min(minY, bulk.vertices[i + 1]);
            maxY = std::max(maxY, bulk.vertices[i + 1]);
        }
        ZUFrameSignature::beginItem(minX, minY, maxX, maxY, true, bulk.width + 1);
        ZUFrameSignature::addValue(bulk.width);
        ZUFrameSignature::add(&bulk.color, sizeof bulk.color);
        // Takes the filled part alone; coordinates left over from a longer batch stay out of the
        // signature.
        ZUFrameSignature::add(bulk.vertices, sizeof(float) * static_cast<size_t>(bulk.floats));
    } else if (ZUTexture::getDefaultRenderEngine() == ZURenderEngineOpenGL && bulk.floats > 0) {
        // Tried once per process, so a failing shader is not compiled and logged again in each
        // pass. The program then stays 0, which selects the fixed-function pipeline, and the lines
        // are drawn in the colour set below.
        if (!bulk.programTried) {
            bulk.programTried = true;
            bulk.program = shadersCreateProgram(fragment_shader_lines, vertex_shader_lines);
        }
        glUseProgram(bulk.program);
        // Set again because drawing done since the batch was started may have changed them.
        glColor4f(bulk.color.r, bulk.color.g, bulk.color.b, bulk.color.a);
        glLineWidth(bulk.width);
        // Texturing would tint the lines when no program is in use, so it is switched off and
        // afterwards put back as found.
        const GLboolean texturing = glIsEnabled(GL_TEXTURE_2D);
        glDisable(GL_TEXTURE_2D);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, bulk.vertices);
        // The count is in vertices of two floats: three lines are 12 floats and 6 vertices.
        glDrawArrays(GL_LINES, 0, bulk.floats / 2);
        glDisableClientState(GL_VERTEX_ARRAY);
        if (texturing) glEnable(GL_TEXTURE_2D);
        glUseProgram(0);
    }
    // Emptied on every path, drawn or not, so no line carries over into the next batch.
    bulk.floats = 0;
}

int getBulkLineCount() {
    return bulk.floats / kFloatsPerLine;
}
