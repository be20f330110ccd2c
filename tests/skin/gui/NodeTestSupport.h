#pragma once
// Headless node tests: recording textures in place of GL ones, a settable clock for double
// clicks, a fake main window for the node manager, and attribute lists.

#include "RecordingTexture.h"
#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dravik::test {

using RecordedDraw = RecordedCall;

struct FakeClock {
    static inline int64_t now = 1000;
    static int64_t read() { return now; }
};

class FakeWindow : public ZUNodeManagerWindow {
public:
    bool isMaximized() override { return maximized; }
    bool isFullScreen() override { return fullScreen; }
    void setLeavingFullScreen() override { leaving = true; }
    void showFullScreen(bool on) override {
        fullScreen = on;
        ++toggles;
    }
    void setCursorKind(int kind) override { cursor = kind; }

    bool maximized = false;
    bool fullScreen = false;
    bool leaving = false;
    int toggles = 0;
    int cursor = 0;
};

// A headless node manager for nodes drawn without a skin: it holds the sprite sheet a test
// hands it (not owned) and never renders, so what the nodes change applies at once. One for
// the run, so that nodes made before a test's SetUp (fixture members) may use it too.
inline ZUNodeManager* sheets() {
    static ZUNodeManager* manager = new ZUNodeManager(nullptr, ZUNodeClasses{});
    return manager;
}

// Installs the fakes for one test and removes them afterwards.
class NodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        recording = std::make_unique<RecordingTextureScope>();
        sheets()->clockMs = FakeClock::read;
        FakeClock::now = 1000;
        mainTexture = new RecordingTexture(false, 1);
        sheets()->setMainTexture(mainTexture);
    }
    void TearDown() override {
        sheets()->setMainTexture(nullptr);
        delete mainTexture;
        mainTexture = nullptr;
        recording.reset();
    }

    // Draws recorded from the sprite sheet, and from other textures (node canvases).
    std::vector<RecordedDraw> spriteDraws() const { return drawsWhere(true); }
    std::vector<RecordedDraw> canvasDraws() const { return drawsWhere(false); }

    RecordingTexture* mainTexture = nullptr;

private:
    std::vector<RecordedDraw> drawsWhere(bool fromSheet) const {
        std::vector<RecordedDraw> out;
        for (const RecordedCall& call : RecordingTexture::calls())
            if ((call.op == "drawRect" || call.op == "drawRectInRect") && (call.texture == mainTexture) == fromSheet)
                out.push_back(call);
        return out;
    }
    std::unique_ptr<RecordingTextureScope> recording;
};

// An attribute list from name and value pairs.
class Attributes {
public:
    Attributes(std::initializer_list<std::pair<const char*, const char*>> pairs) {
        for (const auto& pair : pairs)
            list.Add(pair.first, pair.second);
    }
    CZUParameterList* operator&() { return &list; }
    CZUParameterList list;
};

// Sends an event with the arguments that matter for mouse, MIDI and shortcut events.
inline bool send(ZUDrawNode* node, int type, int button = 0, int value = 0, int midiValue = -1, int key = -1) {
    return node->executeActionInternal(type, value, 1, 1, button, key, 0, 0, 0, midiValue, L' ', node->deck);
}

}  // namespace dravik::test
