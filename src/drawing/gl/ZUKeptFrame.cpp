/*
 * Keeps the last picture in an off-screen framebuffer, so a pass can redraw just the rectangles
 * that changed. bind() notes which framebuffer was current and directs drawing here, clip()
 * confines it to one rectangle, and present() copies pixels to the noted framebuffer and binds
 * that again. unbind() goes back without copying.
 */
#include "drawing/gl/ZUKeptFrame.h"

#include "base/common/ZULogging.h"

#include <GL/glew.h>

ZUKeptFrame::~ZUKeptFrame() = default;

bool ZUKeptFrame::bind(int w, int h) {
    if (w <= 0 || h <= 0) return false;
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // Still bound from a pass that ended early: the window is the one recorded then.
    if (!framebuffer || static_cast<unsigned>(bound) != framebuffer) window = bound;
    if (framebuffer && (w != width || h != height)) release();
    if (!framebuffer) {
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &colour);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            ZULOG("the skin's kept frame (%dx%d) could not be made; every frame is drawn whole", w, h);
            // Leaves the window bound, so the caller can draw straight to it; release() zeroes the
            // names, so the next bind() tries again.
            glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(window));
            release();
            return false;
        }
        width = w;
        height = h;
        // New renderbuffers hold undefined pixels, so nothing in them can be reused yet.
        isFresh = true;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    return true;
}

// Reading clears the flag: a second call returns false until bind() creates the buffers again.
bool ZUKeptFrame::fresh() {
    const bool was = isFresh;
    isFresh = false;
    return was;
}

void ZUKeptFrame::clip(const ZUFrameRect& rect) {
    glEnable(GL_SCISSOR_TEST);
    // The scissor limits glClear too, so pixels outside the rectangle keep the earlier picture. A
    // rectangle from (10, 20) to (110, 70) gives a 100 x 50 box.
    glScissor(rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void ZUKeptFrame::unclip() {
    glDisable(GL_SCISSOR_TEST);
}

void ZUKeptFrame::present() {
    present({ZUFrameRect{0, 0, width, height}});
}

// The scissor test also cuts blits, so unclip() has to come first.
void ZUKeptFrame::present(const std::vector<ZUFrameRect>& area) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(window));
    for (const ZUFrameRect& r : area)
        glBlitFramebuffer(r.x0, r.y0, r.x1, r.y1, r.x0, r.y0, r.x1, r.y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(window));
}

void ZUKeptFrame::unbind() {
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(window));
}

// Needs the context current; the zeroed names make bind() build everything anew.
void ZUKeptFrame::release() {
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (colour) glDeleteRenderbuffers(1, &colour);
    if (depth) glDeleteRenderbuffers(1, &depth);
    framebuffer = colour = depth = 0;
    width = height = 0;
}
