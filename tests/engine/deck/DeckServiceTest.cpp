// A streaming-service song on a deck: fetched through the client first, opened from the
// stream it hands back in the pass after, with play events reported on the way.

#include "LogCapture.h"
#include "engine/deck/DeckTestSupport.h"
#include "engine/deck/ZUDeckStreamingService.h"
#include "library/database/ZUDatabase.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <sstream>
#include <thread>

using namespace decktest;
using dravik::test::TempDir;

namespace {

// Hands back the bytes of a WAV file as the song's stream, from a thread of its own.
class FakeService : public ZUDeckStreamingService {
public:
    ~FakeService() override {
        if (worker_.joinable()) worker_.join();
    }
    void loadSong(int deck, const std::string& url, std::function<bool(std::istream*, const std::string&, bool)> done,
                  std::function<bool(float)> progress) override {
        fetches++;
        if (worker_.joinable()) worker_.join();
        worker_ = std::thread([this, done, progress] {
            if (beforeStream) beforeStream();
            progress(0.5f);
            stream_.clear();
            stream_.str(bytes);
            done(&stream_, "", false);
        });
    }
    void sendPlayEvent(int deck, int type, int positionMs, int seekMs) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({deck, type, positionMs, seekMs});
    }
    void cancelAndDestroySong(int deck) override { cancels++; }

    bool sawEvent(int type) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : events_)
            if (e[1] == type) return true;
        return false;
    }

    std::string bytes;
    std::function<void()> beforeStream;  // what the service does while it fetches
    std::atomic<int> fetches{0}, cancels{0};

private:
    std::thread worker_;
    std::istringstream stream_;
    std::mutex mutex_;
    std::vector<std::array<int, 4>> events_;
};

TEST(DeckService, ASongIsFetchedThenOpenedFromItsStream) {
    ZUDatabase library_;
    TempDir dir;
    ASSERT_TRUE(encode(signal(kRate + 300), dir.file("song.wav"), dir.path(), kWav));
    FakeService service;
    service.bytes = dravik::test::readFileBytes(dir.file("song.wav"));
    dravik::test::LogCapture log;
    {
        CSoundSource deck(1, ZUString(dir.path().c_str()), &library_);
        deck.setStreamingService(&service);
        const ZUCodecBase::OpenStruct os = request("pulselocker://song/42");
        for (int fetch = 1; fetch <= 2; fetch++) {
            SCOPED_TRACE(fetch);
            ASSERT_EQ(deck.OpenFileName(&os, nullptr), 1);
            ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending() && deck.GetLength() == kRate + 300; }));
            // Asking for the same song again fetches it again.
            EXPECT_EQ(service.fetches.load(), fetch);
            EXPECT_TRUE(deck.isStream());
            EXPECT_EQ(deck.streamProgress.load(), 0.5f);
            deck.PlayPause(1);
            ASSERT_TRUE(waitFor([&] { return service.sawEvent(ZUDeckStreamingService::kPlay); }));
        }
        EXPECT_TRUE(service.sawEvent(ZUDeckStreamingService::kEject));
        EXPECT_GE(service.cancels.load(), 1);
    }
    EXPECT_NE(log.text().find(" *|* loading same Pulselocker track 'pulselocker://song/42'"), std::string::npos);
}

// A song asked for by its address alone, unknown to the library: the service tells the library
// what it is while fetching, and the deck names it once it opens.
TEST(DeckService, ASongAskedForByItsAddressIsNamedOnceTheServiceToldTheLibrary) {
    ZUDatabase library;
    TempDir dir;
    ASSERT_TRUE(encode(signal(kRate), dir.file("song.wav"), dir.path(), kWav));
    FakeService service;
    service.bytes = dravik::test::readFileBytes(dir.file("song.wav"));
    service.beforeStream = [&] {
        TZUDatabaseTrack t;
        ZUDatabase::resetTrack(&t, true);
        t.tags[TagFileName] = ZUString("pulselocker://song/106");
        t.tags[TagArtist] = ZUString("Mara Vell");
        t.tags[TagTitle] = ZUString("Amber Night 106");
        library.addOrUpdate(&t);
    };
    CSoundSource deck(0, ZUString(dir.path().c_str()), &library);
    deck.setStreamingService(&service);
    const ZUCodecBase::OpenStruct os = request("pulselocker://song/106");
    ASSERT_EQ(deck.OpenFileName(&os, nullptr), 1);
    ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending() && deck.GetLength() == kRate; }));
    EXPECT_EQ(deck.GetArtist().toStdString(), "Mara Vell");
    EXPECT_EQ(deck.GetTitle().toStdString(), "Amber Night 106");
}

TEST(DeckService, WithoutAClientASongIsNeverFetched) {
    ZUDatabase library_;
    CSoundSource deck(0, ZUString("/nonexistent"), &library_);
    const ZUCodecBase::OpenStruct os = request("pulselocker://song/7");
    ASSERT_EQ(deck.OpenFileName(&os, nullptr), 1);
    ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending(); }));
    EXPECT_EQ(deck.GetLength(), 0);
    EXPECT_EQ(deck.OpenFileName(&os, nullptr), 1);  // the deck stays usable
}

}  // namespace
