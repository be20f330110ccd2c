// Texture creation by engine, the recording fake and the size helpers; no GL needed.

#include "LogCapture.h"
#include "RecordingTexture.h"
#include "drawing/gl/ZUTextureOpenGL.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using dravik::test::LogCapture;
using dravik::test::RecordingTexture;
using dravik::test::RecordingTextureScope;

// Checks how the texture factory picks a class: by the engine passed in, by the default device, or
// by a recording scope that takes over while it lives. The default device is shared static state,
// so the test that sets it also clears it. The recording fake keeps its calls and its live count
// in static storage as well, which is why they are read through the class and can still be read
// after a texture is deleted. The size helpers are checked apart from this, with plain numbers.
TEST(ZUTexture, OnlyTheOpenGLEngineMakesTextures) {
    LogCapture log;
    // Two locals lend their addresses as distinct pointers; the test only compares them with what
    // the texture stored.
    int device = 0, context = 0;
    std::unique_ptr<ZUTexture> none(ZUTexture::createTexture(true, 2, ZURenderEngineNone, &device, &context));
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(log.text().find("error creating texture: please set the rendering engine first"), std::string::npos);

    std::unique_ptr<ZUTexture> gl(ZUTexture::createTexture(true, 2, ZURenderEngineOpenGL, &device, &context));
    ASSERT_NE(dynamic_cast<ZUTextureOpenGL*>(gl.get()), nullptr);
    EXPECT_EQ(gl->renderEngine, ZURenderEngineOpenGL);
    EXPECT_EQ(gl->renderDevice, &device);
    EXPECT_EQ(gl->renderDeviceContext, &context);
    EXPECT_TRUE(gl->dynamic);
    EXPECT_EQ(gl->scale, 2);
    // Width and height stay at -1 until a picture is given.
    EXPECT_EQ(gl->getWidth(), -1);
    EXPECT_EQ(gl->getHeight(), -1);

    ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, &device, nullptr);
    std::unique_ptr<ZUTexture> byDefault(ZUTexture::createTextureWithDefaultDevice(false, 1));
    ASSERT_NE(byDefault, nullptr);
    EXPECT_EQ(byDefault->renderDevice, &device);
    EXPECT_TRUE(ZUTexture::isReverseRBNeededForDefaultDevice());
    // Clears the shared default again; the null result below shows that creation then fails as it
    // does for an unset engine.
    ZUTexture::setDefaultRenderDevice(ZURenderEngineNone, nullptr, nullptr);
    EXPECT_EQ(ZUTexture::createTextureWithDefaultDevice(false, 1), nullptr);
}

TEST(ZUTexture, SizeHelpers) {
    // Rounds up to a power of two and keeps exact powers: 300 gives 512, 512 stays, 513 gives
    // 1024. Zero gives 1. Above 0x80000000 the next power does not fit in 32 bits, and the result
    // is 0.
    struct Pow2 {
        unsigned n, expected;
    } cases[] = {{0, 1},          {1, 1},     {2, 2},      {3, 4},
                 {300, 512},      {512, 512}, {513, 1024}, {0x80000000u, 0x80000000u},
                 {0x80000001u, 0}};
    for (const Pow2& c : cases)
        EXPECT_EQ(ZUTexture::nextPow2(c.n), c.expected) << c.n;
    EXPECT_EQ(ZUTexture::getBytesPerPixel(ZUPixelFormatBGRA), 4);
    EXPECT_EQ(ZUTexture::getBytesPerPixel(ZUPixelFormatBGR), 3);
    EXPECT_EQ(ZUTexture::getBytesPerPixel(static_cast<ZUPixelFormat>(0)), 0);
}

TEST(RecordingTexture, LogsEveryTextureMadeWhileInstalled) {
    {
        RecordingTextureScope scope;
        // Works without a default render device being set here, because the scope supplies the
        // texture.
        std::unique_ptr<ZUTexture> a(ZUTexture::createTextureWithDefaultDevice(true, 2));
        ASSERT_NE(dynamic_cast<RecordingTexture*>(a.get()), nullptr);
        EXPECT_EQ(RecordingTexture::liveCount(), 1);
        // Two BGRA pixels in one row: 2 x 1 x 4 = 8 bytes, the length expected in lastPixels.
        const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_TRUE(a->initWithOrRefreshData(const_cast<uint8_t*>(pixels), 2, 1, ZUPixelFormatBGRA, false));
        a->drawRect(1, 2, 3, 4, 5, 6, 2, 1, 1, 90, 0.5f, false);
        a->drawRectInRect(0, 0, 8, 8, 10, 20, -1, -1, 1, false, true);
        // The upload and the two draws make three; creating the texture adds no call.
        ASSERT_EQ(RecordingTexture::calls().size(), 3u);
        EXPECT_EQ(static_cast<RecordingTexture*>(a.get())->lastPixels, std::vector<uint8_t>(pixels, pixels + 8));
        const auto rects = RecordingTexture::callsOf("drawRect");
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].texture, a.get());
        EXPECT_EQ(rects[0].angle, 90);
        EXPECT_EQ(rects[0].alpha, 0.5f);
        EXPECT_EQ(rects[0].blendMode, 2);
        EXPECT_TRUE(RecordingTexture::callsOf("drawRectInRect")[0].flipY);
        // Deleted while the scope is still installed, so that the "delete" entry and the live
        // count can be checked.
        a.reset();
        EXPECT_EQ(RecordingTexture::calls().back().op, "delete");
        EXPECT_EQ(RecordingTexture::liveCount(), 0);
    }
    // The scope has ended, so the factory makes real textures again.
    std::unique_ptr<ZUTexture> real(ZUTexture::createTexture(false, 1, ZURenderEngineOpenGL, nullptr, nullptr));
    EXPECT_EQ(dynamic_cast<RecordingTexture*>(real.get()), nullptr);
}

}  // namespace
