/*
 * Starts GLEW once per process and brackets 2D drawing: glEnable2D pushes a projection, a model
 * view and an attribute group, and glDisable2D pops one of each, so the calls must be paired.
 */
#include "drawing/gl/ZUGLUtils.h"

#include "base/common/ZULogging.h"

#include <GL/glew.h>

static bool GlewInitOk = false;

bool initGlewLibrary() {
    if (GlewInitOk) return true;
    GLenum error = glewInit();
    if (error != GLEW_OK) {
        ZULOG("Error: %s", reinterpret_cast<const char*>(glewGetErrorString(error)));
        return false;
    }
    ZULOG("Status: Using GLEW %s", reinterpret_cast<const char*>(glewGetString(GLEW_VERSION)));
    GlewInitOk = true;
    return true;
}

void glEnable2D(bool topLeftOrigin, int width, int height, float scale) {
    GLint viewport[4] = {0, 0, static_cast<GLint>(width * scale), static_cast<GLint>(height * scale)};
    // A width of 3 at scale 0.25 truncates to 0, and glOrtho rejects an empty range, so the
    // current viewport replaces all four values, origin included.
    if (viewport[2] < 1 || viewport[3] < 1) glGetIntegerv(GL_VIEWPORT, viewport);
    const double x = viewport[0], y = viewport[1], w = viewport[2], h = viewport[3];
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    if (topLeftOrigin)
        glOrtho(x, x + w, y + h, y, -1, 1);
    else
        glOrtho(0, w - x, 0, h - y, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glPushAttrib(GL_DEPTH_BUFFER_BIT | GL_LIGHTING_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
}

void glDisable2D() {
    // Brings back the depth test and lighting switches; the matrix mode stays at model view.
    glPopAttrib();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}
