#pragma once
// What the video handlers' files share. Main thread.

#include "base/common/ZUString.h"

class ZUDrawNode;
class ZUOverlayGraphicsLayer;

// The program always draws video with OpenGL.
constexpr int kVideoOpenGL = 1;

bool videoHandlersShuttingDown();
// False (value 0) without the store or the key.
bool getIntSetting(const char* key, int& value);
// The skin's standard node of the action for deck (-1 global), or null.
ZUDrawNode* videoSkinNode(const char* action, int deck);
// A new layer appended to the video output's layers; the user's overlays start hidden when
// "CurrentOverlaysVisible" is 0. Null (logged) without the layer list.
ZUOverlayGraphicsLayer* createOverlayLayer(bool simple);
