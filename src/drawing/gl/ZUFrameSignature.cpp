#include "drawing/gl/ZUFrameSignature.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {
// FNV-1a, 64 bits.
constexpr uint64_t kOffset = 14695981039346656037ull;
constexpr uint64_t kPrime = 1099511628211ull;

bool active = false;
int textureTargets = 0;
uint64_t hash = kOffset;
std::vector<ZUFrameItem> frameItems;
std::atomic<uint64_t> stamps{0};
// Beyond this many changed rectangles, their bounds are cheaper than merging them.
constexpr size_t kMostRectsMerged = 32;
// Beyond this many items come and gone, everything between the common beginning and end is
// taken as changed (the search for what stayed grows with it).
constexpr long kMostEdits = 64;

// Column-major 4x4 matrix times (x, y, 0, 1).
void transform(const float (&m)[16], float x, float y, float (&out)[4]) {
    for (int r = 0; r < 4; ++r)
        out[r] = m[r] * x + m[4 + r] * y + m[12 + r];
}

void multiply(const float (&a)[16], const float (&b)[16], float (&out)[16]) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = sum;
        }
}

ZUFrameRect unite(const ZUFrameRect& a, const ZUFrameRect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

void ZUFrameSignature::begin() {
    active = true;
    textureTargets = 0;
    hash = kOffset;
    frameItems.clear();
}

uint64_t ZUFrameSignature::end() {
    active = false;
    return hash;
}

bool ZUFrameSignature::recording() {
    return active && textureTargets == 0;
}

void ZUFrameSignature::add(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t h = hash;
    for (size_t i = 0; i < bytes; ++i) {
        h ^= p[i];
        h *= kPrime;
    }
    hash = h;
    if (frameItems.empty()) return;
    uint64_t& item = frameItems.back().hash;
    for (size_t i = 0; i < bytes; ++i) {
        item ^= p[i];
        item *= kPrime;
    }
}

void ZUFrameSignature::beginItem(float x0, float y0, float x1, float y1, bool withModelView, float pad) {
    float projection[16], modelView[16], matrix[16];
    GLint viewport[4] = {};
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (withModelView) {
        glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
        multiply(projection, modelView, matrix);
    } else {
        std::copy(projection, projection + 16, matrix);
    }
    ZUFrameItem item;
    item.hash = kOffset;
    // A corner behind the eye or at infinity cannot be placed: the item covers the viewport.
    bool placed = true;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 4 && placed; ++i) {
        float clip[4];
        transform(matrix, corners[i][0], corners[i][1], clip);
        if (!(clip[3] > 1e-6f) || !std::isfinite(clip[0]) || !std::isfinite(clip[1])) {
            placed = false;
            break;
        }
        const float wx = viewport[0] + (clip[0] / clip[3] + 1) * 0.5f * viewport[2];
        const float wy = viewport[1] + (clip[1] / clip[3] + 1) * 0.5f * viewport[3];
        minX = i == 0 ? wx : std::min(minX, wx);
        maxX = i == 0 ? wx : std::max(maxX, wx);
        minY = i == 0 ? wy : std::min(minY, wy);
        maxY = i == 0 ? wy : std::max(maxY, wy);
    }
    // Filtering and rounding reach a pixel or two past the exact edges.
    pad += 2;
    constexpr float kLimit = 1 << 20;
    if (placed && maxX - minX < kLimit && maxY - minY < kLimit) {
        item.rect = {static_cast<int>(std::floor(minX - pad)), static_cast<int>(std::floor(minY - pad)),
                     static_cast<int>(std::ceil(maxX + pad)), static_cast<int>(std::ceil(maxY + pad))};
    } else {
        item.rect = {viewport[0], viewport[1], viewport[0] + viewport[2], viewport[1] + viewport[3]};
    }
    frameItems.push_back(item);
}

const std::vector<ZUFrameItem>& ZUFrameSignature::items() {
    return frameItems;
}

void ZUFrameSignature::enterTextureTarget() {
    ++textureTargets;
}

void ZUFrameSignature::leaveTextureTarget() {
    if (textureTargets > 0) --textureTargets;
}

uint64_t ZUFrameSignature::nextContentStamp() {
    return ++stamps;
}

namespace {

bool sameItem(const ZUFrameItem& a, const ZUFrameItem& b) {
    return a.hash == b.hash && a.rect == b.rect;
}

// Marks the items of two runs that a shortest edit script between them keeps (the Myers
// difference); false when more than kMostEdits items came or went.
bool matchRuns(const ZUFrameItem* a, long n, const ZUFrameItem* b, long m, std::vector<bool>& keptA,
               std::vector<bool>& keptB) {
    const long most = std::min(n + m, kMostEdits);
    const long offset = most + 1;
    std::vector<long> v(static_cast<size_t>(2 * most + 3), 0);
    std::vector<std::vector<long>> trace;
    bool done = false;
    for (long d = 0; d <= most && !done; ++d) {
        trace.push_back(v);
        for (long k = -d; k <= d; k += 2) {
            long x = (k == -d || (k != d && v[k - 1 + offset] < v[k + 1 + offset])) ? v[k + 1 + offset]
                                                                                    : v[k - 1 + offset] + 1;
            long y = x - k;
            while (x < n && y < m && sameItem(a[x], b[y])) {
                ++x;
                ++y;
            }
            v[k + offset] = x;
            if (x >= n && y >= m) {
                done = true;
                break;
            }
        }
    }
    if (!done) return false;
    keptA.assign(static_cast<size_t>(n), false);
    keptB.assign(static_cast<size_t>(m), false);
    long x = n, y = m;
    for (long d = static_cast<long>(trace.size()) - 1; d >= 0; --d) {
        const std::vector<long>& before = trace[static_cast<size_t>(d)];
        const long k = x - y;
        const long prevK = (k == -d || (k != d && before[k - 1 + offset] < before[k + 1 + offset])) ? k + 1 : k - 1;
        const long prevX = before[prevK + offset], prevY = prevX - prevK;
        while (x > prevX && y > prevY) {
            keptA[static_cast<size_t>(--x)] = true;
            keptB[static_cast<size_t>(--y)] = true;
        }
        if (d > 0) {
            x = prevX;
            y = prevY;
        }
    }
    return true;
}

}  // namespace

std::vector<ZUFrameRect> changedArea(const std::vector<ZUFrameItem>& before, const std::vector<ZUFrameItem>& after,
                                     const ZUFrameRect& whole, size_t maxRects) {
    std::vector<ZUFrameRect> rects;
    ZUFrameRect bounds;
    auto addRect = [&](ZUFrameRect r) {
        r = {std::max(r.x0, whole.x0), std::max(r.y0, whole.y0), std::min(r.x1, whole.x1), std::min(r.y1, whole.y1)};
        if (r.empty()) return;
        rects.push_back(r);
        bounds = unite(bounds, r);
    };
    auto same = sameItem;
    // Items that came or went (a blinking light) sit between a common beginning and end.
    const size_t shorter = std::min(before.size(), after.size());
    size_t head = 0;
    while (head < shorter && same(before[head], after[head]))
        ++head;
    size_t tail = 0;
    while (tail < shorter - head && same(before[before.size() - 1 - tail], after[after.size() - 1 - tail]))
        ++tail;
    const size_t beforeEnd = before.size() - tail, afterEnd = after.size() - tail;
    if (beforeEnd - head == afterEnd - head) {
        for (size_t i = head; i < afterEnd; ++i) {
            if (same(before[i], after[i])) continue;
            addRect(before[i].rect);
            if (after[i].rect != before[i].rect) addRect(after[i].rect);
        }
    } else {
        // Items that came or went: only they changed the picture, where they are, as long as
        // the ones that stayed keep their order.
        std::vector<bool> keptBefore, keptAfter;
        const bool matched = matchRuns(before.data() + head, static_cast<long>(beforeEnd - head), after.data() + head,
                                       static_cast<long>(afterEnd - head), keptBefore, keptAfter);
        for (size_t i = head; i < beforeEnd; ++i)
            if (!matched || !keptBefore[i - head]) addRect(before[i].rect);
        for (size_t i = head; i < afterEnd; ++i)
            if (!matched || !keptAfter[i - head]) addRect(after[i].rect);
    }
    if (rects.size() > kMostRectsMerged) return {bounds};
    // Rectangles are merged while their union costs no more than drawing them apart, then the
    // closest pairs until few enough are left: each one is a pass over the tree.
    bool merged = true;
    while (merged && rects.size() > 1) {
        merged = false;
        size_t bestA = 0, bestB = 0;
        long bestGrowth = 0;
        bool found = false;
        for (size_t a = 0; a < rects.size(); ++a)
            for (size_t b = a + 1; b < rects.size(); ++b) {
                const long growth = unite(rects[a], rects[b]).area() - rects[a].area() - rects[b].area();
                if (!found || growth < bestGrowth) {
                    found = true;
                    bestGrowth = growth;
                    bestA = a;
                    bestB = b;
                }
            }
        if (found && (bestGrowth <= 0 || rects.size() > maxRects)) {
            rects[bestA] = unite(rects[bestA], rects[bestB]);
            rects.erase(rects.begin() + static_cast<long>(bestB));
            merged = true;
        }
    }
    return rects;
}
