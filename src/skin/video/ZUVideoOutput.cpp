/*
 * Mixes the two decks' pictures and the overlays into an off-screen texture and shows it in the
 * video window, redrawing only what changed. The canvases call in through frameFunctions:
 * RenderInitial brings the source textures up to date, then RenderMain draws the skin for pass 0
 * or runs renderVideoPass for another pass. That function runs its drawing code once to compute a
 * signature and a second time for real if the signature differs from the last one. The renderers,
 * the mix and the signatures are plain variables of the render thread, while selections and links
 * set from elsewhere are atomics.
 */
#include "skin/video/ZUVideoOutput.h"

#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZUCriticalSection.h"
#include "base/common/ZULogging.h"
#include "drawing/gl/ZUFrameSignature.h"
#include "drawing/gl/ZUShaders.h"
#include "drawing/gl/ZUTextureOpenGL.h"
#include "media/codecs/ZUVideoRecorder.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui/ZUVideoFrameFunctions.h"
#include "skin/gui/ZUVideoPreviewFrame.h"
#include "skin/gui_nodes/ZUNodeVideo.h"

#include <GL/glew.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr double kShaderClockWrap = 100 * M_PI;
constexpr float kMixChangeThreshold = 0.001f;
constexpr int kNarrowestVideo = 10;

ZUVideoSourceRenderer* VideoSourceRenderer[2] = {nullptr, nullptr};
ZUTexture* mainVideoRenderTexture = nullptr;
ZULiveVideoInput* liveVideo = nullptr;
// The mix value last passed on to the deck textures, not the crossfader's latest position;
// setVideoTransitionMix compares against it.
float VideoCurrentMix = 0.5f;
std::atomic<int> VideoCurrentEffect[2] = {0, 0};
std::atomic<int> VideoCurrentTransition{0};
std::atomic<double> videoCrossfader{0.5};
double totalTime = 0;
int oddFrame = 0;
std::atomic<long> picturesRecorded{0};
// What the mix texture holds (render thread).
uint64_t lastMixSignature = 0;
// What the output canvas shows, and whether this pass drew it again (render thread); the
// canvas says when its picture was lost (render thread too).
uint64_t lastOutputSignature = 0;
bool outputDrawn = false;
std::atomic<bool> outputLost{true};
// An unchanged picture is still shown again this often: a window the server resized after the
// pass that drew it (full screen without a window manager) would otherwise keep stale pixels.
std::chrono::milliseconds quietOutputRedraw{1000};
std::chrono::steady_clock::time_point lastOutputDrawn;

std::atomic<ZUVideoDecks*> installedDecks{nullptr};
std::atomic<ZUVideoRecorder*> installedRecorder{nullptr};
std::atomic<void (*)()> windowHiddenFunction{nullptr};

ZUNodeManager* nodeManager() {
    ZUMainFrame* frame = getMainFrame();
    return frame ? frame->getNodeManager() : nullptr;
}

float pixelScale() {
    ZUNodeManager* manager = nodeManager();
    return manager ? manager->getScale() : 1.0f;
}

// Without a main frame nobody can ask for the exit, so rendering goes on.
bool renderingMustExit(void* ctx1, void* ctx2) {
    ZUMainFrame* frame = getMainFrame();
    return frame && frame->testIfRenderingSystemNeedsToExit(ctx1, ctx2);
}

ZURenderEngineType engineOf(int opengl) {
    return opengl ? ZURenderEngineOpenGL : ZURenderEngineNone;
}

void clearTarget(int opengl) {
    if (!opengl) return;
    // Alpha is cleared to 1, which gives the mix the opaque ground that renderVideoPass then
    // protects with its colour mask.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Hands the textures to the skin's video nodes before the node tree draws.
void feedVideoNodes() {
    ZUNodeManager* manager = nodeManager();
    if (!manager) return;
    // Skin loading replaces the nodes under this lock; while it runs, the skin pass draws
    // nothing either, and the next pass hands the textures over.
    ZUTryLock tree(manager->getSkinLock());
    if (!tree.shared()) return;
    // The action names are looked up on the first call only, since this runs in every skin pass.
    static const int previewAction = GetActionIndex("video_preview");
    static const int deckAction = GetActionIndex("deck_video");
    // The cast gives null both for a missing node and for one of another type, so a skin without a
    // video preview is simply passed over.
    if (auto* preview = dynamic_cast<ZUNodeVideo*>(manager->getNodeForAction(previewAction, -1)))
        preview->setTexture(mainVideoRenderTexture, 1);
    for (int deck = 0; deck < 2; deck++) {
        auto* node = dynamic_cast<ZUNodeVideo*>(manager->getNodeForAction(deckAction, deck));
        if (node && VideoSourceRenderer[deck]) node->setTexture(VideoSourceRenderer[deck]->getVideoTexture(), 0);
    }
}

// Keeps the mix matched to the output; false when there is none this pass.
bool prepareMix(int opengl, int width, int height, void* ctx1, void* ctx2) {
    const float scale = pixelScale();
    if (mainVideoRenderTexture &&
        (mainVideoRenderTexture->getWidth() != width || mainVideoRenderTexture->getHeight() != height ||
         mainVideoRenderTexture->scale != scale)) {
        // Only the mix is made again after a change of size or scale. The decks' effect textures
        // live on and are given the new scale here.
        for (ZUVideoSourceRenderer* renderer : VideoSourceRenderer)
            if (renderer && renderer->getEffectTexture()) renderer->getEffectTexture()->scale = scale;
        delete mainVideoRenderTexture;
        mainVideoRenderTexture = nullptr;
    }
    if (mainVideoRenderTexture) return true;
    mainVideoRenderTexture = ZUTexture::createTexture(true, scale, engineOf(opengl), ctx1, ctx2);
    if (!mainVideoRenderTexture) return false;
    mainVideoRenderTexture->tag = kMainVideoTextureTag;
    lastMixSignature = 0;  // a new texture holds no mix yet
    if (!mainVideoRenderTexture->initDrawToTexture(width, height, ZUPixelFormatBGRA)) {
        ZULOG("error: mainVideoRenderTexture: can not init mainVideoRenderTexture special texture");
        // Dropping the half-made texture leaves the pointer null, so the next pass starts again
        // from createTexture instead of taking it for a usable mix.
        delete mainVideoRenderTexture;
        mainVideoRenderTexture = nullptr;
        return false;
    }
    return true;
}

void drawDecks(double crossfader) {
    // A crossfader of 0.25 gives deck 0 a weight of 0.75 and deck 1 a weight of 0.25. At either
    // end one weight is 0 and that deck is not drawn at all.
    const float weights[2] = {static_cast<float>(1.0 - crossfader), static_cast<float>(crossfader)};
    for (int deck = 0; deck < 2; deck++) {
        ZUVideoSourceRenderer* renderer = VideoSourceRenderer[deck];
        ZUTexture* texture = renderer ? renderer->getVideoTexture() : nullptr;
        // The renderer is only asked for its width once a texture exists, which also rules out a
        // null renderer. Pictures up to 10 pixels wide do not count as video.
        if (texture && renderer->GetVideoWidth() > kNarrowestVideo && weights[deck] > 0)
            texture->drawFull(0, 0, 1, 1, 0, weights[deck], false, true);
    }
}

// Every second mix while recording, counted across sessions.
void feedRecorder(int opengl, int width, int height) {
    ZUVideoRecorder* recorder = installedRecorder.load();
    if (!recorder || !recorder->isRecording()) return;
    // The first counted mix gives 1 and is taken, the second gives 2 and is skipped. The count
    // also advances while the file is still being opened.
    if (++oddFrame % 2 == 0) return;
    // A recorder whose file is not open yet (or could not open) would refuse the picture.
    if (!recorder->isSessionOpen()) return;
    // Four bytes a pixel, so 1920 x 1080 needs 8,294,400 bytes. The cast to size_t comes first so
    // that the product is not computed in int.
    auto* buffer = new unsigned char[static_cast<size_t>(width) * height * 4];
    mainVideoRenderTexture->getContentToBuffer(buffer, width, height);
    // On true the buffer belongs to the recorder; on false it is still ours and is freed below.
    if (recorder->putVideoFrame(buffer, width, height, opengl != 0))
        picturesRecorded++;
    else
        delete[] buffer;
}

void renderVideoPass(double dt, int pass, int width, int height, int opengl, void* ctx1, void* ctx2) {
    // Tried on every pass, because the decks' sources may appear only after rendering has begun;
    // once the renderers exist it returns at once.
    InitVideoSourceRenderers(opengl);
    if (!VideoSourceRenderer[0] || !VideoSourceRenderer[1]) {
        RenderBeginScene(opengl, ctx1, ctx2, nullptr, nullptr, pass);
        clearTarget(opengl);
        outputDrawn = true;
        // Forgets the last picture, so that the first real output after this black one is drawn.
        lastOutputSignature = 0;
        return;
    }
    // If no mix can be made, the pass still goes on to the output, where drawOutput leaves the
    // missing mix out.
    if (prepareMix(opengl, width, height, ctx1, ctx2)) {
        const double crossfader = videoCrossfader.load();
        ZUVideoOverlayPass* overlays = installedOverlayPass();
        // Runs before the signature and before the drawing, so that both use the same mix
        // constant.
        setVideoTransitionMix(0, static_cast<float>(crossfader));
        // The layers run once with the time step to say what the mix would hold; an unchanged
        // mix keeps its texture (and its content stamp, so the skin's video nodes stay as they
        // are), unless a recording takes every picture.
        ZUFrameSignature::begin();
        ZUFrameSignature::addValue(crossfader);
        drawDecks(crossfader);
        if (overlays) overlays->drawIntoMix(dt, opengl, ctx1, ctx2, width, height);
        const uint64_t mix = ZUFrameSignature::end();
        ZUVideoRecorder* recorder = installedRecorder.load();
        const bool recording = recorder && recorder->isRecording();
        if (mix != lastMixSignature || recording) {
            lastMixSignature = mix;
            mainVideoRenderTexture->drawToTexture(true);
            // Must come before the colour mask: glClear obeys the mask too, and the alpha of 1
            // would not be written.
            clearTarget(opengl);
            // The mix stays opaque: blending would otherwise lower its alpha with every layer,
            // and the output draw would darken it by that much.
            if (opengl) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
            drawDecks(crossfader);
            // No time passes between the two runs.
            if (overlays) overlays->drawIntoMix(0, opengl, ctx1, ctx2, width, height);
            if (opengl) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            // Called while the mix is still the drawing target, after the last layer and before
            // drawToTexture(false) ends the drawing.
            feedRecorder(opengl, width, height);
            mainVideoRenderTexture->drawToTexture(false);
        }
    }
    RenderBeginScene(opengl, ctx1, ctx2, nullptr, nullptr, pass);
    // One lambda serves both the signature and the real drawing, so the two cannot drift apart.
    // The live picture comes second and lies over the mix.
    auto drawOutput = [] {
        if (mainVideoRenderTexture) mainVideoRenderTexture->drawFull(0, 0, 1, 1, 0, 1, true, true);
        if (liveVideo && liveVideo->getTexture()) liveVideo->getTexture()->drawFull(0, 0, 1, 1, 0, 1, false, true);
    };
    ZUFrameSignature::begin();
    // The size is part of the signature, so a resized window is drawn again even if its picture is
    // the same.
    ZUFrameSignature::addValue(width);
    ZUFrameSignature::addValue(height);
    drawOutput();
    const uint64_t output = ZUFrameSignature::end();
    const auto now = std::chrono::steady_clock::now();
    // The exchange stands first so that it runs on every pass that gets here. Behind the time test
    // it could be skipped, and the flag would force a second redraw later.
    const bool lost = outputLost.exchange(false) || now - lastOutputDrawn >= quietOutputRedraw;
    // Returning here leaves outputDrawn false, and pictureDrawn then reports that this pass drew
    // nothing new.
    if (output == lastOutputSignature && !lost) return;
    lastOutputSignature = output;
    lastOutputDrawn = now;
    clearTarget(opengl);
    drawOutput();
    outputDrawn = true;
}

// Adapts the canvases' callbacks to the functions below, always with OpenGL on and without context
// pointers. Index 0 is the skin's canvas, which always counts as drawn; index 1 is the video
// output.
class VideoOutputFrameFunctions : public ZUVideoFrameFunctions {
public:
    void initVideoSourceRenderers(int) override { InitVideoSourceRenderers(1); }
    void deinitVideoSourceRenderers(int) override { DeinitVideoSourceRenderers(1); }
    void renderInitial(double dt, int, int width, int height) override {
        RenderInitial(dt, 1, width, height, 0, nullptr, nullptr, nullptr, nullptr);
    }
    void renderMain(double dt, int index, int width, int height) override {
        RenderMain(dt, index, width, height, 1, nullptr, nullptr, nullptr, nullptr);
    }
    bool pictureDrawn(int index) override { return index == 0 || outputDrawn; }
    void pictureLost(int index) override {
        if (index == 1) outputLost = true;
    }
    void videoWindowHidden() override {
        // The pointer is loaded once into a local, so a change to null between the test and the
        // call does no harm.
        if (void (*hidden)() = windowHiddenFunction.load()) hidden();
    }
};
VideoOutputFrameFunctions frameFunctions;

}  // namespace

void setVideoOutputQuietRedraw(std::chrono::milliseconds interval) {
    quietOutputRedraw = interval;
}

void installVideoOutput(const ZUVideoOutputLinks& links) {
    installedDecks = links.decks.get();
    installedRecorder = links.recorder.get();
    // Comes last, so that the first callback already finds the decks and the recorder.
    // Uninstalling goes the other way round and detaches the callbacks first.
    setVideoFrameFunctions(&frameFunctions);
}

void uninstallVideoOutput() {
    setVideoFrameFunctions(nullptr);
    installedDecks = nullptr;
    installedRecorder = nullptr;
}

void setVideoWindowHiddenFunction(void (*hidden)()) {
    windowHiddenFunction = hidden;
}

// Sets the OpenGL state a pass starts from. A pass other than 0 gets the full scene with
// texturing, blending and depth writes; pass 0 gets a plain matrix, all colour channels and no
// depth writes.
void RenderBeginScene(int opengl, void*, void*, void*, void*, int pass) {
    if (!opengl) return;
    if (pass != 0) {
        // The mix pass is skipped when the mix has not changed: the output sets its own scene.
        ZUTextureOpenGL::setFullScene();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -2);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        // glClear leaves the depth buffer alone while depth writes are off, as pass 0 sets them,
        // so they are turned on before clearTarget runs.
        glDepthMask(GL_TRUE);
        return;
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The node tree sets up its own 2D drawing.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_FALSE);
}

int RenderInitial(double dt, int opengl, int, int, int, void* ctx1, void* ctx2, void*, void*) {
    if (!opengl) return 1;
    totalTime += dt;
    if (totalTime > kShaderClockWrap) totalTime -= kShaderClockWrap;
    // The renderers are made as a pair, so without both there is nothing to bring up to date, and
    // the live input waits as well.
    if (!VideoSourceRenderer[0] || !VideoSourceRenderer[1]) return 1;
    for (ZUVideoSourceRenderer* renderer : VideoSourceRenderer)
        renderer->RenderToTexture(ctx1, ctx2);
    if (liveVideo) liveVideo->renderToTexture(ctx1, ctx2);
    // Effects are off: the per-deck effect pass does not run.
    return 1;
}

int RenderMain(double dt, int pass, int width, int height, int opengl, void* ctx1, void* ctx2, void*, void*) {
    // Reset before the exit test, so that a pass that ends early does not report the previous
    // pass's drawing as its own.
    if (pass != 0) outputDrawn = false;
    if (renderingMustExit(ctx1, ctx2)) return 1;
    if (pass != 0) {
        renderVideoPass(dt, pass, width, height, opengl, ctx1, ctx2);
        return 1;
    }
    feedVideoNodes();
    // The main window's skin pass clears, runs the program's pass callback and draws the node tree.
    if (ZUMainFrame* frame = getMainFrame()) frame->renderSkinPass(dt);
    return 1;
}

void InitVideoSourceRenderers(int opengl) {
    ZUVideoDecks* decks = installedDecks.load();
    // Testing the first renderer is enough, because the two are created together or not at all.
    if (VideoSourceRenderer[0] || !decks || !decks->deckSource(0)) return;
    ZULOG_DEBUG("InitVideoSourceRenderers opengl=%d", opengl);
    ZUAudioSignalSource* deckA = decks->deckSource(0);
    ZUAudioSignalSource* deckB = decks->deckSource(1);
    if (deckA && deckB) {
        VideoSourceRenderer[0] = new ZUVideoSourceRenderer(0, opengl, deckA, &SignalTextureJustCreated);
        VideoSourceRenderer[1] = new ZUVideoSourceRenderer(1, opengl, deckB, &SignalTextureJustCreated);
    }
    // This point can be reached on many passes while deck B has no source, and the test keeps a
    // second live input from being made.
    if (!liveVideo)
        if (ZULiveVideoFactory factory = installedLiveVideoFactory()) liveVideo = factory(opengl);
}

void DeinitVideoSourceRenderers(int opengl) {
    ZULOG_DEBUG("DeinitVideoSourceRenderers opengl=%d", opengl);
    // Iterates by reference to clear the slots themselves. A second call then deletes only nulls,
    // and a later InitVideoSourceRenderers can build everything anew.
    for (ZUVideoSourceRenderer*& renderer : VideoSourceRenderer) {
        delete renderer;
        renderer = nullptr;
    }
    delete liveVideo;
    liveVideo = nullptr;
}

void releaseVideoOutputGraphics() {
    delete mainVideoRenderTexture;
    mainVideoRenderTexture = nullptr;
}

void setVideoTransitionMix(int, float mix) {
    // The comparison is with the last value applied, so small steps add up: from 0.5, the
    // positions 0.5004 and 0.5008 are ignored and 0.5012 is passed on.
    if (std::fabs(mix - VideoCurrentMix) < kMixChangeThreshold) return;
    VideoCurrentMix = mix;
    for (ZUVideoSourceRenderer* renderer : VideoSourceRenderer)
        if (renderer && renderer->getVideoTexture()) renderer->getVideoTexture()->setPixelFloatConstant_Mix(mix);
}

void SignalTextureJustCreated(ZUVideoSourceRenderer*) {}

bool isVideoContentPlayingInMaster() {
    // The deck with the larger share of the mix counts as the master; at exactly 0.5 it is deck 1.
    const int deck = videoCrossfader.load() < 0.5 ? 0 : 1;
    ZUVideoDecks* decks = installedDecks.load();
    ZUAudioSignalSource* source = decks ? decks->deckSource(deck) : nullptr;
    ZUVideoSourceRenderer* renderer = VideoSourceRenderer[deck];
    // The order matters: a missing decks link leaves source null, and the test ends before decks
    // is used.
    return source && source->GetLength() > 0 && decks->isDeckPlaying(deck) && renderer && renderer->GetPlaying();
}

ZUVideoSourceRenderer* getVideoSourceRenderer(int deck) {
    return deck == 0 || deck == 1 ? VideoSourceRenderer[deck] : nullptr;
}

ZUTexture* getMainVideoRenderTexture() {
    return mainVideoRenderTexture;
}

long getPicturesHandedToRecorder() {
    return picturesRecorded.load();
}

ZULiveVideoInput* getLiveVideo() {
    return liveVideo;
}

// The argument is ignored. The count follows the default render engine, and any engine but OpenGL
// has no effects, which also makes every index invalid in getVideoEffectName.
int getVideoEffectsTotal(int) {
    return ZUTexture::getDefaultRenderEngine() == ZURenderEngineOpenGL ? getVideoEffectsGLSLTotal() : 0;
}

void getVideoEffectName(int, int index, char* out) {
    if (!out) return;
    // A bad index leaves an empty string rather than old contents. No length is passed, so the
    // caller's buffer must have room for the name.
    out[0] = 0;
    if (index < 0 || index >= getVideoEffectsTotal(0)) return;
    getVideoEffectGLSLName(index, out);
}

int getVideoTransitionsTotal(int) {
    return ZUTexture::getDefaultRenderEngine() == ZURenderEngineOpenGL ? getVideoTransitionsGLSLTotal() : 0;
}

void getVideoTransitionName(int, int index, char* out) {
    if (!out) return;
    out[0] = 0;
    if (index < 0 || index >= getVideoTransitionsTotal(0)) return;
    getVideoTransitionGLSLName(index, out);
}

int setVideoEffect(int, int deck, int index, int force) {
    // A deck other than 0 or 1 changes nothing; the return value is the deck as passed in either
    // way.
    if (deck != 0 && deck != 1) return deck;
    if (force || VideoCurrentEffect[deck].load() != index) VideoCurrentEffect[deck] = index;
    return deck;
}

void setVideoTransition(int, int index) {
    VideoCurrentTransition = index;
}

int getVideoEffect(int deck) {
    return deck == 0 || deck == 1 ? VideoCurrentEffect[deck].load() : 0;
}

void setVideoCrossfader(double position) {
    // Stored as given. drawDecks turns it directly into the two weights, so callers keep it within
    // 0 to 1.
    videoCrossfader.store(position);
}

double getVideoCrossfader() {
    return videoCrossfader.load();
}

int getVideoTransition() {
    return VideoCurrentTransition.load();
}
