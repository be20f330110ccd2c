// The drawing foundation on Mesa's software renderer: a full-HD picture uploaded into a dynamic
// texture, how many 64 x 64 sprites from one sheet fit a 60 fps frame, and one line of text on a
// draw context. Starts itself under Xvfb when there is no display.

#include "BenchGL.h"
#include "BenchTool.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUGLUtils.h"
#include "drawing/gl/ZUTextureOpenGL.h"

#include <GL/glew.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::microsecondsSince;

// Returns the median of 40 refreshes of one texture. The first upload goes untimed, so whatever
// only a first use costs stays out of the figure.
double uploadMicroseconds() {
    constexpr int w = 1920, h = 1080;
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 7);
    ZUTextureOpenGL texture(true, 1);
    texture.initWithOrRefreshData(pixels.data(), w, h, ZUPixelFormatBGRA, false);
    // Waits for the first upload to complete; otherwise its remaining work could run into the
    // first timed round.
    glFinish();
    std::vector<double> times;
    for (int i = 0; i < 40; ++i) {
        // Flips the first byte of pixel i in the top row (i = 3 changes byte 12), so no two
        // uploads in a row carry the same data.
        pixels[static_cast<size_t>(i) * 4] ^= 0xff;
        const auto start = Clock::now();
        texture.initWithOrRefreshData(pixels.data(), w, h, ZUPixelFormatBGRA, false);
        // GL calls may return before their work is done, so the wait belongs inside the timed
        // span.
        glFinish();
        times.push_back(microsecondsSince(start));
    }
    return median(times);
}

// Draws sprites into a full-HD framebuffer and counts how many one 16.7 ms frame holds.
long spritesPerFrame() {
    constexpr int w = 1920, h = 1080, sheet = 1024, sprite = 64;
    GLuint framebuffer = 0, renderbuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    glViewport(0, 0, w, h);
    glEnable(GL_TEXTURE_2D);
    glEnable2D(true, w, h, 1);

    std::vector<unsigned char> pixels(static_cast<size_t>(sheet) * sheet * 4);
    // Every fourth byte is the alpha of a BGRA pixel and gets 200, which makes the sprites partly
    // transparent. The others wrap at 256: i = 20 gives 260, stored as 4.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>((i % 4 == 3) ? 200 : i * 13);
    ZUTextureOpenGL texture(false, 1);
    texture.initWithOrRefreshData(pixels.data(), sheet, sheet, ZUPixelFormatBGRA, false);
    constexpr int perSheetRow = sheet / sprite;
    auto draw = [&](int count) {
        for (int i = 0; i < count; ++i) {
            // The sheet holds 16 x 16 = 256 cells, used in turn. Sprite 300 takes cell 44, which
            // is column 12 and row 2, so it is cut from x = 768, y = 128. The target position
            // wraps at the frame size less one sprite, which keeps each sprite wholly inside the
            // picture.
            const int cell = i % (perSheetRow * perSheetRow);
            texture.drawRectInRect(static_cast<float>(cell % perSheetRow * sprite),
                                   static_cast<float>(cell / perSheetRow * sprite), sprite, sprite,
                                   static_cast<float>(i * 37 % (w - sprite)), static_cast<float>(i * 53 % (h - sprite)),
                                   -1, -1, 1, false, false);
        }
        glFinish();
    };
    // An untimed warm-up before the five measured rounds.
    draw(200);
    std::vector<double> perSprite;
    for (int round = 0; round < 5; ++round) {
        constexpr int count = 2000;
        const auto start = Clock::now();
        draw(count);
        perSprite.push_back(microsecondsSince(start) / count);
    }
    glDisable2D();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    // 16667 us is one frame at 60 fps. A median of 10 us per sprite gives 1666, as the cast drops
    // the fraction.
    return static_cast<long>(16667.0 / median(perSprite));
}

double textLineMicroseconds() {
    ZUDrawContext canvas(300, 24, 1);
    const ZUString text("Artist Name - Title of the Track (Extended Mix)");
    // Drawn once untimed, so the loop measures repeated drawing of a line that is already known.
    canvas.drawText(2, 2, text, "Helvetica", 13, textStylePlain, textAlignLeft, 296, 20);
    std::vector<double> times;
    for (int i = 0; i < 2000; ++i) {
        const auto start = Clock::now();
        canvas.drawText(2, 2, text, "Helvetica", 13, textStylePlain, textAlignLeft, 296, 20);
        times.push_back(microsecondsSince(start));
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        // GL needs an X server: run again under a private Xvfb with GLX.
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1920x1080x24 +extension GLX")};
        // Only the program's own path is handed on. The array must end in a null pointer for
        // execvp, which returns only on failure, so the lines after it are the error path.
        args.push_back(argv[0]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::fprintf(stderr, "bench_drawing: no display and no xvfb-run\n");
        return 1;
    }
    if (!bench::startGL("bench_drawing")) {
        std::fprintf(stderr, "bench_drawing: no OpenGL context\n");
        return 1;
    }
    std::printf("texture upload 1920x1080: %.0f us\n", uploadMicroseconds());
    std::printf("sprite draws per frame at 60 fps: %ld\n", spritesPerFrame());
    std::printf("draw context text line: %.1f us\n", textLineMicroseconds());
    // _exit does not flush stdio, so without this line results sent to a pipe could be lost.
    std::fflush(stdout);
    // Leave at once: the toolkit's and the driver's teardown is not what is measured.
    _exit(0);
}
