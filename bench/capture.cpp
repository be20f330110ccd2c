// The software conversion of a captured 1920x1080 picture (8-bit 4:2:2 to BGR through the
// lookup tables): colour bars with a luma ramp that moves from picture to picture, the median
// of many pictures.

#include "ZUCaptureFake.h"
#include "media/capture/ZUYuvLookupTables.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kPictures = 8;
constexpr int kRounds = 15;

}  // namespace

int main() {
    const ZUYuvLookupTables tables;
    std::vector<ZUFakeCapturePicture*> pictures;
    for (int i = 0; i < kPictures; i++)
        pictures.push_back(makeColourBarPicture(kWidth, kHeight, i * 37));
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3);
    std::vector<double> times;
    for (int round = 0; round < kRounds; round++)
        for (ZUFakeCapturePicture* picture : pictures) {
            const auto start = std::chrono::steady_clock::now();
            tables.convert(picture->bytes.data(), picture->rowBytes, kWidth, kHeight, out.data(), true);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    std::printf("live picture convert 1920x1080: %.2f ms\n", times[times.size() / 2]);
    for (ZUFakeCapturePicture* picture : pictures)
        picture->Release();
    return 0;
}
