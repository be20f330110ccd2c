// The deck slots' hand-over between a deck's thread and the library's threads: loads follow
// each other quickly, some are cancelled, and progress hands some back; a stream only ever
// reaches the deck for the load it asked for last.

#include "ServiceClientFixture.h"

#include <atomic>
#include <random>
#include <string>
#include <thread>

namespace {
using namespace dravik::test;

class StreamingThreadsTest : public ServiceClientTest {};

TEST_F(StreamingThreadsTest, OnlyTheLatestLoadOfADeckGetsAStream) {
    storeSignedInUser();
    ZUPulselocker client(&browser, &browser.library_);
    ASSERT_TRUE(waitFor([&] { return client.isUserLoggedIn(); }, 20000));

    constexpr int kDecks = 2;
    constexpr int kLoads = 13;
    struct Deck {
        std::atomic<int> returned{0};  // loads whose loadSong has returned
        std::atomic<int> stale{0};     // streams handed to a load that was not the latest
        std::atomic<int> streams{0};
        std::atomic<int> lastStreamed{0};
        std::atomic<int> answers{0};
    };
    Deck decks[kDecks];
    auto deckThread = [&](int deck) {
        std::mt19937 random(deck + 1);
        Deck& d = decks[deck];
        for (int load = 1; load <= kLoads; ++load) {
            const int song = 40 + deck * 20 + load;
            client.loadSong(
                deck, "pulselocker://song/" + std::to_string(song),
                [&d, load](std::istream* stream, const std::string&, bool) {
                    ++d.answers;
                    if (!stream) return true;
                    // A later load has already begun: this one must not get through.
                    if (d.returned.load() > load) ++d.stale;
                    ++d.streams;
                    d.lastStreamed = load;
                    return true;
                },
                [load](float fraction) { return load % 5 != 0 || fraction < 0.5f; });
            d.returned = load;
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
            if (load % 4 == 0) client.cancelAndDestroySong(deck);
            if (load % 3 == 0) client.sendPlayEvent(deck, ZUDeckStreamingService::kPlay, 100, -1);
        }
    };
    std::thread a(deckThread, 0), b(deckThread, 1);
    a.join();
    b.join();
    for (Deck& d : decks) {
        // The last load is neither cancelled nor given up: it ends with its stream.
        ASSERT_TRUE(waitFor([&] { return d.lastStreamed.load() == kLoads; }, 30000));
        EXPECT_EQ(d.stale.load(), 0);
    }
    client.cancelAndDestroySong(0);
    client.cancelAndDestroySong(1);
}

}  // namespace
