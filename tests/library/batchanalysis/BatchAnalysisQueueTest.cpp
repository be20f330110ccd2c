#include "library/batchanalysis/BatchAnalysisQueue.h"

#include "BatchFiles.h"
#include "DamagedAudio.h"
#include "HungDrive.h"
#include "LogCapture.h"
#include "TestWait.h"
#include "base/common/ZUThread.h"
#include "library/database/ZUDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using dravik::test::BeatTrackOptions;

namespace {

// The application's side: a main window, the shut-down flag and the preference store.
class FakeHost : public ZUBatchAnalysisHost {
public:
    explicit FakeHost(const ZUString& stripes) : stripes_(stripes) {}
    bool hasMainWindow() override { return mainWindow.load(); }
    bool shutdownStarted() override { return shutdown.load(); }
    bool getIntPreference(const char* key, int& value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The pass reads this key just before each file's analysis: what the tick would show.
        char status[64];
        if (std::string(key) == "DetectMusicalKey" && queue && queue->takeStatusMessage(status, sizeof status))
            statusSeen.push_back(status);
        auto it = preferences_.find(key);
        if (it == preferences_.end()) return false;
        value = it->second;
        return true;
    }
    ZUString stripesFolder() override { return stripes_; }
    void setPreference(const std::string& key, int value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            preferences_[key] = value;
        }
    }

    std::vector<std::string> statusSeen;  // the thread's, read after it
    std::atomic<bool> mainWindow{true};
    std::atomic<bool> shutdown{false};
    ZUBatchAnalysisQueue* queue = nullptr;

private:
    ZUString stripes_;
    std::mutex mutex_;
    std::map<std::string, int> preferences_;
};

class BatchAnalysisQueue : public dravik::test::BatchFiles {
protected:
    BatchAnalysisQueue() {
        host_.queue = &queue_;
        installBatchAnalysisLinks({.host = &host_});
    }
    ~BatchAnalysisQueue() override { uninstallBatchAnalysisLinks(); }
    std::string clickTrack(const std::string& name, double bpm) {
        BeatTrackOptions options;
        options.bpm = bpm;
        options.seconds = 12;
        return makeFile(name, dravik::test::beatTrack(options).audio, {"-c:a", "pcm_s16le"});
    }
    static int count(const std::string& text, const std::string& needle) {
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            n++;
        return n;
    }

    FakeHost host_{stripes_};
    ZUBatchAnalysisQueue queue_{&library_};
};

// The "analyze" thread picks queued files up on its own: each file once, files the library
// does not know too, missing files never; the status counts down to an empty text.
TEST_F(BatchAnalysisQueue, TheAnalyzeThreadWorksThroughTheQueue) {
    const std::string a = clickTrack("a.wav", 100), b = clickTrack("b.wav", 140), c = clickTrack("c.wav", 120);
    const int idA = addToLibrary(a), idB = addToLibrary(b);
    dravik::test::LogCapture log;
    for (const std::string& path : {a, b, dir_.file("missing.wav"), a, c})
        queue_.add(ZUString(path.c_str()));
    {
        ZUThread thread(analyze_thread_function, &queue_, kAnalyzeThreadLevel, kAnalyzeThreadPeriodMs, "analyze");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline &&
               (log.text().find("analysed without a stripe") == std::string::npos || queue_.remaining() > 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NEAR(record(a).tempo, 100, 0.1);
    EXPECT_NEAR(record(b).tempo, 140, 0.1);
    EXPECT_FALSE(record(a).stripeName.isEmpty());
    EXPECT_FALSE(record(b).stripeName.isEmpty());
    const std::string text = log.text();
    EXPECT_EQ(count(text, "updating trackId=" + std::to_string(idA) + " "), 1) << text;
    EXPECT_EQ(count(text, "updating trackId=" + std::to_string(idB) + " "), 1) << text;
    EXPECT_EQ(count(text, "analysed without a stripe"), 1) << text;
    EXPECT_EQ(queue_.remaining(), 0);
    char status[64] = "junk";
    EXPECT_TRUE(queue_.takeStatusMessage(status, sizeof status));
    EXPECT_STREQ(status, "");
}

// One pass with five files queued: the status reads 5 while the first is analysed, then 4,
// down to 1, and an empty text after the last.
TEST_F(BatchAnalysisQueue, TheStatusCountsTheFilesNotYetFinished) {
    const std::string tiny = makeWav("tiny.wav", 4410);
    for (int i = 0; i < 5; i++)
        queue_.add(ZUString(tiny.c_str()));
    EXPECT_TRUE(analyze_thread_function(&queue_));
    EXPECT_EQ(queue_.queuedApprox(), 0u);
    const std::vector<std::string> expected{"5 remaining", "4 remaining", "3 remaining", "2 remaining", "1 remaining"};
    EXPECT_EQ(host_.statusSeen, expected);
    char status[64];
    EXPECT_TRUE(queue_.takeStatusMessage(status, sizeof status));
    EXPECT_STREQ(status, "");

    queue_.updateStatus(5);
    EXPECT_EQ(queue_.remaining(), 5);
    queue_.updateStatus(4);
    EXPECT_TRUE(queue_.takeStatusMessage(status, sizeof status));
    EXPECT_STREQ(status, "4 remaining");
    EXPECT_FALSE(queue_.takeStatusMessage(status, sizeof status));
    queue_.updateStatus(0);
    EXPECT_EQ(queue_.remaining(), 0);
    EXPECT_TRUE(queue_.takeStatusMessage(status, sizeof status));
    EXPECT_STREQ(status, "");
    queue_.updateStatus(0);  // already empty: no change to show
    EXPECT_FALSE(queue_.takeStatusMessage(status, sizeof status));
}

TEST_F(BatchAnalysisQueue, WhichFilesNeedAnalysis) {
    const std::string path = clickTrack("song.wav", 128);
    const ZUString song(path.c_str());
    int id = -2;
    EXPECT_FALSE(queue_.isFileOkToBeAnalyzed(ZUString(dir_.file("gone.wav").c_str()), id));
    EXPECT_EQ(id, -1);
    EXPECT_TRUE(queue_.isFileOkToBeAnalyzed(song, id));  // a file new to the library
    EXPECT_EQ(id, -1);
    const int songId = addToLibrary(path);
    EXPECT_TRUE(queue_.isFileOkToBeAnalyzed(song, id));  // known, not analysed
    EXPECT_EQ(id, songId);

    queue_.add(song);
    analyze_thread_function(&queue_);
    EXPECT_FALSE(queue_.isFileOkToBeAnalyzed(song, id));  // analysed, with its stripe

    // Asking for keys makes a track without a key qualify again.
    host_.setPreference("DetectMusicalKey", 1);
    EXPECT_TRUE(queue_.isFileOkToBeAnalyzed(song, id));
    host_.setPreference("DetectMusicalKey", 0);

    ZUString stripe;
    ASSERT_TRUE(ZUDatabase::getStripePath(stripes_, record(path).stripeName, &stripe));
    dravik::test::writeTextFile(stripe.toStdString(), std::string("\x02\0\0\0", 4));
    EXPECT_TRUE(queue_.isFileOkToBeAnalyzed(song, id));  // another stripe version
    std::remove(stripe.toStdString().c_str());
    EXPECT_TRUE(queue_.isFileOkToBeAnalyzed(song, id));  // stripe deleted

    // A placeholder path ("$") whose file does not exist is still looked up.
    const std::string placeholder = dir_.file("cd-track-1$");
    addToLibrary(placeholder);
    EXPECT_TRUE(queue_.isFileOkToBeAnalyzed(ZUString(placeholder.c_str()), id));
    EXPECT_GE(id, 0);
}

// A steady-tempo change builds a new analyser for the next file: its beat grid is marked
// suitable for always-in-sync in the stripe.
TEST_F(BatchAnalysisQueue, ASteadyTempoChangeRebuildsTheAnalyser) {
    const std::string first = clickTrack("first.wav", 120), second = clickTrack("second.wav", 120);
    addToLibrary(first);
    addToLibrary(second);
    queue_.add(ZUString(first.c_str()));
    analyze_thread_function(&queue_);
    host_.setPreference("UseSteadyBpmDetection", 1);
    queue_.add(ZUString(second.c_str()));
    analyze_thread_function(&queue_);
    dravik::test::Stripe s1, s2;
    ASSERT_TRUE(stripeOf(record(first), s1));
    ASSERT_TRUE(stripeOf(record(second), s2));
    EXPECT_EQ(s1.grid, 0);
    EXPECT_EQ(s2.grid, 1);
}

// Shut-down during a batch: the pass stops before the next file; the rest stay queued.
// Without a main window a pass does nothing.
TEST_F(BatchAnalysisQueue, ShutDownAndNoWindowStopThePass) {
    const std::string path = clickTrack("late.wav", 90);
    addToLibrary(path);
    host_.mainWindow = false;
    queue_.add(ZUString(path.c_str()));
    analyze_thread_function(&queue_);
    EXPECT_EQ(queue_.queuedApprox(), 1u);
    host_.mainWindow = true;
    host_.shutdown = true;
    queue_.add(ZUString(path.c_str()));
    analyze_thread_function(&queue_);
    EXPECT_EQ(queue_.queuedApprox(), 1u);
    EXPECT_EQ(record(path).tempo, 0.0f);
}

// A file whose analysis finds no tempo (silence) is analysed once: the library keeps that
// answer, as it keeps a tempo found. One that cannot be decoded is opened again at every request
// (it may have been mended without changing), once in a pass that has it queued twice.
TEST_F(BatchAnalysisQueue, FilesWithoutTempoOrThatCannotBeReadAreAnalysedOnce) {
    const std::string silence = makeFile("silence.wav", std::vector<float>(12 * 44100, 0.0f), {"-c:a", "pcm_s16le"});
    const std::string broken = dir_.file("broken.mp3");
    dravik::test::writeTextFile(broken, "these are not sounds");
    const int silenceId = addToLibrary(silence);
    addToLibrary(broken);
    const std::string analysed = "updating trackId=" + std::to_string(silenceId) + " ";
    const std::string refused = "no suitable codec found";
    dravik::test::LogCapture log;
    auto pass = [&] {
        for (int i = 0; i < 2; i++)
            for (const std::string& path : {silence, broken})
                queue_.add(ZUString(path.c_str()));
        analyze_thread_function(&queue_);
    };
    pass();
    EXPECT_EQ(count(log.text(), analysed), 1) << log.text();
    EXPECT_EQ(count(log.text(), refused), 1) << log.text();
    int id;
    EXPECT_FALSE(queue_.isFileOkToBeAnalyzed(ZUString(silence.c_str()), id));
    EXPECT_EQ(id, silenceId);

    for (const std::string& path : {silence, broken})
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    pass();
    EXPECT_EQ(count(log.text(), analysed), 1) << log.text();
    EXPECT_EQ(count(log.text(), refused), 2) << log.text();
    EXPECT_TRUE(record(silence).tempoNotFound);
    pass();
    EXPECT_EQ(count(log.text(), analysed), 1) << log.text();
    EXPECT_EQ(count(log.text(), refused), 3) << log.text();
}

// Files whose sound does not decode, of every format, are marked in the library by the analysis
// and counted: the pass ends saying how many it could not read. Asked again, they are opened
// again and counted again; one mended meanwhile without looking changed (a good copy put over it
// with `cp -p`) is analysed, and its mark goes.
TEST_F(BatchAnalysisQueue, FilesThatCannotBeReadAreMarkedAndCounted) {
    std::vector<std::string> damaged;
    std::string goodFlac;
    for (const dravik::test::AudioFormat& f : dravik::test::audioFormats()) {
        damaged.push_back(dir_.file(std::string("damaged.") + f.ext));
        const bool flac = std::string(f.ext) == "flac";
        ASSERT_TRUE(dravik::test::makeGoodAudio(damaged.back(), f, flac ? 12.0 : 1.0)) << f.ext;
        if (flac) goodFlac = dravik::test::readTextFile(damaged.back());
        dravik::test::damageAudio(damaged.back(), f);
        addToLibrary(damaged.back());
    }
    const std::string good = clickTrack("good.wav", 120);
    addToLibrary(good);
    const int formats = static_cast<int>(damaged.size());
    dravik::test::LogCapture log;
    auto pass = [&] {
        for (const std::string& path : damaged)
            queue_.add(ZUString(path.c_str()));
        queue_.add(ZUString(good.c_str()));
        analyze_thread_function(&queue_);
    };
    pass();
    for (const std::string& path : damaged)
        EXPECT_FALSE(record(path).unreadable.isEmpty()) << path;
    EXPECT_TRUE(record(good).unreadable.isEmpty());
    EXPECT_NEAR(record(good).tempo, 120, 0.1);
    EXPECT_EQ(queue_.lastRunEnd().run, 1u);
    EXPECT_EQ(queue_.lastRunEnd().unreadable, formats);
    EXPECT_TRUE(log.contains("batch analysis ended: " + std::to_string(formats) + " files could not be read"))
        << log.text();
    EXPECT_EQ(count(log.text(), "cannot be read: "), formats);

    pass();
    EXPECT_EQ(queue_.lastRunEnd().run, 2u);
    EXPECT_EQ(queue_.lastRunEnd().unreadable, formats);
    EXPECT_EQ(count(log.text(), "cannot be read: "), 2 * formats);

    const std::string& flac = damaged[5];
    ASSERT_TRUE(dravik::test::audioFormats()[5].noise) << "damaged in place, the file kept its size";
    dravik::test::rewriteKeepingStamp(flac, goodFlac);
    queue_.add(ZUString(flac.c_str()));
    analyze_thread_function(&queue_);
    EXPECT_TRUE(record(flac).unreadable.isEmpty());
    EXPECT_GT(record(flac).lengthMs, 11000);
    EXPECT_EQ(queue_.lastRunEnd().unreadable, 0);
}

// Files analysed several at a time store exactly what one worker stores, one after another as
// each ends; with keys asked for too.
TEST_F(BatchAnalysisQueue, SeveralWorkersStoreWhatOneWorkerStores) {
    host_.setPreference("DetectMusicalKey", 1);
    const std::vector<double> tempos{96, 124, 140, 110, 128};
    std::vector<std::string> one, many;
    for (size_t i = 0; i < tempos.size(); i++) {
        one.push_back(clickTrack("one" + std::to_string(i) + ".wav", tempos[i]));
        many.push_back(dir_.file("many" + std::to_string(i) + ".wav"));
        std::filesystem::copy_file(one.back(), many.back());
    }
    auto run = [&](const std::vector<std::string>& files, int workers) {
        std::multiset<std::string> order;
        for (const std::string& path : files)
            order.insert("updating trackId=" + std::to_string(addToLibrary(path)) + " ");
        setBatchAnalysisWorkerCount(workers);
        dravik::test::LogCapture log;
        for (const std::string& path : files)
            queue_.add(ZUString(path.c_str()));
        analyze_thread_function(&queue_);
        setBatchAnalysisWorkerCount(0);
        std::multiset<std::string> seen;
        const std::string text = log.text();
        for (size_t at = text.find("updating trackId="); at != std::string::npos;
             at = text.find("updating trackId=", at + 1))
            seen.insert(text.substr(at, text.find(' ', at + 17) + 1 - at));
        EXPECT_EQ(seen, order);
    };
    run(one, 1);
    run(many, 3);
    for (size_t i = 0; i < tempos.size(); i++) {
        const TZUDatabaseTrack a = record(one[i]), b = record(many[i]);
        EXPECT_NEAR(a.tempo, tempos[i], 0.5);
        EXPECT_EQ(a.tempo, b.tempo);
        EXPECT_EQ(a.lengthMs, b.lengthMs);
        EXPECT_EQ(a.gain, b.gain);
        EXPECT_EQ(a.gainValid, b.gainValid);
        EXPECT_EQ(a.keyIndex, b.keyIndex);
        EXPECT_EQ(a.tags[TagKey], b.tags[TagKey]);
        ZUString stripeA, stripeB;
        ASSERT_TRUE(ZUDatabase::getStripePath(stripes_, a.stripeName, &stripeA));
        ASSERT_TRUE(ZUDatabase::getStripePath(stripes_, b.stripeName, &stripeB));
        EXPECT_EQ(dravik::test::readTextFile(stripeA.toStdString()), dravik::test::readTextFile(stripeB.toStdString()))
            << i;
    }
}

// A file on a drive that does not answer (a FUSE stand-in whose reads and look-ups wait) holds
// its own worker only: with one worker, the other drive's files are looked at, analysed and stored
// meanwhile; the held one is stored once its drive answers.
TEST_F(BatchAnalysisQueue, AFileOnADriveThatDoesNotAnswerHoldsNoOtherFile) {
    const std::string backing = dir_.file("backing"), share = dir_.file("share");
    std::filesystem::create_directories(backing);
    std::filesystem::create_directories(share);
    std::filesystem::copy_file(clickTrack("held.wav", 110), backing + "/held.wav");
    const std::string held = share + "/held.wav";
    const std::string a = clickTrack("a.wav", 100), b = clickTrack("b.wav", 140);
    dravik::test::HungDrive drive(backing, share);
    if (!drive.mounted()) GTEST_SKIP() << "no FUSE here: " << drive.why();
    for (const std::string& path : {held, a, b})
        addToLibrary(path);
    setBatchAnalysisWorkerCount(1);
    drive.hang(true);
    for (const std::string& path : {held, a, b})
        queue_.add(ZUString(path.c_str()));
    std::thread pass([&] { analyze_thread_function(&queue_); });
    const bool others = dravik::test::waitFor([&] { return record(a).tempo > 0 && record(b).tempo > 0; }, 120000);
    const int waiting = drive.waiting();
    drive.release();
    pass.join();
    setBatchAnalysisWorkerCount(0);
    EXPECT_TRUE(others) << "the other drive's files were stored while the held one waits";
    EXPECT_GT(waiting, 0);
    EXPECT_NEAR(record(a).tempo, 100, 0.1);
    EXPECT_NEAR(record(b).tempo, 140, 0.1);
    EXPECT_NEAR(record(held).tempo, 110, 0.1) << "stored once its drive answered";
    EXPECT_EQ(queue_.remaining(), 0);
}

}  // namespace
