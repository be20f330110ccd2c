// Overlay pictures on a drive that holds its reads (a FUSE stand-in, of both kinds): the window's
// thread adds them and the render thread draws without waiting for the drive, a local picture and
// a text show meanwhile, and a list replaced while its picture is held drops it when it comes.

#include "HungDrive.h"
#include "OverlayTestSupport.h"
#include "RecordingTexture.h"
#include "TempDir.h"
#include "TestWait.h"
#include "base/common/ZUDriveReads.h"
#include "skin/video/overlays/ZUOverlayGraphicsLayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace dravik::test;
using Clock = std::chrono::steady_clock;

class OverlayHeldDrive : public ::testing::TestWithParam<HungDrive::Kind> {
protected:
    static void SetUpTestSuite() { initOverlayImageHandlers(); }
    void SetUp() override {
        std::filesystem::create_directories(backing);
        std::filesystem::create_directories(share);
        ASSERT_TRUE(saveImage(solidImage(16, 16, 255, 0, 0), backing + "/far.png", wxBITMAP_TYPE_PNG));
        ASSERT_TRUE(saveImage(solidImage(8, 8, 0, 0, 255), local, wxBITMAP_TYPE_PNG));
        drive = std::make_unique<HungDrive>(backing, share, GetParam());
        if (!drive->mounted()) GTEST_SKIP() << "no FUSE here: " << drive->why();
        // Made after the mount, so that its threads see it; the share is its own drive.
        reads = std::make_unique<ZUDriveReads>([this](const std::string& path) {
            return path.rfind(share, 0) == 0 ? std::string("share") : std::string("local");
        });
        setOverlayPictureReads(reads.get());
    }
    void TearDown() override {
        if (drive) drive->release();
        if (reads) waitFor([&] { return reads->running() == 0 && reads->waiting() == 0; });
        setOverlayPictureReads(nullptr);
        waitForReleasedOverlayItems();
    }
    void pass(ZUOverlayGraphicsLayer& layer) {
        layer.updateFromRenderThread(1.0 / 60, 1, nullptr, nullptr, 1280, 720, 0, 0);
    }
    bool drawn(ZUOverlayGraphicsLayer& layer, size_t item) {
        return layer.getCurrentItems().size() > item && layer.getCurrentItems()[item].textures[0] != nullptr;
    }

    RecordingTextureScope textures;
    TempDir dir;
    const std::string backing = dir.file("backing"), share = dir.file("share"), far = share + "/far.png";
    const std::string local = dir.file("local.png");
    std::unique_ptr<HungDrive> drive;
    std::unique_ptr<ZUDriveReads> reads;
};

TEST_P(OverlayHeldDrive, AHeldPictureHoldsNeitherThreadNorAnotherPicture) {
    ZUOverlayGraphicsLayer layer(&displayOverlayItem, nullptr);
    drive->hang(true);
    const auto asked = Clock::now();
    ASSERT_TRUE(layer.addItemImageOrVideo(far.c_str(), 0.5f, 0.5f, 0.2f, 0.2f, 1, 0, textAlignCenter));
    ASSERT_TRUE(layer.addItemImageOrVideo(local.c_str(), 0.5f, 0.5f, 0.2f, 0.2f, 1, 0, textAlignCenter));
    ASSERT_TRUE(layer.addItemText("over", 0.5f, 0.5f, 0.2f, 0.1f, 32, "Arial", 1, 1, 1, 1, 0, textStylePlain,
                                  textAlignUnknown));
    ASSERT_TRUE(layer.commitChanges());
    ASSERT_TRUE(waitFor([&] { return drive->waiting() > 0; })) << "the picture's read waits for the drive";
    ASSERT_TRUE(waitFor([&] {
        pass(layer);
        return drawn(layer, 1);
    })) << "the local picture shows while the drive holds the other";
    EXPECT_TRUE(drawn(layer, 2));
    EXPECT_FALSE(drawn(layer, 0));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 20.0);
    EXPECT_EQ(layer.getCurrentItems()[1].pixelWidth, 8);

    // Another list while the picture is held: the read, once it ends, brings it to no one.
    ASSERT_TRUE(layer.addItemText("next", 0.5f, 0.5f, 0.2f, 0.1f, 32, "Arial", 1, 1, 1, 1, 0, textStylePlain,
                                  textAlignUnknown));
    ASSERT_TRUE(layer.commitChanges());
    pass(layer);
    EXPECT_GT(drive->waiting(), 0);
    drive->release();
    ASSERT_TRUE(waitFor([&] { return reads->running() == 0 && overlayPictureReadsPending() == 0; }));
    pass(layer);
    ASSERT_EQ(layer.getCurrentItems().size(), 1u);
    EXPECT_STREQ(layer.getCurrentItems()[0].text, "next");

    // The drive answers again: its picture shows.
    ASSERT_TRUE(layer.addItemImageOrVideo(far.c_str(), 0.5f, 0.5f, 0.2f, 0.2f, 1, 0, textAlignCenter));
    ASSERT_TRUE(layer.commitChanges());
    ASSERT_TRUE(waitFor([&] {
        pass(layer);
        return drawn(layer, 0);
    }));
    EXPECT_EQ(layer.getCurrentItems()[0].pixelWidth, 16);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, OverlayHeldDrive,
                         ::testing::Values(HungDrive::Kind::GivesUpOnInterrupt, HungDrive::Kind::HoldsThroughKill));

}  // namespace
