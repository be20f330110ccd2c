/*
 * Keeps a use count per table length: the first instance builds the table and the last one frees
 * it, so a pointer from GetWindow is valid only while an instance of that length exists.
 */
#include "signal/timecode/CHanning.h"

#include <cmath>

namespace {
float* gTables[2] = {nullptr, nullptr};
int gCounts[2] = {0, 0};
}  // namespace

CHanning::CHanning(long len) : length(len == 128 ? 128 : 256) {
    if (gCounts[slot()]++ == 0) {
        auto* table = new float[static_cast<size_t>(length)];
        for (long i = 0; i < length; ++i) {
            // Dividing by length, not length - 1, makes the window periodic: with 256 entries the
            // peak of 1 is at 128.
            const float angle = 2.0f * static_cast<float>(M_PI) * static_cast<float>(i) / static_cast<float>(length);
            table[i] = 0.5f * (1.0f - std::cos(angle));
        }
        gTables[slot()] = table;
    }
}

CHanning::~CHanning() {
    if (--gCounts[slot()] == 0) {
        delete[] gTables[slot()];
        gTables[slot()] = nullptr;
    }
}

const float* CHanning::GetWindow() const {
    return gTables[slot()];
}
