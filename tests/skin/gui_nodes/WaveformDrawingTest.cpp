// Waveform layers, overlays and overviews drawn from synthetic display values and read back
// from the canvas; the line batch drawn into an off-screen target.

#include "GLTestContext.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUSoundDisplayLogicNew.h"
#include "drawing/gl/ZUTexture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Out of 255, so a half-covered pixel of an opaque line, about 128, still counts, while a single
// stroke at quarter alpha, about 64, does not.
constexpr int kInk = 100;  // alpha of a pixel counted as drawn

// Rows are stored one after another with four bytes a pixel and alpha last: on a 200-pixel canvas,
// x = 2, y = 1 reads byte (200 + 2) * 4 + 3 = 811. The coordinates must lie inside the canvas, as
// nothing checks them here.
int alphaAt(ZUDrawContext& canvas, int x, int y) {
    return canvas.getDataAlwaysInRGBA(true)[(static_cast<size_t>(y) * canvas.pixelWidth + x) * 4 + 3];
}

// Inked rows of a column: the bar's length across the layer.
int columnInk(ZUDrawContext& canvas, int x) {
    int rows = 0;
    for (int y = 0; y < canvas.pixelHeight; ++y)
        rows += alphaAt(canvas, x, y) >= kInk;
    return rows;
}

// The counterpart of columnInk for tall overviews, where the track runs down the canvas and a bar
// lies along a row.
int rowInk(ZUDrawContext& canvas, int y) {
    int columns = 0;
    for (int x = 0; x < canvas.pixelWidth; ++x)
        columns += alphaAt(canvas, x, y) >= kInk;
    return columns;
}

void save(ZUDrawContext& canvas, const std::string& name) {
    dravik::test::saveRgbaPng(name, canvas.getDataAlwaysInRGBA(true), canvas.pixelWidth, canvas.pixelHeight);
}

// A horizontal layer of 200 x 40 over the values (t = 20, a full bar is 2 x 18 + 1 rows).
ZUWaveformPrivateData layerOver(const std::vector<float>& values, int zoom = 3, int cursor = 100) {
    ZUWaveformPrivateData d;
    // Has to run before the assignments below, which override its defaults; fields not set here,
    // such as the position, keep the reset state in tests that do not change them.
    resetWaveformPrivateData(&d);
    d.width = 200;
    d.height = 40;
    // Borrows the vector's storage without copying it, so the vector must outlive the layer data
    // and must not be resized while it is in use.
    d.values = values.data();
    d.length = static_cast<int>(values.size());
    d.zoom = zoom;
    d.cursorColumn = cursor;
    d.dataColor = {1, 1, 1, 1};
    return d;
}

// Gives the adaptive context the layer's own size and orientation, so tests change these in the
// data alone. The data goes in by reference because drawing writes fields back, among them
// firstDrawnIndex, length and step, which the tests then read.
void draw(ZUDrawContext& canvas, ZUWaveformPrivateData& d) {
    ZUAdaptiveDrawingContext adaptive(&canvas, 0, 0, d.width, d.height, d.vertical);
    updateWaveformDisplay(&adaptive, &d);
}

// Expected inked rows of a centred bar of relative height h on a 40-pixel layer: from
// 20 - 18h - 1 to 20 + 18h, with anti-aliased half pixels at both ends.
int centredBarRows(float h) {
    // The cast drops the fraction: 0.9 gives 33.4 and so 33 rows, 0.1 gives 4. Callers allow two
    // rows either way for the soft ends.
    return static_cast<int>(2 * 18 * h + 1);
}

// With the position at the start of the track and the cursor in column 100, the first drawn index
// is 0 - 100 = -100, counted in columns. Column 100 then covers values 0 to 2 at zoom 3, and
// column 101 starts at value 3. The peak sits in the middle value, so a column showing just its
// first or last value would fail.
TEST(WaveformLayer, ThePlayPositionFallsInTheCursorColumn) {
    // Values 0..2 hold 0.9 at most; from value 3 on every value is 0.1.
    std::vector<float> values(3000, 0.1f);
    values[0] = 0.2f;
    values[1] = 0.9f;
    values[2] = 0.5f;
    ZUDrawContext canvas(200, 40, 1);
    ZUWaveformPrivateData d = layerOver(values);
    draw(canvas, d);
    save(canvas, "waveform_cursor_column");

    EXPECT_EQ(d.firstDrawnIndex, -100);
    EXPECT_EQ(d.position, -100) << "the drawing keeps the first drawn index";
    EXPECT_NEAR(columnInk(canvas, 100), centredBarRows(0.9f), 2) << "values 0 to 2 at the cursor";
    EXPECT_NEAR(columnInk(canvas, 101), centredBarRows(0.1f), 2);
    for (int x : {0, 50, 99})
        EXPECT_LE(columnInk(canvas, x), 2) << "empty mark before the track at column " << x;
    EXPECT_GT(columnInk(canvas, 50), 0) << "the empty mark is drawn";
}

// The loud value at index 120 must land in column 120 / (zoom x step): 30 at zoom 4, 60 at step 2,
// 40 at zoom 3. Zoom 0 has to act like zoom 1 and give 120.
TEST(WaveformLayer, ZoomAndSpeedChooseTheValuesOfAColumn) {
    // One loud value among quiet ones; the first drawn index is 0 (position = cursor x zoom).
    struct Case {
        int zoom;
        double step;
        int column;
    } cases[] = {{1, 1.0, 120}, {4, 1.0, 30}, {1, 2.0, 60}, {3, 1.0, 40}, {0, 1.0, 120}};
    for (const Case& c : cases) {
        std::vector<float> values(4000, 0.0f);
        values[120] = 1.0f;
        ZUDrawContext canvas(200, 40, 1);
        ZUWaveformPrivateData d = layerOver(values, c.zoom, 10);
        d.step = c.step;
        // Cancels the cursor's offset of 10 columns. At zoom 4 the position is 40, and 40 / 4 - 10
        // = 0, so columns count from the start of the track.
        d.position = static_cast<int>(10 * c.step * std::max(1, c.zoom));
        draw(canvas, d);
        EXPECT_EQ(d.firstDrawnIndex, 0);
        int loudest = -1, most = 0;
        // The strict comparison keeps the first of equally tall columns, so the quiet columns'
        // thin marks cannot displace the loud one.
        for (int x = 0; x < 200; ++x)
            if (columnInk(canvas, x) > most) {
                most = columnInk(canvas, x);
                loudest = x;
            }
        EXPECT_EQ(loudest, c.column) << "zoom " << c.zoom << " step " << c.step;
        EXPECT_NEAR(most, centredBarRows(1.0f), 2);
    }
}

// Values far above 1 stand for marks rather than levels. At a gain of 0.1 the level 0.5 shrinks to
// 0.05, about 2 rows, while the marks must keep heights of 0.75 and 1.0, which is 28 and 37 rows.
// Zoom 1 and cursor 0 make the column equal to the value index.
TEST(WaveformLayer, BeatMarksHaveFixedHeightsWhateverTheGain) {
    std::vector<float> values(1000, 0.0f);
    values[30] = 61.0f;  // first beat of a bar
    values[90] = 55.4f;  // a beat
    values[150] = 0.5f;  // a level
    ZUDrawContext canvas(200, 40, 1);
    ZUWaveformPrivateData d = layerOver(values, 1, 0);
    d.gain = 0.1f;
    draw(canvas, d);
    save(canvas, "waveform_beat_marks");
    EXPECT_NEAR(columnInk(canvas, 30), centredBarRows(0.75f), 2);
    EXPECT_NEAR(columnInk(canvas, 90), centredBarRows(1.0f), 2);
    EXPECT_NEAR(columnInk(canvas, 150), centredBarRows(0.05f), 2);
}

TEST(WaveformLayer, DrawModesGrowBarsFromAnEdge) {
    std::vector<float> values(1000, 0.5f);
    for (int mode : {1, 2}) {
        ZUDrawContext canvas(200, 40, 1);
        ZUWaveformPrivateData d = layerOver(values, 1, 0);
        d.drawMode = mode;
        draw(canvas, d);
        // Mode 2 grows from row 0 and mode 1 from row 39. A half-level bar is about 19 rows long,
        // so it stops well short of row 30 or row 9 respectively; a centred bar would leave the
        // edge row empty.
        const int edge = mode == 2 ? 0 : 39, far = mode == 2 ? 30 : 9;
        EXPECT_GE(alphaAt(canvas, 50, edge), kInk) << "mode " << mode;
        EXPECT_LT(alphaAt(canvas, 50, far), kInk) << "mode " << mode;
        EXPECT_NEAR(columnInk(canvas, 50), 2 * 9 + 1, 2);
    }
}

// At zoom 1 the 150 values would fill columns 0 to 149, yet the bars are expected to stop at 148:
// column 149, that of the last value, already shows the empty mark. The value remembered from the
// last column is then 0.
TEST(WaveformLayer, ATrackEndingInTheViewShowsEmptyMarksFromItsEnd) {
    std::vector<float> values(150, 0.8f);
    ZUDrawContext canvas(200, 40, 1);
    ZUWaveformPrivateData d = layerOver(values, 1, 0);
    draw(canvas, d);
    EXPECT_NEAR(columnInk(canvas, 148), centredBarRows(0.8f), 2);
    for (int x : {149, 150, 199})
        EXPECT_LE(columnInk(canvas, x), 2) << x;
    EXPECT_EQ(d.lastValue, 0);
}

TEST(WaveformLayer, WithoutValuesOnlyEmptyMarksShow) {
    ZUDrawContext canvas(200, 40, 1);
    ZUWaveformPrivateData d = layerOver({}, 3, 100);
    // Replaces the pointer layerOver took from its temporary vector, whose storage is gone by now.
    // The position, length and step set next are leftovers that drawing has to cope with: a null
    // pointer forces the length to 0, and a step of 0 becomes 1.
    d.values = nullptr;
    d.position = 5000;
    d.length = 9000;
    d.step = 0;
    draw(canvas, d);
    EXPECT_EQ(d.length, 0);
    EXPECT_EQ(d.step, 1.0);
    for (int x = 0; x < 200; x += 20)
        EXPECT_LE(columnInk(canvas, x), 2);
    EXPECT_GT(columnInk(canvas, 40), 0);
}

TEST(WaveformLayer, AVerticalLayerIsTheSamePictureTransposed) {
    std::vector<float> values(3000);
    // Since 37 and 100 share no factor, each run of 100 values passes through all levels from 0.00
    // to 0.99 in scattered order, so a shifted or mirrored picture would show up as differences.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>((i * 37) % 100) / 100.0f;
    values[400] = 70.0f;
    ZUDrawContext wide(200, 40, 1), tall(40, 200, 1);
    ZUWaveformPrivateData h = layerOver(values, 2, 60);
    // At zoom 2 with the cursor at 60 the first drawn index is 500 / 2 - 60 = 190, which puts the
    // mark at value 400 in column 200 - 190 = 10, inside the view.
    h.position = 500;
    h.cue = 520;
    h.loopActive = 1;
    h.loopStart = 300;
    h.loopEnd = 700;
    // Copied before anything is drawn, because drawing rewrites fields such as the position and
    // the cue. Both copies point at the same values.
    ZUWaveformPrivateData v = h;
    v.width = 40;
    v.height = 200;
    v.vertical = true;
    for (auto* pair : {&h, &v}) {
        ZUDrawContext& canvas = pair->vertical ? tall : wide;
        ZUAdaptiveDrawingContext adaptive(&canvas, 0, 0, pair->width, pair->height, pair->vertical);
        updateWaveformDisplay(&adaptive, pair);
        updateWaveformDisplayExtras(&adaptive, pair);
    }
    save(tall, "waveform_vertical");
    int differences = 0;
    // Column x, row y of the wide canvas must match column y, row x of the tall one. All 8,000
    // alphas are compared for equality, with no tolerance.
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 40; ++y)
            differences += alphaAt(wide, x, y) != alphaAt(tall, y, x);
    EXPECT_EQ(differences, 0);
}

// An active loop shows both its lines, a pending one just its start, and without either both stay
// hidden even though the bounds are set. The cue and cursor lines appear in all three cases.
TEST(WaveformOverlays, CueLoopAndCursorLines) {
    std::vector<float> values(3000, 0.0f);
    struct Case {
        int loopActive, loopPending;
        bool startLine, endLine;
    } cases[] = {{1, 0, true, true}, {0, 1, true, false}, {0, 0, false, false}};
    for (const Case& c : cases) {
        ZUDrawContext canvas(200, 40, 1);
        ZUWaveformPrivateData d = layerOver(values, 3, 100);
        d.position = 300;  // the first drawn index is 0: column = value index / 3
        d.cue = 3 * 150;
        d.loopActive = c.loopActive;
        d.loopPending = c.loopPending;
        d.loopStart = 3 * 30;
        d.loopEnd = 3 * 60;
        d.cueColor = {1, 0, 0, 1};
        d.loopColor = {0, 1, 0, 1};
        d.cursorColor = {0, 0, 1, 1};
        ZUAdaptiveDrawingContext adaptive(&canvas, 0, 0, 200, 40, false);
        updateWaveformDisplay(&adaptive, &d);
        // The bars and empty marks would add ink to the columns counted below. The data keeps what
        // the first pass wrote into it, which the overlays are drawn from.
        canvas.clear();  // the overlays alone
        updateWaveformDisplayExtras(&adaptive, &d);
        if (c.loopActive) save(canvas, "waveform_overlays");
        EXPECT_EQ(d.cue, 150) << "fields become columns' value indexes";
        EXPECT_GE(columnInk(canvas, 150), 35) << "cue line across";
        EXPECT_GE(columnInk(canvas, 100), 35) << "cursor line across";
        EXPECT_EQ(columnInk(canvas, 30) >= 35, c.startLine);
        EXPECT_EQ(columnInk(canvas, 60) >= 35, c.endLine);
        // Ticks point into the loop: after the start, before the end.
        EXPECT_EQ(alphaAt(canvas, 32, 1) >= kInk, c.startLine);
        // With lines at columns 30 and 60, row 1 is probed two columns inside the loop, at 32 and
        // 58, and three outside, at 27 and 63. A tick pointing the wrong way would ink the outer
        // probes.
        EXPECT_EQ(alphaAt(canvas, 58, 1) >= kInk, c.endLine);
        EXPECT_LT(alphaAt(canvas, 27, 1), kInk);
        EXPECT_LT(alphaAt(canvas, 63, 1), kInk);
    }
}

// The cue at 250 lies past column 199, and the cursor would stand in column 100 if it were not
// hidden. With the bars cleared away, a single inked pixel anywhere fails the test.
TEST(WaveformOverlays, LinesOutsideTheViewAndAHiddenCursorAreNotDrawn) {
    std::vector<float> values(3000, 0.0f);
    ZUDrawContext canvas(200, 40, 1);
    ZUWaveformPrivateData d = layerOver(values, 1, 100);
    d.position = 100;  // first drawn index 0
    d.cue = 250;       // beyond the view
    d.hideCursor = 1;
    ZUAdaptiveDrawingContext adaptive(&canvas, 0, 0, 200, 40, false);
    updateWaveformDisplay(&adaptive, &d);
    canvas.clear();
    updateWaveformDisplayExtras(&adaptive, &d);
    for (int x = 0; x < 200; ++x)
        EXPECT_EQ(columnInk(canvas, x), 0) << x;
}

TEST(WaveformOverview, ColumnsShowTheLoudestLevelAndSkipMarks) {
    // Tall context: 199 rows of the track, bars across 38 pixels.
    std::vector<float> values(1990, 0.25f);
    // Ten values fall to a row, and in the first half each ten hold one full level among 0.1s. The
    // loudest fills all 38 pixels, whereas an average of 0.19 would fill about 7.
    for (int i = 0; i < 995; ++i)
        values[i] = (i % 10 == 3) ? 1.0f : 0.1f;
    // Falls around row 150, the one measured below; taken as a level, it would fill the row
    // instead of the expected 0.25 x 38, about 10 pixels.
    values[1500] = 61.0f;
    ZUDrawContext tall(40, 200, 1);
    updateWholeWaveformDisplay(&tall, 40, 200, values.data(), static_cast<int>(values.size()), 1, 1, 1, 1, 1.0f);
    save(tall, "waveform_overview_tall");
    EXPECT_NEAR(rowInk(tall, 50), 38, 1) << "the loudest value of the column";
    EXPECT_NEAR(rowInk(tall, 150), 10, 1) << "a quarter level, the mark skipped";
    EXPECT_EQ(rowInk(tall, 0), 0) << "the first column stays empty";

    // Wide context: sub-columns average their values (2.5 a sub-column here), so the picture's
    // extent follows the mean level: twice the level, about twice the extent (strokes of
    // different lengths overlap at a quarter alpha, so not exactly).
    std::vector<float> levels(8000, 0.25f);
    for (int i = 0; i < 4000; ++i)
        levels[i] = 0.5f;
    // With 8,000 values over 400 columns, each column covers 20, so this mark belongs to column
    // 300, where the quiet half is measured. Levels change at value 4000, which is column 200.
    levels[6000] = 65.0f;
    ZUDrawContext wide(400, 40, 1);
    updateWholeWaveformDisplay(&wide, 400, 40, levels.data(), static_cast<int>(levels.size()), 1, 1, 1, 1, 1.0f);
    save(wide, "waveform_overview_wide");
    const int loud = columnInk(wide, 100), quiet = columnInk(wide, 300);
    EXPECT_GT(loud, 1.8 * quiet) << loud << " " << quiet;
    EXPECT_GT(quiet, 0.2 * 38);
    EXPECT_LT(quiet, 0.4 * 38) << "the mark skipped";

    // No values: a cleared canvas.
    updateWholeWaveformDisplay(&wide, 400, 40, nullptr, 0, 1, 1, 1, 1, 1.0f);
    // The canvas still held the previous picture, so empty columns show that a call without values
    // clears it rather than leaving it alone.
    for (int x = 0; x < 400; x += 50)
        EXPECT_EQ(columnInk(wide, x), 0);
}

TEST(LineBatch, WithoutTheOpenGLEngineNothingIsCollected) {
    // The engine setting is shared by the whole program, so the test chooses it instead of relying
    // on what ran before.
    ZUTexture::setDefaultRenderDevice(ZURenderEngineNone, nullptr, nullptr);
    startDrawingBulkLines(1, 1, 1, 1, 1);
    addBulkLine(0, 0, 10, 10);
    EXPECT_EQ(getBulkLineCount(), 0);
    // Finishing must also work on a batch that never collected a line.
    finishDrawingBulkLines(nullptr, nullptr);
}

// A suite of its own, since GoogleTest does not let TEST and TEST_F share a suite name.
class LineBatchGL : public dravik::test::GLTest {};

TEST_F(LineBatchGL, OutlinesBeyondTheBatchAreDroppedAndTheRestDrawnInOneCall) {
    ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);
    dravik::test::OffscreenTarget target(200, 200);
    updateWaveformScaleFactor(2.0f);
    startDrawingBulkLines(1, 0.33f, 0.33f, 1, 1);
    // 600 outlined 4 x 4 controls, four lines each, row by row: 2,400 lines for 2,048 places.
    for (int control = 0; control < 600; ++control) {
        // Twenty outlines a row, 5 units apart across and 3 down. Control 599 is column 19 of row
        // 29, at (95, 87), and ends up at pixel (190, 174) after scaling by 2, still inside the
        // 200 x 200 target.
        const float x = static_cast<float>(control % 20) * 5, y = static_cast<float>(control / 20) * 3;
        addBulkLine(x, y, x + 4, y);
        addBulkLine(x + 4, y, x + 4, y + 2);
        addBulkLine(x + 4, y + 2, x, y + 2);
        addBulkLine(x, y + 2, x, y);
    }
    // The count stops at the limit: 2,048 / 4 = 512 whole outlines fit, so controls 0 to 511 are
    // kept and the last 88 are dropped.
    EXPECT_EQ(getBulkLineCount(), kBulkLinesMax);
    finishDrawingBulkLines(nullptr, nullptr);
    EXPECT_EQ(getBulkLineCount(), 0);
    target.savePng("line_batch_outlines");
    // The scale factor outlives the test, so it goes back to 1 for the tests that follow.
    updateWaveformScaleFactor(1.0f);
    // Control 0 (scaled by 2: its top edge on row 0, x 0..8) is outlined; control 599 is not.
    int top = 0, last = 0;
    // Either of two rows may carry the edge, as the exact row depends on how the line is
    // rasterized; five of the seven columns are enough.
    for (int x = 1; x < 8; ++x)
        top += target.at(x, 0).b > 200 || target.at(x, 1).b > 200;
    // Covers the inside of control 599's top edge, which would span x 190 to 198. Any trace of
    // blue there means a dropped line was drawn.
    for (int x = 192; x < 198; ++x)
        last += target.at(x, 174).b > 0 || target.at(x, 175).b > 0;
    EXPECT_GE(top, 5);
    EXPECT_EQ(last, 0);
    // OpenGL keeps an error flag until it is read, so this also catches errors raised by the
    // earlier calls.
    EXPECT_EQ(glGetError(), 0u);
    ZUTexture::setDefaultRenderDevice(ZURenderEngineNone, nullptr, nullptr);
}

}  // namespace
