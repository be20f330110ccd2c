#include "ServiceClientFixture.h"
#include "library/database/ZUDatabase.h"
#include "media/pulselocker/pl/Object.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <tuple>

namespace {
using namespace dravik::test;

pl::SongPartial song(const std::string& json) {
    return pl::SongPartial::fromJSON(pl::JSONNode::parse(json));
}

TZUDatabaseTrack trackOf(ZUDatabase& library, const std::string& path) {
    TZUDatabaseTrack t;
    EXPECT_TRUE(library.getTrackIdOnlyIfFound(-1, ZUString(path.c_str()), &t)) << path;
    return t;
}

TEST(SongToTrackTest, ASongBecomesALibraryTrackAddressedByItsId) {
    ZUDatabase library_;
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        const char* json;
        const char* path;
        std::vector<std::string> tags;  // artist, title, BPM, length, key, album, track number, year
        int lengthMs;
        const char* image;
        long long added;
    };
    const Case cases[] = {
        {R"({"song_id": 123456, "song_title": "Amber Night", "bpm": 128.04, "track": 7, "song_key": "8A",
             "duration": 185999999, "artists": [{"artist_id": 1, "artist_name": "Mara Vell"},
                                                {"artist_id": 2, "artist_name": "Oskar Lind"}],
             "release": {"release_id": 9, "release_title": "Night Works", "release_date": "1999-06-01",
                         "album_art": {"1": "https://img.example/9/1.jpg", "0": "https://img.example/9/0.jpg"}}})",
         "pulselocker://song/123456",
         {"Mara Vell", "Amber Night", "128.0", "03:05", "8A", "Night Works", "7", "1999"},
         185999,
         "https://img.example/9/0.jpg",
         928195200},
        // No BPM, no track number, no artist, no release: those texts stay empty.
        {R"({"song_id": 800007, "song_title": "Bare", "bpm": 0, "track": 0, "duration": 59999, "artists": []})",
         "pulselocker://song/800007",
         {"", "Bare", "", "00:00", "", "", "", ""},
         59,
         "",
         -1},
        // A date that is no date gives no year.
        {R"({"song_id": 800008, "song_title": "Odd", "duration": 3600000000,
             "release": {"release_id": 1, "release_title": "R", "release_date": "someday"}})",
         "pulselocker://song/800008",
         {"", "Odd", "", "60:00", "", "R", "", ""},
         3600000,
         "",
         -1},
    };
    TZUDatabaseTrack defaults;
    ZUDatabase::resetTrack(&defaults, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        pl::SongPartial s = song(c.json);
        EXPECT_EQ(s.getURL(), c.path);
        ASSERT_TRUE(addPLSongToList(&library_, s, nullptr, false));
        TZUDatabaseTrack t = trackOf(library_, c.path);
        std::vector<std::string> tags;
        for (int field : {TagArtist, TagTitle, TagTempo, TagTime, TagKey, TagAlbum, TagTrack, TagYear})
            tags.push_back(t.tags[field].toStdString());
        EXPECT_EQ(tags, c.tags);
        EXPECT_EQ(t.tags[TagGenre].toStdString(), "Pulselocker");
        EXPECT_EQ(t.lengthMs, c.lengthMs);
        EXPECT_EQ(t.imageAddress.toStdString(), c.image);
        EXPECT_EQ(t.timeAdded, c.added < 0 ? defaults.timeAdded : c.added);
        EXPECT_EQ(std::tie(t.mediaType, t.offlineStatus, t.size, t.bitRate, t.sampleRate, t.channels, t.bitDepth),
                  std::make_tuple(0, 4, -1, -1000, 44100, 2, 16));
    }
}

TEST(SongToTrackTest, AKnownTrackOnlyChangesItsOfflineStatusAndGetsARow) {
    ZUDatabase library_;
    ZUDatabase* db = &library_;
    ZUList* list = ZUList::create(&library_, ZUString("rows"), false, -1, -1);
    struct Case {
        int stored;
        bool offline;
        int expected;
    };
    // Offline makes it stored; otherwise a service status stays and a local file's 0 becomes 4.
    const Case cases[] = {{0, false, 4}, {2, false, 2}, {1, false, 1}, {4, true, 2}, {0, true, 2}};
    int songId = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(songId);
        std::string path = "pulselocker://song/" + std::to_string(songId);
        TZUDatabaseTrack t;
        ZUDatabase::resetTrack(&t, true);
        t.tags[TagFileName] = ZUString(path.c_str());
        t.tags[TagTitle] = ZUString("Kept title");
        t.offlineStatus = c.stored;
        int id = db->addOrUpdate(&t);
        int before = db->getTrackCount();
        ASSERT_TRUE(addPLSongToList(
            &library_,
            song(R"({"song_id": )" + std::to_string(songId) + R"(, "song_title": "New title", "duration": 1})"), list,
            c.offline));
        EXPECT_EQ(db->getTrackCount(), before);
        TZUDatabaseTrack after = trackOf(library_, path);
        EXPECT_EQ(after.offlineStatus, c.expected);
        EXPECT_EQ(after.tags[TagTitle].toStdString(), "Kept title");
        TZUListTrack row;
        ASSERT_TRUE(list->getRowData(list->getCount() - 1, &row));
        EXPECT_EQ(row.trackId, id);
        EXPECT_EQ(row.timeAdded, -1);
        EXPECT_FALSE(row.selected);
        ++songId;
    }
    ZUList::removeList(list);
    delete list;
}

class SearchTest : public ServiceClientTest {
protected:
    void SetUp() override {
        storeSignedInUser();
        client = std::make_unique<ZUPulselocker>(&browser, &library_);
        ASSERT_TRUE(waitFor([&] { return client->isUserLoggedIn(); }, 20000));
    }
    // Searches and waits until the node shows the outcome and the list holds rows (the
    // node is renamed before the rows are added).
    std::string searchFor(const std::string& words, int rows) {
        client->search(ZUString(words.c_str()));
        std::string name;
        EXPECT_TRUE(waitFor(
            [&] {
                name = browser.name(FakeBrowser::SearchNode);
                return name != text(txt_pl_searching) && browser.search->getCount() == rows;
            },
            20000))
            << words;
        return name;
    }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (int row = 0; row < browser.search->getCount(); ++row) {
            TZUListTrack line;
            TZUDatabaseTrack t;
            browser.search->getRowDataFull(row, &line, &t);
            out.push_back(t.tags[TagTitle].toStdString());
        }
        return out;
    }
    std::unique_ptr<ZUPulselocker> client;
};

std::string resultsText(int textId, int shown, int total = 0) {
    char out[256];
    std::snprintf(out, sizeof out, text(textId).c_str(), shown, total);
    return out;
}

// The search line after a failure, with the reason a server failure gives.
std::string serverFailedText() {
    char out[256];
    std::snprintf(out, sizeof out, text(txt_pl_search_error_reason).c_str(), "Pulselocker error (HTTP 500)");
    return out;
}

TEST_F(SearchTest, ResultsFillTheSearchListInTheServiceOrder) {
    EXPECT_EQ(searchFor("7", 1), resultsText(txt_pl_search_results_total, 1));
    ASSERT_EQ(titles().size(), 1u);
    EXPECT_EQ(titles()[0].substr(titles()[0].rfind(' ') + 1), "7");

    // Words of many titles: the first page of 100, and the line says how many there are.
    const std::string first = searchFor("amber", 100);
    // The last search asked: requests go out side by side, so the sign-in's locker may come after it.
    auto log = sim.control(HTTP_GET, "log");
    size_t at = log.size();
    while (at > 0 && log.at(at - 1).textAt("path") != "/v1/search")
        at--;
    ASSERT_GT(at, 0u) << "no search reached the service";
    auto last = log.at(at - 1);
    EXPECT_EQ(last.at("params").textAt("limit"), "100");
    EXPECT_EQ(last.at("params").textAt("type"), "song");

    // A search again finds the same tracks: no second library track per song.
    int tracks = library_.getTrackCount();
    EXPECT_EQ(searchFor("amber", 100), first);
    EXPECT_EQ(library_.getTrackCount(), tracks);
}

TEST_F(SearchTest, FurtherPagesFollowUntilEveryMatchIsShown) {
    // The line says how many the service found; the pages then bring exactly that many.
    const std::string first = searchFor("amber", 100);
    int shown = 0, total = 0;
    ASSERT_EQ(std::sscanf(first.c_str(), "Search (%d of %d", &shown, &total), 2) << first;
    EXPECT_EQ(shown, 100);
    ASSERT_GT(total, 300);
    ASSERT_LE(total, 400);
    EXPECT_EQ(first, resultsText(txt_pl_search_results_more, 100, total));
    client->searchMore();
    client->searchMore();  // while a page is on its way: nothing more is asked
    ASSERT_TRUE(waitFor([&] { return browser.search->getCount() == 200; }));
    EXPECT_EQ(browser.name(FakeBrowser::SearchNode), resultsText(txt_pl_search_results_more, 200, total));
    client->searchMore();
    ASSERT_TRUE(waitFor([&] { return browser.search->getCount() == 300; }));
    client->searchMore();
    ASSERT_TRUE(waitFor([&] {
        return browser.search->getCount() == total &&
               browser.name(FakeBrowser::SearchNode) == resultsText(txt_pl_search_results_total, total);
    }));
    client->searchMore();  // all shown: nothing to ask for
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::string> offsets;
    for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements())
        if (entry.textAt("path") == "/v1/search" && entry.at("params").textAt("q") == "amber")
            offsets.push_back(entry.at("params").textAt("offset"));
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", "100", "200", "300"}));
    // The rows follow the service's order without a repeat.
    std::set<std::string> distinct;
    for (const std::string& title : titles())
        distinct.insert(title);
    EXPECT_EQ(static_cast<int>(distinct.size()), total);

    // Sign-out leaves the search line as it began, also after a failure.
    sim.control(HTTP_POST, "fault", "kind=status&status=500&path=/v1/search");
    EXPECT_EQ(searchFor("night", 0), serverFailedText());
    client->logoutDeinit(true);
    EXPECT_EQ(browser.name(FakeBrowser::SearchNode), text(txt_pl_search));
}

TEST_F(SearchTest, NoResultsAFailureAndASignedOutClient) {
    struct Case {
        const char* words;
        const char* fault;
        std::string expected;
    };
    const Case cases[] = {
        {"nosuchword", nullptr, text(txt_pl_search_nothing)},  // nothing found: said, no count
        {"amber", "kind=status&status=500&path=/v1/search", serverFailedText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        searchFor("7", 1);
        if (c.fault) sim.control(HTTP_POST, "fault", c.fault);
        EXPECT_EQ(searchFor(c.words, 0), c.expected);
    }
    EXPECT_NE(log.text().find("search SongPartial error 'ApiError"), std::string::npos);

    client->logoutDeinit(true);
    browser.drain();
    browser.names[FakeBrowser::SearchNode] = "unchanged";
    browser.search->addLine(TZUListTrack{}, -1, false, true);
    client->search(ZUString("amber"));
    EXPECT_EQ(browser.name(FakeBrowser::SearchNode), "unchanged");
    EXPECT_EQ(browser.search->getCount(), 1);
    EXPECT_NE(log.text().find("error: user not logged in"), std::string::npos);
}

// The box searches by itself a second after typing; Return then asks for the same words.
TEST_F(SearchTest, TheSameWordsAgainAskNothingUnlessTheirSearchFailed) {
    auto searches = [&] {
        int count = 0;
        for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements())
            count += entry.textAt("path") == "/v1/search";
        return count;
    };
    searchFor("amber", 100);
    const std::string shown = browser.name(FakeBrowser::SearchNode);
    const int posted = browser.posted;
    client->search(ZUString("amber"));
    EXPECT_EQ(browser.posted, posted) << "neither the line nor the list changes";
    EXPECT_EQ(browser.name(FakeBrowser::SearchNode), shown);
    EXPECT_EQ(browser.search->getCount(), 100);
    EXPECT_EQ(searches(), 1);

    sim.control(HTTP_POST, "fault", "kind=status&status=500&path=/v1/search");
    EXPECT_EQ(searchFor("7", 0), serverFailedText());
    EXPECT_EQ(searchFor("7", 1), resultsText(txt_pl_search_results_total, 1)) << "a failed search is asked again";
    EXPECT_EQ(searches(), 3);
}

TEST_F(SearchTest, ANewSearchEmptiesTheListAtOnceAndDropsLateResults) {
    searchFor("amber", 100);
    // The first of the next searches stalls; the second answers at once.
    sim.control(HTTP_POST, "fault", "kind=stall&seconds=2&path=/v1/search");
    client->search(ZUString("night"));
    EXPECT_EQ(browser.search->getCount(), 0);
    EXPECT_EQ(browser.name(FakeBrowser::SearchNode), text(txt_pl_searching));
    // One request at a time: the stalled one answers first, then this one.
    EXPECT_EQ(searchFor("7", 1), resultsText(txt_pl_search_results_total, 1));
    // The stalled search's answer never lands.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(browser.search->getCount(), 1);
}
}  // namespace
