// The jog wheel headless: platter angles from play positions, drags turned into frame counts,
// and the cover picture embedded with TagLib in a real file, from decoding to its texture.

#include "AudioTool.h"
#include "HeldOpens.h"
#include "NodeTestSupport.h"
#include "TempDir.h"
#include "TestWait.h"
#include "base/common/ZUDriveReads.h"
#include "skin/gui_nodes/ZUNodeJogWheel.h"

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <wx/image.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using dravik::test::Attributes;
using dravik::test::NodeTest;
using dravik::test::RecordedDraw;
using dravik::test::RecordingTexture;
using dravik::test::TempDir;

std::vector<int> movedFrames;

class JogWheel : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
        ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);  // textures stay fakes
        movedFrames.clear();
    }
    void TearDown() override {
        ZUTexture::setDefaultRenderDevice(ZURenderEngineNone, nullptr, nullptr);
        NodeTest::TearDown();
    }
    std::unique_ptr<ZUNodeJogWheel> makeWheel(std::initializer_list<std::pair<const char*, const char*>> more) {
        auto wheel = std::make_unique<ZUNodeJogWheel>(dravik::test::sheets(), nullptr, 1.0f, 341, 0, 3);
        Attributes list(more);
        for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"posx", "20"}, {"posy", "30"}, {"width", "150"}, {"height", "200"}, {"upx", "400"}, {"upy", "0"}})
            list.list.Add(name, value);
        wheel->refreshCoordinates(&list);
        wheel->moveHandler = [](int frames, int, int, int, int, int, ZUDrawNode*) { movedFrames.push_back(frames); };
        return wheel;
    }
    // A one-second MP3, with a 48 x 48 PNG cover embedded when asked.
    std::string track(const std::string& name, bool withCover) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(dravik::test::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                              "sine=frequency=440:duration=1", "-c:a", "libmp3lame", path}));
        if (!withCover) return path;
        const std::string png = dir.file("cover.png");
        EXPECT_TRUE(dravik::test::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                              "testsrc=size=48x48:rate=1", "-frames:v", "1", png}));
        const std::string bytes = dravik::test::readFileBytes(png);
        TagLib::MPEG::File file(path.c_str());
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
        frame->setMimeType("image/png");
        frame->setPicture(TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size())));
        file.ID3v2Tag(true)->addFrame(frame);
        EXPECT_TRUE(file.save(TagLib::MPEG::File::ID3v2));
        return path;
    }
    // The wheel sprite's draw of one render: the last draw from the sprite sheet.
    RecordedDraw wheelDraw(ZUNodeJogWheel& wheel) {
        RecordingTexture::calls().clear();
        wheel.render(1.0 / 60);
        const std::vector<RecordedDraw> draws = spriteDraws();
        EXPECT_FALSE(draws.empty());
        return draws.empty() ? RecordedDraw{} : draws.back();
    }

    TempDir dir;
};

TEST_F(JogWheel, ThePlatterAngleFollowsThePlayPosition) {
    struct Case {
        double seconds;
        int rpm;
        const char* positions;
        double angle;
    } cases[] = {
        {0.9, 33, "-1", 180}, {1.8, 33, "-1", 360},  // a whole turn, drawn like 0
        {0.45, 33, "-1", 90}, {2.25, 33, "-1", 90}, {1.0 / 3, 45, "-1", 90}, {1.5, 78, "-1", 0.95 * 360},
        {0.5, 33, "8", 90},   {0.7, 33, "8", 135},  {0.0, 33, "8", 0},       {0.5, 33, "1", 100},
    };
    for (const Case& c : cases) {
        auto wheel = makeWheel({{"positions", c.positions}});
        wheel->updatePos(c.seconds, c.rpm);
        // On the circle: a whole turn may come out as 360 or as 0.
        const double off = std::remainder(wheel->getAngle() - c.angle, 360.0);
        EXPECT_NEAR(off, 0, 1e-6) << c.seconds << " s at " << c.rpm << " rpm, " << c.positions << ": "
                                  << wheel->getAngle();
        EXPECT_GE(wheel->getAngle(), 0);
        EXPECT_LE(wheel->getAngle(), 360);
    }
    auto wheel = makeWheel({});
    wheel->updatePos(0.45, 33);
    const RecordedDraw draw = wheelDraw(*wheel);
    EXPECT_EQ(draw.srcX, 400) << "the wheel sprite defaults to the normal picture";
    EXPECT_NEAR(draw.angle, 90, 1e-4);
    EXPECT_EQ(draw.dstX, 20);
}

TEST_F(JogWheel, DragsAroundTheCentreBecomeFrames) {
    // Centre (75, 100); angles grow counter-clockwise on the screen.
    auto at = [](double degrees, double r = 50) {
        const double a = degrees * M_PI / 180;
        return std::pair<float, float>{static_cast<float>(75 + r * std::cos(a)),
                                       static_cast<float>(100 - r * std::sin(a))};
    };
    struct Case {
        double from, to;
        int rpm;
        int frames;
    } cases[] = {
        {90, 0, 33, 19845},                         // a quarter turn clockwise: 0.45 s
        {0, 90, 33, -19845},                        // counter-clockwise
        {10, -10, 33, 4410},                        // across the 0/360 line: a small step
        {-10, 10, 33, -4410}, {180, 0, 45, 29400},  // half a turn at 45 rpm: 2/3 s
    };
    for (const Case& c : cases) {
        auto wheel = makeWheel({});
        wheel->updatePos(0, c.rpm);
        movedFrames.clear();
        const auto [x0, y0] = at(c.from);
        const auto [x1, y1] = at(c.to);
        wheel->setPressed(0, 1);
        ASSERT_TRUE(wheel->executeActionInternal(kEventPress, 0, x0, y0, 0, 0, 0, 0, 0, 0, L' ', 0));
        EXPECT_TRUE(wheel->executeActionInternal(kEventMove, 0, x1, y1, 0, 0, 0, 0, 0, 0, L' ', 0));
        ASSERT_EQ(movedFrames.size(), 1u);
        EXPECT_NEAR(movedFrames[0], c.frames, 2) << c.from << " to " << c.to << " at " << c.rpm;
    }
    auto wheel = makeWheel({});
    movedFrames.clear();
    EXPECT_FALSE(wheel->executeActionInternal(kEventMove, 0, 10, 10, 0, 0, 0, 0, 0, 0, L' ', 0))
        << "not held on the wheel";
    EXPECT_TRUE(movedFrames.empty());
    EXPECT_TRUE(wheel->executeActionInternal(kEventEnter, 0, 10, 10, 0, 0, 0, 0, 0, 0, L' ', 0));
    EXPECT_FALSE(wheel->executeActionInternal(kEventWheelVertical, 0, 10, 10, 0, 0, 0, 0, 0, 0, L' ', 0));
    wheel->show(0, false);
    EXPECT_FALSE(wheel->executeActionInternal(kEventPress, 0, 10, 10, 0, 0, 0, 0, 0, 0, L' ', 0));
}

TEST_F(JogWheel, TheEmbeddedCoverTurnsWithThePlatter) {
    auto wheel = makeWheel({{"showartwork", "yes"}, {"spinartwork", "yes"}, {"defimgx", "600"}, {"defimgy", "0"}});
    const std::string withCover = track("cover.mp3", true), without = track("plain.mp3", false);

    // No picture in the file: nothing loads and the default picture shows, turning.
    wheel->setArtworkImage(ZUString(without.c_str()));
    EXPECT_FALSE(wheel->isArtworkLoaded());
    wheel->updatePos(0.45, 33);
    RecordingTexture::calls().clear();
    wheel->render(1.0 / 60);
    std::vector<RecordedDraw> draws = spriteDraws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].srcX, 600);
    EXPECT_NEAR(draws[0].angle, 90, 1e-4);

    // The cover is decoded for the wheel's size (next multiple of 4 above it) and uploaded
    // at the next render, then drawn under the wheel sprite.
    wheel->setArtworkImage(ZUString(withCover.c_str()));
    ASSERT_TRUE(wheel->isArtworkLoaded());
    RecordingTexture::calls().clear();
    wheel->render(1.0 / 60);
    ASSERT_TRUE(wheel->hasArtworkTexture());
    const std::vector<dravik::test::RecordedCall> uploads = RecordingTexture::callsOf("initWithOrRefreshData");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].width, 152);
    EXPECT_EQ(uploads[0].height, 204);
    draws = canvasDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_NEAR(draws[0].angle, 90, 1e-4) << "spinning with the platter";
    EXPECT_EQ(spriteDraws().size(), 1u) << "only the wheel sprite from the sheet";

    // Unloading forgets the cover; its texture goes at the next render.
    wheel->clearArtworkImage();
    wheel->render(1.0 / 60);
    EXPECT_FALSE(wheel->hasArtworkTexture());
    wheel->setArtworkImage(ZUString(withCover.c_str()));
    wheel->destroyTexture();
    EXPECT_FALSE(wheel->isArtworkLoaded());
}

// The cover a deck asks for while the wheel draws is read aside: a file that does not answer (its
// opens held, as a drive whose server is gone holds them) holds neither the drawing nor a later
// request, and its picture, once it comes, does not replace the newer one.
TEST_F(JogWheel, ACoverIsReadAsideAndTheNewestRequestWins) {
    auto wheel = makeWheel({{"showartwork", "yes"}});
    const std::string shown = track("cover.mp3", true), held = track("held.mp3", true);
    dravik::test::HeldOpens drive(held);
    if (!drive.holding()) GTEST_SKIP() << drive.why();
    wheel->requestArtworkImage(ZUString(held.c_str()));
    ASSERT_TRUE(dravik::test::waitFor([&] { return drive.opens() > 0; }));
    wheel->render(1.0 / 60);
    EXPECT_FALSE(wheel->isArtworkLoaded()) << "drawn without it";

    wheel->requestArtworkImage(ZUString(shown.c_str()));
    ASSERT_TRUE(dravik::test::waitFor([&] { return wheel->isArtworkLoaded(); })) << "the newer file answered";
    RecordingTexture::calls().clear();
    wheel->render(1.0 / 60);
    EXPECT_EQ(RecordingTexture::callsOf("initWithOrRefreshData").size(), 1u);

    drive.release();
    ASSERT_TRUE(dravik::test::waitFor([] { return ZUDriveReads::shared().running() == 0; }));
    RecordingTexture::calls().clear();
    wheel->render(1.0 / 60);
    EXPECT_TRUE(RecordingTexture::callsOf("initWithOrRefreshData").empty()) << "the late picture was dropped";
    EXPECT_TRUE(wheel->isArtworkLoaded());
}

TEST_F(JogWheel, AClippedCoverIsMaskedByACircle) {
    auto wheel = makeWheel({{"showartwork", "yes"}, {"clipartwork", "yes"}, {"clipartworksize", "0.8"}});
    wheel->setArtworkImage(ZUString(track("cover.mp3", true).c_str()));
    wheel->updatePos(0.9, 33);
    RecordingTexture::calls().clear();
    wheel->render(1.0 / 60);
    const std::vector<RecordedDraw> masked = RecordingTexture::callsOf("drawRectInRectWithMask");
    ASSERT_EQ(masked.size(), 1u);
    EXPECT_EQ(masked[0].mask, wheel->texture) << "the node's own circle";
    EXPECT_FLOAT_EQ(masked[0].scaleX, 0.8f);
    EXPECT_NEAR(masked[0].angle, 0, 1e-4) << "not spinning";
    auto* circle = static_cast<RecordingTexture*>(wheel->texture);
    ASSERT_NE(circle, nullptr);
    // The circle canvas: opaque at the centre, clear in a corner.
    const std::vector<unsigned char>& px = circle->lastPixels;
    ASSERT_EQ(px.size(), 150u * 200 * 4);
    EXPECT_EQ(px[(100 * 150 + 75) * 4 + 3], 255);
    EXPECT_EQ(px[3], 0);
}

}  // namespace
