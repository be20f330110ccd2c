#pragma once
// Saves what a node uploaded into its texture (B, G, R, A, premultiplied) as a PNG under the
// build folder's test-artifacts, to be looked at.

#include "GLTestContext.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace dravik::test {

inline void saveUploadAsPng(const std::string& name, const std::vector<unsigned char>& bgra, int width, int height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i + 3 < rgba.size() && i + 3 < bgra.size(); i += 4) {
        const int a = bgra[i + 3];
        auto straight = [a](int c) { return static_cast<uint8_t>(a ? std::min(255, c * 255 / a) : 0); };
        rgba[i] = straight(bgra[i + 2]);
        rgba[i + 1] = straight(bgra[i + 1]);
        rgba[i + 2] = straight(bgra[i]);
        rgba[i + 3] = static_cast<uint8_t>(a);
    }
    saveRgbaPng(name, rgba.data(), width, height);
}

}  // namespace dravik::test
