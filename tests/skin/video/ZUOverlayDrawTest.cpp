// Overlays drawn by the video pass on a real context over a black mix, read back.

#include "GLTestContext.h"
#include "OverlayTestSupport.h"
#include "TempDir.h"
#include "TestWait.h"
#include "VideoTestSupport.h"
#include "skin/video/ZUVideoOutput.h"
#include "skin/video/overlays/ZUOverlayGraphicsLayer.h"

#include <gtest/gtest.h>

namespace {

using namespace dravik::test;

class NoVideoDecks : public ZUVideoDecks {
public:
    ZUAudioSignalSource* deckSource(int deck) override { return &decks[deck]; }
    bool isDeckPlaying(int) override { return false; }
    FakeDeck decks[2];
};

struct Region {
    int reddish = 0, whitish = 0, other = 0;
};

// Counts the pixels of a rectangle (top-left origin) by colour.
Region count(const OffscreenTarget& target, const std::vector<uint8_t>& pixels, int x0, int y0, int x1, int y1) {
    Region r;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint8_t* p = &pixels[(static_cast<size_t>(y) * target.width() + x) * 4];
            if (p[0] > 200 && p[1] < 60 && p[2] < 60)
                r.reddish++;
            else if (p[0] > 200 && p[1] > 200 && p[2] > 200)
                r.whitish++;
            else if (p[0] > 40 || p[1] > 40 || p[2] > 40)
                r.other++;
        }
    return r;
}

class OverlayDrawing : public GLTest {};

TEST_F(OverlayDrawing, ATextAtBottomRightAndAPictureAtTopLeftOverTheMix) {
    TempDir dir;
    ASSERT_TRUE(saveImage(solidImage(64, 64, 255, 0, 0), dir.file("red.png"), wxBITMAP_TYPE_PNG));
    NoVideoDecks decks;
    installVideoOutput({.decks = &decks, .recorder = kNoVideoRecorder});
    installVideoLinks({.overlays = getOverlayVideoPass(),
                       .liveVideo = [](int) -> ZULiveVideoInput* { return nullptr; },
                       .overlaysFolder = [] { return ZUString(); }});
    auto* layer = new ZUOverlayGraphicsLayer(getOverlayGraphicsLayers()->getItemRenderCallback(), nullptr);
    getOverlayGraphicsLayers()->addLayer(layer);
    ASSERT_TRUE(layer->addItemText("OK", 0.5f, 0.5f, 0.3f, 0.25f, 48, "Arial", 1, 1, 1, 1, 0, textStylePlain,
                                   textAlignBottomRight));
    ASSERT_TRUE(
        layer->addItemImageOrVideo(dir.file("red.png").c_str(), 0.5f, 0.5f, 0.3f, 0.3f, 1, 0, textAlignTopLeft));
    ASSERT_TRUE(layer->commitChanges());
    // The picture is read aside; the pass takes it once it is ready.
    ASSERT_TRUE(waitFor([] { return overlayPictureReadsPending() == 0; }));

    const int w = 320, h = 180;
    OffscreenTarget target(w, h);
    for (int i = 0; i < 2; i++) {
        RenderInitial(0.02, 1, w, h, 0, nullptr, nullptr, nullptr, nullptr);
        RenderMain(0.02, 1, w, h, 1, nullptr, nullptr, nullptr, nullptr);
    }
    target.savePng("overlay_text_bottomright_picture_topleft");
    const std::vector<uint8_t> pixels = target.read();
    const Region topLeft = count(target, pixels, 0, 0, w / 2, h / 2);
    const Region bottomRight = count(target, pixels, w / 2, h / 2, w, h);
    const Region topRight = count(target, pixels, w / 2, 0, w, h / 2);
    const Region bottomLeft = count(target, pixels, 0, h / 2, w / 2, h);
    // The picture: 0.3 of the height square, 2 % of the height from the top and left edges.
    EXPECT_GT(topLeft.reddish, 0.8 * (0.3 * h) * (0.3 * h));
    EXPECT_EQ(target.at(2, 2), (Rgba{0, 0, 0, 255})) << "the margin stays black";
    EXPECT_EQ(target.at(static_cast<int>(0.02 * h + 3), static_cast<int>(0.02 * h + 3)).r, 255);
    EXPECT_GT(bottomRight.whitish, 100);
    EXPECT_EQ(bottomRight.reddish, 0);
    EXPECT_EQ(topLeft.whitish, 0);
    for (const Region& empty : {topRight, bottomLeft}) {
        EXPECT_EQ(empty.reddish + empty.whitish + empty.other, 0);
    }

    // Hidden, the layer leaves the mix black.
    layer->setVisible(false);
    OffscreenTarget hidden(w, h);
    RenderMain(0.02, 1, w, h, 1, nullptr, nullptr, nullptr, nullptr);
    const std::vector<uint8_t> black = hidden.read();
    const Region all = count(hidden, black, 0, 0, w, h);
    EXPECT_EQ(all.reddish + all.whitish + all.other, 0);

    // The layer list keeps the layer (it lives as long as the process); its items go now.
    layer->commitChanges();
    layer->setVisible(true);
    RenderMain(0.02, 1, w, h, 1, nullptr, nullptr, nullptr, nullptr);
    waitForReleasedOverlayItems();
    DeinitVideoSourceRenderers(1);
    releaseVideoOutputGraphics();
    uninstallVideoLinks();
    uninstallVideoOutput();
}

}  // namespace
