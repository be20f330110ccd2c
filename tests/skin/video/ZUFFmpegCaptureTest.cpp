// The capture backend over FFmpeg's input devices: FFmpeg's virtual sources opened as a card
// through the live input the program uses (picture, sound, a card leaving and coming back, a
// device that will not open).

#include "LogCapture.h"
#include "PictureKeepingTexture.h"
#include "TempDir.h"
#include "base/common/ZUEngineRate.h"
#include "media/capture/ZUCaptureLinks.h"
#include "media/capture/ZUCaptureSound.h"
#include "media/capture/ZUFFmpegCapture.h"
#include "skin/video/ZULiveVideoTexture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace dravik::test;

// The test source's colour as RGB, and FFmpeg's sine: 1/8 of full scale.
constexpr int kRed = 0x33, kGreen = 0x99, kBlue = 0xCC;
constexpr double kToneHz = 1000;
constexpr double kToneAmplitude = 0.125;

ZUCaptureSourceDetails colourCard(const std::string& name = "Colour") {
    ZUCaptureSourceDetails card;
    card.name = name;
    card.videoFormat = "lavfi";
    card.videoAddress = "color=c=0x3399CC:size=160x120:rate=25";
    card.audioFormat = "lavfi";
    card.audioAddress = "sine=frequency=1000:sample_rate=48000";
    card.paced = true;
    return card;
}

bool waitUntil(const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The mean amplitude of one frequency in the left channel over blocks of 441 frames, each a
// whole number of its periods at 1 kHz and 1.5 kHz (a block may follow a gap in the sound).
double toneAmplitude(const std::vector<float>& stereo, double hz) {
    constexpr size_t kBlock = 441;
    const double w = 2 * M_PI * hz / kEngineRate;
    double sum = 0;
    size_t blocks = 0;
    for (size_t from = 0; from + kBlock <= stereo.size() / 2; from += kBlock, ++blocks) {
        double re = 0, im = 0;
        for (size_t i = 0; i < kBlock; ++i) {
            re += stereo[2 * (from + i)] * std::cos(w * static_cast<double>(i));
            im -= stereo[2 * (from + i)] * std::sin(w * static_cast<double>(i));
        }
        sum += 2 * std::hypot(re, im) / kBlock;
    }
    return blocks ? sum / static_cast<double>(blocks) : 0;
}

class FFmpegCapture : public ::testing::Test {
protected:
    void SetUp() override {
        ZUTexture::setTextureFactory(&PictureKeepingTexture::make);
        PictureKeepingTexture::uploads = 0;
        PictureKeepingTexture::pixels.clear();
        installCaptureLinks({.backend = &backend, .sound = &sound});
    }
    void TearDown() override {
        live.reset();
        uninstallCaptureLinks();
        ZUTexture::setTextureFactory(nullptr);
    }
    void present(std::vector<ZUCaptureSourceDetails> now) {
        std::lock_guard<std::mutex> lock(cardsLock);
        cards = std::move(now);
    }
    void start() { live = std::make_unique<ZULiveVideoTexture>(-1, 0, 1920, 1080, 59.94, true); }
    // Render passes until one uploads a picture.
    bool pictureArrives() {
        const int before = PictureKeepingTexture::uploads;
        return waitUntil(
            [&] {
                live->renderToTexture(nullptr, nullptr);
                return PictureKeepingTexture::uploads > before;
            },
            20000);
    }
    // Audio blocks of 441 frames until that much sound was heard (silence is skipped).
    std::vector<float> listen(int frames) {
        std::vector<float> heard, block(441 * 2);
        waitUntil(
            [&] {
                live->capture().GetSamples(block.data(), 441);
                if (block[0] != 0 || block[1] != 0 || block[2] != 0)
                    heard.insert(heard.end(), block.begin(), block.end());
                return heard.size() >= static_cast<size_t>(frames) * 2;
            },
            20000);
        return heard;
    }

    LogCapture log;
    std::mutex cardsLock;
    std::vector<ZUCaptureSourceDetails> cards;
    ZUCaptureSound sound;
    ZUFFmpegCaptureBackend backend{[this] {
                                       std::lock_guard<std::mutex> lock(cardsLock);
                                       return cards;
                                   },
                                   std::chrono::milliseconds(20)};
    std::unique_ptr<ZULiveVideoTexture> live;
};

TEST_F(FFmpegCapture, ATestSourceCardDeliversItsPictureAsBGRAAndItsSoundAt44100) {
    present({colourCard()});
    start();
    ASSERT_TRUE(pictureArrives()) << log.text();
    EXPECT_TRUE(log.contains("start capturing on device 'Colour', mode 0='the device's own size and rate'"))
        << log.text();
    ASSERT_EQ(live->capture().getDeviceCount(), 1);
    EXPECT_EQ(PictureKeepingTexture::format, ZUPixelFormatBGRA);
    ASSERT_EQ(PictureKeepingTexture::pixels.size(), 160u * 120 * 4);
    // Through the card's 4:2:0 and back: within a few steps of the colour everywhere.
    for (size_t at :
         {size_t{0}, PictureKeepingTexture::pixels.size() / 2 + 80 * 4, PictureKeepingTexture::pixels.size() - 4}) {
        EXPECT_NEAR(PictureKeepingTexture::pixels[at], kBlue, 4) << at;
        EXPECT_NEAR(PictureKeepingTexture::pixels[at + 1], kGreen, 4) << at;
        EXPECT_NEAR(PictureKeepingTexture::pixels[at + 2], kRed, 4) << at;
    }

    // A fifth of a second of sound: the tone, at the engine's rate.
    const std::vector<float> heard = listen(kEngineRate / 5);
    ASSERT_GE(heard.size(), static_cast<size_t>(kEngineRate / 5) * 2) << log.text();
    EXPECT_NEAR(toneAmplitude(heard, kToneHz), kToneAmplitude, 0.01);
    EXPECT_LT(toneAmplitude(heard, kToneHz * 1.5), 0.01);
}

TEST_F(FFmpegCapture, ACardThatLeavesTakesItsPictureAwayAndCapturesAgainWhenBack) {
    present({colourCard()});
    start();
    ASSERT_TRUE(pictureArrives()) << log.text();
    ASSERT_NE(live->getTexture(), nullptr);

    present({});
    EXPECT_TRUE(waitUntil(
        [&] {
            live->renderToTexture(nullptr, nullptr);
            return live->getTexture() == nullptr;
        },
        10000))
        << "the mix shows again";
    EXPECT_EQ(live->capture().getDeviceCount(), 0);
    EXPECT_TRUE(log.contains("capture card 'Colour' left"));

    present({colourCard()});
    ASSERT_TRUE(pictureArrives()) << log.text();
    EXPECT_NE(live->getTexture(), nullptr);
    // Only the first card present captures: a second one is opened and waits.
    present({colourCard(), colourCard("Second")});
    ASSERT_TRUE(waitUntil([&] { return live->capture().getDeviceCount() == 2; }, 10000));
    EXPECT_EQ(log.text().find("start capturing on device 'Second'"), std::string::npos);
}

TEST_F(FFmpegCapture, ASignalThatEndsIsSaidAndTakenUpAgain) {
    ZUCaptureSourceDetails card = colourCard("Short");
    // A fifth of a second of pictures, then the source ends as an unplugged device's reads do.
    card.videoAddress += ":d=0.2";
    present({card});
    start();
    ASSERT_TRUE(pictureArrives()) << log.text();
    ASSERT_TRUE(log.waitFor("no signal from capture card 'Short' (picture): End of file", 60)) << log.text();
    ASSERT_TRUE(log.waitFor("capture card 'Short' has its picture again", 60)) << log.text();
    EXPECT_TRUE(pictureArrives());
    EXPECT_EQ(live->capture().getDeviceCount(), 1) << "the card itself stays";
}

TEST_F(FFmpegCapture, ACardThatWillNotOpenSaysWhyAndCapturesNothing) {
    TempDir dir;
    struct Case {
        const char* format;
        std::string address;
        const char* said;
    };
    const Case cases[] = {
        {"v4l2", dir.file("video7"), "could not open its picture: No such file or directory"},
        // Only the capture devices and the virtual sources are opened.
        {"fbdev", "/dev/fb0", "could not open its picture: 'fbdev' is not a capture format"},
        {"lavfi", "nosuchsource", "could not open its picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ZUCaptureSourceDetails card;
        card.name = "Broken";
        card.videoFormat = c.format;
        card.videoAddress = c.address;
        present({card});
        start();
        ASSERT_TRUE(log.waitFor(std::string("capture card 'Broken' ") + c.said, 60)) << log.text();
        EXPECT_TRUE(log.waitFor("error starting the stream capture", 60));
        live->renderToTexture(nullptr, nullptr);
        EXPECT_EQ(live->getTexture(), nullptr);
        live.reset();
        present({});
    }
}

}  // namespace
