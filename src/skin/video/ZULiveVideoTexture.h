#pragma once
// The live input as the video output draws it: uploads the newest picture of its capture
// (media/capture's ZULiveCapture: the cards, their threads, the pictures and the sound) into a
// texture drawn over the mix, and drops the texture when the capturing card left.
//
// Threads: everything here runs on the render thread with its OpenGL context current; the
// capture's threads are the capture's.

#include "media/capture/ZULiveCapture.h"
#include "skin/video/ZUVideoOutput.h"

// The frame rate asked of the card; above 30 it is a field rate.
constexpr double cfg_live_video_fps = 59.94;

class ZULiveVideoTexture : public ZULiveVideoInput {
public:
    ZULiveVideoTexture(int selfId, int useOpenGL, int width, int height, double frameRate, bool interlaced);
    ~ZULiveVideoTexture() override;
    ZULiveVideoTexture(const ZULiveVideoTexture&) = delete;
    ZULiveVideoTexture& operator=(const ZULiveVideoTexture&) = delete;

    void renderToTexture(void* ctx1, void* ctx2) override;
    ZUTexture* getTexture() override { return texture_; }

    ZULiveCapture& capture() { return capture_; }

private:
    ZULiveCapture capture_;
    ZUTexture* texture_ = nullptr;
    int useOpenGL_;
};

// The video output's live input as this class (the video links' liveVideo).
ZULiveVideoInput* makeLiveVideoTexture(int opengl);
