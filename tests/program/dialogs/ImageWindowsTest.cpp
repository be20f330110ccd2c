/*
 * Checks how the picture windows choose, load and show an image file, and how they answer mouse
 * and close events. The fixture starts the toolkit, empties the shared list of releases and writes
 * a 120 by 80 picture, so its tests begin from the same state. Mouse events are built by hand and
 * given straight to the window, and the frame's callback appends what it receives to the list that
 * the test then compares.
 */
#include "DialogTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "skin/gui/ZUImageFrame.h"
#include "skin/gui/ZUInfoWindow.h"

#include <vector>

namespace dravik::test {
namespace {

struct Release {
    int kind, x, y, button;
};
// Kept at file level because the callback is a free function that is handed no test object. SetUp
// empties it, or releases from an earlier test would be counted again.
std::vector<Release> releases;

void frameCallback(int kind, int x, int y, int button, ZUImageFrame*) {
    releases.push_back({kind, x, y, button});
}

void writePicture(const std::string& path, int width, int height, unsigned char red) {
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), red, 40, 200);
    ASSERT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG));
}

void mouse(wxWindow* window, wxEventType type, int x = 10, int y = 12) {
    wxMouseEvent event(type);
    event.m_x = x;
    event.m_y = y;
    // A wheel event with zero rotation would describe no movement, so it gets one here.
    if (type == wxEVT_MOUSEWHEEL) event.m_wheelRotation = 120;
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
}

class ImageWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no window is created without a
        // display.
        if (!startToolkit()) GTEST_SKIP() << "needs a display";
        releases.clear();
        writePicture(dir.file("splash.png"), 120, 80, 220);
    }
    TempDir dir;
};

TEST(PictureVariant, OnlyAScaleOfTwoTakesTheDoubleResolutionFile) {
    EXPECT_EQ(pictureVariantForScale("/res/images/info.png", 1.0), "/res/images/info.png");
    // Just below two still takes the plain file: the scale is not rounded up.
    EXPECT_EQ(pictureVariantForScale("/res/images/info.png", 1.99), "/res/images/info.png");
    EXPECT_EQ(pictureVariantForScale("/res/images/info.png", 2.0), "/res/images/info@2x.png");
    // The suffix goes before the last dot of the file name. The dots in the folder "im.ages" and
    // in "info.v2" stay untouched.
    EXPECT_EQ(pictureVariantForScale("/res/im.ages/info.v2.jpeg", 2.0), "/res/im.ages/info.v2@2x.jpeg");
}

TEST_F(ImageWindowsTest, ButtonReleasesReachTheCallbackAndNothingElseDoes) {
    auto* frame = new ZUImageFrame(nullptr, "splash", dir.file("splash.png"), &frameCallback, 7);
    frame->Centre(wxBOTH);
    frame->Show();
    EXPECT_EQ(frame->GetClientSize(), wxSize(120, 80));
    EXPECT_TRUE(frame->HasFlag(wxSTAY_ON_TOP));
    for (wxEventType quiet : {wxEVT_MOTION, wxEVT_MOUSEWHEEL, wxEVT_LEFT_DOWN, wxEVT_RIGHT_DOWN, wxEVT_LEFT_DCLICK,
                              wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW})
        mouse(frame, quiet);
    EXPECT_TRUE(releases.empty());
    mouse(frame, wxEVT_LEFT_UP, 30, 40);
    mouse(frame, wxEVT_RIGHT_UP, 5, 6);
    mouse(frame, wxEVT_MIDDLE_UP);
    mouse(frame, wxEVT_AUX2_UP);
    // The entries are indexed below, so a wrong count must end the test here. The buttons follow
    // the toolkit's numbering: left 1, middle 2, right 3, second extra button 5, listed in the
    // order sent.
    ASSERT_EQ(releases.size(), 4u);
    EXPECT_EQ(releases[0].kind, 2);
    EXPECT_EQ(releases[0].x, 30);
    EXPECT_EQ(releases[0].y, 40);
    EXPECT_EQ(releases[0].button, 1);
    EXPECT_EQ(releases[1].button, 3);
    EXPECT_EQ(releases[2].button, 2);
    EXPECT_EQ(releases[3].button, 5);
    saveWindowPng(frame, "image-frame");
    frame->Destroy();

    // Without a callback a release must pass harmlessly, and the count stays at the four from
    // before.
    auto* silent = new ZUImageFrame(nullptr, "silent", dir.file("splash.png"), nullptr, 0);
    mouse(silent, wxEVT_LEFT_UP);
    EXPECT_EQ(releases.size(), 4u);
    silent->Destroy();
    settle(2);
}

TEST_F(ImageWindowsTest, AnUnreadablePictureIsRefusedAndLeavesTheWindowAsItWas) {
    LogCapture log;
    writeTextFile(dir.file("broken.png"), "not a picture");
    ZUImageFrame frame(nullptr, "splash", dir.file("splash.png"), nullptr, 0);
    const wxSize size = frame.GetClientSize();
    EXPECT_FALSE(frame.loadImage(dir.file("broken.png")));
    // The two windows differ after a failed load: the frame keeps its size but has no valid
    // bitmap, while the information window below still holds the picture loaded before.
    EXPECT_FALSE(frame.picture.bitmap.IsOk());
    EXPECT_EQ(frame.GetClientSize(), size);
    EXPECT_TRUE(log.contains("error: loading image in ZUImageWindow '" + dir.file("broken.png") + "'"));

    ZUInfoWindow info(nullptr, wxID_ANY, "Info");
    EXPECT_TRUE(info.loadImage(dir.file("splash.png")));
    EXPECT_FALSE(info.loadImage(dir.file("broken.png")));
    EXPECT_EQ(info.GetClientSize().x, 120);
    // The picture, and the close button under it.
    EXPECT_GT(info.closeButton->GetPosition().y, 80);
    // The window has to be taller than the 80 pixels of the picture, so that the button fits
    // completely.
    EXPECT_LE(info.closeButton->GetRect().GetBottom(), info.GetClientSize().y);
    EXPECT_TRUE(info.bitmap.IsOk());
}

TEST_F(ImageWindowsTest, TheInformationWindowsCloseBoxOnlyHidesIt) {
    auto* info = new ZUInfoWindow(nullptr, wxID_ANY, "Info", wxDefaultPosition, wxDefaultSize,
                                  wxCAPTION | wxCLOSE_BOX | wxFRAME_TOOL_WINDOW);
    ASSERT_TRUE(info->loadImage(dir.file("splash.png")));
    info->Show();
    saveWindowPng(info, "info-window");
    // Close(false) may be vetoed, and the false result shows that it was. Events are run before
    // the checks, so that a deletion wrongly put off until later would show up.
    EXPECT_FALSE(info->Close(false));
    settle(2);
    EXPECT_FALSE(info->IsShown());
    EXPECT_FALSE(info->IsBeingDeleted());
    info->Show();
    EXPECT_TRUE(info->IsShown());
    // A forced close cannot be refused. It disposes of the window, so no Destroy call follows.
    EXPECT_TRUE(info->Close(true));
    settle(2);
}

}  // namespace
}  // namespace dravik::test
