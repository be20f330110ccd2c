/*
 * Draws shapes and text with cairo and Pango into a canvas in memory, and copies pixels into and
 * out of it. Shape calls multiply their coordinates by scale and either extend cairo's current
 * path, for a later stroke() or fill(), or paint at once. Text passes from chooseFont() through
 * layoutFontText(), which loads the canvas's one Pango layout, to showLayout(), which paints it;
 * as that layout is reused, each caller sets the wrap width it needs. Code that touches the bytes
 * directly must flush the surface first and mark it dirty after writing. If construction fails the
 * context stays null, and drawing calls return without effect.
 */
#include "drawing/gl/ZUDrawContext.h"

#include "base/common/ZULogging.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The font a text operation draws with: the family fontconfig resolved and how the style is made.
struct ZUFontChoice {
    // While this is false the other fields mean nothing, and the text calls return without
    // drawing.
    bool ok = false;
    std::string family;
    bool bold = false;           // a real bold face
    bool italic = false;         // a real italic face
    bool syntheticBold = false;  // filled, then stroked at 0.04 x size
    bool slanted = false;        // sheared by -0.15
    // The size as given to layoutFontText(); the drawing calls have already multiplied it by the
    // canvas scale.
    float sizePx = 0;
};

namespace {

constexpr double kSyntheticSlant = -0.15;
constexpr double kSyntheticBoldStroke = 0.04;
// Wrap width for measuring, in pixels. Times PANGO_SCALE (1024) it is 10,240,000, well inside an
// int.
constexpr double kMeasureFrame = 10000;
constexpr double kPi = 3.14159265358979323846;

// What fontconfig has of a family; made once per requested name.
struct FamilyInfo {
    // chooseFont() also fills this struct by position, so the order of the fields matters.
    bool known = false;
    std::string family;
    bool hasBold = false;
    bool hasItalic = false;
    bool hasBoldItalic = false;
};

// Returns fontconfig's best match, which is usually some family even when the one asked for isn't
// installed. A non-empty result therefore doesn't prove that the name exists.
std::string matchedFamily(const std::string& name) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    // Both substitutions have to come before FcFontMatch(): they apply the configured aliases and
    // fill in the defaults the match relies on.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string family;
    FcChar8* text = nullptr;
    // The text belongs to the match, so it is copied before the pattern is destroyed.
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &text) == FcResultMatch)
        family = reinterpret_cast<const char*>(text);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return family;
}

// Lists only faces really installed under this name, without substitution. The flags are or-ed
// into, so the caller must clear them first.
bool familyInstalled(const std::string& family, bool& hasBold, bool& hasItalic, bool& hasBoldItalic) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_WEIGHT, FC_SLANT, nullptr);
    FcFontSet* faces = FcFontList(nullptr, pattern, objects);
    bool any = false;
    if (faces) {
        any = faces->nfont > 0;
        for (int i = 0; i < faces->nfont; ++i) {
            // These values stand when a face doesn't give the property as a single integer; it
            // then counts as regular and upright.
            int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
            FcPatternGetInteger(faces->fonts[i], FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(faces->fonts[i], FC_SLANT, 0, &slant);
            // Semi-bold lies below the bold limit and isn't counted as bold, while oblique counts
            // as italic. A bold italic face sets only the third flag, so it can't pass for a plain
            // bold one.
            const bool bold = weight >= FC_WEIGHT_BOLD, italic = slant != FC_SLANT_ROMAN;
            hasBold |= bold && !italic;
            hasItalic |= italic && !bold;
            hasBoldItalic |= bold && italic;
        }
        FcFontSetDestroy(faces);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return any;
}

// A name is known when a family of that name is installed or fontconfig maps it somewhere other
// than where it sends a name nobody has (an alias such as Helvetica to a metric-compatible font).
FamilyInfo lookUpFamily(const std::string& name) {
    // The family sent back for a name nobody has, found once; getting the same family for another
    // name means that name was not recognised.
    static const std::string fallback = matchedFamily("dravik-no-such-font");
    FamilyInfo info;
    bool b = false, i = false, bi = false;
    const std::string family = matchedFamily(name);
    info.known = familyInstalled(name, b, i, bi) || (!family.empty() && family != fallback);
    if (!info.known) return info;
    info.family = family.empty() ? name : family;
    // The flags so far describe the requested name. The family it resolved to may have other
    // faces, so they are cleared and collected again.
    b = i = bi = false;
    familyInstalled(info.family, b, i, bi);
    info.hasBold = b;
    info.hasItalic = i;
    info.hasBoldItalic = bi;
    return info;
}

// The reference stays valid after the lock is released, because map entries don't move and none is
// removed. Unknown names are kept too, so a missing font costs one lookup.
const FamilyInfo& familyInfo(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, FamilyInfo> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, lookUpFamily(name)).first;
    return it->second;
}

// Skins name Arial and Helvetica, which Linux does not have. fontconfig aliases Helvetica to
// whatever is installed, which can be a Type 1 font the text layout cannot draw (no text shows
// at all); Liberation Sans has the metrics of both and always draws.
constexpr const char* kHelveticaFamily = "Liberation Sans";

ZUFontChoice chooseFont(const ZUString& fontName, textStyle style, float sizePx) {
    ZUFontChoice choice;
    std::string name = fontName.toStdString();
    if (fontName.icmp(ZUString("arial")) == 0 || fontName.icmp(ZUString("helvetica")) == 0) name = kHelveticaFamily;
    const FamilyInfo* info = &familyInfo(name);
    // The order is the requested family, then Liberation Sans, then whatever fontconfig offers for
    // Helvetica.
    if (!info->known) info = &familyInfo(kHelveticaFamily);
    if (!info->known) {
        // Whatever fontconfig gives for Helvetica beats no text at all.
        static const std::string anyFamily = matchedFamily("Helvetica");
        if (anyFamily.empty()) {
            ZULOG("error: can not get default font");
            return choice;
        }
        // With all three face flags false, each bold or italic style is synthesised for this
        // family. It is static because info points to it.
        static FamilyInfo any{true, anyFamily, false, false, false};
        info = &any;
    }
    choice.ok = true;
    choice.family = info->family;
    choice.sizePx = sizePx;
    // A style uses the real face or the imitation, never both, so no face is emboldened or slanted
    // twice.
    switch (style) {
        case textStyleBold:
            choice.bold = info->hasBold;
            choice.syntheticBold = !info->hasBold;
            break;
        case textStyleItalic:
            choice.italic = info->hasItalic;
            choice.slanted = !info->hasItalic;
            break;
        case textStyleItalicBold:
            // Only a true bold italic face will do. A family with separate bold and italic faces
            // but no combined one gets its normal face, both stroked and sheared.
            choice.bold = choice.italic = info->hasBoldItalic;
            choice.slanted = choice.syntheticBold = !info->hasBoldItalic;
            break;
        default:
            break;
    }
    return choice;
}

void applyFontOptions(PangoLayout* layout) {
    PangoContext* pango = pango_layout_get_context(layout);
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted metrics keep widths proportional to the size, so measuring at one scale predicts another.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pango, options);
    cairo_font_options_destroy(options);
    // Rounded positions would bring back the dependence on size that unhinted metrics remove.
    pango_context_set_round_glyph_positions(pango, FALSE);
    // The layout has to be told that its context changed, or it may go on using what it computed
    // with the old options.
    pango_layout_context_changed(layout);
}

// The main thread (typing, hints) and the render thread (captions, table rows) both measure: one
// canvas each, as a Pango layout is not to be shared between threads.
thread_local std::unique_ptr<ZUDrawContext> measuringCanvas;

// Text and clearing use paths of their own; the caller's path under construction survives them.
class KeepPath {
public:
    // Make it before cairo_save() and let it end after cairo_restore(): the path is copied in the
    // current coordinates and must be put back under the same transformation. Clearing the path
    // here keeps the caller's shape out of the clip rectangles and fills that follow.
    explicit KeepPath(cairo_t* context) : context_(context), path_(cairo_copy_path(context)) {
        cairo_new_path(context_);
    }
    ~KeepPath() {
        cairo_new_path(context_);
        cairo_append_path(context_, path_);
        cairo_path_destroy(path_);
    }
    // A copy would free the same path twice.
    KeepPath(const KeepPath&) = delete;
    KeepPath& operator=(const KeepPath&) = delete;

private:
    cairo_t* context_;
    cairo_path_t* path_;
};

}  // namespace

// A failed step leaves context null and logs; whatever was allocated by then is freed by the
// destructor.
ZUDrawContext::ZUDrawContext(int width, int height, float pixelScale) : scale(pixelScale) {
    pixelWidth = static_cast<int32_t>(std::lround(width * pixelScale));
    pixelHeight = static_cast<int32_t>(std::lround(height * pixelScale));
    const int stride = pixelWidth > 0 ? cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, pixelWidth) : -1;
    // byteCount is a 32-bit count: larger canvases are refused, not wrapped.
    const int64_t bytes = static_cast<int64_t>(pixelWidth) * pixelHeight * 4;
    // Offsets are computed elsewhere as width x 4, so a surface with padded rows can't be used. As
    // for size, 30000 x 20000 pixels need 2,400,000,000 bytes, above the limit of 2,147,483,647,
    // and are refused.
    if (pixelWidth > 0 && pixelHeight > 0 && stride == pixelWidth * 4 && bytes <= INT32_MAX) {
        byteCount = pixelWidth * pixelHeight * 4;
        // Zeroed, so a new canvas is fully transparent. nothrow turns a failed allocation into a
        // null pointer, which is tested below.
        pixels = new (std::nothrow) unsigned char[byteCount]();
        swappedPixels = new (std::nothrow) unsigned char[byteCount]();
    }
    if (pixels && swappedPixels) {
        // cairo draws straight into swappedPixels without owning it, so the buffer must outlive
        // the surface. The buffer pixels only receives converted copies.
        surface =
            cairo_image_surface_create_for_data(swappedPixels, CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight, stride);
        if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) context = cairo_create(surface);
        if (context && cairo_status(context) != CAIRO_STATUS_SUCCESS) {
            cairo_destroy(context);
            context = nullptr;
        }
    }
    if (!context) {
        ZULOG(" * * * ERROR creating: ZUDrawContext w=%d, h=%d, scale=%f", width, height, pixelScale);
        return;
    }
    cairo_set_antialias(context, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_operator(context, CAIRO_OPERATOR_OVER);
    layout = pango_cairo_create_layout(context);
    applyFontOptions(layout);
}

ZUDrawContext::~ZUDrawContext() {
    // Users go before what they use: the layout, then the context, then the surface, and last the
    // memory the surface draws into.
    if (layout) g_object_unref(layout);
    if (context) cairo_destroy(context);
    if (surface) cairo_surface_destroy(surface);
    delete[] pixels;
    delete[] swappedPixels;
}

// cairo may hold back drawing; this must run before the bytes are read or written directly.
void ZUDrawContext::flushSurface() const {
    if (surface) cairo_surface_flush(surface);
}

// The counterpart after a direct write, so that cairo doesn't go on with stale contents.
void ZUDrawContext::markDirty() const {
    if (surface) cairo_surface_mark_dirty(surface);
}

void ZUDrawContext::setSource(const ZUColorFloat& c) {
    cairo_set_source_rgba(context, c.r, c.g, c.b, c.a);
}

void ZUDrawContext::clear() {
    if (!context) return;
    cairo_save(context);
    // CLEAR makes everything transparent, whatever the source colour. The save and restore around
    // it bring back the OVER operator the other calls expect.
    cairo_set_operator(context, CAIRO_OPERATOR_CLEAR);
    cairo_paint(context);
    cairo_restore(context);
}

void ZUDrawContext::clearToBlack() {
    if (!context) return;
    KeepPath keep(context);
    cairo_save(context);
    // Given in surface pixels, so scale isn't applied.
    cairo_rectangle(context, 0, 0, pixelWidth, pixelHeight);
    cairo_set_source_rgba(context, 0, 0, 0, 1);
    cairo_fill_preserve(context);
    cairo_stroke(context);
    cairo_restore(context);
}

// Without raw the caller gets the live surface memory in its own byte order. With raw it gets a
// converted snapshot, which the next raw call overwrites. Both buffers belong to the canvas and
// must not be freed.
unsigned char* ZUDrawContext::getDataAlwaysInRGBA(bool raw) {
    if (!context) return nullptr;
    flushSurface();
    if (!raw) return swappedPixels;
    convertColorBufferFromARGBtoRGBA(swappedPixels, pixels, byteCount);
    return pixels;
}

// dst must hold w x h x 4 bytes. It is zeroed first, so parts of the rectangle outside the canvas
// come out transparent: with x = -10 the ten leftmost columns stay zero.
void ZUDrawContext::copySubImageToBufferInRGBA(int x, int y, int w, int h, unsigned char* dst, bool) {
    if (!dst || w <= 0 || h <= 0) return;
    std::memset(dst, 0, static_cast<size_t>(w) * h * 4);
    if (!context) return;
    flushSurface();
    rgbaBlit(swappedPixels, x, y, pixelWidth, pixelHeight, dst, 0, 0, w, h, w, h, true);
}

// Positions and srcStride count pixels, not bytes, and scale isn't applied. Pass swapRB as true
// for a source already in the surface's order; it is then blended without an exchange.
void ZUDrawContext::copySubImageFromBufferInRGBA(void* src, int srcX, int srcY, int w, int h, int srcStride,
                                                 int srcHeight, int dstX, int dstY, bool swapRB) {
    if (!context || !src) return;
    flushSurface();
    // The surface holds B, G, R, A: an R, G, B, A source is written exchanged.
    rgbaBlitWithAlpha(static_cast<const unsigned char*>(src), srcX, srcY, srcStride, srcHeight, swappedPixels, dstX,
                      dstY, pixelWidth, pixelHeight, w, h, !swapRB);
    markDirty();
}

void ZUDrawContext::setPenWidth(float width) {
    if (context) cairo_set_line_width(context, width * scale);
}

// The three colours are only remembered here. cairo has a single source, so each painting call
// sets the one it needs just before it paints.
void ZUDrawContext::setPenColor(float r, float g, float b, float a) {
    penColor = {r, g, b, a};
}
void ZUDrawContext::setFillColor(float r, float g, float b, float a) {
    fillColor = {r, g, b, a};
}
void ZUDrawContext::setFontColor(float r, float g, float b, float a) {
    fontColor = {r, g, b, a};
}

void ZUDrawContext::beginPath() {
    if (context) cairo_new_path(context);
}

// Joins the end of the figure to its start; nothing is painted until stroke() or fill().
void ZUDrawContext::endPath() {
    if (context) cairo_close_path(context);
}

// Uses up the path, as fill() does: a shape that needs both has to be built twice, or drawn by a
// call that does both.
void ZUDrawContext::stroke() {
    if (!context) return;
    setSource(penColor);
    cairo_stroke(context);
}

void ZUDrawContext::fill() {
    if (!context) return;
    setSource(fillColor);
    cairo_fill(context);
}

void ZUDrawContext::drawLine(float x1, float y1, float x2, float y2) {
    if (!context) return;
    cairo_move_to(context, x1 * scale + 0.5, y1 * scale + 0.5);
    cairo_line_to(context, x2 * scale + 0.5, y2 * scale + 0.5);
}

// With x = 10 and w = 20 at scale 1 the path runs from 10.5 to 29.5, and a one-pixel pen covers
// exactly 10 to 30. This only extends the path.
void ZUDrawContext::drawRectWithSize(float x, float y, float w, float h) {
    if (!context) return;
    // A one-pixel outline lies inside the box.
    cairo_rectangle(context, x * scale + 0.5, y * scale + 0.5, w * scale - 1, h * scale - 1);
}

// Adds the same path as drawRectWithSize(); the caller must still call fill() for it to show.
void ZUDrawContext::drawFilledRectWithSize(float x, float y, float w, float h, int) {
    drawRectWithSize(x, y, w, h);
}

// Takes two corners and spans their full difference, without the pixel drawRectWithSize() takes
// off. It too waits for fill().
void ZUDrawContext::drawFilledRect(float x1, float y1, float x2, float y2, int) {
    if (!context) return;
    cairo_rectangle(context, x1 * scale + 0.5, y1 * scale + 0.5, x2 * scale - x1 * scale, y2 * scale - y1 * scale);
}

void ZUDrawContext::drawFilledRoundRectWithSize(float x, float y, float w, float h, float radius, int strokeToo) {
    if (!context) return;
    const double s = scale, left = x * s, top = y * s, right = (x + w) * s, bottom = (y + h) * s;
    // The radius is held to half the shorter side, so opposite corners can't overlap: a box of 100
    // x 20 with radius 15 gets 10, and its ends become half circles.
    const double r = std::clamp(static_cast<double>(radius) * s, 0.0, std::min(right - left, bottom - top) / 2);
    cairo_new_path(context);
    cairo_move_to(context, left + r, top);
    // cairo joins each arc to the current point with a straight line, which makes the sides.
    // Angles run clockwise on screen because y points down, starting here at the top of the
    // right-hand corner.
    cairo_arc(context, right - r, top + r, r, -kPi / 2, 0);
    cairo_arc(context, right - r, bottom - r, r, 0, kPi / 2);
    cairo_arc(context, left + r, bottom - r, r, kPi / 2, kPi);
    cairo_arc(context, left + r, top + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(context);
    setSource(fillColor);
    if (!strokeToo) {
        cairo_fill(context);
        return;
    }
    // The fill keeps the path so that the outline can be stroked along the same shape.
    cairo_fill_preserve(context);
    setSource(penColor);
    cairo_stroke(context);
}

void ZUDrawContext::drawFilledCircle(float cx, float cy, float radius) {
    if (!context) return;
    // Without this a leftover current point would be joined to the circle by a line.
    cairo_new_path(context);
    cairo_arc(context, cx * scale, cy * scale, radius * scale, 0, 2 * kPi);
    setSource(fillColor);
    cairo_fill(context);
}

// Only extends the path. The radius is the mean of half the width and half the height, so the pie
// is always round: a box of 40 x 20 gives (40 + 20) / 4 = 15. Filling closes the wedge back to the
// centre by itself, but a stroke needs endPath() for the second straight side.
void ZUDrawContext::drawFilledPieWithSize(float x, float y, float w, float h, float startDegrees, float sweepDegrees) {
    if (!context) return;
    const double s = scale, cx = x * s + w * s / 2, cy = y * s + h * s / 2, r = (w * s + h * s) / 4;
    cairo_move_to(context, cx, cy);
    cairo_arc(context, cx, cy, r, startDegrees * kPi / 180, (startDegrees + sweepDegrees) * kPi / 180);
}

// Loads font and text into the layout and returns the distance from its top to the first baseline,
// in pixels. If no font is found it returns 0 and leaves the layout as it was, so callers must
// test choice.ok. The wrap width isn't touched here.
float ZUDrawContext::layoutFontText(PangoLayout* target, const ZUString& text, const ZUString& fontName, float sizePx,
                                    textStyle style, bool singleLine, ZUFontChoice& choice) {
    choice = chooseFont(fontName, style, sizePx);
    if (!choice.ok) return 0;
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, choice.family.c_str());
    pango_font_description_set_weight(description, choice.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description, choice.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // An absolute size is in device units, so the screen's dots per inch don't change it.
    pango_font_description_set_absolute_size(description, std::max(0.0f, sizePx) * PANGO_SCALE);
    pango_layout_set_font_description(target, description);
    pango_font_description_free(description);
    // In this mode line breaks in the text don't start a new line.
    pango_layout_set_single_paragraph_mode(target, singleLine);
    const std::string utf8 = text.toStdString();
    pango_layout_set_text(target, utf8.c_str(), static_cast<int>(utf8.size()));
    return static_cast<float>(pango_layout_get_baseline(target)) / PANGO_SCALE;
}

// top is the top of the layout, not the baseline. The caller's path is lost here, which is why
// callers hold a KeepPath.
void ZUDrawContext::showLayout(PangoLayout* target, const ZUFontChoice& choice, float x, float top) {
    const double baseline = static_cast<double>(pango_layout_get_baseline(target)) / PANGO_SCALE;
    cairo_save(context);
    // The origin is put on the baseline so that the shear leaves the baseline in place; the move
    // to -baseline below then goes back up to the layout's top, where Pango starts.
    cairo_translate(context, x, top + baseline);
    if (choice.slanted) {
        cairo_matrix_t slant;
        // x moves by -0.15 x y. With y pointing down, a point 20 pixels above the baseline has y =
        // -20 and shifts 3 pixels to the right.
        cairo_matrix_init(&slant, 1, 0, kSyntheticSlant, 1, 0, 0);
        cairo_transform(context, &slant);
    }
    cairo_new_path(context);
    cairo_move_to(context, 0, -baseline);
    setSource(fontColor);
    if (choice.syntheticBold) {
        pango_cairo_layout_path(context, target);
        cairo_fill_preserve(context);
        // The stroke straddles the outline: at size 50 it is 2 pixels wide, adding 1 on each side.
        // The restore below also brings back the pen width.
        cairo_set_line_width(context, kSyntheticBoldStroke * choice.sizePx);
        cairo_stroke(context);
    } else {
        pango_cairo_show_layout(context, target);
    }
    cairo_restore(context);
}

void ZUDrawContext::drawText(float x, float y, ZUString text, ZUString fontName, float size, textStyle style,
                             textAlign align, int boxWidth, int boxHeight) {
    if (!context) return;
    const float s = scale, X = x * s, Y = y * s;
    const float W = std::round(boxWidth * s), H = std::round(boxHeight * s);
    // Alignment needs a box; without one the text simply starts at x, y and isn't clipped.
    if (W <= 0 || H <= 0) align = textAlignUnknown;
    ZUFontChoice choice;
    const float A = layoutFontText(layout, text, fontName, size * s, style, true, choice);
    if (!choice.ok) return;
    pango_layout_set_width(layout, -1);
    float w = 0, h = 0;
    // Relies on the order of the enum, with textAlignCenter first and textAlignLeft last among the
    // values that need the text's extents.
    if (align >= textAlignCenter && align <= textAlignLeft) {
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        w = static_cast<float>(logical.width) / PANGO_SCALE;
        h = static_cast<float>(logical.height) / PANGO_SCALE;
    }
    // Text wider than its box gives a negative gap: with W = 50 and w = 80, centred text starts 15
    // pixels left of the box and is clipped on both sides.
    const float centreX = X + (W - w) / 2, rightX = X + W - w;
    // With Y = 100, A = 15, H = 40 and h = 20 the middle baseline is 100 + 15 + 10 = 125 and the
    // bottom one 100 + 15 + 20 = 135.
    const float middleY = Y + A + (H - h) / 2, bottomY = Y + A + H - h;
    float tx = X, baselineY = Y + A;
    switch (align) {
        case textAlignCenter:
            tx = centreX, baselineY = middleY;
            break;
        case textAlignTop:
            tx = centreX;
            break;
        case textAlignTopRight:
            tx = rightX;
            break;
        case textAlignRight:
            tx = rightX, baselineY = middleY;
            break;
        case textAlignBottomRight:
            tx = rightX, baselineY = bottomY;
            break;
        case textAlignBottom:
            tx = centreX, baselineY = bottomY;
            break;
        case textAlignBottomLeft:
            baselineY = bottomY;
            break;
        case textAlignLeft:
            baselineY = middleY;
            break;
        default:
            break;
    }
    const bool clip = align != textAlignUnknown && W >= 1 && H >= 1;
    KeepPath keep(context);
    cairo_save(context);
    if (clip) {
        cairo_rectangle(context, X, Y, W, H);
        cairo_clip(context);
    }
    // showLayout() adds the baseline distance itself, so it is taken off here: 125 - 15 = 110 is
    // the top of the text.
    showLayout(layout, choice, tx, baselineY - A);
    cairo_restore(context);
}

// Returns the text unchanged if it fits, or if there is no layout, font or usable box width.
// Otherwise it is cut and ends in an ellipsis. Sizes are scaled as in drawText(), so the answer
// holds for what that call will draw.
ZUString ZUDrawContext::fitText(const ZUString& text, const ZUString& fontName, float size, textStyle style,
                                int boxWidth) {
    if (!layout || boxWidth <= 0) return text;
    const float W = std::round(boxWidth * scale);
    ZUFontChoice choice;
    // The width drawText aligns by, for the UTF-8 bytes of the line.
    auto widthOf = [&](const std::string& utf8) {
        layoutFontText(layout, ZUString(utf8.c_str()), fontName, size * scale, style, true, choice);
        pango_layout_set_width(layout, -1);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        return static_cast<float>(logical.width) / PANGO_SCALE;
    };
    const std::string whole = text.toStdString();
    // This measurement also leaves the whole text in the layout, which the character attributes
    // below depend on.
    if (widthOf(whole) <= W || !choice.ok) return text;
    // The places a cursor may stand: cutting there never splits a character.
    int attributeCount = 0;
    // The array belongs to the layout and describes its present text, so all cuts must be gathered
    // before widthOf() loads another line.
    const PangoLogAttr* attributes = pango_layout_get_log_attrs_readonly(layout, &attributeCount);
    std::vector<size_t> cuts;
    const char* start = whole.c_str();
    // There is one attribute more than there are characters. Skipping the first and the last
    // leaves only cuts inside the text, each turned from a character index into a byte offset.
    for (int i = 1; i + 1 < attributeCount; ++i)
        if (attributes[i].is_cursor_position)
            cuts.push_back(static_cast<size_t>(g_utf8_offset_to_pointer(start, i) - start));
    static const std::string kEllipsis = "\u2026";
    auto shortened = [&](size_t bytes) {
        std::string line = whole.substr(0, bytes);
        // Spaces before the cut are dropped, so "Hello " becomes "Hello…" with no gap.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        return line + kEllipsis;
    };
    // The longest cut whose line fits.
    size_t low = 0, high = cuts.size();
    // low counts the cuts known to fit. Rounding middle up makes low = middle advance even when
    // the two differ by one. With five cuts of which three fit, 3 is tried and fits, 4 fails, and
    // cuts[2] is used.
    while (low < high) {
        const size_t middle = (low + high + 1) / 2;
        if (widthOf(shortened(cuts[middle - 1])) <= W)
            low = middle;
        else
            high = middle - 1;
    }
    if (low > 0) return ZUString(shortened(cuts[low - 1]).c_str());
    // Not even the first character fits beside the ellipsis: it stands alone if there is room, or
    // the result is empty.
    return widthOf(kEllipsis) <= W ? ZUString(kEllipsis.c_str()) : ZUString();
}

void ZUDrawContext::drawTextInRect(float x, float y, float w, float h, ZUString text, ZUString fontName, float size,
                                   textStyle style) {
    if (!context) return;
    const float s = scale, X = x * s, Y = y * s, W = w * s, H = h * s;
    if (W <= 0 || H <= 0) return;
    ZUFontChoice choice;
    layoutFontText(layout, text, fontName, size * s, style, false, choice);
    if (!choice.ok) return;
    pango_layout_set_width(layout, static_cast<int>(W * PANGO_SCALE));
    // Breaks between words where possible, and inside a word that is wider than the box.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // Only whole lines are drawn: the clip ends below the last line that fits.
    double fits = 0;
    PangoLayoutIter* lines = pango_layout_get_iter(layout);
    do {
        int top = 0, bottom = 0;
        pango_layout_iter_get_line_yrange(lines, &top, &bottom);
        if (static_cast<double>(bottom) / PANGO_SCALE > H) break;
        fits = static_cast<double>(bottom) / PANGO_SCALE;
    } while (pango_layout_iter_next_line(lines));
    pango_layout_iter_free(lines);
    if (fits > 0) {
        KeepPath keep(context);
        cairo_save(context);
        cairo_rectangle(context, X, Y, W, fits);
        cairo_clip(context);
        showLayout(layout, choice, X, Y);
        cairo_restore(context);
    }
    // The layout is shared by all text calls, so the wrap width is taken off again.
    pango_layout_set_width(layout, -1);
}

// The size is used as given, without the canvas scale, and the results are in the same unit. Line
// breaks count, so the height may cover several lines. Both results are 0 when there is no layout
// or font.
void ZUDrawContext::measureText(ZUString text, ZUString fontName, float size, textStyle style, float& width,
                                float& height) {
    width = height = 0;
    if (!layout) return;
    ZUFontChoice choice;
    layoutFontText(layout, text, fontName, size, style, false, choice);
    if (!choice.ok) return;
    pango_layout_set_width(layout, static_cast<int>(kMeasureFrame * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    width = static_cast<float>(logical.width) / PANGO_SCALE;
    // Pango's logical height holds no leading to take off: ascent and descent are the text's
    // own, and a canvas sized by it keeps the descenders.
    height = static_cast<float>(logical.height) / PANGO_SCALE;
    pango_layout_set_width(layout, -1);
}

void ZUDrawContext::measureTextStatic(ZUString text, ZUString fontName, float size, textStyle style, float& width,
                                      float& height, float pixelScale) {
    // The canvas is kept for the thread's next call and rebuilt only when another scale is asked
    // for.
    if (!measuringCanvas || measuringCanvas->scale != pixelScale) {
        measuringCanvas = std::make_unique<ZUDrawContext>(100, 100, pixelScale);
    }
    measuringCanvas->measureText(text, fontName, size, style, width, height);
}

// Nothing to prepare: font lookups and the measuring canvas are made on first use.
void initZUGraphicsSystem() {}

void deinitZUGraphicsSystem() {
    // Frees only the calling thread's canvas; another thread's goes when that thread ends.
    measuringCanvas.reset();
}

void convertColorBufferFromARGBtoRGBA(const unsigned char* src, unsigned char* dst, int byteCount) {
    if (!src || !dst) return;
    for (int i = 0; i + 3 < byteCount; i += 4) {
        // All four bytes are read before any is written, so src and dst may be the same buffer.
        // The exchange is its own inverse and converts in either direction. Bytes after the last
        // whole pixel are left alone.
        const unsigned char first = src[i], second = src[i + 1], third = src[i + 2], fourth = src[i + 3];
        dst[i] = third;
        dst[i + 1] = second;
        dst[i + 2] = first;
        dst[i + 3] = fourth;
    }
}

namespace {

// Trims the rectangle to what lies inside both buffers; false when nothing is left.
bool clipBlit(int& srcX, int& srcY, int srcStride, int srcHeight, int& dstX, int& dstY, int dstStride, int dstHeight,
              int& w, int& h) {
    // A start left of the destination moves the source along with it: srcX = 5, dstX = -10, w =
    // 100 become 15, 0 and 90. The steps for a negative source do the reverse. They only raise the
    // destination start, so neither can turn negative again.
    if (dstX < 0) srcX -= dstX, w += dstX, dstX = 0;
    if (dstY < 0) srcY -= dstY, h += dstY, dstY = 0;
    if (srcX < 0) dstX -= srcX, w += srcX, srcX = 0;
    if (srcY < 0) dstY -= srcY, h += srcY, srcY = 0;
    // A rectangle wholly outside gives a size of zero or less here, which the return value
    // reports.
    w = std::min({w, dstStride - dstX, srcStride - srcX});
    h = std::min({h, dstHeight - dstY, srcHeight - srcY});
    return w > 0 && h > 0;
}

}  // namespace

void rgbaBlit(const unsigned char* src, int srcX, int srcY, int srcStride, int srcHeight, unsigned char* dst, int dstX,
              int dstY, int dstStride, int dstHeight, int w, int h, bool swapRB) {
    if (!src || !dst || !clipBlit(srcX, srcY, srcStride, srcHeight, dstX, dstY, dstStride, dstHeight, w, h)) return;
    for (int row = 0; row < h; ++row) {
        // The strides count pixels and also serve as the buffer widths for clipping. The cast
        // makes the offset a size_t, so large images don't overflow an int.
        const unsigned char* s = src + (static_cast<size_t>(srcY + row) * srcStride + srcX) * 4;
        unsigned char* d = dst + (static_cast<size_t>(dstY + row) * dstStride + dstX) * 4;
        if (!swapRB) {
            // memmove allows source and destination to overlap within the row.
            std::memmove(d, s, static_cast<size_t>(w) * 4);
            continue;
        }
        for (int i = 0; i < w; ++i, s += 4, d += 4) {
            const unsigned char r = s[0], g = s[1], b = s[2], a = s[3];
            d[0] = b;
            d[1] = g;
            d[2] = r;
            d[3] = a;
        }
    }
}

void rgbaBlitWithAlpha(const unsigned char* src, int srcX, int srcY, int srcStride, int srcHeight, unsigned char* dst,
                       int dstX, int dstY, int dstStride, int dstHeight, int w, int h, bool swapRB) {
    if (!src || !dst || !clipBlit(srcX, srcY, srcStride, srcHeight, dstX, dstY, dstStride, dstHeight, w, h)) return;
    // Picks which source byte goes to the first and third destination byte; with swapRB, s[2] goes
    // to d[0] and s[0] to d[2].
    const int first = swapRB ? 2 : 0, third = swapRB ? 0 : 2;
    for (int row = 0; row < h; ++row) {
        const unsigned char* s = src + (static_cast<size_t>(srcY + row) * srcStride + srcX) * 4;
        unsigned char* d = dst + (static_cast<size_t>(dstY + row) * dstStride + dstX) * 4;
        for (int i = 0; i < w; ++i, s += 4, d += 4) {
            const unsigned a = s[3];
            // d x (1 - a) + s x a with a = alpha / 255, truncated; never above 255.
            auto mix = [a](unsigned dc, unsigned sc) {
                // With dc = 200, sc = 100 and a = 128 this is (200 x 127 + 100 x 128) / 255 = 149.
                // The source colour is multiplied by its alpha here, so it is expected not to be
                // multiplied already.
                return static_cast<unsigned char>(std::min(255u, (dc * (255 - a) + sc * a) / 255));
            };
            const unsigned char c0 = s[first], c1 = s[1], c2 = s[third];
            d[0] = mix(d[0], c0);
            d[1] = mix(d[1], c1);
            d[2] = mix(d[2], c2);
            // The larger alpha wins, so a faint source never makes the destination more
            // transparent: 100 over 200 stays 200.
            d[3] = std::max(d[3], s[3]);
        }
    }
}
