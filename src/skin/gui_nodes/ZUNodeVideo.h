#pragma once
// The skin's video control (tag "video"): shows the texture the video mixer hands it every
// frame, the mixed output on the global control and each deck's video on the deck's.
//
// Threads: setTexture and render on the render thread; mouse events on the main thread.

#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"

class ZUNodeVideo : public ZUDrawNode {
public:
    static constexpr int kTag = 19;

    ZUNodeVideo(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    // The texture is not owned; flag 1 for the mixed output, 0 for a deck's video.
    void setTexture(ZUTexture* texture, int flag) {
        videoTexture = texture;
        videoFlag = flag;
    }

    ZUNodeHandler leftPressHandler = nullptr;
    ZUNodeHandler leftReleaseHandler = nullptr;
    ZUNodeHandler rightPressHandler = nullptr;
    ZUNodeHandler rightReleaseHandler = nullptr;
    // (-1, x, y, button, handler parameter, deck, node)
    ZUPositionHandler moveHandler = nullptr;

private:
    ZUTexture* videoTexture = nullptr;
    int videoFlag = 0;
};
