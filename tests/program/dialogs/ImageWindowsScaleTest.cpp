// Run with the toolkit at scale factor 2 (GDK_SCALE, set before it starts).
#include "DialogTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "skin/gui/ZUImageFrame.h"

namespace dravik::test {
namespace {

void writePicture(const std::string& path, int width, int height) {
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 30, 160, 90);
    ASSERT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG));
}

TEST(ImageWindowsAtScaleTwo, OnlyTheDoubleResolutionFileLoadsAndShowsAtHalfItsPixels) {
    if (!startToolkit()) GTEST_SKIP() << "needs a display";
    TempDir dir;
    // Only both.png gets an @2x sibling. plain.png stands alone, so loading it at scale two has to
    // fail.
    writePicture(dir.file("plain.png"), 100, 60);
    writePicture(dir.file("both.png"), 100, 60);
    writePicture(dir.file("both@2x.png"), 200, 120);

    auto* frame = new ZUImageFrame(nullptr, "both", dir.file("both.png"), nullptr, 0);
    // Stops the test when the toolkit was not started at scale two, since the numbers below hold
    // only there.
    ASSERT_GT(frame->GetContentScaleFactor(), 1.99);
    ASSERT_TRUE(frame->picture.bitmap.IsOk());
    // The image keeps its 200 by 120 pixels, while the window measures 200 / 2 = 100 by 120 / 2 =
    // 60.
    EXPECT_EQ(frame->picture.image.GetWidth(), 200);
    EXPECT_EQ(frame->GetClientSize(), wxSize(100, 60));
    frame->Show();
    saveWindowPng(frame, "image-frame-scale-2");

    LogCapture log;
    EXPECT_FALSE(frame->loadImage(dir.file("plain.png")));
    EXPECT_TRUE(log.contains("error: loading image in ZUImageWindow '" + dir.file("plain@2x.png") + "'"));
    frame->Destroy();
    settle(2);
}

}  // namespace
}  // namespace dravik::test
