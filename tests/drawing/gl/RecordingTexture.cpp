/*
 * Replaces real textures with ones that only write down what was asked of them.
 * RecordingTextureScope empties the log and registers makeRecording as the factory; textures made
 * from then on append one entry per logged operation to a single log shared by the whole file.
 * Tests read it through calls or callsOf, while uploaded bytes, shader source and shader constants
 * are kept on the texture itself. The scope has to be in place before the code under test creates
 * its textures. Nothing here is locked, so use it from one thread.
 */
#include "RecordingTexture.h"

namespace dravik::test {
namespace {
std::vector<RecordedCall> recorded;
// Counts constructions minus destructions. The scope does not reset it, so a texture leaked by one
// test still counts in the next.
int live = 0;

ZUTexture* makeRecording(bool dynamic, float scale) {
    return new RecordingTexture(dynamic, scale);
}
}  // namespace

RecordingTexture::RecordingTexture(bool isDynamic, float pixelScale) : ZUTexture(isDynamic, pixelScale) {
    ++live;
}

// Logs the deletion with the object's address. That pointer serves only for comparison, since the
// object is gone once the entry can be read, and a later texture may get the same address.
RecordingTexture::~RecordingTexture() {
    --live;
    RecordedCall call;
    call.op = "delete";
    call.texture = this;
    recorded.push_back(call);
}

// Hands out the log itself, so a test can clear it between steps. References to entries may become
// invalid when the next call is recorded.
std::vector<RecordedCall>& RecordingTexture::calls() {
    return recorded;
}

int RecordingTexture::liveCount() {
    return live;
}

// Returns copies, which stay valid while the log goes on growing.
std::vector<RecordedCall> RecordingTexture::callsOf(const std::string& op) {
    std::vector<RecordedCall> out;
    for (const RecordedCall& call : recorded)
        if (call.op == op) out.push_back(call);
    return out;
}

// Succeeds for any size and does not look at failUploads. It takes over the size and format but
// leaves lastPixels and uploads alone.
bool RecordingTexture::initDrawToTexture(int w, int h, ZUPixelFormat format) {
    RecordedCall call{"initDrawToTexture", this};
    call.width = w;
    call.height = h;
    call.format = format;
    recorded.push_back(call);
    width = textureWidth = w;
    height = textureHeight = h;
    pixelFormat = format;
    return true;
}

// The entry is written before the checks, so refused uploads appear in the log too.
bool RecordingTexture::initWithOrRefreshData(void* pixels, int w, int h, ZUPixelFormat format, bool) {
    RecordedCall call{"initWithOrRefreshData", this};
    call.width = w;
    call.height = h;
    call.format = format;
    recorded.push_back(call);
    // A refused upload leaves the former size, format and pixels in place.
    if (failUploads || w <= 0 || h <= 0 || getBytesPerPixel(format) == 0) return false;
    width = textureWidth = w;
    height = textureHeight = h;
    pixelFormat = format;
    // Null pixels are accepted: the size and format change, but uploads does not count the call
    // and lastPixels keeps the former bytes.
    if (pixels) {
        const auto* bytes = static_cast<const unsigned char*>(pixels);
        // Copies the bytes, so the caller may free or reuse its buffer. A 4 x 2 upload with 4
        // bytes per pixel stores 32.
        lastPixels.assign(bytes, bytes + static_cast<size_t>(w) * h * getBytesPerPixel(format));
        ++uploads;
    }
    return true;
}

// This operation has no source rectangle or target size, so the entry keeps the defaults: zeros
// for the source and -1 for dstW and dstH.
void RecordingTexture::drawFull(float x, float y, float scaleX, float scaleY, float angleDegrees, float alpha,
                                bool flipY, bool useShader) {
    RecordedCall call{"drawFull", this};
    call.dstX = x;
    call.dstY = y;
    call.scaleX = scaleX;
    call.scaleY = scaleY;
    call.angle = angleDegrees;
    call.alpha = alpha;
    call.flipY = flipY;
    call.useShader = useShader;
    recorded.push_back(call);
}

void RecordingTexture::drawRect(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY, int blendMode,
                                float scaleX, float scaleY, float angleDegrees, float alpha, bool) {
    // The values are matched to RecordedCall's fields by position, so reordering those fields
    // breaks this. The target size repeats the source size, with the scale recorded separately
    // instead of multiplied in.
    RecordedCall call{"drawRect", this, srcX,      srcY,   srcW,   srcH,         dstX, dstY,
                      srcW,       srcH, blendMode, scaleX, scaleY, angleDegrees, alpha};
    recorded.push_back(call);
}

void RecordingTexture::drawRectInRect(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY,
                                      float dstW, float dstH, int blendMode, bool, bool flipY) {
    // Scale, angle and alpha stay at their defaults because this operation has none. The unnamed
    // flag is not recorded.
    RecordedCall call{"drawRectInRect", this, srcX, srcY, srcW, srcH, dstX, dstY, dstW, dstH, blendMode};
    call.flipY = flipY;
    recorded.push_back(call);
}

void RecordingTexture::drawRectInRectWithMask(float srcX, float srcY, float srcW, float srcH, float dstX, float dstY,
                                              ZUTexture* mask, float maskX, float maskY, ZUTexture* mask2, float mask2X,
                                              float mask2Y, float scaleX, float scaleY, float angleDegrees) {
    // Also matched by position. The operation takes no blend mode, so the entry always holds 1;
    // alpha keeps its default of 1.
    RecordedCall call{"drawRectInRectWithMask",
                      this,
                      srcX,
                      srcY,
                      srcW,
                      srcH,
                      dstX,
                      dstY,
                      srcW,
                      srcH,
                      1,
                      scaleX,
                      scaleY,
                      angleDegrees};
    call.mask = mask;
    call.maskX = maskX;
    call.maskY = maskY;
    call.mask2 = mask2;
    call.mask2X = mask2X;
    call.mask2Y = mask2Y;
    recorded.push_back(call);
}

// The begin flag goes into useShader, so begin and end can be told apart in the log. Both answer
// false, which tells the caller that no drawing into the texture took place.
bool RecordingTexture::drawToTexture(bool begin) {
    RecordedCall call{"drawToTexture", this};
    call.useShader = begin;
    recorded.push_back(call);
    return false;
}

// Leaves the buffer untouched and answers false, so callers take their path for a failed
// read-back.
bool RecordingTexture::getContentToBuffer(void* buffer, int w, int h) {
    RecordedCall call{"getContentToBuffer", this};
    call.width = w;
    call.height = h;
    recorded.push_back(call);
    return false;
}

// The log notes only that the call happened; the source is kept in pixelShader. A null source
// stores an empty string and answers false.
bool RecordingTexture::applyPixelShader(const char* source, const char*) {
    recorded.push_back(RecordedCall{"applyPixelShader", this});
    pixelShader = source ? source : "";
    return source != nullptr;
}

RecordingTextureScope::RecordingTextureScope() {
    recorded.clear();
    ZUTexture::setTextureFactory(&makeRecording);
}

// Takes the factory out before emptying the log. Scopes do not nest: the end of an inner one also
// ends the recording of the outer one.
RecordingTextureScope::~RecordingTextureScope() {
    ZUTexture::setTextureFactory(nullptr);
    recorded.clear();
}

}  // namespace dravik::test
