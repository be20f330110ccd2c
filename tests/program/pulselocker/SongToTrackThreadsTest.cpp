/*
 * Two threads each add the same 200 songs to one list, and the library must gain one track per
 * song while the list gains an entry from each thread.
 */
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "program/pulselocker_service/ZUPulselocker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
// Two synchronisations meeting the same songs at once must make one track per song.
TEST(SongToTrackThreadsTest, TwoThreadsAddingOneSongMakeOneTrack) {
    ZUDatabase library_;
    constexpr int kSongs = 200;
    std::vector<pl::SongPartial> songs;
    for (int i = 0; i < kSongs; ++i)
        songs.push_back(pl::SongPartial::fromJSON(pl::JSONNode::parse(R"({"song_id": )" + std::to_string(900000 + i) +
                                                                      R"(, "song_title": "T", "duration": 1})")));
    ZUList* list = ZUList::create(&library_, ZUString("both"), false, -1, -1);
    int before = library_.getTrackCount();
    std::atomic<int> ready{0};
    auto add = [&] {
        ++ready;
        // Each thread spins until both have counted themselves in, so the loops overlap; otherwise
        // the first could finish before the second starts.
        while (ready < 2) {
        }
        for (const pl::SongPartial& song : songs)
            addPLSongToList(&library_, song, list, false);
    };
    std::thread first(add), second(add);
    first.join();
    second.join();
    EXPECT_EQ(library_.getTrackCount(), before + kSongs);
    // Entries are not merged as tracks are: 200 songs added by two threads give 400.
    EXPECT_EQ(list->getCount(), 2 * kSongs);
    ZUList::removeList(list);
    delete list;
}
}  // namespace
