// Overlays: how long the main thread takes to rebuild and commit a layer of ten texts (an editor
// slider rebuilds it on every move) and the karaoke singers display (the side list changes during
// a show), and the render thread's pass drawing ten items over a
// 1280 x 720 mix on Mesa's software renderer, beside a peer in plain GL drawing the same
// textures. Starts itself under Xvfb when there is no display.

#include "BenchGL.h"
#include "BenchTool.h"
#include "drawing/gl/ZUTexture.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZUVideoHandlers.h"
#include "skin/video/overlays/ZUOverlayGraphicsLayer.h"

#include <GL/glew.h>
#include <unistd.h>
#include <wx/image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::millisecondsSince;
constexpr int kRuns = 60;
constexpr int kPassRuns = 300;
constexpr int kWidth = 1280, kHeight = 720;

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

// The same textures as plain GL textures, drawn as rotated, blended quads into a framebuffer.
class PlainPeer {
public:
    explicit PlainPeer(const std::vector<TOverlayItem>& items) : items_(items) {
        glGenTextures(1, &target_);
        glBindTexture(GL_TEXTURE_2D, target_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        textures_.resize(items.size());
        glGenTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (size_t i = 0; i < items.size(); i++) {
            const TOverlayItem& item = items[i];
            glBindTexture(GL_TEXTURE_2D, textures_[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, item.pixelWidth, item.pixelHeight, 0,
                         item.fourBytesPerPixel ? GL_BGRA : GL_BGR, GL_UNSIGNED_BYTE, item.buffers[0]);
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    ~PlainPeer() {
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
        glDeleteTextures(1, &target_);
    }
    void pass() {
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(0, 1, 0, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (size_t i = 0; i < items_.size(); i++) {
            const TOverlayItem& item = items_[i];
            const double h = item.height, w = h * item.pixelWidth / item.pixelHeight * kHeight / kWidth;
            glLoadIdentity();
            glTranslated(item.x, item.y, 0);
            glRotated(item.rotation, 0, 0, 1);
            glBindTexture(GL_TEXTURE_2D, textures_[i]);
            glColor4d(1, 1, 1, item.opacity);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 1), glVertex2d(-w / 2, -h / 2);
            glTexCoord2f(1, 1), glVertex2d(w / 2, -h / 2);
            glTexCoord2f(1, 0), glVertex2d(w / 2, h / 2);
            glTexCoord2f(0, 0), glVertex2d(-w / 2, h / 2);
            glEnd();
        }
        glFinish();
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }

private:
    const std::vector<TOverlayItem>& items_;
    GLuint target_ = 0, framebuffer_ = 0;
    std::vector<GLuint> textures_;
};

struct PassTimes {
    double ours, plain;
};

// Our pass and the peer's in turn, so that both meet the same load on a shared machine.
PassTimes passTimes(ZUOverlayGraphicsLayer& layer, ZUTexture* mix) {
    renderPass(layer, mix);
    PlainPeer peer(layer.getCurrentItems());
    peer.pass();
    std::vector<double> ours, plain;
    for (int run = 0; run < kPassRuns; run++) {
        auto start = Clock::now();
        renderPass(layer, mix);
        ours.push_back(millisecondsSince(start));
        start = Clock::now();
        peer.pass();
        plain.push_back(millisecondsSince(start));
    }
    return {median(ours), median(plain)};
}

// The karaoke singers display rebuilt from a side list of ten rows with three singers: the
// picture background, the heading and three lines made and committed on the main thread; the
// render thread takes each list outside the clock.
double singersRefreshTime(ZUTexture* mix) {
    ZUDatabase library;
    ZUList* side = ZUList::create(&library, ZUString("bench side list"), false, 0, 0);
    for (int row = 0; row < 10; row++) {
        TZUDatabaseTrack track;
        const std::string name = "/bench/singers/track" + std::to_string(row) + ".mp3";
        track.tags[TagFileName] = ZUString(name.c_str());
        track.tags[TagArtist] = ZUString(("Artist " + std::to_string(row)).c_str());
        track.tags[TagTitle] = ZUString(("Title of song " + std::to_string(row)).c_str());
        TZUListTrack line;
        line.trackId = library.addOrUpdate(&track);
        side->addLine(line, -1, false, true);
    }
    side->needsRefresh();
    for (int row : {1, 4, 7})
        side->setSingerName(row, ZUString(("Singer " + std::to_string(row)).c_str()));
    static ZUList* shown = nullptr;
    shown = side;
    setKaraokeSideListSource([] { return shown; });
    std::vector<double> times;
    for (int run = 0; run < kRuns; run++) {
        const auto start = Clock::now();
        refreshKaraokeSingersList();
        times.push_back(millisecondsSince(start));
        renderPass(*handlerContext().video.karaokeLayer.load(), mix);
    }
    setKaraokeSideListSource(nullptr);
    ZUList::removeList(side);
    delete side;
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
    if (!bench::startGL("bench_overlays")) {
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
    const double singers = singersRefreshTime(mix);
    PassTimes pass{};
    {
        ZUOverlayGraphicsLayer layer(&displayOverlayItem, nullptr);
        fillPassLayer(layer, folder);
        pass = passTimes(layer, mix);
    }
    delete mix;
    waitForReleasedOverlayItems();
    std::filesystem::remove_all(folder);
    std::printf("overlay refresh 10 texts: %.2f ms\n", refresh);
    std::printf("overlay pass 10 items 1280x720: %.2f ms\n", pass.ours);
    std::printf("overlay pass plain GL peer 1280x720: %.2f ms\n", pass.plain);
    std::printf("overlay pass overhead 1280x720: %.2f x\n", pass.ours / pass.plain);
    std::printf("karaoke singers refresh: %.2f ms\n", singers);
    return 0;
}
