// The video pass on Mesa's software renderer: both decks upload a new picture every pass, the
// crossfader sits in the middle and the recorder takes every second mix. A peer in plain GL
// does the same uploads, draws and read-back, so the overhead of our layers shows as a ratio
// measured in one run. Starts itself under Xvfb when there is no display.

#include "BenchGL.h"
#include "BenchTool.h"
#include "ToolRunner.h"
#include "VideoTestSupport.h"
#include "drawing/gl/ZUGLUtils.h"
#include "media/codecs/ZUVideoRecorder.h"
#include "skin/gui/ZUVideoPreviewFrame.h"
#include "skin/video/ZUVideoOutput.h"

#include <GL/glew.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::millisecondsSince;
using dravik::test::FakeDeck;
using dravik::test::runProgram;
// 300 passes at 30 a second cover ten seconds of the clips, which are made one second longer so
// that the last pass, at 9.97 s, still has a picture.
constexpr int kPasses = 300;
constexpr int kFps = 30;

// The colour is a hue angle in degrees, which tells the two decks' clips apart. MJPEG stores each
// picture on its own, so decoding one doesn't depend on its neighbours.
bool makeClip(const std::string& path, int width, int height, const char* colour) {
    const std::string seconds = std::to_string(kPasses / kFps + 1);
    return runProgram({"ffmpeg",
                       "-nostdin",
                       "-hide_banner",
                       "-loglevel",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       std::string("testsrc2=s=") + std::to_string(width) + "x" + std::to_string(height) +
                           ":r=" + std::to_string(kFps) + ":d=" + seconds + ",hue=h=" + colour,
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=f=440:r=44100:d=" + seconds,
                       "-c:v",
                       "mjpeg",
                       "-q:v",
                       "3",
                       "-c:a",
                       "pcm_s16le",
                       path});
}

// The output's framebuffer, as the video window's would be.
struct Target {
    // Needs a current GL context. It leaves its framebuffer bound and the viewport at w x h, and
    // both passes draw with that state.
    Target(int w, int h) {
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
        glViewport(0, 0, w, h);
    }
    // The default framebuffer is bound again before the deletes, which need the same context to be
    // current still.
    ~Target() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &renderbuffer);
    }
    GLuint framebuffer = 0, renderbuffer = 0;
};

// Reports both decks as playing, so that neither is left out of the mix; mixPass sets their
// positions itself.
class Decks : public ZUVideoDecks {
public:
    // The index isn't checked: it must be 0 or 1.
    ZUAudioSignalSource* deckSource(int deck) override { return &decks[deck]; }
    bool isDeckPlaying(int) override { return true; }
    FakeDeck decks[2];
};

// Opens the recorder and waits up to 500 x 10 ms = 5 seconds for its session, then goes on either
// way. The destructor closes the recording.
struct Recording {
    explicit Recording(const std::string& path) {
        // The recorded format is 640x360 whatever the size of the mix.
        recorder.setFormat(640, 360, kFps, 44100, 1000000, 128000, true);
        recorder.open(ZUString(path.c_str()));
        for (int i = 0; i < 500 && !recorder.isSessionOpen(); i++)
            usleep(10000);
    }
    ~Recording() { recorder.close(); }
    ZUVideoRecorder recorder;
};

// Median milliseconds of our pass at this size; the pictures of the decks are decoded outside the clock.
double mixPass(const std::string& folder, int w, int h) {
    const std::string a = folder + "/a" + std::to_string(w) + ".avi", b = folder + "/b" + std::to_string(w) + ".avi";
    if (!makeClip(a, w, h, "0") || !makeClip(b, w, h, "120")) return -1;
    // With the decoding thread off, pictures are decoded just where the loop calls
    // DVThreadFunction, which keeps that work out of the measured time.
    ZUVideoSourceDecoder::setDecodingThreadEnabled(false);
    Decks decks;
    ZUDecoderVideo decoderA(0), decoderB(1);
    Recording recording(folder + "/mix" + std::to_string(w) + ".mp4");
    // The output is given pointers to these locals, so they must live until uninstallVideoOutput
    // below.
    installVideoOutput({.decks = &decks, .recorder = &recording.recorder});
    InitVideoSourceRenderers(1);
    ZUCodecBase::OpenStruct osA = dravik::test::openStructFor(a), osB = dravik::test::openStructFor(b);
    if (!decoderA.open(&osA) || !decoderB.open(&osB)) return -1;
    setVideoCrossfader(0.5);
    Target target(w, h);
    std::vector<double> times;
    for (int pass = 0; pass < kPasses; pass++) {
        // Before the clock starts, each deck moves to the time of this pass (pass 45 is 1.5 s) and
        // its picture is decoded, leaving the upload to the measured part.
        for (int deck = 0; deck < 2; deck++) {
            // The length is in samples: 11 s x 44100 = 485,100.
            decks.decks[deck].length = (kPasses / kFps + 1) * 44100;
            decks.decks[deck].setSeconds(static_cast<double>(pass) / kFps);
            if (getVideoSourceRenderer(deck)) getVideoSourceRenderer(deck)->decoder().DVThreadFunction();
        }
        const auto start = Clock::now();
        RenderInitial(1.0 / kFps, 1, w, h, 0, nullptr, nullptr, nullptr, nullptr);
        RenderMain(1.0 / kFps, 1, w, h, 1, nullptr, nullptr, nullptr, nullptr);
        // GL calls may only queue work; without this wait the time would miss drawing that is
        // still to be done.
        glFinish();
        times.push_back(millisecondsSince(start));
    }
    // The graphics are released while the target, the decks and the recorder still exist and the
    // context is current.
    DeinitVideoSourceRenderers(1);
    releaseVideoOutputGraphics();
    uninstallVideoOutput();
    return median(times);
}

// The null data only reserves storage, which glTexSubImage2D or drawing fills later. The filter
// has to be set because GL's default for shrinking expects mipmaps, and without them the texture
// would not be usable.
GLuint makeTexture(int w, int h) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    return id;
}

// Covers the whole viewport, given identity matrices. Unflipped, the first row in memory lands at
// the top, as suits uploaded pictures; flip turns that round for the mix, which GL drew with its
// first row at the bottom.
void quad(GLuint texture, float alpha, bool flip) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glColor4f(1, 1, 1, alpha);
    const float v0 = flip ? 1.0f : 0.0f, v1 = flip ? 0.0f : 1.0f;
    glBegin(GL_QUADS);
    glTexCoord2f(0, v1), glVertex2f(-1, -1);
    glTexCoord2f(1, v1), glVertex2f(1, -1);
    glTexCoord2f(1, v0), glVertex2f(1, 1);
    glTexCoord2f(0, v0), glVertex2f(-1, 1);
    glEnd();
}

// The same work in plain GL: two uploads, a blend into a render target, a read-back every second
// pass handed to a recorder, the mix drawn to the output.
double plainPass(const std::string& folder, int w, int h) {
    std::vector<unsigned char> pictures[2];
    for (auto& p : pictures)
        p.assign(static_cast<size_t>(w) * h * 4, 0);
    Recording recording(folder + "/plain.mp4");
    GLuint decks[2] = {makeTexture(w, h), makeTexture(w, h)};
    GLuint mix = makeTexture(w, h), mixFramebuffer = 0;
    glGenFramebuffers(1, &mixFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, mixFramebuffer);
    // Whatever is drawn to this framebuffer lands in the mix texture, which is later drawn to the
    // output without a copy.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mix, 0);
    // Made after the mix framebuffer; its viewport serves both, since they are the same size.
    Target target(w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    std::vector<double> times;
    for (int pass = 0; pass < kPasses; pass++) {
        // One byte is changed in each deck's picture, so no upload repeats the last one: pass 3
        // inverts byte 12. This happens before the clock starts.
        for (int deck = 0; deck < 2; deck++)
            pictures[deck][static_cast<size_t>(pass) * 4 % pictures[deck].size()] ^= 0xff;
        const auto start = Clock::now();
        for (int deck = 0; deck < 2; deck++) {
            glBindTexture(GL_TEXTURE_2D, decks[deck]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pictures[deck].data());
        }
        glBindFramebuffer(GL_FRAMEBUFFER, mixFramebuffer);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Alpha writes are off while the decks are blended, so the half-transparent quads change
        // only the colours and alpha stays as the clear left it.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        quad(decks[0], 0.5f, false);
        quad(decks[1], 0.5f, false);
        // glClear obeys the colour mask too, so alpha must be writable again before the next
        // clear.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // Only even passes are read back, and only with an open session, as a closed one has no
        // use for the picture.
        if (pass % 2 == 0 && recording.recorder.isSessionOpen()) {
            auto* buffer = new unsigned char[static_cast<size_t>(w) * h * 4];
            // Reads from the bound framebuffer, so it has to come before the target is bound.
            glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
            // The recorder owns the buffer once it accepts it; a refused one is deleted here.
            if (!recording.recorder.putVideoFrame(buffer, w, h, true)) delete[] buffer;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        quad(mix, 1, true);
        glFinish();
        times.push_back(millisecondsSince(start));
    }
    glDeleteFramebuffers(1, &mixFramebuffer);
    GLuint textures[3] = {decks[0], decks[1], mix};
    glDeleteTextures(3, textures);
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    // xvfb-run sets DISPLAY for the program it starts, so the second run skips this branch.
    if (!std::getenv("DISPLAY")) {
        // GL needs an X server: run again under a private Xvfb with GLX.
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1920x1080x24 +extension GLX")};
        args.push_back(argv[0]);
        // execvp needs a null at the end of the list.
        args.push_back(nullptr);
        // On success this never returns, as the process is replaced; the lines after it run only
        // if xvfb-run could not be started.
        execvp("xvfb-run", args.data());
        std::perror("xvfb-run");
        return 1;
    }
    (void)argc;
    if (!bench::startGL("bench_videomix")) {
        std::fprintf(stderr, "no OpenGL context\n");
        return 1;
    }
    char folderTemplate[] = "/tmp/bench-videomix-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (!folder) return 1;
    // Both 720p passes run one after the other in the same context, so their ratio compares like
    // with like. The 1080p pass has no plain peer.
    const double ours720 = mixPass(folder, 1280, 720);
    const double plain720 = plainPass(folder, 1280, 720);
    const double ours1080 = mixPass(folder, 1920, 1080);
    // The folder is removed before the results are checked, so a failed run leaves no clips
    // behind.
    runProgram({"rm", "-rf", folder});
    if (ours720 < 0 || ours1080 < 0) {
        std::fprintf(stderr, "could not make or open the clips\n");
        return 1;
    }
    std::printf("video mix pass 1280x720: %.1f ms\n", ours720);
    std::printf("video mix pass 1920x1080: %.1f ms\n", ours1080);
    // 12 ms against 10 ms for the plain pass would print 1.20 x.
    std::printf("video mix overhead 1280x720: %.2f x\n", ours720 / plain720);
    return 0;
}
