/*
 * Hands out the installed frame functions, or one shared plain object while the atomic pointer is
 * null.
 */
#include "skin/gui/ZUVideoFrameFunctions.h"

#include "skin/gui/ZUMainFrame.h"

#include <GL/glew.h>

#include <atomic>

namespace {
ZUVideoFrameFunctions plainFunctions;
std::atomic<ZUVideoFrameFunctions*> installed{nullptr};
}  // namespace

void ZUVideoFrameFunctions::renderMain(double dt, int index, int, int) {
    ZUMainFrame* frame = getMainFrame();
    if (index == 0) {
        if (frame) frame->renderSkinPass(dt);
        return;
    }
    // The exit test comes before the GL calls, so a pass that is told to exit draws nothing.
    // Without a main window the picture is still cleared.
    if (frame && frame->testIfRenderingSystemNeedsToExit(nullptr, nullptr)) return;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void setVideoFrameFunctions(ZUVideoFrameFunctions* functions) {
    installed = functions;
}

ZUVideoFrameFunctions* installedVideoFrameFunctions() {
    return installed.load();
}

ZUVideoFrameFunctions& videoFrameFunctions() {
    ZUVideoFrameFunctions* functions = installed.load();
    return functions ? *functions : plainFunctions;
}
