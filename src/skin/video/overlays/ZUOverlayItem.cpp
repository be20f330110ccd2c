/*
 * Turns overlay items into pixel buffers, the buffers into textures and the textures into drawing
 * on the video output. Text is rendered on one shared canvas; pictures are decoded either directly
 * or by a background read that hands its result over through a slot shared with the item.
 * displayOverlayItem does the render thread's part: it collects finished reads, creates missing
 * textures, works out the place and size, and draws by kind. freeOverlayItem undoes this in
 * separate stages for graphics, memory and the item itself. Positions and sizes are fractions of
 * the output until they are converted for drawing.
 */
#include "skin/video/overlays/ZUOverlayItem.h"

#include "base/common/ZUDriveReads.h"
#include "base/common/ZULogging.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui/ZUImageDecode.h"
#include "skin/video/ZUVideoOutput.h"
#include "skin/video/overlays/ZUVideoSimpleRenderer.h"

#include <wx/image.h>
#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

// The slot between a background read and the item that asked for it. The pointer changes hands by
// exchange, so a decoded picture has one owner at a time; one that nobody collected is freed with
// the slot.
struct ZUOverlayPictureRead {
    ~ZUOverlayPictureRead() {
        TOverlayItem* unshown = ready.exchange(nullptr);
        freeOverlayItem(&unshown, 0, 0, 1, 1);
    }
    // The decoded picture in an item of its own, written once by the read.
    std::atomic<TOverlayItem*> ready{nullptr};
};

namespace {

constexpr int kWidestOpaquePicture = 1024;
constexpr int kPictureSideMultiple = 4;
// The largest text picture; whatever a text measures beyond 4096 by 512 is cut off.
constexpr int kTextCanvasWidth = 4096;
constexpr int kTextCanvasHeight = 512;

ZUDrawContext* textCanvas = nullptr;

// Compares the last three letters in either case and doesn't ask for a dot. The length check keeps
// the pointer from starting before the string.
bool endsWithGif(const char* path) {
    const size_t n = std::strlen(path);
    return n >= 3 && strncasecmp(path + n - 3, "gif", 3) == 0;
}

// Down to a multiple of 4, never below 4.
int roundedSide(int side) {
    // For example 683 becomes 680, and 3, which would round to 0, becomes 4.
    return std::max(kPictureSideMultiple, side / kPictureSideMultiple * kPictureSideMultiple);
}

// Only opaque pictures are limited in width; one with alpha is just rounded. An opaque 3000x2000
// picture first becomes 1024x683 and then 1024x680. The lower limit of 1 keeps a very flat picture
// from getting a height of zero.
void scaleStillPicture(wxImage& image) {
    if (!image.HasAlpha() && image.GetWidth() > kWidestOpaquePicture) {
        const double ratio = static_cast<double>(image.GetHeight()) / image.GetWidth();
        const int height = std::max(1, static_cast<int>(std::lround(ratio * kWidestOpaquePicture)));
        image.Rescale(kWidestOpaquePicture, height, wxIMAGE_QUALITY_HIGH);
    }
    const int w = image.GetWidth(), h = image.GetHeight();
    if (w % kPictureSideMultiple != 0 || h % kPictureSideMultiple != 0)
        image.Rescale(roundedSide(w), roundedSide(h), wxIMAGE_QUALITY_HIGH);
}

// The pictures of one item: the frames of an animation or one still image.
struct LoadedFrames {
    std::vector<wxImage> frames;
    // The size of the whole item. A single animation frame may differ from it, which the copy
    // functions have to allow for.
    int width = 0, height = 0;
    bool alpha = false;
    bool animation = false;
};

bool loadFrames(const char* path, LoadedFrames& out) {
    ZUDecodedImage decoded;
    if (!decodeImageFile(path, endsWithGif(path), decoded)) return false;
    if (decoded.animation) {
        out.animation = true;
        out.width = decoded.width;
        out.height = decoded.height;
        // Capped because the item has a fixed number of texture places. One unreadable frame among
        // those kept rejects the whole picture.
        const size_t count = std::min<size_t>(decoded.frames.size(), kOverlayMaxFrames);
        for (size_t i = 0; i < count; i++) {
            if (!decoded.frames[i].IsOk()) return false;
            out.frames.push_back(decoded.frames[i]);
        }
        // The decoder marks transparency with a mask colour; it becomes alpha.
        out.alpha = out.frames[0].HasAlpha() || out.frames[0].HasMask();
        // The first frame decides for the whole animation. A later frame with neither alpha nor
        // mask is copied as fully opaque.
        if (out.alpha)
            for (wxImage& frame : out.frames)
                if (!frame.HasAlpha() && frame.HasMask()) frame.InitAlpha();
    } else {
        wxImage& image = decoded.frames[0];
        scaleStillPicture(image);
        out.width = image.GetWidth();
        out.height = image.GetHeight();
        out.alpha = image.HasAlpha();
        out.frames.push_back(image);
    }
    return out.width > 0 && out.height > 0;
}

// B, G, R, A; the frame clipped to the item's size so that no frame overruns its buffer.
void copyFourBytes(const wxImage& frame, const LoadedFrames& all, int placeRows, unsigned char* dst) {
    const int fw = frame.GetWidth(), fh = frame.GetHeight();
    const int cw = std::min(fw, all.width), ch = std::min(fh, all.height);
    const unsigned char* rgb = frame.GetData();
    const unsigned char* alpha = all.alpha ? frame.GetAlpha() : nullptr;
    if (all.alpha && !alpha) ZULOG("error - image has ALPHA channel but it can't be accessed!");
    // An animation without any transparency of its own treats pure magenta (255, 0, 255) as
    // transparent. Still pictures keep magenta as a colour.
    const bool magentaRule = all.animation && !all.alpha;
    size_t out = 0;
    for (int y = 0; y < ch; y++) {
        // With placeRows a row starts at its place in the item's width: in an item 100 pixels
        // wide, row 1 starts at byte 400 even if the frame has only 80 columns. For a frame as
        // wide as the item the flag changes nothing.
        if (placeRows) out = static_cast<size_t>(y) * all.width * 4;
        for (int x = 0; x < cw; x++, out += 4) {
            // The source steps by the frame's own width, because columns that were clipped away
            // still lie between its rows.
            const size_t at = static_cast<size_t>(y) * fw + x;
            const unsigned char r = rgb[at * 3], g = rgb[at * 3 + 1], b = rgb[at * 3 + 2];
            if (magentaRule && r == 255 && g == 0 && b == 255) {
                std::memset(dst + out, 0, 4);
                continue;
            }
            dst[out] = b;
            dst[out + 1] = g;
            dst[out + 2] = r;
            dst[out + 3] = alpha ? alpha[at] : 255;
        }
    }
}

// Writes B, G, R in one run without looking at rows, which is right only if the frame is as wide
// as the item; loadPicture picks four bytes when one isn't. Rows missing from a shorter frame stay
// zero.
void copyThreeBytes(const wxImage& frame, const LoadedFrames& all, unsigned char* dst) {
    const int rows = std::min(frame.GetHeight(), all.height);
    const size_t count = static_cast<size_t>(rows) * all.width;
    const unsigned char* rgb = frame.GetData();
    for (size_t i = 0; i < count; i++) {
        dst[i * 3] = rgb[i * 3 + 2];
        dst[i * 3 + 1] = rgb[i * 3 + 1];
        dst[i * 3 + 2] = rgb[i * 3];
    }
}

void loadPicture(TOverlayItem* item, int placeRows, int forceFourBytes) {
    // Silences wxWidgets' own messages while this object lives; a failed load is reported by the
    // log line below instead.
    wxLogNull quiet;
    LoadedFrames loaded;
    if (!loadFrames(item->text, loaded)) {
        ZULOG("- - - [ERROR offline] NOT loaded image '%s'", item->text);
        return;
    }
    const int count = static_cast<int>(loaded.frames.size());
    item->pixelWidth = loaded.width;
    item->pixelHeight = loaded.height;
    item->buffers = new unsigned char*[std::max(count, 2)]();
    // One layout for every frame: the textures of an item share one pixel format.
    bool four = forceFourBytes || loaded.alpha;
    // One frame of another width moves all of them to four bytes, since copyThreeBytes can't place
    // it.
    for (const wxImage& frame : loaded.frames)
        four = four || frame.GetWidth() != loaded.width;
    for (int i = 0; i < count; i++) {
        const size_t bytes = static_cast<size_t>(loaded.width) * loaded.height * (four ? 4 : 3);
        // Zeroed, so the part a smaller frame doesn't cover is transparent black in the four-byte
        // layout. A 1024x680 picture takes 2,088,960 bytes with three bytes per pixel.
        item->buffers[i] = new unsigned char[bytes]();
        if (four)
            copyFourBytes(loaded.frames[i], loaded, placeRows, item->buffers[i]);
        else
            copyThreeBytes(loaded.frames[i], loaded, item->buffers[i]);
    }
    item->fourBytesPerPixel = four ? 1 : 0;
    // textureCount is set before a texture exists: it tells createTextures how many to make.
    // bufferCount is kept apart because freeing the graphics resets only textureCount.
    item->textureCount = item->bufferCount = count;
}

ZURenderEngineType engineOf(int opengl) {
    return opengl ? ZURenderEngineOpenGL : ZURenderEngineNone;
}

// Can be called again after a partial failure, as it skips the places already filled. When no
// texture can be created it gives up for this pass; when one upload fails, that place stays null
// and the other frames go on.
void createTextures(TOverlayItem* item, int opengl, void* ctx1, void* ctx2) {
    const ZUPixelFormat format = item->fourBytesPerPixel ? ZUPixelFormatBGRA : ZUPixelFormatBGR;
    for (int i = 0; i < item->textureCount && i < item->bufferCount; i++) {
        if (item->textures[i] || !item->buffers || !item->buffers[i]) continue;
        ZUTexture* texture = ZUTexture::createTexture(false, 1.0f, engineOf(opengl), ctx1, ctx2);
        if (!texture) return;
        if (!texture->initWithOrRefreshData(item->buffers[i], item->pixelWidth, item->pixelHeight, format, false)) {
            delete texture;
            continue;
        }
        item->textures[i] = texture;
    }
    // Keeps the frame index inside the new count and avoids a division by zero when there are no
    // textures.
    item->currentFrame = item->textureCount > 0 ? item->currentFrame % item->textureCount : 0;
}

// Adds the share of the whole change that fits into dt seconds. With a duration of 2000 ms and dt
// 0.02 the share is 0.01, so an x going from 0.2 to 0.6 moves by 0.004. The caller makes sure the
// duration is above zero, and the order of the values must match the animate, start and end
// arrays.
void animate(TOverlayItem* item, double dt) {
    const double f = dt / (item->duration * 0.001);
    double* values[kAnimCount] = {&item->x, &item->y, &item->width, &item->height, &item->opacity, &item->rotation};
    for (int i = 0; i < kAnimCount; i++)
        if (item->animate[i]) *values[i] += (item->endValues[i] - item->startValues[i]) * f;
}

// Apart from items shown always, an item belongs to one of two groups, and showAlternate selects
// which of them is visible.
bool isHidden(const TOverlayItem* item, int showAlternate) {
    if (item->visibility == kOverlayShownAlways) return false;
    if (item->visibility == kOverlayShownAlternate) return !showAlternate;
    return showAlternate != 0;
}

void displayClip(TOverlayItem* item, int opengl, void* ctx1, void* ctx2, float width, float height, double dt,
                 int freeze, int hidden, float x, float y, float w, float h, float alpha, bool sizeKnown) {
    ZUVideoSimpleRenderer* clip = item->clip;
    if (!clip) return;
    ZUOverlayClipDecoder& decoder = clip->decoder();
    // The file is opened on the first pass that displays the clip. Testing for a pending request
    // as well keeps later passes from asking again while the decoder is still opening. The item
    // counts in milliseconds, the decoder in seconds.
    if (decoder.isOpen() || decoder.isOpenRequested())
        decoder.playPause(1);
    else
        decoder.openFile(item->text, item->duration / 1000.0, 1);
    // Until the first picture gives the aspect the clip is drawn invisibly.
    clip->setSizePos(x, y, w, h, static_cast<float>(item->rotation), sizeKnown ? alpha : 0.0f);
    // Runs for an invisible clip too: displayOverlayItem learns the picture size from this clip's
    // texture, so skipping the update would leave the size unknown.
    clip->updateFromRenderThread(dt, opengl, ctx1, ctx2, width, height, freeze, hidden);
}

// Draws the texture of the shared live input; the item itself owns none. With no live input, or
// before its first picture, nothing is drawn.
void displayLiveInput(TOverlayItem* item, void* ctx1, void* ctx2, float x, float y, float w, float h, float alpha) {
    item->notify = overlayItemNotification;
    ZULiveVideoInput* live = getLiveVideo();
    if (!live) return;
    live->renderToTexture(ctx1, ctx2);
    if (ZUTexture* texture = live->getTexture())
        texture->drawFull(x, y, w, h, static_cast<float>(item->rotation), alpha, false, false);
}

// Replaces the shared reader when set; null means the shared one.
std::atomic<ZUDriveReads*> pictureReads{nullptr};

// Counts a picture read from its asking until its pixels are handed over or dropped.
std::atomic<int> pictureReadsPending{0};
// Counts by its lifetime. The read's function holds it through a shared pointer, so copies of that
// function count once, and a read dropped without running is uncounted too.
struct PendingPictureRead {
    PendingPictureRead() { pictureReadsPending++; }
    ~PendingPictureRead() { pictureReadsPending--; }
    PendingPictureRead(const PendingPictureRead&) = delete;
    PendingPictureRead& operator=(const PendingPictureRead&) = delete;
};

// Render thread: the pixels of a picture read aside, once ready.
void takeReadPicture(TOverlayItem* item) {
    // Null means the read hasn't finished, and the next pass looks again. A failed read still
    // delivers an item, but one without buffers, so the waiting ends and nothing is shown.
    TOverlayItem* read = item->pictureRead->ready.exchange(nullptr);
    if (!read) return;
    item->buffers = read->buffers;
    item->bufferCount = read->bufferCount;
    item->textureCount = read->textureCount;
    item->pixelWidth = read->pixelWidth;
    item->pixelHeight = read->pixelHeight;
    item->fourBytesPerPixel = read->fourBytesPerPixel;
    // The buffers now belong to the displayed item, so the carrier lets go of them before it is
    // deleted.
    read->buffers = nullptr;
    read->bufferCount = 0;
    delete read;
    item->pictureRead.reset();
}

}  // namespace

// Always ends the field with a zero byte when it has room for one. With a size of 4, the text
// "abé" (4 bytes) is first cut to 3, which would split the é, and then to "ab". The text must not
// lie in the field itself, whose first byte is cleared before the text is measured.
void copyOverlayText(char* field, int size, const char* text) {
    if (size <= 0) return;
    field[0] = 0;
    if (!text) return;
    size_t n = std::strlen(text);
    if (n >= static_cast<size_t>(size)) {
        n = static_cast<size_t>(size) - 1;
        // Back off continuation bytes so that no character is cut in half.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            n--;
    }
    std::memcpy(field, text, n);
    field[n] = 0;
}

// Does its work on the calling thread. It sets the buffers to null without freeing them, so the
// item must not hold any when it comes in.
void loadOverlayItemDataFromDisk(TOverlayItem* item, int placeRows, int forceFourBytes) {
    if (!item) return;
    item->buffers = nullptr;
    if (item->kind == kOverlayText)
        renderTextAndCreateMemoryObject(item);
    else if (item->kind == kOverlayPicture)
        loadPicture(item, placeRows, forceFourBytes);
}

// The read gets a copy of the path and a weak reference to the slot, never the item, which may be
// copied or freed meanwhile. Once no item holds the slot, the last function answers false and a
// finished result is thrown away.
void askOverlayPicture(TOverlayItem* item, int placeRows, int forceFourBytes) {
    if (!item || item->kind != kOverlayPicture) return;
    auto slot = std::make_shared<ZUOverlayPictureRead>();
    item->pictureRead = slot;
    std::weak_ptr<ZUOverlayPictureRead> weak = slot;
    const std::string path = item->text;
    auto pending = std::make_shared<PendingPictureRead>();
    ZUDriveReads* own = pictureReads.load();
    ZUDriveReads& reads = own ? *own : ZUDriveReads::shared();
    reads.ask(
        ZUString(path.c_str()).toFileSystem(),
        [weak, path, placeRows, forceFourBytes, pending] {
            // Decodes into an item of its own, so the reading thread never touches one that is
            // being drawn.
            auto* read = new TOverlayItem;
            read->kind = kOverlayPicture;
            copyOverlayText(read->text, kOverlayTextBytes, path.c_str());
            loadPicture(read, placeRows, forceFourBytes);
            // Locking keeps the slot alive during the exchange. Afterwards read holds what was in
            // the slot before, normally null; if the slot is gone it still holds the new picture.
            // The call below frees whichever it is.
            if (std::shared_ptr<ZUOverlayPictureRead> now = weak.lock()) read = now->ready.exchange(read);
            freeOverlayItem(&read, 0, 0, 1, 1);
        },
        [weak] { return !weak.expired(); });
}

// The reader isn't owned here, so it must outlive the requests made through it. Null goes back to
// the shared one.
void setOverlayPictureReads(ZUDriveReads* reads) {
    pictureReads = reads;
}

int overlayPictureReadsPending() {
    return pictureReadsPending.load();
}

// Draws the text in white on black and uses the brightness of each pixel as its alpha, with the
// item's colour everywhere. The canvas is made once and reused without a lock, so only one thread
// at a time may call this.
void renderTextAndCreateMemoryObject(TOverlayItem* item) {
    if (!textCanvas) {
        textCanvas = new ZUDrawContext(kTextCanvasWidth, kTextCanvasHeight, 1.0f);
        textCanvas->setFontColor(1, 1, 1, 1);
    }
    // Remains of the previous text would otherwise count as coverage and show through.
    textCanvas->clearToBlack();
    const ZUString text(item->text), font(item->fontName);
    const auto style = static_cast<textStyle>(item->textStyleValue);
    float measuredW = 0, measuredH = 0;
    textCanvas->measureText(text, font, static_cast<float>(item->fontSize), style, measuredW, measuredH);
    const int w = std::min(kTextCanvasWidth, static_cast<int>(std::lround(measuredW)));
    const int h = std::min(kTextCanvasHeight, static_cast<int>(std::lround(measuredH)));
    // A text without extent gets no buffers and zero counts; displayOverlayItem then finds no
    // texture and draws nothing.
    if (w <= 0 || h <= 0) {
        item->textureCount = item->bufferCount = 0;
        return;
    }
    textCanvas->drawText(0, 0, text, font, static_cast<float>(item->fontSize), style, textAlignUnknown, 0, 0);
    item->buffers = new unsigned char*[2]();
    auto* pixels = new unsigned char[static_cast<size_t>(w) * h * 4];
    textCanvas->copySubImageToBufferInRGBA(0, 0, w, h, pixels, false);
    // Clamped before scaling, so that a value such as 1.2 gives 255 instead of wrapping around;
    // 0.5 gives 128.
    const auto channel = [](float c) {
        return static_cast<unsigned char>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255));
    };
    const unsigned char b = channel(item->blue), g = channel(item->green), r = channel(item->red);
    for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; i++) {
        unsigned char* p = pixels + i * 4;
        // A half-covered edge pixel of 128, 128, 128 in a red text becomes B 0, G 0, R 255 with
        // alpha 128. The item's opacity isn't included; it is applied when drawing.
        const unsigned char coverage = static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = coverage;
    }
    item->buffers[0] = pixels;
    item->pixelWidth = w;
    item->pixelHeight = h;
    item->fourBytesPerPixel = 1;
    item->textureCount = item->bufferCount = 1;
}

void releaseOverlayTextCanvas() {
    delete textCanvas;
    // Set to null so that the next text makes a new canvas.
    textCanvas = nullptr;
}

// The stages can run in separate calls on different threads, graphics first. Pointers and counts
// are reset as they are freed, so repeating a stage frees nothing twice.
void freeOverlayItem(TOverlayItem** itemRef, int, int freeGraphics, int freeMemory, int deleteItem) {
    if (!itemRef || !*itemRef) return;
    TOverlayItem* item = *itemRef;
    if (freeGraphics) {
        if (item->notify) item->notify(item, 1);
        // Comes before the memory stage because a clip renderer's destructor waits for the render
        // thread unless its graphics were marked as freed.
        if (item->clip) item->clip->freeAllGraphicsResourcesInUse();
        if (item->ticker) item->ticker->freeAllGraphicsResourcesInUse();
        for (int i = 0; i < item->textureCount && i < kOverlayMaxFrames; i++) {
            delete item->textures[i];
            item->textures[i] = nullptr;
        }
        item->textureCount = 0;
    }
    if (freeMemory) {
        if (item->notify) item->notify(item, 2);
        delete item->clip;
        item->clip = nullptr;
        delete item->ticker;
        item->ticker = nullptr;
        if (item->buffers) {
            // Goes by bufferCount, since the graphics stage has already set textureCount to zero.
            for (int i = 0; i < item->bufferCount; i++)
                delete[] item->buffers[i];
            delete[] item->buffers;
            item->buffers = nullptr;
        }
        item->bufferCount = 0;
        // Lets go of the slot, so a read still under way finds nobody waiting and drops its
        // picture.
        item->pictureRead.reset();
    }
    // Only for items made with new. Items that live inside a vector must pass 0 here.
    if (deleteItem) {
        delete item;
        *itemRef = nullptr;
    }
}

// Computes the centre of the item for its alignment, in fractions of the output with y growing
// upwards. It leaves x and y alone for an unknown alignment or shape.
void alignOverlayItem(TOverlayItem* item, float aspect, float margin) {
    if (!item || aspect <= 0) return;
    double w = item->width, h = item->height, mx = margin, my = margin;
    if (item->keepAspect) {
        // An item whose picture size is not known yet has no shape to align.
        if (item->pixelWidth <= 0 || item->pixelHeight <= 0) return;
        const double pictureAspect = static_cast<double>(item->pixelWidth) / item->pixelHeight;
        // The dependent side follows from the picture's shape, and its margin is scaled so that
        // both margins are equally many pixels. On 1920x1080 a margin of 0.02 with fitHeight gives
        // 0.01125 across, which is 21.6 pixels in both directions.
        if (item->fitHeight) {
            w = item->height * pictureAspect / aspect;
            mx = margin / aspect;
        } else {
            h = item->width * aspect / pictureAspect;
            my = margin * aspect;
        }
    }
    // The half sizes are added because x and y mark the centre. An item of 0.3 by 0.2 with margins
    // of 0.02 has its centre at 0.17, 0.88 in the top left corner.
    const double left = mx + w / 2, right = 1 - mx - w / 2, bottom = my + h / 2, top = 1 - my - h / 2;
    // x and y of each alignment, center first.
    const double places[9][2] = {{0.5, 0.5},    {0.5, top},     {right, top}, {right, 0.5}, {right, bottom},
                                 {0.5, bottom}, {left, bottom}, {left, 0.5},  {left, top}};
    if (item->align < 0 || item->align > 8) return;
    item->x = places[item->align][0];
    item->y = places[item->align][1];
}

void displayOverlayItem(TOverlayItem* item, TOverlayPage* page, int opengl, void* ctx1, void* ctx2, float width,
                        float height, double dt, int freeze, int showAlternate, void*) {
    if (!item) return;
    const int hidden = isHidden(item, showAlternate) ? 1 : 0;
    // Comes before the textures are created, so a picture whose read has finished can be drawn in
    // this same pass.
    if (item->pictureRead && !item->buffers) takeReadPicture(item);
    const bool stillOrText = item->kind == kOverlayText || item->kind == kOverlayPicture;
    if (stillOrText && !freeze && !item->textures[0]) createTextures(item, opengl, ctx1, ctx2);
    // Besides having nothing to draw, an item without a first texture may have a textureCount of
    // zero, which the frame step below divides by.
    if (stillOrText && !item->textures[0]) return;
    // A clip's size isn't known in advance; it is taken once from its texture after the file has
    // opened.
    if (item->kind == kOverlayClip && item->pixelWidth <= 0 && item->clip) {
        ZUTexture* texture = item->clip->getTexture();
        if (texture && item->clip->decoder().isOpen() && texture->getWidth() > 0) {
            item->pixelWidth = texture->getWidth();
            item->pixelHeight = texture->getHeight();
        }
    }
    const TOverlayPage none;
    const TOverlayPage& p = page ? *page : none;
    const double x = p.xOffset + p.xScale * item->x, y = p.yOffset + p.yScale * item->y;
    double w = p.xScale * item->width, h = p.yScale * item->height;
    const bool sizeKnown = item->pixelWidth > 0 && item->pixelHeight > 0 && width > 0 && height > 0;
    // Replaces one side so that the picture keeps its shape. With fitHeight, a height of 0.5 and a
    // 4:3 picture on a 16:9 output, the width becomes 0.375, which on 1920x1080 is 720x540 pixels.
    if (item->keepAspect && sizeKnown) {
        const double pictureAspect = static_cast<double>(item->pixelWidth) / item->pixelHeight;
        const double outputAspect = static_cast<double>(width) / height;
        if (item->fitHeight)
            w = h * pictureAspect / outputAspect;
        else
            h = w * outputAspect / pictureAspect;
    }
    // Converts 0..1 to the range -1..1 used for drawing: 0.5 becomes 0 and 0.75 becomes 0.5.
    const auto drawX = static_cast<float>(2 * (x - 0.5)), drawY = static_cast<float>(2 * (y - 0.5));
    const float alpha = static_cast<float>(p.opacity * item->opacity);
    // Position, size and opacity were already read above, so their step shows on the next pass.
    if (!freeze && item->duration > 0) animate(item, dt);
    if (item->kind < 0 || item->kind > kOverlayLiveInput) {
        ZULOG("unknown item type");
        return;
    }
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    switch (item->kind) {
        case kOverlayText:
        case kOverlayPicture:
            if (!hidden && item->textures[item->currentFrame])
                item->textures[item->currentFrame]->drawFull(drawX, drawY, fw, fh, static_cast<float>(item->rotation),
                                                             alpha, false, false);
            // Moves on by one frame per pass, whatever dt is, and also while hidden, so a hidden
            // animation doesn't stand still. Three frames run 0, 1, 2, 0.
            if (!freeze) item->currentFrame = (item->currentFrame + 1) % item->textureCount;
            break;
        case kOverlayClip:
            // An item that needn't keep its aspect can be shown at once, since its size doesn't
            // depend on the picture.
            displayClip(item, opengl, ctx1, ctx2, width, height, dt, freeze, hidden, drawX, drawY, fw, fh, alpha,
                        sizeKnown || !item->keepAspect);
            break;
        case kOverlayTicker:
            if (item->ticker)
                item->ticker->updateFromRenderThread(dt, opengl, ctx1, ctx2, width, height, freeze, hidden);
            break;
        case kOverlayLiveInput:
            displayLiveInput(item, ctx1, ctx2, drawX, drawY, fw, fh, alpha);
            break;
    }
}

// Nothing to release for a live item, because the texture it draws belongs to the live input.
void overlayItemNotification(TOverlayItem*, int) {}
