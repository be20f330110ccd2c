#pragma once
// Drawing shared by the waveform widgets: a deck's scrolling waveform layer with its cue, loop
// and cursor lines, a whole track's overview, and the process-wide batch of line segments the
// node manager outlines controls with.
//
// Waveform values are one float per 100 frames of a track, normally 0..1 before the gain; a
// value above 1 is a beat mark (above 60 the first beat of a bar).
//
// Thread: render thread only. The waveform functions draw into a draw context that the caller
// uploads; the line batch draws straight with OpenGL inside the node manager's render pass.

#include "base/common/ZUUtils.h"

class ZUDrawContext;

// The state of one drawn waveform layer; resetWaveformPrivateData sets the defaults.
struct ZUWaveformPrivateData {
    int width = 100;
    int height = 100;
    bool vertical = false;          // scrolls along the height
    const float* values = nullptr;  // not owned
    // Set on the first layer only: which further layers exist.
    const float* values2 = nullptr;
    const float* values3 = nullptr;
    float gain = 1.0f;  // applied to values of 1 or less
    int position = 0;   // play position as a value index; drawing replaces it by the first drawn index
    int length = 0;     // number of values
    int previousLength = 0;
    int cue = 0;
    int loopActive = 0;
    int loopPending = 0;  // a loop start is set and waits for its end
    int loopStart = 0;
    int loopEnd = 0;
    double step = 1.0;      // absolute playing speed
    double stepUsed = 1.0;  // the step of the last drawing
    int firstDrawnIndex = -1;
    float lastValue = -1.0f;  // the bar height of the previous column
    int zoom = 3;             // value indexes per column at normal speed
    int cursorColumn = 1;
    int hideCursor = 0;
    int drawMode = 0;  // 1 bars from the far edge, 2 from the near edge, else centred
    ZUColorFloat dataColor{0, 0, 0, 1};
    ZUColorFloat cueColor{0, 0, 0, 1};
    ZUColorFloat loopColor{0, 0, 0, 1};
    ZUColorFloat cursorColor{0, 0, 0, 1};
};

// A draw context seen in (column, across) coordinates: lines are drawn with x and y exchanged
// when the layer is vertical.
class ZUAdaptiveDrawingContext {
public:
    ZUAdaptiveDrawingContext(ZUDrawContext* context, int x, int y, int width, int height, bool vertical)
        : context(context), x(x), y(y), width(width), height(height), vertical(vertical) {}
    void addBulkLine(float x1, float y1, float x2, float y2);
    bool isUsingDrawContext() const { return true; }

    ZUDrawContext* context;
    int x, y, width, height;
    bool vertical;
};

void resetWaveformPrivateData(ZUWaveformPrivateData* data);
// One scrolling layer; the play position falls in the cursor column.
void updateWaveformDisplay(ZUAdaptiveDrawingContext* context, ZUWaveformPrivateData* data);
// Cue, loop and cursor lines of a layer drawn just before (divides cue and loop fields by the zoom).
void updateWaveformDisplayExtras(ZUAdaptiveDrawingContext* context, ZUWaveformPrivateData* data);
// Clears the context and draws count values across it; a context wider than high goes to
// updateWholeWaveformDisplayTestMac.
void updateWholeWaveformDisplay(ZUDrawContext* context, int width, int height, const float* values, int count,
                                float red, float green, float blue, float alpha, float scale);
// The wide overview: eight sub-columns a pixel at a quarter of the alpha, averaged.
void updateWholeWaveformDisplayTestMac(ZUDrawContext* context, int width, int height, const float* values, int count,
                                       float red, float green, float blue, float alpha, float scale);
void DrawDataLineH_Quartz(ZUDrawContext* context, float a, float b, float c, float d);
void DrawDataLineV_Quartz(ZUDrawContext* context, float a, float b, float c, float d);

// ---- the line batch (node manager's render pass)
constexpr int kBulkLinesMax = 2048;
extern const char* const vertex_shader_lines;
extern const char* const fragment_shader_lines;
void updateWaveformScaleFactor(float factor);
void startDrawingBulkLines(float width, float red, float green, float blue, float alpha);
// Lines past kBulkLinesMax in one batch are dropped.
void addBulkLine(float x1, float y1, float x2, float y2);
void finishDrawingBulkLines(void* device, void* deviceContext);
// Lines waiting in the batch.
int getBulkLineCount();
