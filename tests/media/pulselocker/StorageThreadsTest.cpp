// The store called from several threads at once, as the client library's network,
// stream and task threads do: every call is serialised by the store's mutex.
#include "media/pulselocker/pl-ref/StorageStrategy.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using pl::JSONNode;

namespace {
// Songs differ in song_id alone: label 4, release 7 and artist 9 are the same in each, so saves
// from different threads meet on them and the final count can find all songs by release 7.
JSONNode song(long long id) {
    return JSONNode::parse(
        R"({"__pl_type__":"song","song_id":)" + std::to_string(id) +
        R"(,"song_title":"t","updated_on":"","duration":1,"track":1,"disk":1,"bpm":120,"song_key":"",)"
        R"("parental_advisory":false,"label":{"label_id":4,"label_name":"L","updated_on":"","images":{}},)"
        R"("release":{"release_id":7,"release_title":"R","updated_on":"","release_date":"","album_art":{}},)"
        R"("artists":[{"artist_id":9,"artist_name":"A","updated_on":"","images":{}}]})");
}
}  // namespace

TEST(StorageThreads, ConcurrentRecordsStreamsAndBatchesAreSerialised) {
    dravik::test::TempDir dir;
    pl::ref::StorageStrategy store(dir.path());
    constexpr int kThreads = 4;
    constexpr int kEach = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                for (int i = 0; i < kEach; ++i) {
                    // Ids cannot overlap between threads, since i stays far below 1000: thread 3
                    // uses 3000 to 3019.
                    long long id = t * 1000 + i;
                    // Thread 0 saves inside a batch while the others save directly, so both ways
                    // of writing run against each other. The batch's scope ends before the fetch.
                    if (t == 0) {
                        pl::ref::StorageStrategy::Batch batch(store);
                        store._save(song(id));
                        batch.commit();
                    } else {
                        store._save(song(id));
                    }
                    if (store._fetch("song", id).intAt("song_id") != id) ++failures;
                    std::string name = "s" + std::to_string(id);
                    *store._createStream(name, pl::StorageStrategy::Temporary) << name;
                    store._streamExists(name, pl::StorageStrategy::Temporary);
                    store._openStream(name, pl::StorageStrategy::Temporary);
                }
            } catch (const pl::Error& e) {
                // An exception leaving a thread's function would end the whole process, so it is
                // reported here; the songs this thread had left then go unsaved.
                ADD_FAILURE() << e.toString();
                ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Read after the joins, when no save is still running: 4 threads of 20 songs make 80.
    EXPECT_EQ(store._fetch("song", "release_id", 7LL).size(), static_cast<size_t>(kThreads * kEach));
}
