/*
 * Starts OpenGL on demand for the tests and gives them pixels to check. The first fixture to reach
 * SetUp runs startGL, which leaves its outcome in the file-wide state; later fixtures only read
 * that outcome and make the same context current again. An OffscreenTarget needs that context, and
 * its read-backs take whatever framebuffer is bound, so they belong between its construction and
 * the binding of another one. Pictures go through saveRgbaPng, which composes them in cairo and
 * writes to the path from artifactPath. A global test environment undoes the start once the tests
 * have run.
 */
#include "GLTestContext.h"

#include "drawing/gl/ZUGLUtils.h"
#include "drawing/gl/ZUTextureOpenGL.h"

#include <GL/glew.h>
#include <X11/Xlib.h>
#include <cairo.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>

namespace dravik::test {
namespace {

// The outcome of the one start attempt. ok turns true only after the last step; until then reason
// names the step that failed, and the pointers of steps not reached stay null, which TearDown
// relies on.
struct GLState {
    bool tried = false;
    bool ok = false;
    std::string reason;
    wxFrame* frame = nullptr;
    wxGLCanvas* canvas = nullptr;
    wxGLContext* context = nullptr;
};
GLState state;

// Runs the steps in the order they depend on each other and returns at the first failure. tried is
// set before anything else, so a failed start is reported again by later tests but not repeated.
void startGL() {
    state.tried = true;
    if (!std::getenv("DISPLAY")) {
        state.reason = "needs a display";
        return;
    }
    // The toolkit must not talk to X before this, and GL runs on X11 (GLX), not Wayland.
    XInitThreads();
    // Has to be set before wxEntryStart, because GTK picks its backend when it opens the display.
    // The 1 replaces a value already in the environment.
    setenv("GDK_BACKEND", "x11", 1);
    // Static, so that the arguments stay valid after this function returns, should the toolkit
    // keep pointers to them.
    static int argc = 1;
    static char name[] = "gl-test";
    static char* argv[] = {name, nullptr};
    // The application object must exist before wxEntryStart, which otherwise looks for one made by
    // the usual application macros.
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        state.reason = "the toolkit did not start";
        return;
    }
    state.frame = new wxFrame(nullptr, wxID_ANY, "gl-test", wxPoint(0, 0), wxSize(64, 64));
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().DoubleBuffer().MinRGBA(8, 8, 8, 8).EndList();
    state.canvas = new wxGLCanvas(state.frame, attributes, wxID_ANY, wxDefaultPosition, wxSize(64, 64));
    state.frame->Show();
    // No event loop runs here, so the events that map the window are handled by hand. The wait
    // ends after 50 rounds; if the window still is not shown, the SetCurrent check below decides.
    for (int i = 0; i < 50 && !state.canvas->IsShownOnScreen(); ++i)
        wxTheApp->Yield(true);
    wxTheApp->Yield(true);
    state.context = new wxGLContext(state.canvas);
    if (!state.context->IsOK() || !state.canvas->SetCurrent(*state.context)) {
        state.reason = "no OpenGL context";
        return;
    }
    // GLEW looks up its function pointers through the current context, so this must follow
    // SetCurrent.
    if (!initGlewLibrary()) {
        state.reason = "GLEW did not start";
        return;
    }
    glEnable(GL_TEXTURE_2D);
    state.ok = true;
}

// Tears the context and the toolkit down after the last test of the program.
class GLEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        // Nothing to undo when no GL test ran or when the start stopped before the frame was made.
        if (!state.tried || !state.frame) return;
        // The shared programs are GL objects, so they go while the context still exists, and the
        // context goes before the window it was made for.
        if (state.ok) ZUTextureOpenGL::releaseSharedPrograms();
        delete state.context;
        state.frame->Destroy();
        wxTheApp->Yield(true);
        wxEntryCleanup();
    }
};
// googletest takes ownership of the environment. Registering it from a static initializer puts it
// in place before the tests run, without a main of our own.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GLEnvironment);

}  // namespace

// googletest finds this by argument-dependent lookup, so a failed comparison prints the channels,
// as in (255, 0, 0, 255), instead of raw bytes.
void PrintTo(const Rgba& p, std::ostream* os) {
    *os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

void GLTest::SetUp() {
    if (!state.tried) startGL();
    // Without a display there is nothing to test on; with one, GL must work.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << state.reason;
    // A failed assertion here returns from SetUp, and googletest then leaves out the test body.
    ASSERT_TRUE(state.ok) << state.reason;
    state.canvas->SetCurrent(*state.context);
    // Drops errors left by an earlier test, so that a test checking glGetError sees its own. Each
    // call returns and clears one flag, hence the loop.
    while (glGetError() != GL_NO_ERROR) {
    }
}

OffscreenTarget::OffscreenTarget(int width, int height) : width_(width), height_(height) {
    glGenFramebuffers(1, &framebuffer_);
    glGenRenderbuffers(1, &renderbuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer_);
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glEnable2D(true, width, height, 1);
}

// Undoes the projection first, then binds the default framebuffer, so the objects are no longer in
// use when they are deleted.
OffscreenTarget::~OffscreenTarget() {
    glDisable2D();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteRenderbuffers(1, &renderbuffer_);
}

std::vector<uint8_t> OffscreenTarget::read() const {
    std::vector<uint8_t> bottomUp(static_cast<size_t>(width_) * height_ * 4);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<uint8_t> topDown(bottomUp.size());
    const size_t row = static_cast<size_t>(width_) * 4;
    // GL returns the bottom row first. With a height of 4, y = 0 copies row 3 and y = 3 copies row
    // 0.
    for (int y = 0; y < height_; ++y)
        std::copy_n(bottomUp.data() + (height_ - 1 - y) * row, row, topDown.data() + y * row);
    return topDown;
}

Rgba OffscreenTarget::at(int x, int y) const {
    uint8_t p[4] = {};
    // The same flip for a single pixel: in a target 32 high, y = 0 reads GL row 31.
    glReadPixels(x, height_ - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
}

void OffscreenTarget::savePng(const std::string& name) const {
    std::vector<uint8_t> pixels = read();
    saveRgbaPng(name, pixels.data(), width_, height_);
}

std::string artifactPath(const std::string& name) {
    std::filesystem::path folder(DRAVIK_TEST_ARTIFACTS);
    std::error_code ignored;
    // With an error code the call does not throw, and a folder that already exists is no error.
    std::filesystem::create_directories(folder, ignored);
    return (folder / (name + ".png")).string();
}

void saveRgbaPng(const std::string& name, const uint8_t* rgba, int width, int height) {
    // Small pictures are enlarged (each pixel a square) so that they can be looked at.
    const int zoom = std::max(1, 256 / std::max(1, width));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * zoom, height * zoom);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height * zoom; ++y) {
        for (int x = 0; x < width * zoom; ++x) {
            // Integer division maps a zoomed pixel to its source: a picture 64 wide gets zoom 4,
            // so x = 0 to 3 all read source pixel 0.
            const uint8_t* p = rgba + (static_cast<size_t>(y / zoom) * width + x / zoom) * 4;
            // Cairo chooses the stride, which may be more than four bytes times the width.
            unsigned char* q = data + static_cast<size_t>(y) * stride + x * 4;
            // Over dark grey, so that white and transparent can be told apart.
            const unsigned a = p[3], under = 48 * (255 - a) / 255;
            // ARGB32 is a native-endian word, so on little-endian machines the bytes lie as B, G,
            // R, A. White with alpha 128 becomes 128 + 23 = 151, and a fully transparent pixel
            // becomes 48.
            q[0] = static_cast<unsigned char>(std::min(255u, p[2] * a / 255 + under));
            q[1] = static_cast<unsigned char>(std::min(255u, p[1] * a / 255 + under));
            q[2] = static_cast<unsigned char>(std::min(255u, p[0] * a / 255 + under));
            q[3] = 255;
        }
    }
    // Cairo must be told that the pixels were written behind its back before it uses the surface
    // again.
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, artifactPath(name).c_str());
    cairo_surface_destroy(surface);
}

}  // namespace dravik::test
