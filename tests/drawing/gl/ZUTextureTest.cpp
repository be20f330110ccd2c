// Textures on a real context: pictures uploaded, drawn into an off-screen target and read back.

#include "GLTestContext.h"
#include "LogCapture.h"
#include "drawing/gl/ZUFrameSignature.h"
#include "drawing/gl/ZUGLUtils.h"
#include "drawing/gl/ZUKeptFrame.h"
#include "drawing/gl/ZUTextureOpenGL.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using dravik::test::GLTest;
using dravik::test::LogCapture;
using dravik::test::OffscreenTarget;
using dravik::test::Rgba;

const Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kWhite{255, 255, 255, 255};
const Rgba kClear{0, 0, 0, 0};

// A picture in the texture's byte order (B, G, R[, A]) from a colour per pixel.
std::vector<uint8_t> picture(int w, int h, ZUPixelFormat format, const std::function<Rgba(int, int)>& colour) {
    const int bytes = ZUTexture::getBytesPerPixel(format);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * bytes);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba c = colour(x, y);
            uint8_t* p = out.data() + (static_cast<size_t>(y) * w + x) * bytes;
            p[0] = static_cast<uint8_t>(c.b);
            p[1] = static_cast<uint8_t>(c.g);
            p[2] = static_cast<uint8_t>(c.r);
            if (bytes == 4) p[3] = static_cast<uint8_t>(c.a);
        }
    return out;
}

std::unique_ptr<ZUTextureOpenGL> upload(int w, int h, const std::function<Rgba(int, int)>& colour, float scale = 1,
                                        ZUPixelFormat format = ZUPixelFormatBGRA) {
    auto texture = std::make_unique<ZUTextureOpenGL>(false, scale);
    std::vector<uint8_t> pixels = picture(w, h, format, colour);
    EXPECT_TRUE(texture->initWithOrRefreshData(pixels.data(), w, h, format, false));
    return texture;
}

// 4 x 2: left half red, right half blue.
Rgba redBlue(int x, int) {
    return x < 2 ? kRed : kBlue;
}

class Textures : public GLTest {
protected:
    void TearDown() override { ZUTextureOpenGL::forcePowerOfTwoFallback(false); }
};

TEST_F(Textures, SpritesDrawAtTheSourceSizeTimesTheScale) {
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        OffscreenTarget target(32, 16);
        auto texture = upload(
            static_cast<int>(4 * scale), static_cast<int>(2 * scale),
            [&](int x, int y) { return redBlue(static_cast<int>(x / scale), static_cast<int>(y / scale)); }, scale);
        // A 4 x 2 point sprite at point (3, 2), dstW and dstH -1: the source size.
        texture->drawRectInRect(0, 0, 4, 2, 3, 2, -1, -1, 1, false, false);
        const int s = static_cast<int>(scale);
        EXPECT_EQ(target.at(3 * s, 2 * s), kRed);
        EXPECT_EQ(target.at(5 * s - 1, 4 * s - 1), kRed);
        EXPECT_EQ(target.at(5 * s, 2 * s), kBlue);
        EXPECT_EQ(target.at(7 * s - 1, 4 * s - 1), kBlue);
        EXPECT_EQ(target.at(7 * s, 2 * s), kClear);
        EXPECT_EQ(target.at(3 * s, 4 * s), kClear);
        EXPECT_EQ(target.at(3 * s - 1, 2 * s), kClear);
        if (scale == 2) target.savePng("texture_sprite_scale2");
    }
}

TEST_F(Textures, SourceRectanglesStretchFlipAndTakeTheirOwnRegion) {
    OffscreenTarget target(16, 8);
    // 4 x 2: top row red, bottom row green; the blue column at x 3 is left out by the source rect.
    auto texture = upload(4, 2, [](int x, int y) { return x == 3 ? kBlue : (y == 0 ? kRed : kGreen); });
    // Nearest magnification: stretched texels keep their colour (linear filtering would mix them).
    texture->setScallingNone(true);
    texture->drawRectInRect(0, 0, 3, 2, 0, 0, 6, 4, 1, false, false);   // stretched twice
    texture->drawRectInRect(0, 0, 3, 2, 8, 0, -1, -1, 1, false, true);  // mirrored vertically
    EXPECT_EQ(target.at(0, 0), kRed);
    EXPECT_EQ(target.at(5, 1), kRed);
    EXPECT_EQ(target.at(0, 3), kGreen);
    EXPECT_EQ(target.at(6, 0), kClear);
    EXPECT_EQ(target.at(8, 0), kGreen);
    EXPECT_EQ(target.at(8, 1), kRed);
    EXPECT_EQ(target.at(11, 0), kClear);
}

TEST_F(Textures, BlendModesMixAsStraightOrPremultipliedAlpha) {
    struct Case {
        const char* name;
        int blendMode;
        Rgba pixel;     // what the picture holds
        Rgba expected;  // over opaque green
    } cases[] = {
        // The alpha channel blends too: 0.5 x 0.5 + 1 x 0.5.
        {"straight alpha", 1, {255, 0, 0, 128}, {128, 127, 0, 191}},
        {"premultiplied", 2, {128, 0, 0, 128}, {128, 127, 0, 255}},
        // Mode 0 leaves the state alone: blending is off here, so the pixel replaces the target's.
        {"state left alone", 0, {255, 0, 0, 128}, {255, 0, 0, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OffscreenTarget target(4, 4);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_BLEND);
        auto texture = upload(2, 2, [&](int, int) { return c.pixel; });
        texture->drawRectInRect(0, 0, 2, 2, 1, 1, -1, -1, c.blendMode, false, false);
        const Rgba got = target.at(1, 1);
        EXPECT_NEAR(got.r, c.expected.r, 1);
        EXPECT_NEAR(got.g, c.expected.g, 1);
        EXPECT_NEAR(got.b, c.expected.b, 1);
        EXPECT_NEAR(got.a, c.expected.a, 1);
        EXPECT_EQ(target.at(0, 0), kGreen);
    }
}

TEST_F(Textures, DrawRectRotatesAboutTheSpritesCentreAndScales) {
    OffscreenTarget target(40, 20);
    glClearColor(0.2f, 0.2f, 0.2f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    auto texture = upload(4, 2, redBlue);
    texture->setScallingNone(true);
    // 90 degrees about the centre (12, 11): the 4 x 2 sprite becomes 2 x 4, red above blue.
    texture->drawRect(0, 0, 4, 2, 10, 10, 1, 1, 1, 90, 1, false);
    // Twice as large about the centre (32, 11): covers 28..36 x 9..13.
    texture->drawRect(0, 0, 4, 2, 30, 10, 1, 2, 2, 0, 1, false);
    target.savePng("texture_rotate_scale");
    EXPECT_EQ(target.at(11, 9), kRed);
    EXPECT_EQ(target.at(12, 10), kRed);
    EXPECT_EQ(target.at(11, 11), kBlue);
    EXPECT_EQ(target.at(12, 12), kBlue);
    EXPECT_NE(target.at(10, 10), kRed);
    EXPECT_NE(target.at(13, 11), kBlue);
    EXPECT_EQ(target.at(28, 9), kRed);
    EXPECT_EQ(target.at(31, 12), kRed);
    EXPECT_EQ(target.at(35, 12), kBlue);
    EXPECT_NE(target.at(36, 11), kBlue);
    EXPECT_NE(target.at(28, 8), kRed);
    // Placed from identity whatever the caller's model view holds.
    glPushMatrix();
    glTranslatef(5, 5, 0);
    texture->drawRect(0, 0, 4, 2, 20, 10, 1, 1, 1, 90, 1, false);
    glPopMatrix();
    EXPECT_EQ(target.at(21, 9), kRed);
    EXPECT_EQ(target.at(22, 12), kBlue);
    EXPECT_NE(target.at(26, 14), kBlue);
    // Half opacity over the grey background.
    texture->drawRect(0, 0, 2, 2, 0, 0, 1, 1, 1, 0, 0.5f, false);
    EXPECT_NEAR(target.at(0, 0).r, 153, 2);
}

TEST_F(Textures, WithoutPixelBuffersPicturesSitInPowerOfTwoSquares) {
    for (bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "power of two" : "pixel buffer");
        ZUTextureOpenGL::forcePowerOfTwoFallback(fallback);
        OffscreenTarget target(320, 120);
        // Marks at the four corners of a 300 x 100 picture.
        auto texture = upload(300, 100, [](int x, int y) {
            if (x == 0 && y == 0) return kRed;
            if (x == 299 && y == 99) return kBlue;
            if (x == 299 && y == 0) return kGreen;
            return kWhite;
        });
        EXPECT_EQ(texture->usesPixelBuffer(), !fallback);
        EXPECT_EQ(texture->textureWidth, fallback ? 512 : 300);
        EXPECT_EQ(texture->textureHeight, fallback ? 512 : 100);
        texture->drawRectInRect(0, 0, 300, 100, 10, 10, -1, -1, 1, false, false);
        EXPECT_EQ(target.at(10, 10), kRed);
        EXPECT_EQ(target.at(309, 109), kBlue);
        EXPECT_EQ(target.at(309, 10), kGreen);
        EXPECT_EQ(target.at(310, 10), kClear);
        EXPECT_EQ(target.at(10, 110), kClear);
    }
}

GLint levelParameter(unsigned texture, GLenum name) {
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
    return value;
}

TEST_F(Textures, StorageIsReusedForTheSameSizeAndFormatAndRemadeOtherwise) {
    OffscreenTarget target(8, 4);
    auto texture = upload(3, 3, [](int, int) { return kRed; });
    const unsigned first = texture->getTextureId();
    std::vector<uint8_t> blue = picture(3, 3, ZUPixelFormatBGRA, [](int, int) { return kBlue; });
    ASSERT_TRUE(texture->initWithOrRefreshData(blue.data(), 3, 3, ZUPixelFormatBGRA, false));
    EXPECT_EQ(texture->getTextureId(), first);
    texture->drawRectInRect(0, 0, 3, 3, 0, 0, -1, -1, 1, false, false);
    EXPECT_EQ(target.at(2, 2), kBlue);

    // Three-byte rows of an odd width are not 4-byte aligned.
    std::vector<uint8_t> green = picture(3, 3, ZUPixelFormatBGR, [](int x, int) { return x == 2 ? kRed : kGreen; });
    ASSERT_TRUE(texture->initWithOrRefreshData(green.data(), 3, 3, ZUPixelFormatBGR, false));
    EXPECT_EQ(levelParameter(texture->getTextureId(), GL_TEXTURE_INTERNAL_FORMAT), GL_RGB8);
    texture->drawRectInRect(0, 0, 3, 3, 4, 0, -1, -1, 1, false, false);
    EXPECT_EQ(target.at(4, 2), kGreen);
    EXPECT_EQ(target.at(6, 2), kRed);

    ASSERT_TRUE(texture->initWithOrRefreshData(nullptr, 5, 2, ZUPixelFormatBGRA, false));
    EXPECT_EQ(levelParameter(texture->getTextureId(), GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
    EXPECT_EQ(levelParameter(texture->getTextureId(), GL_TEXTURE_WIDTH), 5);
    EXPECT_EQ(texture->getWidth(), 5);
    EXPECT_EQ(texture->getHeight(), 2);
}

TEST_F(Textures, UploadsThatCannotBeStoredFail) {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    ZUTextureOpenGL texture(false, 1);
    LogCapture log;
    EXPECT_FALSE(texture.initWithOrRefreshData(nullptr, largest + 1, 1, ZUPixelFormatBGRA, false));
    EXPECT_EQ(texture.getTextureId(), 0u);
    EXPECT_EQ(texture.getWidth(), -1);
    EXPECT_FALSE(texture.initWithOrRefreshData(nullptr, 0, 4, ZUPixelFormatBGRA, false));
    EXPECT_FALSE(texture.initWithOrRefreshData(nullptr, 4, 4, static_cast<ZUPixelFormat>(7), false));
    EXPECT_FALSE(texture.initDrawToTexture(largest + 1, 1, ZUPixelFormatBGRA));
    EXPECT_NE(log.text().find("could not be made"), std::string::npos);
    // Drawing without storage draws nothing.
    OffscreenTarget target(4, 4);
    texture.drawRectInRect(0, 0, 2, 2, 0, 0, -1, -1, 1, false, false);
    EXPECT_EQ(target.at(0, 0), kClear);
}

TEST_F(Textures, MasksLetThroughTheSmallerOfTheirColourMeanAndAlpha) {
    OffscreenTarget target(24, 8);
    auto source = upload(4, 4, [](int, int) { return kRed; });
    // Mask 1: left half white, right half black; its columns 4..7 are white but transparent.
    auto mask = upload(8, 4, [](int x, int) {
        return x < 2 ? kWhite : (x < 4 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 0});
    });
    // Mask 2: top half white, bottom half black.
    auto mask2 = upload(4, 4, [](int, int y) { return y < 2 ? kWhite : Rgba{0, 0, 0, 255}; });

    source->drawRectInRectWithMask(0, 0, 4, 4, 0, 0, mask.get(), 0, 0, nullptr, 0, 0, 1, 1, 0);
    EXPECT_EQ(target.at(0, 3), kRed);
    EXPECT_EQ(target.at(1, 0), kRed);
    EXPECT_EQ(target.at(2, 0), kClear);
    EXPECT_EQ(target.at(3, 3), kClear);

    source->drawRectInRectWithMask(0, 0, 4, 4, 6, 0, mask.get(), 4, 0, nullptr, 0, 0, 1, 1, 0);
    EXPECT_EQ(target.at(6, 0), kClear);

    source->drawRectInRectWithMask(0, 0, 4, 4, 12, 0, mask.get(), 0, 0, mask2.get(), 0, 0, 1, 1, 0);
    target.savePng("texture_masks");
    EXPECT_EQ(target.at(12, 0), kRed);
    EXPECT_EQ(target.at(13, 1), kRed);
    EXPECT_EQ(target.at(12, 2), kClear);
    EXPECT_EQ(target.at(14, 0), kClear);

    // The programs are made once and survive new textures.
    const unsigned one = ZUTextureOpenGL::maskingProgram(1), two = ZUTextureOpenGL::maskingProgram(2);
    ASSERT_NE(one, 0u);
    ASSERT_NE(two, 0u);
    auto another = upload(4, 4, [](int, int) { return kBlue; });
    another->drawRectInRectWithMask(0, 0, 4, 4, 18, 0, mask.get(), 0, 0, mask2.get(), 0, 0, 1, 1, 0);
    EXPECT_EQ(ZUTextureOpenGL::maskingProgram(1), one);
    EXPECT_EQ(ZUTextureOpenGL::maskingProgram(2), two);
    EXPECT_EQ(target.at(18, 0), kBlue);
}

class RenderTargets : public GLTest {};

constexpr int kTargetW = 64, kTargetH = 36;

TEST_F(RenderTargets, DrawFullFillsTheSceneAndReadsBack) {
    OffscreenTarget screen(kTargetW, kTargetH);
    GLint screenFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &screenFramebuffer);
    ZUTextureOpenGL canvas(true, 1);
    ASSERT_TRUE(canvas.initDrawToTexture(kTargetW, kTargetH, ZUPixelFormatBGRA));
    EXPECT_NE(canvas.getFramebufferId(), 0u);
    // The bindings of the caller are left as they were.
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, screenFramebuffer);

    // Top half red, bottom half blue, drawn over the whole 16:9 scene.
    auto frame = upload(16, 9, [](int, int y) { return y < 4 ? kRed : kBlue; });
    EXPECT_FALSE(canvas.drawToTexture(true));
    glClear(GL_COLOR_BUFFER_BIT);
    frame->drawFull(0, 0, 1, 1, 0, 1, false, false);
    std::vector<uint8_t> pixels(kTargetW * kTargetH * 4);
    ASSERT_TRUE(canvas.getContentToBuffer(pixels.data(), kTargetW, kTargetH));
    LogCapture log;
    std::vector<uint8_t> wrong(10 * 10 * 4, 0xAB);
    EXPECT_FALSE(canvas.getContentToBuffer(wrong.data(), 10, 10));
    EXPECT_EQ(wrong, std::vector<uint8_t>(wrong.size(), 0));
    EXPECT_NE(log.text().find("failed: glReadPixels size differs from requested size"), std::string::npos);
    EXPECT_FALSE(canvas.drawToTexture(false));
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, screenFramebuffer);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], kTargetW);

    // glReadPixels gives the bottom row first: the scene's top (red) is at the end. Rows a quarter
    // from the top and the bottom sit inside the halves (linear filtering mixes at the edges).
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * kTargetW + x) * 4];
        return Rgba{p[0], p[1], p[2], p[3]};
    };
    std::vector<uint8_t> topDown(pixels.size());
    for (int y = 0; y < kTargetH; ++y)
        std::copy_n(&pixels[(kTargetH - 1 - y) * kTargetW * 4], kTargetW * 4, &topDown[y * kTargetW * 4]);
    dravik::test::saveRgbaPng("texture_draw_full", topDown.data(), kTargetW, kTargetH);
    const int quarter = kTargetH / 4;
    EXPECT_EQ(pixel(0, kTargetH - 1 - quarter), kRed);
    EXPECT_EQ(pixel(kTargetW - 1, kTargetH - 1 - quarter), kRed);
    EXPECT_EQ(pixel(0, quarter - 1), kBlue);
    EXPECT_EQ(pixel(kTargetW - 1, quarter - 1), kBlue);

    // Drawn as a sprite, the render target keeps its colours (its first row, the scene's
    // bottom, on top). drawToTexture(false) left the video scene's projection: back to 2D.
    glEnable2D(true, kTargetW, kTargetH, 1);
    canvas.drawRectInRect(0, 0, kTargetW, kTargetH, 0, 0, -1, -1, 1, false, false);
    glDisable2D();
    EXPECT_EQ(screen.at(kTargetW / 2, quarter), kBlue);
    EXPECT_EQ(screen.at(kTargetW / 2, kTargetH - 1 - quarter), kRed);
}

TEST_F(RenderTargets, APixelShaderIsCompiledAtTheNextFullDraw) {
    OffscreenTarget screen(8, 8);
    ZUTextureOpenGL canvas(true, 1);
    ASSERT_TRUE(canvas.initDrawToTexture(kTargetW, kTargetH, ZUPixelFormatBGRA));
    auto frame = upload(4, 4, [](int, int) { return kBlue; });
    const char* shader =
        "uniform float mix_;\nuniform float totalTime;\nuniform sampler2D texture;\n"
        "void main() { gl_FragColor = vec4(mix_, totalTime, texture2D(texture, gl_TexCoord[0].st).b, 1.0); }\n";
    ASSERT_TRUE(frame->applyPixelShader(shader, nullptr));
    EXPECT_EQ(frame->getShaderProgram(), 0u);
    frame->setPixelFloatConstant_Mix(1.0f);
    frame->setPixelFloatConstant_Time(0.016f, 0.0f);

    auto centre = [&]() {
        std::vector<uint8_t> pixels(kTargetW * kTargetH * 4);
        EXPECT_TRUE(canvas.getContentToBuffer(pixels.data(), kTargetW, kTargetH));
        const uint8_t* p = &pixels[((kTargetH / 2) * kTargetW + kTargetW / 2) * 4];
        return Rgba{p[0], p[1], p[2], p[3]};
    };
    canvas.drawToTexture(true);
    frame->drawFull(0, 0, 1, 1, 0, 1, false, true);
    EXPECT_NE(frame->getShaderProgram(), 0u);
    EXPECT_EQ(centre(), (Rgba{255, 0, 255, 255}));
    frame->drawFull(0, 0, 1, 1, 0, 1, false, false);
    EXPECT_EQ(centre(), kBlue);

    // Too long for its buffer: refused, the compiled shader stays.
    LogCapture log;
    const std::string tooLong = std::string(shader) + std::string(ZUTextureOpenGL::kMaxShaderSource, ' ');
    EXPECT_FALSE(frame->applyPixelShader(tooLong.c_str(), nullptr));
    EXPECT_NE(log.text().find("refused"), std::string::npos);
    const unsigned kept = frame->getShaderProgram();
    frame->drawFull(0, 0, 1, 1, 0, 1, false, true);
    EXPECT_EQ(frame->getShaderProgram(), kept);

    // A shader that does not build leaves none: the picture draws without one.
    ASSERT_TRUE(frame->applyPixelShader("void main() { broken }", nullptr));
    frame->drawFull(0, 0, 1, 1, 0, 1, false, true);
    EXPECT_EQ(frame->getShaderProgram(), 0u);
    EXPECT_EQ(centre(), kBlue);
    canvas.drawToTexture(false);
}

TEST_F(RenderTargets, WithoutPixelBuffersThereIsNoRenderTarget) {
    ZUTextureOpenGL::forcePowerOfTwoFallback(true);
    ZUTextureOpenGL canvas(true, 1);
    ZUTextureOpenGL::forcePowerOfTwoFallback(false);
    EXPECT_FALSE(canvas.initDrawToTexture(kTargetW, kTargetH, ZUPixelFormatBGRA));
    EXPECT_EQ(canvas.getFramebufferId(), 0u);
    // Beginning to draw into a texture without a framebuffer changes nothing.
    GLint before = 0, after = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &before);
    EXPECT_FALSE(canvas.drawToTexture(true));
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &after);
    EXPECT_EQ(before, after);
}

// A frame's signature: while it is taken, screen draws only add themselves to it; drawing
// into a texture still happens and, like an upload, changes what a later draw of it adds.
TEST_F(RenderTargets, ASignatureFollowsWhatWouldBeDrawnWithoutDrawingIt) {
    OffscreenTarget screen(kTargetW, kTargetH);
    auto sprite = upload(4, 2, redBlue);
    ZUTextureOpenGL canvas(true, 1);
    ASSERT_TRUE(canvas.initDrawToTexture(kTargetW, kTargetH, ZUPixelFormatBGRA));
    auto frame = upload(16, 9, [](int, int) { return kGreen; });
    // One frame: the canvas refreshed (drawing into it), then the sprite and the canvas on screen.
    auto signature = [&](float spriteX, bool refreshCanvas) {
        ZUFrameSignature::begin();
        if (refreshCanvas) {
            canvas.drawToTexture(true);
            frame->drawFull(0, 0, 1, 1, 0, 1, false, false);
            canvas.drawToTexture(false);
        }
        glEnable2D(true, kTargetW, kTargetH, 1);
        sprite->drawRectInRect(0, 0, 4, 2, spriteX, 0, -1, -1, 1, false, false);
        canvas.drawRectInRect(0, 0, 8, 8, 20, 20, -1, -1, 1, false, false);
        glDisable2D();
        return ZUFrameSignature::end();
    };
    const uint64_t first = signature(0, true);
    EXPECT_EQ(screen.at(0, 0), kClear) << "nothing reached the screen";
    EXPECT_EQ(signature(0, false), first) << "the same frame again";
    EXPECT_NE(signature(1, false), first) << "a sprite moved";
    EXPECT_NE(signature(0, true), first) << "the canvas was drawn into";
    const uint64_t afterCanvas = signature(0, false);
    std::vector<uint8_t> same = picture(4, 2, ZUPixelFormatBGRA, redBlue);
    sprite->initWithOrRefreshData(same.data(), 4, 2, ZUPixelFormatBGRA, false);
    EXPECT_NE(signature(0, false), afterCanvas) << "a new upload, even of the same pixels";

    // The drawing into the canvas happened while the signature was taken.
    glEnable2D(true, kTargetW, kTargetH, 1);
    canvas.drawRectInRect(0, 0, 8, 8, 20, 20, -1, -1, 1, false, false);
    glDisable2D();
    EXPECT_EQ(screen.at(24, 24), kGreen);
    EXPECT_FALSE(ZUFrameSignature::recording()) << "outside a signature everything draws";
}

// Each screen draw of a signature is an item placed in the window (origin bottom left), so
// that two frames' items say where they differ.
TEST_F(RenderTargets, SignatureItemsPlaceEachDrawInTheWindow) {
    OffscreenTarget screen(kTargetW, kTargetH);
    auto sprite = upload(4, 2, redBlue);
    ZUFrameSignature::begin();
    glEnable2D(true, kTargetW, kTargetH, 1);
    sprite->drawRectInRect(0, 0, 4, 2, 10, 4, -1, -1, 1, false, false);
    glDisable2D();
    ZUFrameSignature::end();
    ASSERT_EQ(ZUFrameSignature::items().size(), 1u);
    const ZUFrameRect r = ZUFrameSignature::items()[0].rect;
    // Skin pixels x 10..14, y 4..6 (top down): window y from H - 6 to H - 4.
    EXPECT_TRUE(r.x0 <= 10 && r.x1 >= 14 && r.y0 <= kTargetH - 6 && r.y1 >= kTargetH - 4);
    EXPECT_TRUE(r.x0 >= 7 && r.x1 <= 17 && r.y0 >= kTargetH - 9 && r.y1 <= kTargetH - 1) << "a few pixels round it";
}

TEST(ChangedArea, OnlyWhatChangedIsRedrawn) {
    const ZUFrameRect whole{0, 0, 100, 100};
    const ZUFrameItem a{{0, 0, 10, 10}, 1}, b{{50, 50, 60, 60}, 2}, c{{90, 0, 100, 10}, 3};
    const ZUFrameItem bChanged{{50, 50, 60, 60}, 9}, bMoved{{52, 50, 62, 60}, 2};
    const ZUFrameItem blink{{20, 20, 30, 30}, 4}, outside{{95, 95, 120, 120}, 5}, farBlink{{70, 70, 80, 80}, 6};
    struct Case {
        const char* what;
        std::vector<ZUFrameItem> before, after;
        std::vector<ZUFrameRect> area;
    } cases[] = {
        {"nothing changed", {a, b, c}, {a, b, c}, {}},
        {"one item's content", {a, b, c}, {a, bChanged, c}, {{50, 50, 60, 60}}},
        {"an item moved: where it was and where it is", {a, b, c}, {a, bMoved, c}, {{50, 50, 62, 60}}},
        {"an item came", {a, b, c}, {a, blink, b, c}, {{20, 20, 30, 30}}},
        {"an item went", {a, blink, b, c}, {a, b, c}, {{20, 20, 30, 30}}},
        {"two came far apart: what stayed between them is kept",
         {a, b, c},
         {a, blink, b, farBlink, c},
         {{20, 20, 30, 30}, {70, 70, 80, 80}}},
        {"one came and one changed", {a, b, c}, {a, blink, bChanged, c}, {{50, 50, 60, 60}, {20, 20, 30, 30}}},
        {"clipped to the window", {a}, {outside}, {{0, 0, 10, 10}, {95, 95, 100, 100}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(changedArea(k.before, k.after, whole, 4), k.area);
    }
    // Far apart changes stay apart until there are more than allowed.
    const std::vector<ZUFrameItem> before = {a, b, c}, after = {{a.rect, 7}, {b.rect, 8}, {c.rect, 9}};
    EXPECT_EQ(changedArea(before, after, whole, 3).size(), 3u);
    const std::vector<ZUFrameRect> two = changedArea(before, after, whole, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], (ZUFrameRect{0, 0, 100, 10})) << "the two closest merged";
}

// The kept picture redrawn only where the items changed shows what a whole redraw shows; a
// texture drawn into during a clipped redraw is drawn into whole.
TEST_F(RenderTargets, RedrawingTheChangedAreaShowsTheWholeFrame) {
    constexpr int w = 64, h = 32;
    OffscreenTarget screen(w, h);
    auto background = upload(w, h, [](int x, int y) { return Rgba{x * 4, y * 8, 128, 255}; });
    auto sprite = upload(4, 2, redBlue);
    auto green = upload(16, 9, [](int, int) { return kGreen; });
    auto blue = upload(16, 9, [](int, int) { return kBlue; });
    ZUTextureOpenGL canvas(true, 1);
    ASSERT_TRUE(canvas.initDrawToTexture(16, 16, ZUPixelFormatBGRA));
    ZUTextureOpenGL* fill = green.get();
    float spriteX = 4;
    bool refresh = true;
    auto scene = [&] {
        if (refresh) {
            canvas.drawToTexture(true);
            fill->drawFull(0, 0, 1, 1, 0, 1, false, false);
            canvas.drawToTexture(false);
        }
        glEnable2D(true, w, h, 1);
        background->drawRectInRect(0, 0, w, h, 0, 0, -1, -1, 1, false, false);
        sprite->drawRectInRect(0, 0, 4, 2, spriteX, 4, -1, -1, 1, false, false);
        canvas.drawRectInRect(0, 0, 8, 8, 40, 20, -1, -1, 1, false, false);
        glDisable2D();
    };
    auto itemsOf = [&] {
        ZUFrameSignature::begin();
        scene();
        ZUFrameSignature::end();
        return ZUFrameSignature::items();
    };
    const ZUFrameRect whole{0, 0, w, h};
    ZUKeptFrame kept;
    std::vector<ZUFrameItem> last = itemsOf();
    // As in a render pass, the textures were brought up to date while the items were taken.
    refresh = false;
    ASSERT_TRUE(kept.bind(w, h));
    EXPECT_TRUE(kept.fresh());
    kept.redraw({whole}, [&] { scene(); });
    kept.present();

    // The sprite moves; the canvas is drawn into again (blue) while the redraw is clipped.
    spriteX = 20;
    std::vector<ZUFrameItem> now = itemsOf();
    const std::vector<ZUFrameRect> area = changedArea(last, now, whole, 3);
    ASSERT_FALSE(area.empty());
    EXPECT_LT(area[0].area(), w * h / 4) << "only round the sprite";
    ASSERT_TRUE(kept.bind(w, h));
    EXPECT_FALSE(kept.fresh());
    fill = blue.get();
    refresh = true;
    kept.redraw(area, [&] { scene(); });
    kept.present();
    const std::vector<uint8_t> partial = screen.read();
    screen.savePng("kept_frame_partial_redraw");
    EXPECT_EQ(screen.at(20, 4), kRed) << "the sprite where it is now";
    EXPECT_NE(screen.at(4, 4), kRed) << "and not where it was";
    EXPECT_EQ(screen.at(40, 20), kGreen) << "the canvas outside the area kept its old picture";

    // The whole frame drawn again: the same picture but for the canvas, drawn into whole.
    refresh = false;
    ASSERT_TRUE(kept.bind(w, h));
    kept.redraw({whole}, [&] { scene(); });
    kept.present();
    EXPECT_EQ(screen.at(40, 20), kBlue);
    EXPECT_EQ(screen.at(47, 27), kBlue) << "the canvas was drawn into whole under the clip";
    const std::vector<uint8_t> full = screen.read();
    size_t differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inCanvas = x >= 40 && x < 48 && y >= 20 && y < 28;
            const size_t at = (static_cast<size_t>(y) * w + x) * 4;
            if (!inCanvas && !std::equal(partial.begin() + at, partial.begin() + at + 4, full.begin() + at))
                ++differing;
        }
    EXPECT_EQ(differing, 0u);
    kept.release();
}

// A redraw given up half-way (the skin lock was taken meanwhile) may leave the kept picture
// bound: the next pass still shows its picture in the window, not in the kept picture itself.
TEST_F(RenderTargets, APassAfterAGivenUpRedrawShowsItsPictureInTheWindow) {
    constexpr int w = 16, h = 16;
    OffscreenTarget screen(w, h);
    auto red = upload(w, h, [](int, int) { return kRed; });
    auto blue = upload(w, h, [](int, int) { return kBlue; });
    auto draw = [&](ZUTextureOpenGL* texture) {
        glEnable2D(true, w, h, 1);
        texture->drawRectInRect(0, 0, w, h, 0, 0, -1, -1, 1, false, false);
        glDisable2D();
    };
    const ZUFrameRect whole{0, 0, w, h};
    GLint window = 0, bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &window);
    ZUKeptFrame kept;
    for (bool windowBoundAgain : {false, true}) {
        SCOPED_TRACE(windowBoundAgain ? "the window bound again" : "the picture left bound");
        ZUTextureOpenGL* givenUp = windowBoundAgain ? blue.get() : red.get();
        ZUTextureOpenGL* shown = windowBoundAgain ? red.get() : blue.get();
        ASSERT_TRUE(kept.bind(w, h));
        kept.redraw({whole}, [&] { draw(givenUp); });
        if (windowBoundAgain) kept.unbind();
        ASSERT_TRUE(kept.bind(w, h));
        kept.redraw({whole}, [&] { draw(shown); });
        kept.present();
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        ASSERT_EQ(bound, window) << "the window is bound again";
        EXPECT_EQ(screen.at(8, 8), windowBoundAgain ? kRed : kBlue);
    }
    kept.release();
}

}  // namespace
