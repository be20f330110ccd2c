// Overlay layers with a render loop of the test's own and recording textures: what a commit
// hands over, what a pass draws and what is freed.

#include "OverlayTestSupport.h"
#include "RecordingTexture.h"
#include "TempDir.h"
#include "ToolRunner.h"
#include "skin/video/overlays/ZUOverlayGraphicsLayer.h"
#include "skin/video/overlays/ZUVideoSimpleRenderer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace dravik::test;

// Plays the part of the render loop for overlay layers: texts, images and clips are added to a
// pending list, commitChanges hands that list over, and a pass on the test's own thread takes the
// newest one and draws it. Textures only record their calls, so the cases compare those records
// and the number of live textures with the layer's current items. Clip renderers may be released
// on another thread, so the fixture waits for such releases after each of its cases.
class OverlayLayers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initOverlayImageHandlers(); }
    void TearDown() override { waitForReleasedOverlayItems(); }
    // Runs on the calling thread, so the layer's current items and the recorded calls can be
    // checked as soon as it returns.
    void pass(ZUOverlayGraphicsLayer& layer) {
        layer.updateFromRenderThread(1.0 / 60, 1, nullptr, nullptr, 1280, 720, 0, 0);
    }
    // A failed ASSERT in here leaves only this helper: the test is marked as failed but goes on
    // after the call.
    void addText(ZUOverlayGraphicsLayer& layer, const char* text, float y = 0.5f) {
        ASSERT_TRUE(
            layer.addItemText(text, 0.5f, y, 0.2f, 0.1f, 32, "Arial", 1, 1, 1, 1, 0, textStylePlain, textAlignUnknown));
    }
    // The texts drawn by the last pass, in order (each item's first upload names its texture).
    std::vector<const ZUTexture*> drawnTextures() {
        // Neither this nor pass() empties the record. A test that has already drawn and wants only
        // its next pass must clear calls() first.
        std::vector<const ZUTexture*> drawn;
        for (const RecordedCall& call : RecordingTexture::calls())
            if (call.op == "drawFull") drawn.push_back(call.texture);
        return drawn;
    }
    // Fixture members are destroyed after TearDown, so textures freed while it waits are still
    // recorded.
    RecordingTextureScope textures;
    TempDir dir;
};

TEST_F(OverlayLayers, TheNewestOfTwoCommitsIsDrawnAndTheOlderIsFreed) {
    {
        ZUOverlayGraphicsLayer layer(&displayOverlayItem, nullptr);
        addText(layer, "first");
        ASSERT_TRUE(layer.commitChanges());
        // No pass has run since the first commit, so that list is still waiting when the second
        // one replaces it.
        addText(layer, "second");
        addText(layer, "second too");
        ASSERT_TRUE(layer.commitChanges()) << "the main thread never waits for the render thread";
        EXPECT_EQ(layer.getPendingCount(), 0);
        pass(layer);
        ASSERT_EQ(layer.getCurrentItems().size(), 2u);
        EXPECT_STREQ(layer.getCurrentItems()[0].text, "second");
        EXPECT_EQ(drawnTextures().size(), 2u);
        // One texture for each item of the second list; one left over from "first" would make it
        // 3.
        EXPECT_EQ(RecordingTexture::liveCount(), 2);

        // The next list replaces the drawn one and frees its textures.
        addText(layer, "third");
        layer.commitChanges();
        pass(layer);
        EXPECT_EQ(RecordingTexture::liveCount(), 1);
        EXPECT_STREQ(layer.getCurrentItems()[0].text, "third");
    }
    // No wait stands between the end of the layer and this check, so the last texture must be gone
    // when the destructor returns.
    EXPECT_EQ(RecordingTexture::liveCount(), 0);
}

TEST_F(OverlayLayers, AnEmptyCommitClearsTheLayer) {
    ZUOverlayGraphicsLayer layer(&displayOverlayItem, nullptr);
    addText(layer, "shown");
    layer.commitChanges();
    pass(layer);
    ASSERT_EQ(RecordingTexture::liveCount(), 1);
    // Nothing was added since the last commit. This still counts as a new, empty list and not as
    // "no change".
    layer.commitChanges();
    // The first pass recorded a draw of "shown", which would otherwise be found again below.
    RecordingTexture::calls().clear();
    pass(layer);
    EXPECT_TRUE(layer.getCurrentItems().empty());
    EXPECT_TRUE(drawnTextures().empty());
    EXPECT_EQ(RecordingTexture::liveCount(), 0);
}

TEST_F(OverlayLayers, AHiddenLayerTakesItsListsButMakesNoTextures) {
    ZUOverlayGraphicsLayer layer(&displayOverlayItem, nullptr);
    addText(layer, "old");
    layer.commitChanges();
    pass(layer);
    layer.setVisible(false);
    addText(layer, "new");
    layer.commitChanges();
    pass(layer);
    EXPECT_STREQ(layer.getCurrentItems()[0].text, "new");
    EXPECT_EQ(RecordingTexture::liveCount(), 0) << "the old item's texture went, the new one got none";
    // No commit follows: the item taken while hidden gets its texture on the next visible pass.
    layer.setVisible(true);
    pass(layer);
    EXPECT_EQ(RecordingTexture::liveCount(), 1);
}

TEST_F(OverlayLayers, LaterLayersDrawOverEarlierOnes) {
    // Declared before the list that keeps pointers to them, so both layers outlive it.
    ZUOverlayGraphicsLayer below(&displayOverlayItem, nullptr), above(&displayOverlayItem, nullptr);
    ZUOverlayGraphicsLayers layers(&displayOverlayItem, nullptr);
    layers.addLayer(&below);
    layers.addLayer(&above);
    // Texts are added and committed in the opposite order to addLayer, so the draw order can only
    // come from the layer list.
    addText(above, "above");
    addText(below, "below");
    above.commitChanges();
    below.commitChanges();
    layers.updateFromRenderThread(1.0 / 60, 1, nullptr, nullptr, 1280, 720, 0, 0);
    const auto drawn = drawnTextures();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0], below.getCurrentItems()[0].textures[0]);
    EXPECT_EQ(drawn[1], above.getCurrentItems()[0].textures[0]);
}

TEST_F(OverlayLayers, AddsRefuseWhatCannotBeShown) {
    ZUOverlayGraphicsLayer layer(&displayOverlayItem, nullptr);
    EXPECT_FALSE(layer.addItemText(nullptr, 0, 0, 0, 0, 12, nullptr, 1, 1, 1, 1, 0, textStylePlain, textAlignCenter));
    EXPECT_FALSE(layer.addItemText("", 0, 0, 0, 0, 12, nullptr, 1, 1, 1, 1, 0, textStylePlain, textAlignCenter));
    EXPECT_FALSE(layer.addItemImageOrVideo(nullptr, 0, 0, 0, 0, 1, 0, textAlignCenter));
    // A path that does not fit the item would name another file once cut.
    std::string longPath = dir.path() + "/";
    // Ends at kOverlayTextBytes characters, one more than the longest text an item keeps.
    while (longPath.size() < kOverlayTextBytes)
        longPath += "x";
    EXPECT_FALSE(layer.addItemImageOrVideo(longPath.c_str(), 0, 0, 0, 0, 1, 0, textAlignCenter));
    EXPECT_EQ(layer.getPendingCount(), 0);

    // A long text is cut, a font name that does not fit falls back to Arial.
    const std::string longText(2000, 'a'), longFont(200, 'f');
    ASSERT_TRUE(layer.addItemText(longText.c_str(), 0, 0, 0, 0, 12, longFont.c_str(), 1, 1, 1, 1, 0, textStylePlain,
                                  textAlignCenter));
    layer.commitChanges();
    pass(layer);
    // One byte of the item's buffer goes to the closing zero.
    EXPECT_EQ(std::string(layer.getCurrentItems()[0].text), longText.substr(0, kOverlayTextBytes - 1));
    EXPECT_STREQ(layer.getCurrentItems()[0].fontName, "Arial");
}

TEST_F(OverlayLayers, VideosBecomeClipsWhoseRenderersAreFreedOffTheRenderThread) {
    ASSERT_TRUE(runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "color=c=red:s=32x18:r=10:d=1", "-c:v", "mjpeg", dir.file("clip.avi")}));
    ASSERT_TRUE(saveImage(solidImage(8, 8, 1, 2, 3), dir.file("still.png"), wxBITMAP_TYPE_PNG));
    // Taken before any clip is added, so the last check compares a difference and does not depend
    // on renderers alive elsewhere.
    const int before = ZUVideoSimpleRenderer::getLiveCount();
    {
        ZUOverlayGraphicsLayer layer(&displayOverlayItem, nullptr);
        ASSERT_TRUE(layer.addItemImageOrVideo(dir.file("clip.avi").c_str(), 0.5f, 0.5f, 1, 1, 1, 0, textAlignCenter));
        ASSERT_TRUE(layer.addItemImageOrVideo(dir.file("still.png").c_str(), 0.5f, 0.5f, 1, 1, 1, 0, textAlignCenter));
        // Replaced before the render thread took it.
        layer.commitChanges();
        ASSERT_TRUE(layer.addItemImageOrVideo(dir.file("clip.avi").c_str(), 0.5f, 0.5f, 1, 1, 1, 0, textAlignCenter));
        layer.commitChanges();
        pass(layer);
        // Only the second list arrives. The clip and the still picture of the first were dropped
        // without ever being drawn.
        ASSERT_EQ(layer.getCurrentItems().size(), 1u);
        EXPECT_EQ(layer.getCurrentItems()[0].kind, kOverlayClip);
        EXPECT_FLOAT_EQ(layer.getCurrentItems()[0].duration, 2147483648.0f);
        // An empty commit and a pass take the clip off the layer. Its renderer is deleted on
        // another thread, so it can be counted only after the wait.
        layer.commitChanges();
        pass(layer);
        waitForReleasedOverlayItems();
        EXPECT_EQ(ZUVideoSimpleRenderer::getLiveCount(), before);
    }
    EXPECT_EQ(RecordingTexture::liveCount(), 0);
}

TEST(OverlayLayerList, IsMadeOnceWithTheItemDrawer) {
    ZUOverlayGraphicsLayers* layers = getOverlayGraphicsLayers();
    ASSERT_NE(layers, nullptr);
    // The same object must come back, since layers added through one call have to be found through
    // the next.
    EXPECT_EQ(layers, getOverlayGraphicsLayers());
    EXPECT_EQ(layers->getItemRenderCallback(), &displayOverlayItem);
}

}  // namespace
