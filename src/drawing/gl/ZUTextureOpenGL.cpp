/*
 * Draws and fills textures through OpenGL's fixed pipeline, with shader programs only for masks
 * and for a user's pixel shader. An upload makes or reuses the storage and gives the texture a new
 * content stamp; the three rectangle methods end in drawQuadRect, while drawFull draws on a
 * perspective plane. While ZUFrameSignature is recording, both paths hand over the values that
 * determine the picture and return before drawing. Mask programs are shared by all textures and
 * kept until releaseSharedPrograms. Drawing into a texture needs a successful initDrawToTexture,
 * then paired calls of drawToTexture.
 */
#include "drawing/gl/ZUTextureOpenGL.h"

#include "base/common/ZULogging.h"
#include "drawing/gl/ZUFrameSignature.h"
#include "drawing/gl/ZUShaders.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A masking program shared by all textures, made on first use.
struct MaskProgram {
    GLuint program = 0;
    bool failed = false;  // logged once; masked draws then draw nothing
    // Uniform locations; -1 stands for a uniform the program does not have, and glUniform calls
    // ignore it.
    GLint texture = -1;
    GLint mask = -1;
    GLint mask2 = -1;
};
MaskProgram maskPrograms[2];
// Read by the constructor alone, so a change affects textures made later and leaves existing ones
// on their upload path.
bool forcePowerOfTwo = false;

// The full-frame quad fills a 16:9 view with a 45 degree vertical field at distance 2.
constexpr float kFullHalfWidth = 1.4737778f;
// Twice tan(22.5 degrees) is 0.8284, and 0.8284 times 1.7778 is 1.4727; both constants lie
// slightly above, so the quad reaches just past the edges of the view.
constexpr float kFullHalfHeight = 0.829f;
constexpr double kAspect16by9 = 1.7777778;

// A failure is remembered in the entry, so later masked draws get null at once instead of
// compiling again. The returned pointer goes into maskPrograms and is not owned by the caller.
MaskProgram* maskProgram(bool twoMasks) {
    MaskProgram& p = maskPrograms[twoMasks ? 1 : 0];
    if (p.program == 0 && !p.failed) {
        p.program = twoMasks ? shadersCreateProgram(pixel_shader_mask2, vertex_shader_mask2, true)
                             : shadersCreateProgram(pixel_shader_mask1, vertex_shader_mask1, true);
        if (p.program == 0) {
            p.failed = true;
            ZULOG("error: masking program (%d masks) could not be made; masked drawing is off", twoMasks ? 2 : 1);
            return nullptr;
        }
        p.texture = glGetUniformLocation(p.program, "texture");
        p.mask = glGetUniformLocation(p.program, "textureMask");
        p.mask2 = glGetUniformLocation(p.program, "textureMask2");
    }
    return p.program ? &p : nullptr;
}

// Half the vertical field in radians is the degrees times pi over 360. For 45 degrees, zNear 1 and
// aspect 1.7778, top is 0.4142 and right 0.7364. The matrix mode is left at model view, and
// drawToTexture relies on that for the matrix calls that follow.
void setPerspective(double fovYDegrees, double aspect, double zNear, double zFar) {
    const double top = zNear * std::tan(fovYDegrees * M_PI / 360.0);
    const double right = top * aspect;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-right, right, -top, top, zNear, zFar);
    glMatrixMode(GL_MODELVIEW);
}

// The states both directions of drawToTexture leave behind.
void setSceneStates() {
    glClearColor(0, 0, 0, 1);
    glShadeModel(GL_SMOOTH);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

// Where drawQuadRect puts a quad, in window pixels: the source-sized rectangle centred at the
// destination, rotated and scaled about its centre.
struct QuadPlacement {
    // Size and destination are multiplied by s first; the scale factors then act about the centre.
    // With srcW 100, dstX 10 and s 2, sw is 200 and centreX 120; a scaleX of 0.5 puts the left
    // edge at 70 and the right one at 170.
    QuadPlacement(float srcW, float srcH, float dstX, float dstY, float sx, float sy, float degrees, float s)
        : sw(srcW * s),
          sh(srcH * s),
          centreX(dstX * s + sw / 2),
          centreY(dstY * s + sh / 2),
          scaleX(sx),
          scaleY(sy),
          angleDegrees(degrees) {
        const double radians = degrees * M_PI / 180.0;
        cosA = static_cast<float>(std::cos(radians));
        sinA = static_cast<float>(std::sin(radians));
    }
    // The window point of a point of the quad (its top-left corner at 0, 0).
    void place(float x, float y, float& outX, float& outY) const {
        // Computes what the matrix of pushModelView does: centre to the origin, scale, rotate,
        // move to the destination. The two must stay in step, because drawQuadRect uses either one
        // for the same quad.
        const float lx = (x - sw / 2) * scaleX, ly = (y - sh / 2) * scaleY;
        outX = centreX + lx * cosA - ly * sinA;
        outY = centreY + lx * sinA + ly * cosA;
    }
    // The same placement as a model view, pushed on the stack; the caller pops it.
    void pushModelView() const {
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        // OpenGL applies the last of these calls to a vertex first, so the order reads upwards:
        // centre to the origin, scale, rotate, move.
        glTranslatef(centreX, centreY, 0);
        glRotatef(angleDegrees, 0, 0, 1);
        glScalef(scaleX, scaleY, 1);
        glTranslatef(-sw / 2, -sh / 2, 0);
    }
    float sw, sh, centreX, centreY, scaleX, scaleY, angleDegrees;
    float cosA = 1, sinA = 0;
};

// The window rectangle a quad of that size covers.
void recordQuadItem(const QuadPlacement& placement, float qw, float qh) {
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    const float corners[4][2] = {{0, 0}, {qw, 0}, {qw, qh}, {0, qh}};
    for (int i = 0; i < 4; ++i) {
        float x = 0, y = 0;
        placement.place(corners[i][0], corners[i][1], x, y);
        // A rotated quad needs the extremes of all four placed corners. The first corner sets both
        // bounds; starting from 0 would stretch the rectangle to the window's origin.
        minX = i == 0 ? x : std::min(minX, x);
        maxX = i == 0 ? x : std::max(maxX, x);
        minY = i == 0 ? y : std::min(minY, y);
        maxY = i == 0 ? y : std::max(maxY, y);
    }
    ZUFrameSignature::beginItem(minX, minY, maxX, maxY, false);
}

// The model view of drawFull's picture: the full-view plane at depth -2, moved by x and y
// halves of it, rotated and scaled about its centre. Pushed; the caller pops it.
void pushFullPlacement(float x, float y, float scaleX, float scaleY, float angleDegrees) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0, 0, -2);
    // The shift stands before rotation and scale, so neither changes it: x = 1 moves the picture
    // by 1.4738 at whatever size or angle it is drawn.
    glTranslatef(x * kFullHalfWidth, y * kFullHalfHeight, 0);
    glRotatef(angleDegrees, 0, 0, 1);
    glScalef(scaleX, scaleY, 1);
}

// The diagonal of a 16-element matrix sits at 0, 5, 10 and 15, the multiples of 5. The comparison
// is exact: a matrix off by a rounding error is not identity, and drawQuadRect then pushes its
// own.
bool isIdentity(const float (&m)[16]) {
    for (int i = 0; i < 16; ++i)
        if (m[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
    return true;
}

// Leaves the given unit active, so later texture calls act on the texture bound last.
void bindOnUnit(GLenum unit, GLuint texture) {
    glActiveTexture(unit);
    glBindTexture(GL_TEXTURE_2D, texture);
}

}  // namespace

// The GLEW flags are filled in by glewInit, so it has to run before; until then they are 0 and the
// texture takes the power-of-two path for its whole life.
ZUTextureOpenGL::ZUTextureOpenGL(bool isDynamic, float pixelScale)
    : ZUTexture(isDynamic, pixelScale),
      usePixelBuffer(!forcePowerOfTwo && GLEW_ARB_pixel_buffer_object && GLEW_ARB_texture_non_power_of_two) {}

// The OpenGL context must be current. The shared mask programs are left alone, as other textures
// may still draw with them.
ZUTextureOpenGL::~ZUTextureOpenGL() {
    if (framebufferId) glDeleteFramebuffers(1, &framebufferId);
    deleteStorage();
    if (shaderProgram) glDeleteProgram(shaderProgram);
}

void ZUTextureOpenGL::releaseSharedPrograms() {
    for (MaskProgram& p : maskPrograms) {
        // Resetting the entry also clears failed, so the next masked draw tries to make the
        // program again.
        if (p.program) glDeleteProgram(p.program);
        p = MaskProgram{};
    }
}

// Returns 0 until a masked draw has made the program; it never makes one itself. A count other
// than 2 selects the one-mask entry.
unsigned ZUTextureOpenGL::maskingProgram(int masks) {
    return maskPrograms[masks == 2 ? 1 : 0].program;
}

void ZUTextureOpenGL::forcePowerOfTwoFallback(bool on) {
    forcePowerOfTwo = on;
}

// Zeroing the ids makes a second call do nothing and lets textureId 0 stand for "no storage",
// which the draw methods test before anything else.
void ZUTextureOpenGL::deleteStorage() {
    if (textureId) glDeleteTextures(1, &textureId);
    if (pixelBufferId) glDeleteBuffers(1, &pixelBufferId);
    textureId = 0;
    pixelBufferId = 0;
}

// Expects width and height to be set already. After false the buffer or texture may still exist;
// the caller removes them with deleteStorage.
bool ZUTextureOpenGL::makeStorage(int bytesPerPixel) {
    deleteStorage();
    textureWidth = width;
    textureHeight = height;
    if (usePixelBuffer) {
        glGenBuffers(1, &pixelBufferId);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixelBufferId);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(width) * height * bytesPerPixel, nullptr,
                     dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
        // The fallback storage is a square that holds the longer side: a 300x200 picture gets
        // 512x512 and fills its first 300 columns and 200 rows. Texture coordinates therefore
        // divide by textureWidth and textureHeight, not by the picture's size.
        const unsigned side = nextPow2(static_cast<unsigned>(width > height ? width : height));
        textureWidth = textureHeight = static_cast<int>(side);
    }
    glGenTextures(1, &textureId);
    // A new texture object samples red and blue in place. Keeping the old object's flag would make
    // setRedBlueSwizzle skip a change the new one needs.
    swizzledRedBlue = false;
    if (textureId == 0) return false;
    glBindTexture(GL_TEXTURE_2D, textureId);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    const bool rgb = bytesPerPixel == 3;
    // Errors left by earlier calls are cleared, so the check after glTexImage2D reports that call
    // alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glTexImage2D(GL_TEXTURE_2D, 0, rgb ? GL_RGB8 : GL_RGBA8, textureWidth, textureHeight, 0, rgb ? GL_BGR : GL_BGRA,
                 GL_UNSIGNED_BYTE, nullptr);
    return glGetError() == GL_NO_ERROR;
}

bool ZUTextureOpenGL::initWithOrRefreshData(void* data, int w, int h, ZUPixelFormat format, bool) {
    const int bytesPerPixel = getBytesPerPixel(format);
    if (w <= 0 || h <= 0 || bytesPerPixel == 0 || (!usePixelBuffer && nextPow2(w > h ? w : h) == 0)) {
        ZULOG("error: texture upload refused (w=%d, h=%d, format=%d)", w, h, static_cast<int>(format));
        return false;
    }
    // Storage is made anew only when size or format changes; a refresh of the same kind, such as
    // the next video frame, reuses the texture and its id.
    if (textureId == 0 || w != width || h != height || format != pixelFormat) {
        width = w;
        height = h;
        pixelFormat = format;
        if (!makeStorage(bytesPerPixel)) {
            ZULOG("error: texture storage of %dx%d could not be made", textureWidth, textureHeight);
            deleteStorage();
            width = height = textureWidth = textureHeight = -1;
            return false;
        }
    }
    contentStamp = ZUFrameSignature::nextContentStamp();
    if (!data) return true;
    glBindTexture(GL_TEXTURE_2D, textureId);
    // Software GL keeps RGBA8 texels in R, G, B, A order and converts B, G, R, A uploads pixel by
    // pixel; read with red and blue exchanged on sampling, the bytes go in as a plain copy.
    const bool swizzle = swizzleSupported();
    setRedBlueSwizzle(swizzle);
    // With the swizzle, the layout names the bytes as if red came first. A pixel with B 10, G 20,
    // R 30 is stored as R 10, G 20, B 30; sampling takes red from the blue channel and gives 30
    // again.
    const GLenum layout = bytesPerPixel == 3 ? (swizzle ? GL_RGB : GL_BGR) : (swizzle ? GL_RGBA : GL_BGRA);
    // Rows of three-byte pixels are tightly packed, not 4-byte aligned.
    GLint alignment = 4;
    // The alignment is shared context state, so it is put back after the upload. A row of five
    // three-byte pixels has 15 bytes; with an alignment of 4 OpenGL would step 16 and slant the
    // picture.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (usePixelBuffer) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixelBufferId);
        // Specifying the whole buffer again lets the driver hand out fresh memory instead of
        // waiting for a transfer still reading the old one. With the buffer bound, the null
        // pointer of the next call is an offset of 0 into it.
        glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(w) * h * bytesPerPixel, data,
                     dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, layout, GL_UNSIGNED_BYTE, nullptr);
        // While a buffer stays bound here, later uploads from plain memory would have their
        // pointers taken as offsets.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, layout, GL_UNSIGNED_BYTE, data);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    return true;
}

bool ZUTextureOpenGL::swizzleSupported() {
    return GLEW_ARB_texture_swizzle || GLEW_VERSION_3_3;
}

// On the bound texture.
void ZUTextureOpenGL::setRedBlueSwizzle(bool on) {
    // The flag mirrors the texture's own state, which saves two driver calls on each refresh that
    // changes nothing.
    if (on == swizzledRedBlue || !swizzleSupported()) return;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, on ? GL_BLUE : GL_RED);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, on ? GL_RED : GL_BLUE);
    swizzledRedBlue = on;
}

void ZUTextureOpenGL::drawRect(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY, int blendMode,
                               float scaleX, float scaleY, float angleDegrees, float alpha, bool) {
    drawQuadRect(srcX, srcY, srcW, srcH, dstX, dstY, srcW, srcH, blendMode, scaleX, scaleY, angleDegrees, alpha, false,
                 nullptr, 0, 0, nullptr, 0, 0);
}

void ZUTextureOpenGL::drawRectInRect(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY, float dstW,
                                     float dstH, int blendMode, bool, bool flipY) {
    // With scale 1 and angle 0 half the source size cancels out in the placement, so the first
    // corner stays at dstX, dstY even when the drawn size differs from the source size.
    drawQuadRect(srcX, srcY, srcW, srcH, dstX, dstY, dstW >= 0 ? dstW : srcW, dstH >= 0 ? dstH : srcH, blendMode, 1, 1,
                 0, 1, flipY, nullptr, 0, 0, nullptr, 0, 0);
}

void ZUTextureOpenGL::drawRectInRectWithMask(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY,
                                             ZUTexture* mask, float maskX, float maskY, ZUTexture* mask2, float mask2X,
                                             float mask2Y, float scaleX, float scaleY, float angleDegrees) {
    // A mask of another texture class becomes null in the cast and drops out. Blend mode 1 and
    // opacity 1 are fixed for masked draws.
    drawQuadRect(srcX, srcY, srcW, srcH, dstX, dstY, srcW, srcH, 1, scaleX, scaleY, angleDegrees, 1, false,
                 dynamic_cast<ZUTextureOpenGL*>(mask), maskX, maskY, dynamic_cast<ZUTextureOpenGL*>(mask2), mask2X,
                 mask2Y);
}

void ZUTextureOpenGL::drawQuadRect(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY, float dstW,
                                   float dstH, int blendMode, float scaleX, float scaleY, float angleDegrees,
                                   float alpha, bool flipY, ZUTextureOpenGL* mask, float maskX, float maskY,
                                   ZUTextureOpenGL* mask2, float mask2X, float mask2Y) {
    if (textureId == 0 || srcW <= 0 || srcH <= 0) return;
    // A lone second mask moves to first place, so the code below can take a null mask to mean no
    // masks at all.
    if (mask2 && !mask) std::swap(mask, mask2), std::swap(maskX, mask2X), std::swap(maskY, mask2Y);
    // A mask without storage cancels the draw; the picture is not shown unmasked instead.
    if ((mask && mask->textureId == 0) || (mask2 && mask2->textureId == 0)) return;
    const float s = scale;
    const QuadPlacement placement(srcW, srcH, dstX, dstY, scaleX, scaleY, angleDegrees, s);
    const float qw = dstW * s, qh = dstH * s;
    if (ZUFrameSignature::recording()) {
        recordQuadItem(placement, qw, qh);
        const float values[] = {srcX,   srcY,         srcW,  srcH,  dstX,  dstY,   dstW,   dstH, scaleX,
                                scaleY, angleDegrees, alpha, maskX, maskY, mask2X, mask2Y, scale};
        // The pointers tell textures apart and the stamps their contents: an upload into the same
        // texture changes only its stamp. A missing mask counts as 0.
        const uint64_t stamps[] = {contentStamp, mask ? mask->contentStamp : 0, mask2 ? mask2->contentStamp : 0};
        const void* textures[] = {this, mask, mask2};
        ZUFrameSignature::add(values, sizeof values);
        ZUFrameSignature::add(stamps, sizeof stamps);
        ZUFrameSignature::add(textures, sizeof textures);
        const int flags[] = {blendMode, flipY ? 1 : 0, scalingNone ? 1 : 0};
        ZUFrameSignature::add(flags, sizeof flags);
        return;
    }
    const float sx = srcX * s, sy = srcY * s, sw = placement.sw, sh = placement.sh;
    // For a 512 wide texture, srcX 64, srcW 128 and s 1 give u0 0.125 and u1 0.375.
    const float u0 = sx / textureWidth, u1 = (sx + sw) / textureWidth;
    float v0 = sy / textureHeight, v1 = (sy + sh) / textureHeight;
    if (flipY) std::swap(v0, v1);

    MaskProgram* program = nullptr;
    if (mask) {
        program = maskProgram(mask2 != nullptr);
        if (!program) return;
    }
    if (blendMode == 1) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else if (blendMode == 2) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    glColor4f(1, 1, 1, alpha);
    if (program) {
        // Uniforms go to the program in use, so this call comes first. Samplers receive unit
        // numbers, not texture ids.
        glUseProgram(program->program);
        glUniform1i(program->texture, 0);
        glUniform1i(program->mask, 1);
        if (mask2) glUniform1i(program->mask2, 2);
        if (mask2) bindOnUnit(GL_TEXTURE2, mask2->textureId);
        bindOnUnit(GL_TEXTURE1, mask->textureId);
    }
    // Unit 0 is bound last and stays active, so the filter changes here and after the quad reach
    // this texture and not a mask.
    bindOnUnit(GL_TEXTURE0, textureId);
    if (scalingNone) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    // The quad is placed from identity: translated to the centre of the source-sized rectangle at
    // the destination, rotated and scaled about it. With an identity model view (2D drawing) the
    // corners are placed here, so that consecutive sprites need no matrix change between them
    // and the driver can batch them.
    float modelView[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    const bool placeHere = isIdentity(modelView);
    if (!placeHere) placement.pushModelView();
    auto vertex = [&](float x, float y) {
        float windowX = x, windowY = y;
        if (placeHere) placement.place(x, y, windowX, windowY);
        glVertex2f(windowX, windowY);
    };

    // Each mask is read over a rectangle of the source's pixel size at its own position.
    auto maskCoords = [&](ZUTextureOpenGL* m, float mx, float my, float(&c)[4]) {
        // For a 256 wide mask with mx 10, s 1 and sw 100 the range is 10/256 to 110/256, or 0.039
        // to 0.430. The factor s is the drawn texture's scale, not the mask's own.
        c[0] = mx * s / m->textureWidth;
        c[1] = my * s / m->textureHeight;
        c[2] = (mx * s + sw) / m->textureWidth;
        c[3] = (my * s + sh) / m->textureHeight;
    };
    float m1[4] = {}, m2[4] = {};
    if (mask) maskCoords(mask, maskX, maskY, m1);
    if (mask2) maskCoords(mask2, mask2X, mask2Y, m2);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    glBegin(GL_QUADS);
    for (const auto& c : corners) {
        glMultiTexCoord2f(GL_TEXTURE0, c[0] ? u1 : u0, c[1] ? v1 : v0);
        if (mask) glMultiTexCoord2f(GL_TEXTURE1, c[0] ? m1[2] : m1[0], c[1] ? m1[3] : m1[1]);
        if (mask2) glMultiTexCoord2f(GL_TEXTURE2, c[0] ? m2[2] : m2[0], c[1] ? m2[3] : m2[1]);
        vertex(c[0] * qw, c[1] * qh);
    }
    glEnd();
    if (!placeHere) glPopMatrix();

    // The filter is stored in the texture, so without this the next drawFull would be unsmoothed
    // too.
    if (scalingNone) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (program) glUseProgram(0);
}

void ZUTextureOpenGL::setFullScene() {
    setPerspective(45, kAspect16by9, 1, 100);
    setSceneStates();
}

void ZUTextureOpenGL::compilePendingShader() {
    // Cleared before compiling, so a source that fails is not compiled again on each draw; the
    // next applyPixelShader sets it again.
    shaderPending = false;
    if (shaderProgram) glDeleteProgram(shaderProgram);
    // A pixel stage that does not compile leaves no program: drawing then goes without one.
    shaderProgram = shadersCreateProgram(pendingShaderSource, nullptr, true);
    locationMix = locationDeltaTime = locationTotalTime = locationTexture = -1;
    if (shaderProgram == 0) return;
    locationMix = glGetUniformLocation(shaderProgram, "mix_");
    locationDeltaTime = glGetUniformLocation(shaderProgram, "deltaTime");
    locationTotalTime = glGetUniformLocation(shaderProgram, "totalTime");
    locationTexture = glGetUniformLocation(shaderProgram, "texture");
}

void ZUTextureOpenGL::drawFull(float x, float y, float scaleX, float scaleY, float angleDegrees, float alpha,
                               bool flipY, bool useShader) {
    if (textureId == 0 || width < 1 || height < 1) return;
    if (ZUFrameSignature::recording()) {
        // The placement is on the model view stack during beginItem, while the rectangle passed is
        // the unplaced full quad.
        pushFullPlacement(x, y, scaleX, scaleY, angleDegrees);
        ZUFrameSignature::beginItem(-kFullHalfWidth, -kFullHalfHeight, kFullHalfWidth, kFullHalfHeight, true);
        glPopMatrix();
        const float values[] = {x, y, scaleX, scaleY, angleDegrees, alpha, mixConstant, deltaTime, totalTime};
        const uint64_t stamps[] = {contentStamp, otherTexture ? otherTexture->contentStamp : 0};
        const void* textures[] = {this, otherTexture};
        // A waiting shader source changes the coming picture though no other value here does.
        // Recording returns before the compile, so the source stays pending for the real draw.
        const int flags[] = {flipY ? 1 : 0, useShader ? 1 : 0, shaderPending ? 1 : 0};
        ZUFrameSignature::add(values, sizeof values);
        ZUFrameSignature::add(stamps, sizeof stamps);
        ZUFrameSignature::add(textures, sizeof textures);
        ZUFrameSignature::add(flags, sizeof flags);
        return;
    }
    if (shaderPending) compilePendingShader();
    ZUTextureOpenGL* other = dynamic_cast<ZUTextureOpenGL*>(otherTexture);
    // A second texture without storage is left out and the picture is still drawn, unlike a mask
    // in drawQuadRect.
    if (other && other->textureId == 0) other = nullptr;
    const bool withShader = useShader && shaderProgram != 0;
    if (withShader) {
        glUseProgram(shaderProgram);
        glUniform1f(locationMix, mixConstant);
        glUniform1f(locationDeltaTime, deltaTime);
        glUniform1f(locationTotalTime, totalTime);
        glUniform1i(locationTexture, 0);
        if (other) glUniform1i(glGetUniformLocation(shaderProgram, "textureMask"), 1);
    }
    if (other) bindOnUnit(GL_TEXTURE1, other->textureId);
    bindOnUnit(GL_TEXTURE0, textureId);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1, 1, 1, alpha);

    pushFullPlacement(x, y, scaleX, scaleY, angleDegrees);
    // Flipping negates the corner heights and leaves the texture coordinates alone, so the first
    // row ends up at the bottom.
    const float f = flipY ? -1.0f : 1.0f;
    // The part of the storage in use: 1 and 1 when it has the picture's size, 0.586 and 0.391 for
    // 300x200 in 512x512.
    const float u = static_cast<float>(width) / textureWidth, v = static_cast<float>(height) / textureHeight;
    // The top corners take the first row.
    const float corners[4][4] = {{-1, 1, 0, 0}, {1, 1, u, 0}, {1, -1, u, v}, {-1, -1, 0, v}};
    glBegin(GL_QUADS);
    for (const auto& c : corners) {
        glMultiTexCoord2f(GL_TEXTURE0, c[2], c[3]);
        glMultiTexCoord2f(GL_TEXTURE1, c[2], c[3]);
        glVertex3f(c[0] * kFullHalfWidth, c[1] * kFullHalfHeight * f, 0);
    }
    glEnd();
    glPopMatrix();
    if (withShader) glUseProgram(0);
}

bool ZUTextureOpenGL::applyPixelShader(const char* source, const char*) {
    if (!source) {
        ZULOG("error: applyPixelShader without a source");
        return false;
    }
    const size_t length = std::strlen(source);
    if (length > static_cast<size_t>(kMaxShaderSource)) {
        ZULOG("error: pixel shader source of %zu characters refused (at most %d)", length, kMaxShaderSource);
        return false;
    }
    // Copies the ending zero as well, so the target needs room for kMaxShaderSource + 1
    // characters. Compiling waits for drawFull, so true means accepted, not compiled.
    std::memcpy(pendingShaderSource, source, length + 1);
    shaderPending = true;
    return true;
}

bool ZUTextureOpenGL::initDrawToTexture(int w, int h, ZUPixelFormat format) {
    // Render targets exist only on the path whose storage has exactly the picture's size.
    if (!usePixelBuffer) return false;
    const int bytesPerPixel = getBytesPerPixel(format);
    if (w <= 0 || h <= 0 || bytesPerPixel == 0) return false;
    GLint previousFramebuffer = 0, previousRenderbuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previousRenderbuffer);
    std::vector<unsigned char> zeros;
    try {
        // Storage made without pixels has undefined contents, so zeros are uploaded. Widening w
        // first keeps the product out of int: 640x360 with four bytes takes 921600.
        zeros.assign(static_cast<size_t>(w) * h * bytesPerPixel, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!initWithOrRefreshData(zeros.data(), w, h, format, false)) return false;
    // What is drawn into it is stored as it is read.
    glBindTexture(GL_TEXTURE_2D, textureId);
    // The upload may have switched the exchange on, but rendering writes red and blue to their
    // real channels. The zeros just uploaded look the same either way.
    setRedBlueSwizzle(false);
    if (framebufferId == 0) glGenFramebuffers(1, &framebufferId);
    glBindFramebuffer(GL_FRAMEBUFFER, framebufferId);
    // Attached on each call, because a change of size or format gives the texture a new id while
    // the framebuffer object is kept.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textureId, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previousRenderbuffer));
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    if (!complete) {
        ZULOG("Could not attach texture to framebuffer");
        glDeleteFramebuffers(1, &framebufferId);
        // An id of 0 makes drawToTexture return without touching any state.
        framebufferId = 0;
        return false;
    }
    return true;
}

bool ZUTextureOpenGL::drawToTexture(bool begin) {
    if (framebufferId == 0) return false;
    if (begin) {
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        // There is one set of saved values per texture, so a begin must be ended before the next
        // begin on the same texture. They are read before the bind below replaces them.
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
        glGetIntegerv(GL_VIEWPORT, savedViewport);
        // A pass that redraws part of the window clips to it; the texture is drawn whole.
        savedScissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
        if (savedScissor) glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, framebufferId);
        ZUFrameSignature::enterTextureTarget();
        glViewport(0, 0, width, height);
        setPerspective(45, kAspect16by9, 0.1, 100);
        setSceneStates();
        glLoadIdentity();
        glTranslatef(0, 0, -2);
    } else {
        ZUFrameSignature::leaveTextureTarget();
        // The picture has changed without an upload; the new stamp makes later recorded draws of
        // it differ from earlier ones.
        contentStamp = ZUFrameSignature::nextContentStamp();
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
        if (savedScissor) glEnable(GL_SCISSOR_TEST);
        // The projection was not saved at the start, so the window's scene is set up anew; the
        // model view is the one popped above.
        setFullScene();
    }
    return false;
}

bool ZUTextureOpenGL::getContentToBuffer(void* buffer, int w, int h) {
    if (!buffer) return false;
    // The size is compared with the storage, not the picture. The buffer must hold w * h * 4
    // bytes, since a mismatch with positive sizes zeroes that many.
    if (w != textureWidth || h != textureHeight || w <= 0 || h <= 0) {
        if (w > 0 && h > 0) std::memset(buffer, 0, static_cast<size_t>(w) * h * 4);
        ZULOG("failed: glReadPixels size differs from requested size");
        return false;
    }
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // Keeps rows tightly packed: with an alignment of 8, three RGBA pixels of 12 bytes would be
    // padded to 16 and overrun the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    return true;
}
