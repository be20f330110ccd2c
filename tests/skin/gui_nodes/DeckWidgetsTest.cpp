// The grid, beat-difference, crossfader-curve, pad, play and video nodes headless: their
// value models, the sprites they draw and the handlers their events reach.

#include "NodeTestSupport.h"
#include "skin/gui_nodes/ZUNodeBeatDiff.h"
#include "skin/gui_nodes/ZUNodeCFCurve.h"
#include "skin/gui_nodes/ZUNodeGrid.h"
#include "skin/gui_nodes/ZUNodePlayLive.h"
#include "skin/gui_nodes/ZUNodeVideo.h"
#include "skin/gui_nodes/ZUNodeXYPad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using dravik::test::Attributes;
using dravik::test::NodeTest;
using dravik::test::RecordedDraw;
using dravik::test::RecordingTexture;

// Exercises six deck nodes without a window. Each test builds a node from an attribute list and
// sends it events or direct calls, then checks what came out: handler calls, which lambdas append
// to the shared calls list as strings, or draws, which the fake texture records while the node
// renders. Both records only grow, so calls is emptied before each test and between phases, and
// the draw record before each render under examination. Event coordinates are relative to the
// node, while the expected draw positions include posx and posy.
std::vector<std::string> calls;

// Flattens a handler's arguments into one string, so text("cell", {2, 9, 5}) gives "cell 2 9 5"
// and a whole sequence of calls can be compared as a vector of strings, order included.
std::string text(const char* what, std::initializer_list<int> values) {
    std::string s = what;
    for (int v : values)
        s += " " + std::to_string(v);
    return s;
}

// The defaults of deck 1 and param 9 are the "9 1" that turns up in the expected handler strings;
// changing either one breaks those comparisons. The attribute list lives only until this function
// returns.
template <typename Node>
std::unique_ptr<Node> make(std::initializer_list<std::pair<const char*, const char*>> attributes, int deck = 1,
                           int param = 9) {
    auto node = std::make_unique<Node>(dravik::test::sheets(), nullptr, 1.0f, 5, deck, param);
    Attributes list(attributes);
    node->refreshCoordinates(&list);
    return node;
}

// Returns whether the node says it handled the event. For kEventMidi the value argument carries
// the status and midiValue the velocity. Buttons outside 0 to 2 leave the pressed state untouched.
bool event(ZUDrawNode& node, int type, float x = 1, float y = 1, int button = 0, int value = 0, int midiValue = 0) {
    // What input routing does before it delivers a press or a release.
    if (type == kEventPress && button >= 0 && button < 3) node.setPressed(button, 1);
    if (type == kEventRelease && button >= 0 && button < 3) node.setPressed(button, 0);
    return node.executeActionInternal(type, value, x, y, button, 0, 0, 0, 0, midiValue, L' ', node.deck);
}

class DeckWidgets : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        calls.clear();
    }
    // The sprite-sheet draws of one render.
    std::vector<RecordedDraw> renderSprites(ZUDrawNode& node, double dt = 1.0 / 60) {
        // Empties the record first, so the result holds this render's draws alone. The render also
        // moves the node's animations on by dt, so calling it twice is not the same as calling it
        // once.
        RecordingTexture::calls().clear();
        node.render(dt);
        return spriteDraws();
    }
};

// ---- grid

TEST_F(DeckWidgets, GridSizeIsLimitedToItsCellArray) {
    struct Case {
        const char* rows;
        const char* columns;
        int expectedRows, expectedColumns;
    } cases[] = {{"4", "8", 4, 8}, {"0", "-3", 1, 1}, {"33", "500", 32, 32}, {"32", "1", 32, 1}};
    // Each dimension is limited to 1 to 32 on its own: "33" by "500" becomes 32 by 32, while "32"
    // by "1" stays as given.
    for (const Case& c : cases) {
        auto grid = make<ZUNodeGrid>({{"totalrows", c.rows}, {"totalcolumns", c.columns}, {"width", "64"}});
        EXPECT_EQ(grid->getRows(), c.expectedRows);
        EXPECT_EQ(grid->getColumns(), c.expectedColumns);
    }
    // With no attributes at all the grid falls back to two rows and two columns.
    auto defaults = make<ZUNodeGrid>({});
    EXPECT_EQ(defaults->getRows(), 2);
    EXPECT_EQ(defaults->getColumns(), 2);

    // Scripts reach setCell and clickOnCell with any numbers: outside the grid nothing happens.
    auto grid = make<ZUNodeGrid>({{"totalrows", "40"}, {"totalcolumns", "40"}});
    // The handler's middle argument is the param, so the strings read row, 9, column.
    grid->cellHandler = [](int row, int p, int column, ZUDrawNode*) {
        calls.push_back(text("cell", {row, p, column}));
    };
    // The 40 by 40 request was cut to 32 by 32, so 32 is the first index past the end. Each pair
    // has at least one index out of range, on either side and for either dimension.
    for (auto [row, column] : {std::pair{32, 0}, {0, 32}, {-1, 3}, {3, -1}, {1000, 1000}}) {
        grid->setCell(row, column, true, true);
        grid->clickOnCell(row, column);
        EXPECT_FALSE(grid->getCell(row, column));
    }
    EXPECT_TRUE(calls.empty());
    // The pressed row still has its "none" value of -1, so the rejected clicks left no trace in
    // the grid's state either.
    EXPECT_EQ(grid->getPressedRow(), -1);
    // The last valid cell, to show that the limit does not cut off one too many. The fourth
    // argument asks for the handler to be told.
    grid->setCell(31, 31, true, true);
    EXPECT_TRUE(grid->getCell(31, 31));
    EXPECT_EQ(calls, (std::vector<std::string>{"cell 31 9 31"}));
}

TEST_F(DeckWidgets, GridCellsAnswerPressesAndScripts) {
    auto grid = make<ZUNodeGrid>({{"posx", "100"},
                                  {"posy", "50"},
                                  {"width", "200"},
                                  {"height", "100"},
                                  {"upx", "100"},
                                  {"upy", "50"},
                                  {"selx", "0"},
                                  {"sely", "300"},
                                  {"totalrows", "4"},
                                  {"totalcolumns", "8"}});
    grid->cellHandler = [](int row, int p, int column, ZUDrawNode*) {
        calls.push_back(text("cell", {row, p, column}));
    };
    grid->releaseHandler = [](int s, int p, int d, ZUDrawNode*) { calls.push_back(text("release", {s, p, d})); };
    // 200 / 8 and 100 / 4 give the cell size. x = 130 falls in column 5 (125 to 149) and y = 60 in
    // row 2 (50 to 74), hence "cell 2 9 5". The node's own position is not subtracted.
    EXPECT_TRUE(event(*grid, kEventPress, 130, 60));  // 25 x 25 cells
    EXPECT_TRUE(event(*grid, kEventRelease, 130, 60));
    // The right button counts as handled even though no handler runs.
    EXPECT_TRUE(event(*grid, kEventPress, 10, 10, 1));  // right button: nothing
    EXPECT_EQ(calls, (std::vector<std::string>{"cell 2 9 5", "release -1 9 1"}));
    calls.clear();
    grid->setCell(1, 2, true, false);
    EXPECT_TRUE(calls.empty()) << "a quiet set calls nobody";
    // A scripted click reports through the same handler as a mouse press.
    grid->clickOnCell(3, 7);
    EXPECT_EQ(calls, (std::vector<std::string>{"cell 3 9 7"}));

    // The on cell from the "sel" picture, and (without a highlight sprite) the hovered one.
    event(*grid, kEventLeave);
    std::vector<RecordedDraw> draws = renderSprites(*grid);
    ASSERT_EQ(draws.size(), 1u) << "the normal picture is part of the background";
    // Cell (1, 2) starts 50 right and 25 down inside the grid. The same offset is added to the
    // "sel" picture's origin (0, 300) for the source and to the node's position (100, 50) for the
    // target.
    EXPECT_EQ(draws[0].srcX, 50);
    EXPECT_EQ(draws[0].srcY, 325);
    EXPECT_EQ(draws[0].dstX, 150);
    EXPECT_EQ(draws[0].dstY, 75);
    EXPECT_EQ(draws[0].srcW, 25);
    // The last pixel inside the grid belongs to row 3, column 7, so its picture lands at 100 + 7 *
    // 25 = 275 and 50 + 3 * 25 = 125, drawn after the cell that is on.
    event(*grid, kEventMove, 199, 99);
    draws = renderSprites(*grid);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[1].dstX, 275);
    EXPECT_EQ(draws[1].dstY, 125);
    EXPECT_FALSE(event(*grid, kEventWheelVertical));
    // A hidden grid neither takes presses nor draws, although a cell is still on.
    grid->show(0, false);
    EXPECT_FALSE(event(*grid, kEventPress, 10, 10));
    EXPECT_TRUE(renderSprites(*grid).empty());
}

TEST_F(DeckWidgets, GridHighlightShowsTheHoveredAndThePressedCell) {
    auto grid = make<ZUNodeGrid>({{"posx", "0"},
                                  {"posy", "0"},
                                  {"width", "100"},
                                  {"height", "100"},
                                  {"totalrows", "4"},
                                  {"totalcolumns", "4"},
                                  {"celloverx", "500"},
                                  {"cellovery", "10"},
                                  {"celloverw", "20"},
                                  {"celloverh", "20"},
                                  {"celloveroffsetx", "2"},
                                  {"celloveroffsety", "3"},
                                  {"celloverspacex", "5"},
                                  {"celloverspacey", "5"}});
    // Source x 500 is the highlight sprite's own position, which tells its draws apart from those
    // of the cells.
    auto highlightsAt = [&] {
        std::vector<std::pair<float, float>> at;
        for (const RecordedDraw& d : renderSprites(*grid))
            if (d.srcX == 500) at.emplace_back(d.dstX, d.dstY);
        return at;
    };
    event(*grid, kEventPress, 30, 80);  // row 3, column 1
    event(*grid, kEventRelease, 30, 80);
    event(*grid, kEventMove, 60, 10);  // row 0, column 2
    using Points = std::vector<std::pair<float, float>>;
    // The hovered cell comes first, then the pressed one, which outlives its release. Cells are 25
    // apart and the sprite's offset of (2, 3) is added once: row 3, column 1 gives (27, 78).
    EXPECT_EQ(highlightsAt(), (Points{{2 + 2 * 25, 3}, {2 + 25, 3 + 3 * 25}}));
    event(*grid, kEventLeave);
    EXPECT_EQ(highlightsAt(), (Points{{2 + 25, 3 + 3 * 25}})) << "the pressed cell stays";
}

// ---- beat difference

TEST_F(DeckWidgets, BeatDifferenceBarGrowsFromTheCentre) {
    auto bar = make<ZUNodeBeatDiff>({{"posx", "10"},
                                     {"posy", "20"},
                                     {"width", "200"},
                                     {"height", "8"},
                                     {"upx", "0"},
                                     {"upy", "100"},
                                     {"onx", "0"},
                                     {"ony", "120"}});
    // The centre lies 100 into the 200 wide bar and the length is 100 times the value's size,
    // limited to 100. For -0.5 the lit part starts at 100 - 50 = 50 in the picture and at 10 + 50
    // = 60 on the screen. Source and target shift together, so the picture is uncovered, not slid
    // or stretched.
    struct Case {
        float value;
        float srcX, dstX, length;
    } cases[] = {{0.5f, 100, 110, 50}, {-0.5f, 50, 60, 50}, {1, 100, 110, 100}, {-1, 0, 10, 100}, {-3, 0, 10, 100}};
    for (const Case& c : cases) {
        bar->updatePos(c.value);
        std::vector<RecordedDraw> draws = renderSprites(*bar);
        ASSERT_EQ(draws.size(), 2u) << c.value;
        EXPECT_EQ(draws[0].srcY, 100) << "the normal picture first";
        EXPECT_EQ(draws[1].srcX, c.srcX) << c.value;
        EXPECT_EQ(draws[1].srcY, 120);
        EXPECT_EQ(draws[1].dstX, c.dstX) << c.value;
        EXPECT_EQ(draws[1].srcW, c.length) << c.value;
        EXPECT_EQ(draws[1].srcH, 8);
    }
    // At zero the lit part has no length and is not drawn; only the normal picture remains.
    bar->updatePos(0);
    EXPECT_EQ(renderSprites(*bar).size(), 1u);

    bar->pressHandler = [](int s, int p, int d, ZUDrawNode*) { calls.push_back(text("press", {s, p, d})); };
    bar->releaseHandler = [](int s, int p, int d, ZUDrawNode*) { calls.push_back(text("release", {s, p, d})); };
    EXPECT_TRUE(event(*bar, kEventPress));
    // A right press and a move are handled but reach neither handler, which is why only two calls
    // are expected below.
    EXPECT_TRUE(event(*bar, kEventPress, 1, 1, 1));
    EXPECT_TRUE(event(*bar, kEventRelease));
    EXPECT_TRUE(event(*bar, kEventMove));
    EXPECT_FALSE(event(*bar, kEventWheelVertical));
    EXPECT_EQ(calls, (std::vector<std::string>{"press -1 9 1", "release -1 9 1"}));
    bar->show(0, false);
    EXPECT_FALSE(event(*bar, kEventPress));
}

// ---- crossfader curve

TEST_F(DeckWidgets, CurvePointsAreDraggedWithinTheSquare) {
    // Points are stored as fractions of the square, so 200 pixels across and 100 down each stand
    // for 1.
    auto curve = make<ZUNodeCFCurve>({{"posx", "0"}, {"posy", "0"}, {"width", "200"}, {"height", "100"}});
    curve->changeHandler = [](int s, int p, int d, ZUDrawNode*) { calls.push_back(text("changed", {s, p, d})); };

    // A press next to (0.4, 0) = (80, 0) selects it; a drag far left stops it at x = 0.
    EXPECT_TRUE(event(*curve, kEventPress, 82, 3));
    EXPECT_TRUE(curve->hasSelection());
    EXPECT_TRUE(event(*curve, kEventMove, -500, 3));
    // x is already held at 0, while y goes from 3 to 13, a tenth of the height. The two moves of
    // this drag end in a single "changed" call.
    EXPECT_TRUE(event(*curve, kEventMove, -600, 13));
    EXPECT_TRUE(event(*curve, kEventRelease, -600, 13));
    EXPECT_FLOAT_EQ(curve->getPoints(0)[1].x, 0);
    EXPECT_FLOAT_EQ(curve->getPoints(0)[1].y, 0.1f);
    EXPECT_EQ(calls, (std::vector<std::string>{"changed 1 9 1"}));
    EXPECT_FALSE(curve->hasSelection());

    // (0.9, 1) dragged left of the first point keeps the list order: the line folds back.
    calls.clear();
    event(*curve, kEventPress, 178, 97);
    event(*curve, kEventMove, 20, 97);
    event(*curve, kEventRelease, 20, 97);
    // The point moves by the cursor's travel and does not jump to it: 20 - 178 = -158 pixels takes
    // 0.9 to 0.11, not to 20 / 200 = 0.1.
    EXPECT_NEAR(curve->getPoints(0)[2].x, 0.9f - 158 / 200.0f, 1e-5);
    EXPECT_LT(curve->getPoints(0)[2].x, 0.4f);
    // Point 1 was dragged to x = 0 above, so 0.11 is left of where that point began, 0.4, but
    // still right of where it now stands.
    EXPECT_GT(curve->getPoints(0)[2].x, curve->getPoints(0)[1].x);

    // Too far from any movable point: nothing is selected and moves change nothing.
    calls.clear();
    // A copy, so that the comparison after the moves is against the old positions.
    const std::vector<TCFCurvePoint> before = curve->getPoints(1);
    event(*curve, kEventPress, 100, 50);
    EXPECT_FALSE(curve->hasSelection());
    event(*curve, kEventMove, 150, 60);
    event(*curve, kEventRelease, 150, 60);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(curve->getPoints(1)[i].x, before[i].x);
    // A press and release on a point without a move reports no change; fixed points never move.
    event(*curve, kEventPress, 120, 2);  // (0.6, 0) of the right list
    EXPECT_TRUE(curve->hasSelection());
    event(*curve, kEventRelease, 120, 2);
    event(*curve, kEventPress, 199, 99);  // only fixed points there
    EXPECT_FALSE(curve->hasSelection());
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(event(*curve, kEventMidi));
}

// ---- pad

TEST_F(DeckWidgets, PadValuesFollowTheCursor) {
    // The cursor's centre follows the mouse, so its travel is the width less the cursor: 216 - 16
    // = 200. At x = 58 the offset is 58 - 8 = 50 and the reported value 50 * 1000 / 200 = 250.
    // Offsets stop at 0 and 200, so x = 8 and x = 0 both give 0.
    struct Case {
        const char* width;
        const char* cursor;
        float x;
        int pressValue;
        float offset;
    } cases[] = {
        {"216", "16", 108, 500, 100}, {"216", "16", 0, 0, 0},     {"216", "16", 300, 1000, 200},
        {"216", "16", 8, 0, 0},       {"216", "16", 58, 250, 50}, {"216", "16", 160, 760, 152},
        {"16", "16", 10, 0, 0},       {"10", "16", 10, 0, 0},  // no wider than the cursor: no division by zero
    };
    for (const Case& c : cases) {
        auto pad = make<ZUNodeXYPad>({{"width", c.width}, {"height", "116"}, {"cursorwidth", c.cursor}});
        pad->pressHandler = [](int s, int x, int y, int b, int p, int d, ZUDrawNode*) {
            calls.push_back(text("press", {s, x, y, b, p, d}));
        };
        calls.clear();
        event(*pad, kEventPress, c.x, 58);
        ASSERT_EQ(calls.size(), 1u);
        // The press passes 1, the x and y values, the button, then param and deck. y is 58 each
        // time and gives 500.
        EXPECT_EQ(calls[0], text("press", {1, c.pressValue, 500, 0, 9, 1})) << c.width << " at " << c.x;
        EXPECT_NEAR(pad->cursorOffsetX, c.offset, 1e-4);
        EXPECT_TRUE(std::isfinite(pad->getValueX()));
    }
}

TEST_F(DeckWidgets, PadReportsPressMoveAndReleaseAndShowsItsCursor) {
    auto pad = make<ZUNodeXYPad>({{"posx", "10"},
                                  {"posy", "10"},
                                  {"width", "216"},
                                  {"height", "116"},
                                  {"upx", "300"},
                                  {"upy", "0"},
                                  {"overx", "300"},
                                  {"overy", "200"},
                                  {"cursorupx", "600"},
                                  {"cursorupy", "0"},
                                  {"cursoroverx", "-1"}});
    EXPECT_EQ(pad->getValueX(), 0) << "the cursor starts in the top-left corner";
    EXPECT_EQ(pad->cursorOverX, 600) << "a negative over position takes the up one";
    pad->pressHandler = [](int s, int x, int y, int b, int, int, ZUDrawNode*) {
        calls.push_back(text("press", {s, x, y, b}));
    };
    pad->moveHandler = [](int s, int x, int y, int b, int, int, ZUDrawNode*) {
        calls.push_back(text("move", {s, x, y, b}));
    };
    pad->releaseHandler = [](int s, int x, int y, int b, int, int, ZUDrawNode*) {
        calls.push_back(text("release", {s, x, y, b}));
    };
    event(*pad, kEventMove, 50, 50);  // not held: no report
    event(*pad, kEventPress, 110, 58);
    // x gives (158 - 8) / 200, reported as 750, and y gives (33 - 8) / 100, reported as 250.
    event(*pad, kEventMove, 158, 33, 0);
    // Rendered between the move and the release, because the over picture checked below belongs to
    // the held state.
    std::vector<RecordedDraw> draws = renderSprites(*pad);
    event(*pad, kEventRelease, 158, 33);
    // The first number tells the phases apart: 1 for the press, -1 for a move while held, 0 for
    // the release.
    EXPECT_EQ(calls, (std::vector<std::string>{"press 1 510 500 0", "move -1 750 250 0", "release 0 750 250 0"}));
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].srcY, 200) << "the over picture while held";
    EXPECT_EQ(draws[1].srcX, 600);
    EXPECT_EQ(draws[1].dstX, 10 + 150);
    EXPECT_EQ(draws[1].dstY, 10 + 25);
    EXPECT_EQ(draws[1].srcW, 16);
    EXPECT_FALSE(event(*pad, kEventMidi));
}

// ---- play

TEST_F(DeckWidgets, PlayRingTurnsInTickSteps) {
    auto play = make<ZUNodePlayLive>({{"posx", "0"},
                                      {"posy", "0"},
                                      {"width", "80"},
                                      {"height", "80"},
                                      {"radius", "38"},
                                      {"cursorsize", "8"},
                                      {"cursorcolor", "#FFFFFF"},
                                      {"trailcursorcolor", "#000000"}});
    play->updateState(true);
    play->render(0);  // the first drawing resets the angle
    // Half a turn a second; the texture turns in 5.625-degree steps, rounded up.
    struct Step {
        double dt;
        double angle;
        double drawn;
    } steps[] = {{0.01, 1.8, 5.625},
                 {0.02, 5.4, 5.625},
                 {0.002, 5.76, 11.25},
                 {0.5, 95.76, 101.25},
                 {1.5, 5.76, 11.25}};  // past 360 it starts again
    for (const Step& s : steps) {
        RecordingTexture::calls().clear();
        play->render(s.dt);
        EXPECT_NEAR(play->getRingAngle(), s.angle, 1e-9);
        EXPECT_NEAR(play->getDrawnAngle(), s.drawn, 1e-9);
        // The ring is looked up among the canvas draws, not those from the sprite sheet, and there
        // must be exactly one before its angle is read.
        const std::vector<RecordedDraw> ring = canvasDraws();
        ASSERT_EQ(ring.size(), 1u);
        EXPECT_NEAR(ring[0].angle, s.drawn, 1e-4);
    }
    play->updateState(true);
    EXPECT_NEAR(play->getRingAngle(), 5.76, 1e-9) << "no change: no restart";
    // Stopping puts the angle back to 0 at once, without waiting for a render.
    play->updateState(false);
    EXPECT_EQ(play->getRingAngle(), 0);
    play->render(1);
    EXPECT_EQ(play->getRingAngle(), 0) << "stopped: the ring stands";
}

TEST_F(DeckWidgets, PlayPressedPictureFadesOut) {
    auto play = make<ZUNodePlayLive>(
        {{"posx", "0"}, {"posy", "0"}, {"width", "80"}, {"height", "80"}, {"downx", "200"}, {"downy", "0"}});
    // Finds the pressed picture by its source x of 200 and gives 0 when it is not drawn. Each call
    // renders, so it also moves the fade on by dt.
    auto downAlpha = [&](double dt) {
        for (const RecordedDraw& d : renderSprites(*play, dt))
            if (d.srcX == 200) return d.alpha;
        return 0.0f;
    };
    EXPECT_EQ(downAlpha(0.1), 0);
    event(*play, kEventPress);
    EXPECT_FLOAT_EQ(downAlpha(0.1), 1) << "held: full";
    event(*play, kEventRelease);
    // The fade loses 2 a second: 0.1 s takes 1 to 0.8, another 0.25 s takes it to 0.3, and the
    // next 0.25 s would pass zero, so it ends there.
    EXPECT_FLOAT_EQ(downAlpha(0.1), 0.8f);
    EXPECT_FLOAT_EQ(downAlpha(0.25), 0.3f);
    EXPECT_EQ(downAlpha(0.25), 0) << "faded out";
}

TEST_F(DeckWidgets, PlayAnswersMouseMidiAndShortcuts) {
    auto play = make<ZUNodePlayLive>({{"width", "80"}, {"height", "80"}});
    play->leftPressHandler = [](int s, int p, int d, ZUDrawNode*) { calls.push_back(text("press", {s, p, d})); };
    play->leftReleaseHandler = [](int s, int, int, ZUDrawNode*) { calls.push_back(text("release", {s})); };
    play->rightPressHandler = [](int s, int, int, ZUDrawNode*) { calls.push_back(text("rpress", {s})); };
    play->doubleClickHandler = [](int s, int, int, ZUDrawNode*) { calls.push_back(text("double", {s})); };
    // The handled flag is separate from the calls: a right release is handled although its slot is
    // empty. A note-on with velocity 0 counts as a release, as MIDI defines it. A control change
    // and a shortcut have no release of their own here, so one event gives both press and release.
    struct Case {
        int type, button, status, velocity;
        bool handled;
        std::vector<std::string> expected;
    } cases[] = {
        {kEventPress, 0, 0, 0, true, {"press -1 9 1"}},
        {kEventRelease, 0, 0, 0, true, {"release -1"}},
        {kEventPress, 1, 0, 0, true, {"rpress -1"}},
        {kEventRelease, 1, 0, 0, true, {}},  // empty slot skipped
        {kEventDoubleClick, 0, 0, 0, true, {"double -1"}},
        {kEventMidi, 0, kMidiNoteOn, 100, true, {"press -1 9 1"}},
        {kEventMidi, 0, kMidiNoteOn, 0, true, {"release -1"}},
        {kEventMidi, 0, kMidiNoteOff, 64, true, {"release -1"}},
        {kEventMidi, 0, kMidiControlChange, 127, true, {"press -1 9 1", "release -1"}},
        {kEventShortcut, 0, 0, 0, true, {"press -1 9 1", "release -1"}},
        {kEventWheelVertical, 0, 0, 0, false, {}},
        {kEventKey, 0, 0, 0, false, {}},
        {kEventFocusGained, 0, 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        calls.clear();
        EXPECT_EQ(event(*play, c.type, 1, 1, c.button, c.status, c.velocity), c.handled) << c.type;
        EXPECT_EQ(calls, c.expected) << "type " << c.type << " status " << c.status << " velocity " << c.velocity;
    }
    // Disabling stops MIDI notes from reaching the handlers, yet the node still says it can be
    // learned and still counts one shortcut.
    play->enable(0, false);
    calls.clear();
    EXPECT_FALSE(event(*play, kEventMidi, 1, 1, 0, kMidiNoteOn, 100));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(play->getCanUseLearn());
    EXPECT_EQ(play->getTotalShortcutsKB(), 1);
}

// ---- video

TEST_F(DeckWidgets, VideoShowsTheTextureItIsHanded) {
    auto video = make<ZUNodeVideo>({{"posx", "20"}, {"posy", "30"}, {"width", "320"}, {"height", "180"}});
    RecordingTexture::calls().clear();
    video->render(0.1);
    EXPECT_TRUE(RecordingTexture::calls().empty()) << "nothing of its own without a texture";

    // The 2 is the texture's scale: 1280 x 720 pixels become the 640 x 360 points expected as the
    // source size, which is then stretched to the node's 320 x 180.
    RecordingTexture frame(true, 2);
    frame.width = 1280;
    frame.height = 720;
    // Flag 1 flips the picture vertically; handing over the same texture again with 0 turns the
    // flip off.
    for (int flag : {1, 0}) {
        video->setTexture(&frame, flag);
        RecordingTexture::calls().clear();
        video->render(0.1);
        const std::vector<RecordedDraw> draws = canvasDraws();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].texture, &frame);
        EXPECT_EQ(draws[0].srcW, 640) << "its own size in points";
        EXPECT_EQ(draws[0].srcH, 360);
        EXPECT_EQ(draws[0].dstX, 20);
        EXPECT_EQ(draws[0].dstW, 320);
        EXPECT_EQ(draws[0].dstH, 180);
        EXPECT_EQ(draws[0].flipY, flag == 1);
    }

    video->leftReleaseHandler = [](int s, int p, int d, ZUDrawNode*) { calls.push_back(text("release", {s, p, d})); };
    video->moveHandler = [](int s, int x, int y, int b, int p, int d, ZUDrawNode*) {
        calls.push_back(text("move", {s, x, y, b, p, d}));
    };
    // No press handler is set, and the press is handled all the same.
    EXPECT_TRUE(event(*video, kEventPress));
    EXPECT_TRUE(event(*video, kEventRelease));
    // The move is reported with no button held, unlike the pad's. The coordinates lose their
    // fraction, 7.8 to 7 and 9.2 to 9, and the button number 2 is passed on as it came.
    EXPECT_TRUE(event(*video, kEventMove, 7.8f, 9.2f, 2));
    EXPECT_TRUE(event(*video, kEventLeave));
    EXPECT_FALSE(event(*video, kEventWheelVertical));
    EXPECT_EQ(calls, (std::vector<std::string>{"release -1 9 1", "move -1 7 9 2 9 1"}));
}

}  // namespace
