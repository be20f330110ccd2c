#pragma once
// The video mixer's frame functions as the canvases call them. The video mixer sits above this
// library and installs its functions at start-up; until then (and in tests) the plain functions
// below run: the skin canvas's pass is the main window's skin pass, the video canvas's pass
// clears the picture to black. Both passes begin with the main window's exit handshake.
//
// Thread: render thread only, with the canvas's OpenGL context current.

class ZUVideoFrameFunctions {
public:
    virtual ~ZUVideoFrameFunctions() = default;

    // Canvas index 0 is the skin canvas, 1 the video output canvas.
    virtual void initVideoSourceRenderers(int index) {}
    virtual void deinitVideoSourceRenderers(int index) {}
    // The pre-pass of the video output (before its size is applied).
    virtual void renderInitial(double dt, int index, int width, int height) {}
    // The frame itself; width and height are the video output's size.
    virtual void renderMain(double dt, int index, int width, int height);
    // Whether the last renderMain of the canvas drew a picture to show (one that differs from
    // the one on screen); and the news that the one on screen was lost (drawn again next).
    virtual bool pictureDrawn(int index) { return true; }
    virtual void pictureLost(int index) {}
    // The user hid the video window: the skin's video-enable button shows it.
    virtual void videoWindowHidden() {}
};

// Not owned; null restores the plain functions.
void setVideoFrameFunctions(ZUVideoFrameFunctions* functions);
// The installed functions; null while none are.
ZUVideoFrameFunctions* installedVideoFrameFunctions();
ZUVideoFrameFunctions& videoFrameFunctions();
