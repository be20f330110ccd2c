#pragma once
// The one way GL tests get an OpenGL context: the toolkit started once per process on X11
// (XInitThreads first), a small canvas with a compatibility context current, GLEW started; and
// off-screen targets whose pixels are read back with glReadPixels and saved as PNG files under
// the build folder's test-artifacts.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dravik::test {

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};
void PrintTo(const Rgba& p, std::ostream* os);

// Tests that need GL derive their fixture from this: skipped without a display, failed when a
// display gives no GL.
class GLTest : public ::testing::Test {
protected:
    void SetUp() override;
};

// A framebuffer of w x h RGBA8 pixels, bound and cleared to transparent while it lives, with the
// 2D projection nodes draw with (pixels, y downward) and texturing and blending on.
class OffscreenTarget {
public:
    OffscreenTarget(int width, int height);
    ~OffscreenTarget();
    OffscreenTarget(const OffscreenTarget&) = delete;
    OffscreenTarget& operator=(const OffscreenTarget&) = delete;

    // Reads the target back: R, G, B, A bytes, top row first.
    std::vector<uint8_t> read() const;
    Rgba at(int x, int y) const;  // reads one pixel (top-left origin)
    // Saves the target as build/test-artifacts/<name>.png.
    void savePng(const std::string& name) const;
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    unsigned framebuffer_ = 0, renderbuffer_ = 0;
};

// Saves R, G, B, A bytes (top row first, straight alpha) over dark grey as
// build/test-artifacts/<name>.png.
void saveRgbaPng(const std::string& name, const uint8_t* rgba, int width, int height);
std::string artifactPath(const std::string& name);

}  // namespace dravik::test
