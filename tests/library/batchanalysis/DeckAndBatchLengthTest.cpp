// A deck and batch analysis on files whose container length is only an estimate: both store
// the length decoding finds and the same loudness, the deck announces the decoded length,
// and a deck takes batch analysis's stripe as the track's stored analysis.

#include "BatchFiles.h"
#include "NoisyM4a.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/batchanalysis/ZUBatchAudioDetection.h"
#include "library/database/ZUDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

class DeckAndBatch : public dravik::test::BatchFiles {
protected:
    std::string ffmpeg(const std::string& name, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(dir_.file(name));
        EXPECT_TRUE(dravik::test::runProgram(argv)) << name;
        return dir_.file(name);
    }
};

TEST_F(DeckAndBatch, BothStoreTheDecodedLengthAndTheSameGain) {
    // A pluck a second, another note on each channel, then or after 30 s of silence.
    const std::string music =
        sox(dir_.file("music.wav"), {"-n", "-r", "44100", "-c", "2", "-b", "16", dir_.file("music.wav"), "synth", "1",
                                     "pluck", "C3", "pluck", "E4", "repeat", "19", "vol", "0.5"});
    const std::string silence = sox(dir_.file("silence.wav"), {"-n", "-r", "44100", "-c", "2", "-b", "16",
                                                               dir_.file("silence.wav"), "trim", "0", "30"});
    const std::vector<std::string> vbr{"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"};
    auto vbrOf = [&](const std::string& name, const std::string& first, const std::string& second) {
        std::vector<std::string> args{"-i", first, "-i", second, "-filter_complex", "concat=n=2:v=0:a=1"};
        args.insert(args.end(), vbr.begin(), vbr.end());
        return ffmpeg(name, args);
    };
    const std::string ogg = ffmpeg("whole.ogg", {"-i", music, "-c:a", "libvorbis"});
    const std::string files[] = {vbrOf("after.mp3", music, silence), vbrOf("before.mp3", silence, music),
                                 ffmpeg("cut.ogg", {"-ss", "3", "-i", ogg, "-c", "copy"})};

    ZUBatchAudioDetection batch(stripes_, false, false, &library_);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const int frames = decodedFrames(path);
        const std::string copy = path + ".deck" + std::filesystem::path(path).extension().string();
        std::filesystem::copy_file(path, copy);
        addToLibrary(path);
        addToLibrary(copy);
        batch.analyzeFileAndUpdateDatabase(ZUString(path.c_str()), 0);
        int length = 0;
        {
            CSoundSource deck(0, stripes_, &library_);
            ASSERT_TRUE(decktest::loadFully(deck, copy));
            EXPECT_FALSE(deck.hasStoredAnalysis());
            length = deck.GetLength();
            EXPECT_NEAR(length, frames, 1323);
            EXPECT_EQ(deck.displayCount(), 441 * ((length + 44099) / 44100));
        }
        const TZUDatabaseTrack fromBatch = record(path), fromDeck = record(copy);
        EXPECT_EQ(fromDeck.lengthMs, fromBatch.lengthMs);
        EXPECT_EQ(fromDeck.lengthMs, std::lround(length / 44.1));
        EXPECT_TRUE(fromBatch.gainValid);
        EXPECT_TRUE(fromDeck.gainValid);
        EXPECT_FLOAT_EQ(fromDeck.gain, fromBatch.gain);
        EXPECT_NEAR(fromBatch.gain, referenceGain(path), 0.05);

        // Batch analysis's stripe was made for the decoded length: the deck uses it.
        CSoundSource deck(1, stripes_, &library_);
        ASSERT_TRUE(decktest::loadFully(deck, path));
        EXPECT_TRUE(deck.hasStoredAnalysis());
        EXPECT_EQ(deck.GetLength(), length);
    }
}

// A minute of AAC decodes to 16 frames past the minute (whole packets), which the length stored
// in milliseconds rounds away: the stripe made for the decoded length is still the track's.
TEST_F(DeckAndBatch, AStripeOfALengthJustPastAWholeSecondIsTaken) {
    const std::string minute = ffmpeg(
        "minute.m4a", {"-f", "lavfi", "-i", "aevalsrc=exprs='0.5*sin(2*PI*880*t)*lt(mod(t\\,0.5)\\,0.03)':s=44100:d=60",
                       "-ac", "2", "-c:a", "aac"});
    const int frames = decodedFrames(minute);
    ASSERT_GT(frames % 44100, 0);
    ASSERT_LT(frames % 44100, 23) << "the case the milliseconds round away";
    addToLibrary(minute);
    ZUBatchAudioDetection batch(stripes_, false, false, &library_);
    batch.analyzeFileAndUpdateDatabase(ZUString(minute.c_str()), 0);
    EXPECT_EQ(record(minute).lengthMs, 60000);
    CSoundSource deck(0, stripes_, &library_);
    ASSERT_TRUE(decktest::loadFully(deck, minute));
    EXPECT_TRUE(deck.hasStoredAnalysis());
    EXPECT_EQ(deck.GetLength(), frames);
    EXPECT_EQ(deck.displayCount(), 441 * 61);
}

// "Half Good", an AAC song whose second half of coded audio is noise: batch analysis and a deck
// store the same length (what plays of it) and the same loss, and a deck that takes the batch's
// analysis plays as long as the record says.
TEST_F(DeckAndBatch, BothStoreWhatADamagedSongLosesAndTheLengthThatPlays) {
    const std::string path = dir_.file("Half Good.m4a"), copy = dir_.file("Half Good copy.m4a");
    ASSERT_TRUE(dravik::test::makeNoisyM4a(path, 92, 0.52, 1.0)) << "ffmpeg is needed";
    std::filesystem::copy_file(path, copy);
    // Added as a drop adds them: the library knows which file it read (its header says 1:32).
    library_.addFileNow(ZUString(path.c_str()), nullptr);
    library_.addFileNow(ZUString(copy.c_str()), nullptr);
    ASSERT_EQ(record(path).lengthMs, 92000);
    ZUBatchAudioDetection batch(stripes_, false, false, &library_);
    batch.analyzeFileAndUpdateDatabase(ZUString(path.c_str()), 0);
    {
        CSoundSource deck(0, stripes_, &library_);
        ASSERT_TRUE(decktest::loadFully(deck, copy));
    }
    const TZUDatabaseTrack fromBatch = record(path), fromDeck = record(copy);
    EXPECT_NEAR(fromBatch.lostMs, 44200, 700);
    EXPECT_NEAR(fromBatch.lengthMs, 47800, 700);
    EXPECT_NEAR(fromDeck.lostMs, fromBatch.lostMs, 50);
    EXPECT_EQ(fromDeck.lengthMs, fromBatch.lengthMs);
    CSoundSource deck(1, stripes_, &library_);
    ASSERT_TRUE(decktest::loadFully(deck, path));
    EXPECT_TRUE(deck.hasStoredAnalysis());
    EXPECT_NEAR(deck.GetLength() / 44.1, fromBatch.lengthMs, 1.0);
    EXPECT_EQ(record(path).lostMs, fromBatch.lostMs);
}

}  // namespace
