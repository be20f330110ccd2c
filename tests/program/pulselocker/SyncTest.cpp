// Playlist and locker synchronisation and the offline status of service tracks, against the
// simulated service with the store in a temporary folder.

#include "ServiceClientFixture.h"
#include "library/database/ZUDatabase.h"
#include "media/pulselocker/pl/Object.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
using namespace dravik::test;

std::string songs(int first, int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + std::to_string(first + i);
    return text + "]";
}

std::string path(int songId) {
    return "pulselocker://song/" + std::to_string(songId);
}

int statusOf(ZUDatabase& library, int songId) {
    TZUDatabaseTrack t;
    if (!library.getTrackIdOnlyIfFound(-1, ZUString(path(songId).c_str()), &t)) return -1;
    return t.offlineStatus;
}

int trackIdOf(ZUDatabase& library, int songId) {
    return library.findTrackId(-1, ZUString(path(songId).c_str()));
}

// The song ids of a list's rows, in order.
std::vector<int> rows(ZUList* list) {
    std::vector<int> out;
    for (int row = 0; row < list->getCount(); ++row) {
        TZUListTrack line;
        TZUDatabaseTrack t;
        // The list may change meanwhile (a sync on another thread): a row gone reads as -1.
        const std::string file = list->getRowDataFull(row, &line, &t) ? t.tags[TagFileName].toStdString() : "";
        out.push_back(file.size() > 19 ? std::stoi(file.substr(19)) : -1);
    }
    return out;
}

std::string formatted(int textId, int value) {
    char out[256];
    std::snprintf(out, sizeof out, text(textId).c_str(), value);
    return out;
}

class SyncTest : public ServiceClientTest {
protected:
    // Hundreds of requests and store writes: a loaded machine under the thread sanitizer
    // needs far more than the default wait.
    static constexpr int kSyncWaitMs = 30000;

    void signIn() {
        storeSignedInUser();
        client = std::make_unique<ZUPulselocker>(&browser, &library_);
        client->setLockerSyncInterval(interval);
        ASSERT_TRUE(waitFor([&] { return client->isUserLoggedIn(); }, 20000));
    }
    void setPlaylists(const std::string& json) { sim.control(HTTP_PUT, "playlists/1", json, "application/json"); }
    void setLocker(const std::string& json) { sim.control(HTTP_PUT, "locker/1", json, "application/json"); }
    void fault(const std::string& form) { sim.control(HTTP_POST, "fault", form); }

    bool playlistsShow(int count) {
        return waitFor(
            [&] {
                return browser.name(FakeBrowser::PlaylistsNode) == formatted(txt_pl_playlists_total, count) &&
                       static_cast<int>(browser.playlists.size()) == count;
            },
            kSyncWaitMs);
    }
    bool lockerShows(const std::vector<int>& songIds) {
        return waitFor(
            [&] {
                return browser.name(FakeBrowser::LockerNode) ==
                           formatted(txt_pl_locker_total, static_cast<int>(songIds.size())) &&
                       rows(browser.locker) == songIds;
            },
            kSyncWaitMs);
    }
    bool offlineFile(int songId) {
        return fs::exists(data.file("Pulselocker/locker/1_" + std::to_string(songId) + "_song"));
    }
    // Requests seen by the service, as "METHOD path?offset" for paged routes.
    std::vector<std::string> requests(const std::string& prefix) {
        std::vector<std::string> out;
        for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements()) {
            std::string line = entry.textAt("method") + " " + entry.textAt("path");
            if (line.rfind(prefix, 0) != 0) continue;
            pl::JSONNode params = entry.at("params");
            if (params.has("offset")) line += "?" + params.textAt("offset") + "," + params.textAt("limit");
            out.push_back(line);
        }
        return out;
    }

    pl::Duration interval = ZUPulselocker::kLockerSyncInterval;
    std::unique_ptr<ZUPulselocker> client;
};

TEST_F(SyncTest, PlaylistsFillTheBranchPageByPage) {
    // 100 songs fit one page, 101 need two; a name twice; song 5 in three lists; an empty list.
    setPlaylists(R"({"11": {"playlist_name": "Hundred", "songs": )" + songs(1, 100) + R"(},
                     "12": {"playlist_name": "Hundred and one", "songs": )" +
                 songs(1, 101) + R"(},
                     "13": {"playlist_name": "Hundred", "songs": [5, 500]},
                     "14": {"playlist_name": "Empty", "songs": []}})");
    signIn();
    ASSERT_TRUE(playlistsShow(4));
    std::map<std::string, std::vector<int>> byName;
    std::vector<std::string> names;
    for (ZUList* list : browser.playlists) {
        names.push_back(list->getName().toStdString());
        byName[list->getName().toStdString() + "/" + std::to_string(list->getCount())] = rows(list);
    }
    // In the service's rank, though the second needs two pages and arrives last.
    EXPECT_EQ(names, (std::vector<std::string>{"Hundred", "Hundred and one", "Hundred", "Empty"}));
    EXPECT_EQ(byName["Hundred/100"], [] {
        std::vector<int> v(100);
        for (int i = 0; i < 100; ++i)
            v[i] = i + 1;
        return v;
    }());
    EXPECT_EQ(byName["Hundred and one/101"].size(), 101u);
    EXPECT_EQ(byName["Hundred/2"], (std::vector<int>{5, 500}));
    EXPECT_TRUE(byName["Empty/0"].empty());
    // One library track per song, whatever lists show it.
    int rowsOfSong5 = 0;
    for (ZUList* list : browser.playlists) {
        const std::vector<int> ids = rows(list);
        for (int row = 0; row < list->getCount(); ++row) {
            TZUListTrack line;
            if (ids[row] != 5 || !list->getRowData(row, &line)) continue;
            EXPECT_EQ(line.trackId, trackIdOf(library_, 5));
            ++rowsOfSong5;
        }
    }
    EXPECT_EQ(rowsOfSong5, 3);
    EXPECT_EQ(statusOf(library_, 5), 4);

    EXPECT_EQ(requests("GET /v1/playlists/12/songs"),
              (std::vector<std::string>{"GET /v1/playlists/12/songs?0,100", "GET /v1/playlists/12/songs?100,100"}));
    EXPECT_EQ(requests("GET /v1/playlists/11/songs"), (std::vector<std::string>{"GET /v1/playlists/11/songs?0,100"}));
    EXPECT_EQ(requests("GET /v1/my/playlists"), (std::vector<std::string>{"GET /v1/my/playlists?0,100"}));
}

TEST_F(SyncTest, AnUnreachableServiceShowsTheStoredSync) {
    setPlaylists(
        R"({"21": {"playlist_name": "Kept", "songs": [7, 8, 9]}, "22": {"playlist_name": "Also", "songs": [3]}})");
    signIn();
    ASSERT_TRUE(playlistsShow(2));

    // Every playlist route fails now (each request three times over): the store answers.
    fault("kind=status&status=503&path=/v1/my/playlists&count=100");
    fault("kind=status&status=503&path=/v1/playlists&count=100");
    client->updatePlaylists();
    std::map<std::string, std::vector<int>> shown;
    ASSERT_TRUE(waitFor([&] {
        browser.drain();
        shown.clear();
        for (ZUList* list : browser.playlists)
            shown[list->getName().toStdString()] = rows(list);
        return shown == std::map<std::string, std::vector<int>>{{"Kept", {7, 8, 9}}, {"Also", {3}}} &&
               browser.name(FakeBrowser::PlaylistsNode) == formatted(txt_pl_playlists_total, 2);
    }));
    EXPECT_NE(log.text().find("updatePlaylists total=2"), std::string::npos);
}

TEST_F(SyncTest, AnUnreachableServiceWithNothingStoredShowsNoPlaylists) {
    fault("kind=status&status=503&path=/v1/my/playlists&count=100");
    signIn();
    ASSERT_TRUE(playlistsShow(0));
    EXPECT_EQ(log.text().find("updatePlaylists error"), std::string::npos);
}

TEST_F(SyncTest, TheLockerIsStoredOfflineAndFollowsTheServiceOnEachRun) {
    interval = std::chrono::milliseconds(300);
    setLocker("[3, 5, 8]");
    signIn();
    ASSERT_TRUE(lockerShows({3, 5, 8}));
    ASSERT_TRUE(waitFor([&] { return offlineFile(3) && offlineFile(5) && offlineFile(8); }));
    // Ticked once the check has them all on this computer.
    for (int id : {3, 5, 8})
        EXPECT_TRUE(waitFor([&] { return statusOf(library_, id) == 2; })) << id;

    // Removed and added on the service: the next run takes the removed song's file away and
    // stores the added one; the track of the removed song only streams now.
    setLocker("[3, 8, 13]");
    ASSERT_TRUE(lockerShows({3, 8, 13}));
    EXPECT_TRUE(waitFor([&] { return !offlineFile(5) && offlineFile(13); }));
    EXPECT_EQ(statusOf(library_, 5), 4);
    EXPECT_TRUE(waitFor([&] { return statusOf(library_, 13) == 2; }));
    EXPECT_NE(log.text().find("progress3 sync completed removedSongs"), std::string::npos);
    // A run with nothing to download shows the count, never "0 of 0".
    ASSERT_TRUE(waitFor([&] { return log.text().find("progress2 sync 0/0") != std::string::npos; }));
    EXPECT_TRUE(lockerShows({3, 8, 13}));
}

TEST_F(SyncTest, AnEmptyLockerShowsItsCountOfNothing) {
    signIn();
    ASSERT_TRUE(lockerShows({}));
    EXPECT_NE(log.text().find("progress1 initial 0/0"), std::string::npos);
}

// Sign-out and deletion stop the client's threads before the members their callbacks read
// go; run under the thread sanitizer. Half the runs end while the locker is still on its
// way, half just as its check reports (the check's last step starts the periodic runs).
TEST_F(SyncTest, TheClientGoesWhileTheLockerCheckRuns) {
    storeSignedInUser();
    auto checks = [&] {
        const std::string all = log.text();
        int n = 0;
        for (size_t at = all.find("progress1 initial"); at != std::string::npos;
             at = all.find("progress1 initial", at + 1))
            ++n;
        return n;
    };
    for (int run = 0; run < 12; ++run) {
        const int before = checks();
        client = std::make_unique<ZUPulselocker>(&browser, &library_);
        ASSERT_TRUE(waitFor([&] { return client->isUserLoggedIn(); }, 20000)) << run;
        if (run % 2) {
            ASSERT_TRUE(waitFor([&] { return checks() > before; }, 20000)) << run;
        }
        if (run % 4 == 3) {
            client->logoutDeinit(true);
            storeSignedInUser();  // the sign-out deleted the stored user
        }
        client.reset();
        browser.drain();
    }
}

// A playlist line is made on the browser's queue; a task still queued when the client goes
// makes nothing and touches no freed client.
TEST_F(SyncTest, PlaylistTasksQueuedWhenTheClientGoesMakeNothing) {
    setPlaylists(R"({"31": {"playlist_name": "Late", "songs": [1, 2]}})");
    signIn();
    ASSERT_TRUE(playlistsShow(1));
    ASSERT_TRUE(lockerShows({}));
    const int before = browser.posted;
    client->updatePlaylists();
    // Its "updating" and "total" renames, the children's deletion and the new line.
    ASSERT_TRUE(waitFor([&] { return browser.posted == before + 4; }, 20000));
    client.reset();
    browser.drain();
    EXPECT_TRUE(browser.playlists.empty());
}

TEST_F(SyncTest, TheLockerCursorIsClampedIntoTheNewList) {
    signIn();
    ASSERT_TRUE(lockerShows({}));
    std::vector<pl::SongPartial> ten, three;
    for (int id = 1; id <= 10; ++id) {
        pl::SongPartial song = pl::SongPartial::fromJSON(
            pl::JSONNode::parse(R"({"song_id": )" + std::to_string(id) + R"(, "song_title": "S"})"));
        ten.push_back(song);
        if (id <= 3) three.push_back(song);
    }
    struct Case {
        int cursor;
        int expected;
    };
    for (const Case c : {Case{5, 2}, Case{-1, -1}, Case{1, 1}}) {
        client->updateLockerList(ten);
        browser.locker->setMainCursor(c.cursor, false, true);
        client->updateLockerList(three);
        EXPECT_EQ(rows(browser.locker), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(browser.locker->getMainCursor(), c.expected) << c.cursor;
    }
}

TEST_F(SyncTest, SignOutCancelsTheInitialCheck) {
    setLocker("[3, 5, 8]");
    // Media stall: the check is still downloading when the user signs out.
    fault("kind=stall&seconds=20&path=/media/&count=10");
    signIn();
    ASSERT_TRUE(waitFor([&] { return log.text().find("progress1 initial 0/3") != std::string::npos; }));
    const auto start = std::chrono::steady_clock::now();
    client->logoutDeinit(true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(waitFor([&] {
        return log.text().find("updateLocker initial sync error 'CancellationError") != std::string::npos;
    })) << "also when the sign-out came while the check was being started";
    EXPECT_FALSE(offlineFile(3));
    EXPECT_EQ(browser.name(FakeBrowser::LockerNode), text(txt_pl_locker));
}

TEST_F(SyncTest, TracksGoIntoAndOutOfTheLocker) {
    setLocker("[3]");
    signIn();
    // Before the locker is known nothing starts.
    ASSERT_TRUE(lockerShows({3}));
    ASSERT_TRUE(waitFor([&] { return offlineFile(3); }));
    sim.control(HTTP_DELETE, "log");

    // Added: stored offline; song 20 is fetched first, being neither in the store nor known.
    EXPECT_TRUE(client->setOfflineStatusForTracks({ZUString(path(20).c_str())}, true));
    ASSERT_TRUE(waitFor([&] { return statusOf(library_, 20) == 2 && offlineFile(20); }));
    // The list and its line's count follow at once, not at the next synchronisation.
    ASSERT_TRUE(lockerShows({3, 20}));
    EXPECT_EQ(requests("GET /v1/songs/20"), (std::vector<std::string>{"GET /v1/songs/20", "GET /v1/songs/20/media"}));
    // Its download was said to have begun, once.
    EXPECT_TRUE(runMainUntil([&] { return downloadsStarted == 1; }));

    // Added again while its file is stored: no download.
    EXPECT_TRUE(client->setOfflineStatusForTracks({ZUString(path(3).c_str())}, true));
    ASSERT_TRUE(waitFor([&] { return requests("PUT /v1/my/locker/3").size() == 1; }));
    EXPECT_TRUE(waitFor([&] { return statusOf(library_, 3) == 2; }));
    EXPECT_TRUE(requests("GET /v1/songs/3").empty());
    runMainUntil([] { return false; }, 200);
    EXPECT_EQ(downloadsStarted, 1) << "nothing downloaded, nothing said";

    // Removed: the file goes and the track only streams. A refused removal (not in the
    // service's locker) keeps it stored; an entry that is no service song is skipped.
    setLocker("[3, 20]");
    sim.control(HTTP_POST, "fault", "kind=status&status=404&path=/v1/my/locker/20&count=1");
    EXPECT_TRUE(client->setOfflineStatusForTracks({ZUString(path(3).c_str()), ZUString("/music/local.mp3"),
                                                   ZUString("pulselocker://song/x1"), ZUString(path(20).c_str())},
                                                  false));
    ASSERT_TRUE(waitFor([&] { return statusOf(library_, 3) == 4 && !offlineFile(3); }));
    ASSERT_TRUE(waitFor([&] { return log.text().find("error: remove song from Locker") != std::string::npos; }));
    EXPECT_TRUE(waitFor([&] { return statusOf(library_, 20) == 2; }));
    EXPECT_TRUE(offlineFile(20));
    EXPECT_TRUE(lockerShows({20}));
    EXPECT_NE(log.text().find("not a service song '/music/local.mp3'"), std::string::npos);
    EXPECT_NE(log.text().find("not a service song 'pulselocker://song/x1'"), std::string::npos);
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A download the media host refuses is said (once for the same failure song after song), the
// client stays online, and the song, which the service took, is in the locker's list and count,
// marked as not on this computer. A download that reaches no service at all says nothing of its
// own: the client goes offline, and says so again once the service answers.
TEST_F(SyncTest, ARefusedDownloadIsSaidAndOneThatReachesNothingGoesOffline) {
    struct QuickReconnect {
        pl::Duration was = ZUPulselocker::defaultReconnectInterval();
        QuickReconnect() { ZUPulselocker::setDefaultReconnectInterval(std::chrono::milliseconds(300)); }
        ~QuickReconnect() { ZUPulselocker::setDefaultReconnectInterval(was); }
    } quick;
    signIn();
    ASSERT_TRUE(lockerShows({}));
    const std::string said = "a song could not be saved to Offline tracks: 'Pulselocker error (HTTP 500)'";
    for (int song : {21, 22}) {
        fault("kind=status&status=500&count=1&path=/media/" + std::to_string(song) + ".");
        EXPECT_TRUE(client->setOfflineStatusForTracks({ZUString(path(song).c_str())}, true));
        ASSERT_TRUE(waitFor([&] { return statusOf(library_, song) == kOfflineInLockerNotHere; })) << song;
    }
    EXPECT_TRUE(lockerShows({21, 22}));
    EXPECT_EQ(countOf(log.text(), said), 1u) << log.text();
    EXPECT_FALSE(client->isOffline());
    EXPECT_FALSE(offlineFile(21));

    // The media host takes the connection and sends nothing: each send times out.
    fault("kind=stall&seconds=15&count=3&path=/media/23.");
    EXPECT_TRUE(client->setOfflineStatusForTracks({ZUString(path(23).c_str())}, true));
    ASSERT_TRUE(waitFor([&] { return countOf(log.text(), "error: add song to Locker") == 3; }, 60000)) << log.text();
    EXPECT_TRUE(waitFor(
        [&] {
            return log.text().find("the service cannot be reached: offline until it answers again") !=
                   std::string::npos;
        },
        60000))
        << log.text();
    EXPECT_TRUE(waitFor([&] { return serviceAnswers == 1 && !client->isOffline(); }, 20000)) << log.text();
    EXPECT_EQ(countOf(log.text(), "a song could not be saved to Offline tracks"), 1u) << log.text();
}

TEST_F(SyncTest, NothingStartsBeforeTheLockerIsKnown) {
    {
        ZUPulselocker signedOut(&browser, &browser.library_);
        EXPECT_FALSE(signedOut.setOfflineStatusForTracks({ZUString(path(4321).c_str())}, true));
    }
    // Signed in, the locker still on its way.
    fault("kind=stall&seconds=5&path=/v1/my/locker&count=1");
    signIn();
    EXPECT_FALSE(client->setOfflineStatusForTracks({ZUString(path(4321).c_str())}, true));
    EXPECT_EQ(statusOf(library_, 4321), -1);
}

}  // namespace
