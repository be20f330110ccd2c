// Stripe files as a deck reads them. The first two input bytes give the track's display
// value count (1 to 65,536), the rest is the file.
#include "FuzzSupport.h"
#include "engine/deck/CSoundSource.h"
#include "library/database/ZUDatabase.h"

// The deck's own friend for tests: reaches the display buffers and the stripe reader.
class CSoundSourceTestAccess {
public:
    static void readStripe(CSoundSource& deck, const std::string& path, int count) {
        for (auto& buffer : deck.displayBuffers_)
            buffer.store(new float[static_cast<size_t>(count) + 1]());
        deck.displayCount_.store(count);
        deck.readStripe(ZUString(path.c_str()));
        deck.displayCount_.store(0);
        for (auto& buffer : deck.displayBuffers_)
            delete[] buffer.exchange(nullptr);
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept for the whole run, like what is made with it.
    static ZUDatabase* library = new ZUDatabase();
    if (size < 2) return 0;
    dravik::fuzz::silenceLog();
    static CSoundSource* deck = new CSoundSource(0, ZUString(dravik::fuzz::workFolder().c_str()), library);
    const int count = 1 + (data[0] | (data[1] << 8));
    const std::string path = dravik::fuzz::writeInput(data + 2, size - 2, "stripe");
    CSoundSourceTestAccess::readStripe(*deck, path, count);
    return 0;
}
