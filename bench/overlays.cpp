// Overlays: how long the main thread takes to rebuild and commit a layer of ten texts (an editor
// slider rebuilds it on every move), and the render thread's pass drawing ten items over a
// 1280 x 720 mix on Mesa's software renderer, beside a peer in plain GL drawing the same
// textures. Starts itself under Xvfb when there is no display.

#include "opengl_directx/ZUGLUtils.h"
#include "opengl_directx/ZUTexture.h"
#include "video/overlays/ZUOverlayGraphicsLayer.h"

#include <GL/glew.h>
#include <X11/Xlib.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 60;
constexpr int kWidth = 1280, kHeight = 720;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool startGL() {
    XInitThreads();
    setenv("GDK_BACKEND", "x11", 1);
    static int argc = 1;
    static char name[] = "bench_overlays";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return false;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(64, 64));
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().DoubleBuffer().MinRGBA(8, 8, 8, 8).EndList();
    auto* canvas = new wxGLCanvas(frame, attributes, wxID_ANY, wxDefaultPosition, wxSize(64, 64));
    frame->Show();
    for (int i = 0; i < 50 && !canvas->IsShownOnScreen(); ++i)
        wxTheApp->Yield(true);
    auto* context = new wxGLContext(canvas);
    return context->IsOK() && canvas->SetCurrent(*context) && initGlewLibrary();
}

void addTexts(ZUOverlayGraphicsLayer& layer, int count, int run) {
    for (int i = 0; i < count; i++) {
        const std::string text = "Overlay line " + std::to_string(i) + " / " + std::to_string(run);
        layer.addItemText(text.c_str(), 0.5f, 0.05f + 0.09f * i, 0.5f, 0.08f, 48, "Arial", 1, 1, 1, 0.9f, 0,
                          textStylePlain, textAlignUnknown);
    }
}

void renderPass(ZUOverlayGraphicsLayer& layer, ZUTexture* mix) {
    mix->drawToTexture(true);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    layer.updateFromRenderThread(1.0 / 60, 1, nullptr, nullptr, kWidth, kHeight, 0, 0);
    mix->drawToTexture(false);
    glFinish();
}

// Ten 48-point texts made and committed on the main thread; the render thread takes each list
// outside the clock.
double refreshTime(ZUTexture* mix) {
    ZUOverlayGraphicsLayer layer(&displayOverlayItem, nullptr);
    std::vector<double> times;
    for (int run = 0; run < kRuns; run++) {
        const auto start = Clock::now();
        addTexts(layer, 10, run);
        layer.commitChanges();
        times.push_back(millisecondsSince(start));
        renderPass(layer, mix);
    }
    return median(times);
}

// Five texts and five pictures, drawn over and over once their textures exist.
void fillPassLayer(ZUOverlayGraphicsLayer& layer, const std::string& folder) {
    addTexts(layer, 5, 0);
    for (int i = 0; i < 5; i++) {
        wxImage picture(256, 256);
        picture.SetRGB(wxRect(0, 0, 256, 256), static_cast<unsigned char>(40 * i), 120, 200);
        picture.InitAlpha();
        const std::string path = folder + "/picture" + std::to_string(i) + ".png";
        picture.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG);
        layer.addItemImageOrVideo(path.c_str(), 0.1f + 0.18f * i, 0.7f, 0.2f, 0.2f, 0.8f, 10.0f * i, textAlignUnknown);
    }
    layer.commitChanges();
}

double ourPass(ZUOverlayGraphicsLayer& layer, ZUTexture* mix) {
    renderPass(layer, mix);
    std::vector<double> times;
    for (int run = 0; run < kRuns; run++) {
        const auto start = Clock::now();
        renderPass(layer, mix);
        times.push_back(millisecondsSince(start));
    }
    return median(times);
}

// The same textures as plain GL textures, drawn as rotated, blended quads into a framebuffer.
double plainPass(const std::vector<TOverlayItem>& items) {
    GLuint target = 0, framebuffer = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    std::vector<GLuint> textures(items.size());
    glGenTextures(static_cast<GLsizei>(textures.size()), textures.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (size_t i = 0; i < items.size(); i++) {
        const TOverlayItem& item = items[i];
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, item.pixelWidth, item.pixelHeight, 0,
                     item.fourBytesPerPixel ? GL_BGRA : GL_BGR, GL_UNSIGNED_BYTE, item.buffers[0]);
    }
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    std::vector<double> times;
    for (int run = 0; run <= kRuns; run++) {
        const auto start = Clock::now();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        for (size_t i = 0; i < items.size(); i++) {
            const TOverlayItem& item = items[i];
            const double h = item.height, w = h * item.pixelWidth / item.pixelHeight * kHeight / kWidth;
            glLoadIdentity();
            glTranslated(item.x, item.y, 0);
            glRotated(item.rotation, 0, 0, 1);
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glColor4d(1, 1, 1, item.opacity);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 1), glVertex2d(-w / 2, -h / 2);
            glTexCoord2f(1, 1), glVertex2d(w / 2, -h / 2);
            glTexCoord2f(1, 0), glVertex2d(w / 2, h / 2);
            glTexCoord2f(0, 0), glVertex2d(-w / 2, h / 2);
            glEnd();
        }
        glFinish();
        if (run > 0) times.push_back(millisecondsSince(start));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    glDeleteTextures(1, &target);
    return median(times);
}

}  // namespace

int main(int, char** argv) {
    if (!std::getenv("DISPLAY")) {
        // GL needs an X server: run again under a private Xvfb with GLX.
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1920x1080x24 +extension GLX")};
        args.push_back(argv[0]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::perror("xvfb-run");
        return 1;
    }
    if (!startGL()) {
        std::fprintf(stderr, "no OpenGL context\n");
        return 1;
    }
    wxInitAllImageHandlers();
    ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);
    char folderTemplate[] = "/tmp/bench-overlays-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (!folder) return 1;
    ZUTexture* mix = ZUTexture::createTexture(true, 1.0f, ZURenderEngineOpenGL, nullptr, nullptr);
    if (!mix || !mix->initDrawToTexture(kWidth, kHeight, ZUPixelFormatBGRA)) {
        std::fprintf(stderr, "no render target\n");
        return 1;
    }
    const double refresh = refreshTime(mix);
    double ours = 0, plain = 0;
    {
        ZUOverlayGraphicsLayer layer(&displayOverlayItem, nullptr);
        fillPassLayer(layer, folder);
        ours = ourPass(layer, mix);
        plain = plainPass(layer.getCurrentItems());
    }
    delete mix;
    waitForReleasedOverlayItems();
    std::filesystem::remove_all(folder);
    std::printf("overlay refresh 10 texts: %.2f ms\n", refresh);
    std::printf("overlay pass 10 items 1280x720: %.2f ms\n", ours);
    std::printf("overlay pass plain GL peer 1280x720: %.2f ms\n", plain);
    std::printf("overlay pass overhead 1280x720: %.2f x\n", ours / plain);
    return 0;
}
