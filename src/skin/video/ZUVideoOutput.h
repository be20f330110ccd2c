#pragma once
// The video output: on every pass of the render thread the two decks' pictures are blended by
// the video crossfader into an off-screen picture (the mix), the overlays are drawn over it,
// every second mix goes to the video recorder while it records, and the mix is drawn into the
// video window and handed to the skin's preview node. Also holds the process-wide video
// selections (effects, transition) and their name lists.
//
// Threads: everything runs on the render thread with its OpenGL context current, except the
// set-up (installVideoOutput, main thread before the render thread starts), setVideoEffect and
// setVideoTransition and setVideoCrossfader (main thread or the tick; atomic stores).

#include "base/common/ZULink.h"
#include "skin/video/ZUVideoLinks.h"
#include "skin/video/ZUVideoSourceRenderer.h"

#include <chrono>

class ZUVideoRecorder;

// The decks as the video output sees them; start-up installs the engine's.
class ZUVideoDecks {
public:
    virtual ~ZUVideoDecks() = default;
    // Deck 0 (A) or 1 (B); null while the deck does not exist.
    virtual ZUAudioSignalSource* deckSource(int deck) = 0;
    virtual bool isDeckPlaying(int deck) = 0;
};

// What the overlays draw into the mix (render thread, the mix bound as the target).
class ZUVideoOverlayPass {
public:
    virtual ~ZUVideoOverlayPass() = default;
    virtual void drawIntoMix(double dt, int opengl, void* ctx1, void* ctx2, int width, int height) = 0;
};

// A live picture from a capture device, drawn over the output window.
class ZULiveVideoInput {
public:
    virtual ~ZULiveVideoInput() = default;
    virtual void renderToTexture(void* ctx1, void* ctx2) = 0;
    // Null until a picture arrived.
    virtual ZUTexture* getTexture() = 0;
};

// What the video output mixes from and records into, its one set of links.
struct ZUVideoOutputLinks {
    ZULink<ZUVideoDecks*> decks;
    // kNoVideoRecorder: the mix is not recorded.
    ZULink<ZUVideoRecorder*> recorder;
};
inline constexpr ZUVideoRecorder* kNoVideoRecorder = nullptr;

// Main thread, before the render thread starts: installs the video output as the canvases'
// frame functions. Call uninstallVideoOutput (render thread gone) before what it links goes away.
void installVideoOutput(const ZUVideoOutputLinks& links);
void uninstallVideoOutput();
// Called when the video window hides, so that the skin's enable-video button can follow; the
// video handlers install theirs. Null (the default): nothing.
void setVideoWindowHiddenFunction(void (*hidden)());
// How long an unchanged output picture may go without being shown again (1 s by default).
void setVideoOutputQuietRedraw(std::chrono::milliseconds interval);

constexpr int kMainVideoTextureTag = 4;

int RenderInitial(double dt, int opengl, int width, int height, int clearEachTexture, void* ctx1, void* ctx2, void*,
                  void*);
int RenderMain(double dt, int pass, int width, int height, int opengl, void* ctx1, void* ctx2, void*, void*);
void RenderBeginScene(int opengl, void* ctx1, void* ctx2, void*, void*, int pass);
void InitVideoSourceRenderers(int opengl);
void DeinitVideoSourceRenderers(int opengl);
// Render thread, at the end: frees the mix (the renderers must be gone).
void releaseVideoOutputGraphics();
void setVideoTransitionMix(int, float mix);
void SignalTextureJustCreated(ZUVideoSourceRenderer* renderer);
bool isVideoContentPlayingInMaster();

ZUVideoSourceRenderer* getVideoSourceRenderer(int deck);
ZUTexture* getMainVideoRenderTexture();
ZULiveVideoInput* getLiveVideo();
// Mixes the recorder has taken so far (any thread).
long getPicturesHandedToRecorder();

int getVideoEffectsTotal(int engine);
void getVideoEffectName(int engine, int index, char* out);
int getVideoTransitionsTotal(int engine);
void getVideoTransitionName(int engine, int index, char* out);
int setVideoEffect(int engine, int deck, int index, int force);
void setVideoTransition(int engine, int index);
int getVideoEffect(int deck);
int getVideoTransition();
// The video crossfader's position, 0 (deck 1) to 1 (deck 2), one atomic value.
void setVideoCrossfader(double position);
double getVideoCrossfader();
