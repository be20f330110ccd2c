// The live input over the fake capture backend: cards arriving and leaving, the choice of mode,
// the start fallbacks, the conversion of pictures and sound, format changes, and the capture,
// render and audio threads running together.

#include "LogCapture.h"
#include "PictureKeepingTexture.h"
#include "ZUCaptureFake.h"
#include "drawing/gl/ZUTexture.h"
#include "media/capture/DeckLinkDevice.h"
#include "media/capture/ZUYuvLookupTables.h"
#include "skin/video/ZULiveVideoTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace dravik::test;

ZUFakeModeInfo mode(const char* name, const char (&code)[5], int w, int h, int64_t duration, int64_t scale,
                    uint32_t dominance) {
    return ZUFakeModeInfo{name, fourCC(code), w, h, duration, scale, dominance, false};
}

std::vector<ZUFakeModeInfo> hdModes() {
    return {mode("1080p25", "Hp25", 1920, 1080, 1000, 25000, kCaptureProgressiveFrame),
            mode("1080i50", "Hi50", 1920, 1080, 1000, 25000, kCaptureUpperFieldFirst),
            mode("1080p59.94", "Hp59", 1920, 1080, 1001, 60000, kCaptureProgressiveFrame),
            mode("1080i59.94", "Hi59", 1920, 1080, 1001, 30000, kCaptureUpperFieldFirst),
            mode("720p60", "hp60", 1280, 720, 1000, 60000, kCaptureProgressiveFrame)};
}

std::string text(const std::vector<std::string>& calls) {
    std::string all;
    for (const std::string& call : calls)
        all += call + "\n";
    return all;
}

bool called(ZUFakeCaptureCard* card, const std::string& entry) {
    const std::vector<std::string> calls = card->calls();
    return std::find(calls.begin(), calls.end(), entry) != calls.end();
}

class LiveVideo : public ::testing::Test {
protected:
    void SetUp() override {
        ZUTexture::setTextureFactory(&PictureKeepingTexture::make);
        installCaptureLinks({.backend = &backend, .sound = &sound});
        PictureKeepingTexture::uploads = 0;
        PictureKeepingTexture::pixels.clear();
    }
    void TearDown() override {
        live.reset();
        for (ZUFakeCaptureCard* card : cards) {
            backend.removeCard(card);
            // Only the test's own reference is left once the live input is gone.
            EXPECT_EQ(card->refCount(), 1u) << "a reference to the card was kept";
            EXPECT_FALSE(card->hasCallback());
            card->Release();
        }
        uninstallCaptureLinks();
        ZUTexture::setTextureFactory(nullptr);
    }
    ZUFakeCaptureCard* card(const char* name, std::vector<ZUFakeModeInfo> modes = hdModes()) {
        cards.push_back(new ZUFakeCaptureCard(name, std::move(modes)));
        return cards.back();
    }
    void start() { live = std::make_unique<ZULiveVideoTexture>(-1, 0, 1920, 1080, 59.94, true); }
    // One video pass of the render thread: the newest picture, or none.
    bool uploaded() {
        const int before = PictureKeepingTexture::uploads;
        live->renderToTexture(nullptr, nullptr);
        return PictureKeepingTexture::uploads != before;
    }
    std::vector<float> read(int frames) {
        std::vector<float> out(static_cast<size_t>(frames) * 2, 99.0f);
        live->capture().GetSamples(out.data(), frames);
        return out;
    }
    static bool silent(const std::vector<float>& samples) {
        return std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; });
    }

    LogCapture log;
    ZUCaptureSound sound;
    ZUFakeCaptureBackend backend;
    std::vector<ZUFakeCaptureCard*> cards;
    std::unique_ptr<ZULiveVideoTexture> live;
};

TEST_F(LiveVideo, WithoutACardNothingIsCapturedAndTheSoundIsSilence) {
    uninstallCaptureLinks();
    start();
    EXPECT_EQ(live->capture().getDeviceCount(), 0);
    EXPECT_TRUE(silent(read(441)));
    EXPECT_FALSE(uploaded());
    EXPECT_EQ(live->getTexture(), nullptr);
    EXPECT_EQ(live->capture().GetLength(), -1);
}

TEST_F(LiveVideo, TheFirstCardCapturesInTheModeNearestTheRequest) {
    ZUFakeCaptureCard* first = card("Card A");
    backend.addCard(first);  // present before the live input: announced at install
    start();
    EXPECT_TRUE(first->isStreaming());
    // 1080i59.94 reports 1001/30000, a frame rate below one: the code table gives its field rate.
    EXPECT_EQ(first->enabledDisplayMode(), fourCC("Hi59"));
    EXPECT_EQ(first->enabledPixelFormat(), kCapturePixel8BitYUV);
    EXPECT_EQ(first->enabledVideoFlags(), kCaptureEnableFormatDetection);
    EXPECT_EQ(first->enabledSampleBits(), 16u);
    EXPECT_TRUE(log.contains("start capturing on device 'Card A', mode 3='1080i59.94' [blackmagic]"));

    // A later card is opened but does not capture.
    ZUFakeCaptureCard* second = card("Card B");
    backend.addCard(second);
    EXPECT_EQ(live->capture().getDeviceCount(), 2);
    EXPECT_TRUE(called(second, "queryInput"));
    EXPECT_FALSE(second->isStreaming());
    EXPECT_FALSE(called(second, "setCallback"));
}

TEST_F(LiveVideo, ModeChoice) {
    std::vector<ZUFakeModeInfo> modes = hdModes();
    modes[3].rateUnavailable = true;  // still found through its code
    ZUFakeCaptureCard* fake = card("Card", modes);
    fake->AddRef();
    start();
    auto* device = new DeckLinkDevice(&live->capture(), fake);
    ASSERT_TRUE(device->init());
    struct Case {
        int width, height;
        double rate;
        bool interlaced;
        int expected;
    };
    for (const Case& c : {Case{1920, 1080, 59.94, true, 3}, Case{1920, 1080, 59.94, false, 2},
                          Case{1920, 1080, 50, true, 1}, Case{1920, 1080, 25, false, 0}, Case{1280, 720, 60, false, 4},
                          Case{1280, 720, 59.94, false, -1}, Case{3840, 2160, 59.94, true, -1}})
        EXPECT_EQ(device->getVideoModeIndexForDetails(c.width, c.height, c.rate, c.interlaced), c.expected)
            << c.width << "x" << c.height << " " << c.rate << (c.interlaced ? "i" : "p");
    EXPECT_TRUE(log.contains("could not get frame rate [blackmagic]"));
    EXPECT_EQ(device->getDisplayModeName(3), ZUString("1080i59.94"));
    device->Release();
}

TEST_F(LiveVideo, ACardWithoutTheRequestedModeCapturesInItsFirstMode) {
    ZUFakeCaptureCard* fake = card("SD", {mode("PAL", "pal ", 720, 576, 1, 25, kCaptureLowerFieldFirst),
                                          mode("NTSC", "ntsc", 720, 486, 1001, 30000, kCaptureLowerFieldFirst)});
    fake->supportsFormatDetection = false;
    fake->hasDisplayName = false;
    backend.addCard(fake);
    start();
    EXPECT_EQ(fake->enabledDisplayMode(), fourCC("pal "));
    EXPECT_EQ(fake->enabledVideoFlags(), 0u);
    EXPECT_TRUE(log.contains("start capturing on device 'DeckLink', mode 0='PAL'"));
}

TEST_F(LiveVideo, StartFallbacks) {
    struct Case {
        std::vector<std::string> failures;
        bool capturing;
        uint32_t pixelFormat, sampleBits;
        const char* message;
    };
    const Case cases[] = {
        {{"enableVideoInput 2vuy"}, true, kCapturePixel10BitYUV, 16, nullptr},
        {{"enableVideoInput 2vuy", "enableVideoInput v210"},
         false,
         0,
         0,
         "error starting the video capture - This application was unable to select the chosen video mode. Perhaps, "
         "the selected device is currently in-use (startCapture) [blackmagic]"},
        {{"enableAudioInput 16"}, true, kCapturePixel8BitYUV, 32, nullptr},
        {{"enableAudioInput 16", "enableAudioInput 32"},
         false,
         kCapturePixel8BitYUV,
         0,
         "error starting the audio capture - This application was unable to select the chosen audio mode. Perhaps, "
         "the selected device is currently in-use (startCapture) [blackmagic]"},
        {{"startStreams"},
         false,
         kCapturePixel8BitYUV,
         16,
         "error starting the stream capture - This application was unable to start the capture. Perhaps, the "
         "selected device is currently in-use (startCapture) [blackmagic]"},
    };
    for (const Case& c : cases) {
        LogCapture caseLog;
        ZUFakeCaptureCard* fake = card("Card");
        for (const std::string& failure : c.failures)
            fake->failCall(failure);
        backend.addCard(fake);
        start();
        const std::string what = c.failures.back();
        EXPECT_EQ(fake->isStreaming(), c.capturing) << what;
        EXPECT_EQ(fake->enabledPixelFormat(), c.pixelFormat) << what;
        EXPECT_EQ(fake->enabledSampleBits(), c.sampleBits) << what;
        // A refused start leaves the card open but not holding the device.
        EXPECT_EQ(fake->hasCallback(), c.capturing) << what;
        if (c.message) {
            EXPECT_TRUE(caseLog.contains(c.message)) << what << "\n" << caseLog.text();
        }
        live.reset();
        backend.removeCard(fake);
    }
}

TEST_F(LiveVideo, TablesFollowTheBT601Formulas) {
    const ZUYuvLookupTables tables;
    auto expectFormula = [&](int y, int cb, int cr, const std::string& what) {
        int r, g, b;
        yCbCrToRgb(y, cb, cr, r, g, b);
        EXPECT_NEAR(tables.red(y, cr), r, 1) << what;
        EXPECT_NEAR(tables.green(y, cb, cr), g, 1) << what;
        EXPECT_NEAR(tables.blue(y, cb), b, 1) << what;
    };
    for (int y = 0; y < 256; y += 5)
        expectFormula(y, 128, 128, "grey " + std::to_string(y));
    const int primaries[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
    for (const auto& p : primaries) {
        uint8_t y, cb, cr;
        rgbToYCbCr(p[0], p[1], p[2], y, cb, cr);
        const std::string what = std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
        expectFormula(y, cb, cr, what);
        // Back to the colour it came from, within the rounding of the 8-bit YCbCr.
        EXPECT_NEAR(tables.red(y, cr), p[0], 3) << what;
        EXPECT_NEAR(tables.green(y, cb, cr), p[1], 3) << what;
        EXPECT_NEAR(tables.blue(y, cb), p[2], 3) << what;
    }
    // Byte order and the pair sharing its colour: a red and a lighter red pixel.
    ZUFakeCapturePicture pair(2, 1, kCapturePixel8BitYUV);
    uint8_t y, cb, cr;
    rgbToYCbCr(255, 0, 0, y, cb, cr);
    pair.bytes = {cb, y, cr, static_cast<uint8_t>(y + 40)};
    uint8_t bgr[6], rgb[6];
    tables.convert(pair.bytes.data(), 4, 2, 1, bgr, true);
    tables.convert(pair.bytes.data(), 4, 2, 1, rgb, false);
    EXPECT_EQ(bgr[2], tables.red(y, cr));
    EXPECT_EQ(rgb[0], tables.red(y, cr));
    EXPECT_EQ(bgr[0], rgb[2]);
    EXPECT_EQ(bgr[3], tables.blue(y + 40, cb));
    EXPECT_EQ(bgr[5], tables.red(y + 40, cr));
}

// The picture's colour at (x, y) in the stored pixels, as r, g, b.
std::vector<int> storedColour(int x, int y, int width) {
    const int bpp = ZUTexture::getBytesPerPixel(PictureKeepingTexture::format);
    const uint8_t* p = PictureKeepingTexture::pixels.data() + (static_cast<size_t>(y) * width + x) * bpp;
    return {p[2], p[1], p[0]};
}

TEST_F(LiveVideo, AFullHDPictureIsStoredAsBGRThroughTheTablesOrBGRAThroughTheConverter) {
    std::unique_ptr<ZUFakeCapturePicture, void (*)(ZUFakeCapturePicture*)> bars(
        makeColourBarPicture(1920, 1080, 0), [](ZUFakeCapturePicture* p) { p->Release(); });
    for (bool converter : {false, true}) {
        backend.withConverter = converter;
        ZUFakeCaptureCard* fake = card("Card");
        backend.addCard(fake);
        start();
        ASSERT_TRUE(fake->deliver(bars.get(), nullptr));
        ASSERT_TRUE(uploaded());
        EXPECT_EQ(live->getTexture()->tag, 1);
        EXPECT_EQ(PictureKeepingTexture::format, converter ? ZUPixelFormatBGRA : ZUPixelFormatBGR);
        EXPECT_EQ(PictureKeepingTexture::pixels.size(), converter ? 8'294'400u : 6'220'800u);
        // Yellow (the second bar) and the middle of the luma ramp.
        const std::vector<int> yellow = storedColour(1920 * 3 / 16, 100, 1920);
        EXPECT_NEAR(yellow[0], 255, 3);
        EXPECT_NEAR(yellow[1], 255, 3);
        EXPECT_NEAR(yellow[2], 0, 3);
        EXPECT_NEAR(storedColour(960, 1000, 1920)[1], 128, 2);
        EXPECT_EQ(called(fake, "createVideoFrame"), converter);
        // Nothing new: nothing uploaded.
        EXPECT_FALSE(uploaded());
        live.reset();
        backend.removeCard(fake);
    }
}

TEST_F(LiveVideo, PicturesThatCannotBeStoredOrReadAreDropped) {
    ZUFakeCaptureCard* fake = card("Card");
    backend.addCard(fake);
    start();
    // Larger than the frame buffer (a 4K mode), and a format the tables cannot read.
    ZUFakeCapturePicture large(3840, 2160, kCapturePixel8BitYUV);
    ZUFakeCapturePicture tenBit(1920, 1080, kCapturePixel10BitYUV);
    for (ZUFakeCapturePicture* picture : {&large, &large, &tenBit, &tenBit}) {
        ASSERT_TRUE(fake->deliver(picture, nullptr));
        EXPECT_FALSE(uploaded());
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("pictures larger than the frame buffer are dropped"), std::string::npos);
    EXPECT_NE(text.find("only 8-bit 4:2:2 pictures can be converted"), std::string::npos);
    // One line each, however many arrive.
    EXPECT_EQ(text.find("pictures larger"), text.rfind("pictures larger"));
    // A picture without an input source leaves the last picture and the sound untouched.
    std::unique_ptr<ZUFakeCapturePicture, void (*)(ZUFakeCapturePicture*)> bars(
        makeColourBarPicture(64, 36, 0), [](ZUFakeCapturePicture* p) { p->Release(); });
    ASSERT_TRUE(fake->deliver(bars.get(), nullptr));
    ASSERT_TRUE(uploaded());
    const std::vector<uint8_t> shown = PictureKeepingTexture::pixels;
    ZUFakeCapturePicture noSource(64, 36, kCapturePixel8BitYUV);
    noSource.flags = kCaptureFrameHasNoInputSource;
    ZUFakeCaptureSound sound(1920, 16);
    ASSERT_TRUE(fake->deliver(&noSource, &sound));
    EXPECT_FALSE(uploaded());
    EXPECT_EQ(PictureKeepingTexture::pixels, shown);
    EXPECT_TRUE(silent(read(1)));
}

TEST_F(LiveVideo, SoundIsResampledTo44100AndKeptWholeOrNotAtAll) {
    for (int bits : {16, 32}) {
        ZUFakeCaptureCard* fake = card("Card");
        if (bits == 32) fake->failCall("enableAudioInput 16");
        backend.addCard(fake);
        start();
        ASSERT_EQ(fake->enabledSampleBits(), static_cast<uint32_t>(bits));
        ZUFakeCaptureSound packet(1920, bits);
        ASSERT_TRUE(fake->deliver(nullptr, &packet));
        // 1920 frames at 48 kHz are 1764 at 44.1 kHz; asking for more takes nothing.
        EXPECT_TRUE(silent(read(1765)));
        const std::vector<float> got = read(1764);
        // Each frame is the packet's ramp at its own time, the last one too (where the next
        // packet goes on from), the right channel its negation. The converter carries its place
        // from packet to packet: its first frame lies one frame of 44.1 kHz after the silence
        // before the packet's first frame.
        for (int frame : {0, 882, 1763}) {
            const double time = (frame + 1) * (1920.0 / 1764) - 1.0;
            EXPECT_NEAR(got[frame * 2], time / 32768.0, 1e-6) << bits << " " << frame;
            EXPECT_NEAR(got[frame * 2 + 1], -time / 32768.0, 1e-6) << bits << " " << frame;
        }
        EXPECT_TRUE(silent(read(1)));

        // The ring holds 4410 frames: a third packet does not fit and is dropped whole.
        for (int i = 0; i < 3; i++)
            ASSERT_TRUE(fake->deliver(nullptr, &packet));
        EXPECT_FALSE(silent(read(1764 * 2)));
        EXPECT_TRUE(silent(read(1)));
        live.reset();
        backend.removeCard(fake);
    }
}

// Packets whose length at 44.1 kHz is not whole (1601 frames, as 29.97 frames a second bring):
// after each, exactly the frames its end reaches at 44.1 kHz are there, no frame more or less, so
// that the sound keeps its pitch and nothing is lost or doubled at a packet's edge.
TEST_F(LiveVideo, SoundKeepsItsPlaceFromPacketToPacket) {
    ZUFakeCaptureCard* fake = card("Card");
    backend.addCard(fake);
    start();
    ZUFakeCaptureSound packet(1601, 16);
    long given = 0;
    long expected = 0;
    for (int i = 0; i < 30; i++) {
        ASSERT_TRUE(fake->deliver(nullptr, &packet));
        given += 1601;
        const long reached = given * 44100 / 48000;
        ASSERT_FALSE(silent(read(static_cast<int>(reached - expected)))) << "packet " << i;
        ASSERT_TRUE(silent(read(1))) << "packet " << i;
        expected = reached;
    }
}

TEST_F(LiveVideo, PacketsLargerThanASecondAreDropped) {
    ZUFakeCaptureCard* fake = card("Card");
    backend.addCard(fake);
    start();
    ZUFakeCaptureSound large(48001, 16);
    ASSERT_TRUE(fake->deliver(nullptr, &large));
    EXPECT_TRUE(log.contains("sound packets above 48000 frames are dropped"));
    EXPECT_TRUE(silent(read(1)));
    // A whole second still fits the conversion (though not the ring).
    ZUFakeCaptureSound second(48000, 16);
    ASSERT_TRUE(fake->deliver(nullptr, &second));
    ZUFakeCaptureSound packet(1920, 16);
    ASSERT_TRUE(fake->deliver(nullptr, &packet));
    EXPECT_FALSE(silent(read(1764)));
}

TEST_F(LiveVideo, AFormatChangeRestartsTheInputInTheNewFormat) {
    ZUFakeCaptureCard* fake = card("Card");
    backend.addCard(fake);
    start();
    ZUFakeCaptureSound packet(1920, 16);
    ASSERT_TRUE(fake->deliver(nullptr, &packet));
    const size_t before = fake->calls().size();
    ASSERT_TRUE(fake->changeFormat(kCaptureDisplayModeChanged | kCaptureColorspaceChanged, 0, kCaptureDetectedRGB444));
    const std::vector<std::string> all = fake->calls();
    EXPECT_EQ(text({all.begin() + static_cast<long>(before), all.end()}),
              "pauseStreams\nenableVideoInput r210 Hp25 1\nenableAudioInput 16\nflushStreams\nstartStreams\n");
    EXPECT_TRUE(fake->isStreaming());
    EXPECT_TRUE(log.contains("Input color space changed to [blackmagic] RGB444"));
    EXPECT_TRUE(log.contains("Input display mode changed [blackmagic]"));
    EXPECT_TRUE(log.contains("VideoInputFormatChanged to '1080p25' [blackmagic]"));
    // The sound of the old format is gone.
    EXPECT_TRUE(silent(read(1764)));

    // A field dominance change back to 4:2:2, the 8-bit format refused: 10-bit.
    fake->failCall("enableVideoInput 2vuy");
    ASSERT_TRUE(fake->changeFormat(kCaptureFieldDominanceChanged, 3, kCaptureDetectedYCbCr422));
    EXPECT_EQ(fake->enabledPixelFormat(), kCapturePixel10BitYUV);
    EXPECT_TRUE(log.contains("Input field dominance changed to [blackmagic] upper field first"));
    EXPECT_TRUE(fake->isStreaming());

    struct Failure {
        std::vector<std::string> calls;
        const char* message;
    };
    for (const Failure& f :
         {Failure{{"enableVideoInput 2vuy", "enableVideoInput v210"},
                  "error starting the capture - This application was unable to select the new video mode "
                  "(VideoInputFormatChanged) [blackmagic]"},
          Failure{{"startStreams"},
                  "error starting the capture - This application was unable to start the capture "
                  "on the selected device (VideoInputFormatChanged) [blackmagic]"}}) {
        fake->clearFailures();
        for (const std::string& call : f.calls)
            fake->failCall(call);
        ASSERT_TRUE(fake->changeFormat(kCaptureDisplayModeChanged, 2, 0));
        EXPECT_TRUE(log.contains(f.message)) << f.message;
        // A refused restart leaves the input paused; the next case starts from a running one.
        EXPECT_FALSE(fake->isStreaming());
        fake->clearFailures();
        ZUCaptureInput* input = nullptr;
        ASSERT_EQ(fake->queryInput(&input), kCaptureOk);
        input->startStreams();
        input->Release();
    }
}

TEST_F(LiveVideo, RemovingTheCapturingCardStopsCaptureAndReleasesThePicture) {
    ZUFakeCaptureCard* first = card("Card A");
    ZUFakeCaptureCard* second = card("Card B");
    backend.addCard(first);
    backend.addCard(second);
    start();
    ASSERT_EQ(live->capture().getDeviceCount(), 2);
    std::unique_ptr<ZUFakeCapturePicture, void (*)(ZUFakeCapturePicture*)> bars(
        makeColourBarPicture(64, 36, 0), [](ZUFakeCapturePicture* p) { p->Release(); });
    ASSERT_TRUE(first->deliver(bars.get(), nullptr));
    ASSERT_TRUE(uploaded());
    ASSERT_NE(live->getTexture(), nullptr);

    const size_t before = first->calls().size();
    backend.removeCard(first);
    const std::vector<std::string> all = first->calls();
    EXPECT_EQ(text({all.begin() + static_cast<long>(before), all.end()}),
              "stopStreams\nsetCallback null\ndisableVideoInput\ndisableAudioInput\n");
    EXPECT_EQ(live->capture().getDeviceCount(), 1);
    EXPECT_FALSE(second->isStreaming());  // capture does not move to the other card
    // The next video pass lets the mix show again.
    live->renderToTexture(nullptr, nullptr);
    EXPECT_EQ(live->getTexture(), nullptr);
    EXPECT_FALSE(first->deliver(bars.get(), nullptr));

    // A card arriving when none is left open captures.
    backend.removeCard(second);
    ZUFakeCaptureCard* third = card("Card C");
    backend.addCard(third);
    EXPECT_TRUE(third->isStreaming());
    ASSERT_TRUE(third->deliver(bars.get(), nullptr));
    EXPECT_TRUE(uploaded());
}

TEST_F(LiveVideo, DestructionStopsAndReleasesEveryCard) {
    ZUFakeCaptureCard* first = card("Card A");
    ZUFakeCaptureCard* second = card("Card B");
    backend.addCard(first);
    backend.addCard(second);
    ZUFakeCaptureCard* broken = card("Card C");
    broken->failCall("queryInput");
    start();
    backend.addCard(broken);
    EXPECT_TRUE(log.contains("This application is unable to initialise the new device"));
    EXPECT_EQ(live->capture().getDeviceCount(), 2);
    live.reset();
    EXPECT_FALSE(backend.isInstalled());
    EXPECT_FALSE(first->isStreaming());
    EXPECT_TRUE(called(first, "stopStreams"));
    EXPECT_FALSE(called(second, "stopStreams"));
    for (ZUFakeCaptureCard* fake : cards)
        backend.removeCard(fake);
    // TearDown checks that only the test's references are left.
}

// The card's own thread, the render thread and an audio reader at once.
TEST_F(LiveVideo, CaptureRenderAndAudioThreadsRunTogether) {
    ZUFakeCaptureCard* fake = card("Card", {mode("fast", "Hp59", 320, 180, 1, 250, kCaptureProgressiveFrame)});
    fake->pushAtModeRate(makeColourBarPicture(320, 180, 7), new ZUFakeCaptureSound(192, 16));
    backend.addCard(fake);
    start();
    std::atomic<bool> running{true};
    std::atomic<long> heard{0};
    std::thread render([&] {
        while (running)
            live->renderToTexture(nullptr, nullptr);
    });
    std::thread audio([&] {
        std::vector<float> block(2 * 176);
        while (running) {
            live->capture().GetSamples(block.data(), 176);
            if (block[2 * 175] != 0) heard++;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((fake->pushed() < 40 || heard < 5 || PictureKeepingTexture::uploads < 5) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The card goes while everything runs.
    backend.removeCard(fake);
    const long pushedAtRemoval = fake->pushed();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    running = false;
    render.join();
    audio.join();
    EXPECT_GE(pushedAtRemoval, 40);
    EXPECT_EQ(fake->pushed(), pushedAtRemoval);
    EXPECT_GE(heard.load(), 5);
    EXPECT_GE(PictureKeepingTexture::uploads.load(), 5);
    EXPECT_EQ(live->getTexture(), nullptr);
}

}  // namespace
