// The deck end to end: real WAV and MP3 files made by the ffmpeg tool, loaded on the
// deck's own streaming thread into pooled blocks, and rendered under the real-time guard.

#include "LogCapture.h"
#include "NoisyM4a.h"
#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/database/ZUDatabase.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

using namespace decktest;
using dravik::test::TempDir;

namespace {

// Opens files named "*.len" with a fixed length, whatever they hold.
class FixedLengthCodec : public ZUCodecBase {
public:
    explicit FixedLengthCodec(int length) : ZUCodecBase(0), length_(length) {}
    bool open(OpenStruct* os) override {
        if (!os->path.endsWith(ZUString(".len"))) return false;
        os->format = TDSPAudioFormat{44100, 2, 16, 16, 0, length_};
        return true;
    }
    int getSamples(char* buffer, int frames, int startFrame) override {
        std::memset(buffer, 0, static_cast<size_t>(frames) * 4);
        return frames;
    }
    int putSamples(const char*, int) override { return 0; }
    bool getNeedEndianConversion() override { return false; }
    float getSeconds() override { return length_ / 44100.0f; }
    void close() override {}
    const char* getCodecName() override { return "fixed length"; }
    bool canOpenStream() override { return false; }

private:
    int length_;
};

class Deck : public ::testing::Test {
protected:
    ZUDatabase library_;
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        for (int frames : {44100, 44101}) {
            const std::string n = std::to_string(frames);
            ASSERT_TRUE(encode(signal(frames), dir_->file(n + ".wav"), dir_->path(), kWav));
            ASSERT_TRUE(encode(signal(frames), dir_->file(n + ".mp3"), dir_->path(), kMp3));
        }
        ASSERT_TRUE(encode(signal(3 * kRate), dir_->file("three.wav"), dir_->path(), kWav));
        std::vector<short> loud(2 * 3 * kRate);
        for (int i = 0; i < 3 * kRate; i++)
            loud[2 * i] = loud[2 * i + 1] =
                static_cast<short>(std::lround(32767 * std::sin(2 * M_PI * 1000 * i / kRate)));
        ASSERT_TRUE(encode(loud, dir_->file("sine.wav"), dir_->path(), kWav));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const std::string& name) { return dir_->file(name); }

    // Renders `frames` frames in blocks of `block` on a marked audio thread.
    static std::vector<float> render(CSoundSource& deck, int frames, int block = 512) {
        std::vector<float> out(2 * static_cast<size_t>(frames));
        ZURealtime::AudioThreadScope audio;
        for (int done = 0; done < frames; done += block)
            deck.GetSamples(out.data() + 2 * done, std::min(block, frames - done));
        return out;
    }

    // The frames of sound (not silence) a player's decoder makes of the whole file.
    static int soundFrames(const std::string& path) {
        ZUMasterCodec decoder(ZUMasterCodec::kSamplerPlayerId);
        ZUCodecBase::OpenStruct os = request(path);
        os.format = TDSPAudioFormat{kRate, 2, 32, 32, 0, 0};
        if (!decoder.openFileOrStream(&os, kRate)) return -1;
        std::vector<short> block(2 * kRate);
        int sound = 0;
        for (int total = 0, got = kRate; got == kRate; total += got) {
            got = decoder.getSamplesShort(block.data(), kRate, total);
            for (int i = 0; i < got; i++)
                sound += block[2 * i] != 0 || block[2 * i + 1] != 0;
        }
        return sound;
    }

    static TempDir* dir_;
};
TempDir* Deck::dir_ = nullptr;

TEST_F(Deck, AFreshDeckIsEmptyAndSilent) {
    CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
    EXPECT_EQ(deck.GetLength(), 0);
    EXPECT_EQ(deck.GetCurrentPos(), 0);
    EXPECT_EQ(deck.GetCurrentBPM(), 0.0f);
    EXPECT_EQ(deck.getCueMode(), 2);
    EXPECT_EQ(deck.GetDirection(), 1);
    EXPECT_EQ(deck.GetPitch(), 0);
    EXPECT_EQ(deck.GetLoadingProgressPercent(), 0);
    EXPECT_TRUE(deck.GetFileName().isEmpty());
    std::vector<float> out = render(deck, 1000);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    std::vector<short> shorts(200, 7);
    deck.GetSamplesShort(shorts.data(), 100);
    for (short v : shorts)
        ASSERT_EQ(v, 0);
}

// Blocks hold exactly the file's samples (MP3: what the ffmpeg tool decodes, within the
// rounding of the float path), a partial last block is padded with silence, and the deck
// reports its load through the event mailbox.
TEST_F(Deck, LoadsFilesIntoBlocksOfTheirSamples) {
    struct Case {
        const char* file;
        int frames;
        int tolerance;
    };
    for (const Case& c : {Case{"44100.wav", 44100, 0}, Case{"44101.wav", 44101, 0}, Case{"44100.mp3", 44100, 2},
                          Case{"44101.mp3", 44101, 2}}) {
        SCOPED_TRACE(c.file);
        CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
        std::vector<int> events;
        const ZUCodecBase::OpenStruct os = request(file(c.file));
        ASSERT_EQ(deck.OpenFileName(&os, nullptr), 1);
        ASSERT_TRUE(waitFor([&] {
            if (int e = deck.takeEventCode()) events.push_back(e);
            return !deck.isLoadPending() && deck.GetLoadingProgressPercent() == 100;
        }));
        EXPECT_NE(events.front() & CSoundSource::kEventLoadRequested, 0);
        // Every event stays until taken: the track opened (2), blocks came in (8), and the
        // analysis started (16) and ended (32).
        int all = 0;
        for (int e : events)
            all |= e;
        EXPECT_EQ(all & ~(1 | 2 | 8 | 16 | 32), 0) << all;
        EXPECT_NE(all & CSoundSource::kEventOpened, 0) << all;
        // An MP3's length comes from its container and may count the encoder's padding
        // (at most two frames of 1152); the decoded audio ends where the file's does.
        const int length = deck.GetLength();
        if (c.tolerance)
            EXPECT_TRUE(length >= c.frames && length <= c.frames + 2304) << length;
        else
            EXPECT_EQ(length, c.frames);
        EXPECT_EQ(deck.GetFileName().toStdString(), file(c.file));
        const int blocks = (length + kRate - 1) / kRate;
        ASSERT_EQ(Access::blockCount(deck), blocks);

        std::vector<short> expected = signal(c.frames);
        if (c.tolerance) {
            std::vector<float> decoded = dravik::test::decodeWithFfmpeg(file(c.file), 2, dir_->path());
            ASSERT_EQ(decoded.size(), expected.size());
            for (size_t i = 0; i < decoded.size(); i++)
                expected[i] = static_cast<short>(std::lrint(decoded[i] * 32767.0f));
        }
        int worst = 0;
        for (int f = 0; f < blocks * kRate; f++) {
            const ZUAudioBlock* b = Access::block(deck, f / kRate);
            ASSERT_NE(b, nullptr);
            for (int ch = 0; ch < 2; ch++) {
                const short got = b->samples[2 * (f % kRate) + ch];
                const short want = f < c.frames ? expected[2 * f + ch] : 0;
                worst = std::max(worst, std::abs(got - want));
            }
        }
        EXPECT_LE(worst, c.tolerance);
        if (!c.tolerance) {
            EXPECT_EQ(Access::block(deck, blocks - 1)->framesRead, c.frames - (blocks - 1) * kRate);
        }
    }
}

TEST_F(Deck, PlaysSampleExactAtSpeedOneAndJumpsWhereAsked) {
    CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
    ASSERT_TRUE(loadFully(deck, file("three.wav")));
    const std::vector<short> s = signal(3 * kRate);
    deck.PlayPause(1);
    std::vector<float> out = render(deck, 50000);  // crosses into the second block
    for (int k = 0; k < 50000; k++) {
        ASSERT_EQ(out[2 * k], scaled(s[2 * k])) << k;
        ASSERT_EQ(out[2 * k + 1], scaled(s[2 * k + 1])) << k;
    }
    EXPECT_EQ(deck.GetCurrentPos(), 50000);

    deck.SetPositionAsync(100000);
    out = render(deck, 4410, 441);
    for (int k = 0; k < 4410; k++)
        ASSERT_EQ(out[2 * k], scaled(s[2 * (100000 + k)])) << k;
}

TEST_F(Deck, CopiesAudioWrappingAtTheEndAndSmoothsThePositionForDisplays) {
    CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
    ASSERT_TRUE(loadFully(deck, file("44101.wav")));
    const std::vector<short> s = signal(44101);
    std::vector<float> copy(2 * 4);
    deck.GetAudioData(copy.data(), 44099, 4);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(copy[2 * k + 1], scaled(s[2 * ((44099 + k) % 44101) + 1])) << k;

    // Stopped, the display position is the play position; playing, it runs on between
    // two audio blocks.
    render(deck, 441, 441);
    EXPECT_EQ(deck.GetCurrentPosSmoothed(), deck.GetCurrentPos());
    deck.PlayPause(1);
    render(deck, 441, 441);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int smoothed = deck.GetCurrentPosSmoothed();
    EXPECT_GE(smoothed, deck.GetCurrentPos() + 441);
    EXPECT_LE(smoothed, deck.GetLength());
}

TEST_F(Deck, BlocksLargerThanTheLimitAreSilentAndKeepThePosition) {
    CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
    ASSERT_TRUE(loadFully(deck, file("three.wav")));
    deck.PlayPause(1);
    render(deck, 1000, 1000);
    std::vector<float> out(2 * 4411, 1.0f);
    {
        ZURealtime::AudioThreadScope audio;
        deck.GetSamples(out.data(), 4411);
    }
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(deck.GetCurrentPos(), 1000);
    render(deck, 4410, 4410);  // the largest block plays
    EXPECT_EQ(deck.GetCurrentPos(), 5410);
}

// Frames the render path needs to move the speed from its value to the new target.
TEST_F(Deck, SpeedSlewsOverTheDocumentedDurations) {
    struct Case {
        const char* label;
        int fromPitch;
        int toPitch;
        bool brake;
        double startAt;
        int frames;  // to reach the target
    };
    const Case cases[] = {
        {"1.0 to 0.5", 0, -5000, false, 20000, 1250}, {"0.5 to 1.0", -5000, 0, false, 20000, 2000},
        {"1.0 to 2.0", 0, 10000, false, 20000, 2000}, {"1.0 to 0.1", 0, -9000, false, 20000, 500},
        {"at the start", 0, -5000, false, 0, 1},      {"brake", 0, 0, true, 20000, 62500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
        ASSERT_TRUE(loadFully(deck, file("three.wav")));
        deck.SetPitch(c.fromPitch);
        deck.PlayPause(1);
        render(deck, 4000);  // settle at the first speed
        Access::setPosition(deck, c.startAt);
        const double target = c.brake ? 0.0 : 1.0 + c.toPitch / 10000.0;
        if (c.brake)
            deck.SetBrake(true);
        else
            deck.SetPitch(c.toPitch);
        int frames = 0;
        bool slowGain = false;
        float one[2];
        ZURealtime::AudioThreadScope audio;
        while (Access::currentSpeed(deck) != target && frames < 100000) {
            deck.GetSamples(one, 1);
            frames++;
            if (c.brake && std::fabs(Access::currentSpeed(deck) - 0.3) < 1e-4)
                slowGain = std::abs(Access::fadeCounter(deck) - 132) <= 1;
        }
        EXPECT_NEAR(frames, c.frames, 1);
        if (c.brake) {
            EXPECT_TRUE(slowGain);  // the gain follows the speed
        }
    }
}

TEST_F(Deck, StoppingFadesTheLastFrameOverFadeLengthFrames) {
    CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
    ASSERT_TRUE(loadFully(deck, file("sine.wav")));
    deck.PlayPause(1);
    std::vector<float> played = render(deck, 1037);
    const float lastLeft = played[2 * 1036], lastRight = played[2 * 1036 + 1];
    ASSERT_NE(lastLeft, 0.0f);
    deck.PlayPause(0);
    std::vector<float> out = render(deck, 1000);
    for (int k = 0; k < 1000; k++) {
        const float gain = k < 441 ? (441 - k) / 441.0f : 0.0f;
        ASSERT_FLOAT_EQ(out[2 * k], lastLeft * gain) << k;
        ASSERT_FLOAT_EQ(out[2 * k + 1], lastRight * gain) << k;
    }
    for (int k = 441; k < 1000; k++)
        ASSERT_EQ(out[2 * k], 0.0f);
    EXPECT_EQ(deck.GetCurrentPos(), 1037);
}

// A block that is not in memory plays silence while time runs on; once it is decoded
// again the sound resumes exactly where the deck would be.
TEST_F(Deck, AMissingBlockIsSilentWhileThePositionMovesOn) {
    CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
    ASSERT_TRUE(loadFully(deck, file("three.wav")));
    const std::vector<short> s = signal(3 * kRate);
    Access::holdStreaming(deck);
    Access::dropBlock(deck, 1);
    deck.SetPositionAsync(kRate + 1000);
    deck.PlayPause(1);
    std::vector<float> out = render(deck, 5120);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(deck.GetCurrentPos(), kRate + 1000 + 5120);

    Access::releaseStreaming(deck);
    ASSERT_TRUE(waitFor([&] { return Access::block(deck, 1) != nullptr; }));
    out = render(deck, 512);
    const int at = kRate + 1000 + 5120;
    for (int k = 0; k < 512; k++)
        ASSERT_EQ(out[2 * k], scaled(s[2 * (at + k)])) << k;
}

TEST_F(Deck, PlayingPastTheEndHoldsAndFadesTheLastFrame) {
    CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
    ASSERT_TRUE(loadFully(deck, file("44101.wav")));
    const std::vector<short> s = signal(44101);
    deck.SetPositionAsync(44101 - 100);
    deck.PlayPause(1);
    std::vector<float> out = render(deck, 2048);
    // Frames up to the last one play; the last frame then fades out over 441 frames.
    for (int k = 0; k < 99; k++)
        ASSERT_EQ(out[2 * k], scaled(s[2 * (44001 + k)])) << k;
    const float last = out[2 * 98];
    for (int k = 0; k < 441; k++)
        ASSERT_FLOAT_EQ(out[2 * (99 + k)], last * (441 - k) / 441.0f) << k;
    for (int k = 99 + 441; k < 2048; k++)
        ASSERT_EQ(out[2 * k], 0.0f) << k;
    EXPECT_TRUE(deck.isPlaying());
    EXPECT_EQ(Access::position(deck), 44100.0);
}

TEST_F(Deck, ALoadAskedWhileOneIsPendingTakesItsPlace) {
    CSoundSource deck(1, ZUString(dir_->path().c_str()), &library_);
    Access::holdStreaming(deck);
    const ZUCodecBase::OpenStruct first = request(file("44100.wav")), second = request(file("three.wav"));
    EXPECT_EQ(deck.OpenFileName(&first, nullptr), 1);
    EXPECT_EQ(deck.OpenFileName(&second, nullptr), 1);
    Access::releaseStreaming(deck);
    ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending() && deck.GetLoadingProgressPercent() == 100; }));
    EXPECT_EQ(deck.GetFileName().toStdString(), file("three.wav"));
    EXPECT_EQ(deck.GetLength(), 3 * kRate);
}

TEST_F(Deck, EveryBlockReturnsToThePool) {
    ZUAudioBlockPool* pool = ZUAudioBlockPool::get();
    const int before = pool->blocksInUse();
    EXPECT_GE(pool->blockCount(), ZUAudioBlockPool::kInitialBlocks);
    {
        CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
        ASSERT_TRUE(loadFully(deck, file("three.wav")));
        EXPECT_EQ(pool->blocksInUse(), before + 3);
        ASSERT_TRUE(loadFully(deck, file("44101.wav")));
        EXPECT_EQ(pool->blocksInUse(), before + 2);
        // A load that fails keeps the track and its blocks.
        const ZUCodecBase::OpenStruct missing = request(file("nothing-here.wav"));
        ASSERT_EQ(deck.OpenFileName(&missing, nullptr), 1);
        ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending(); }));
        EXPECT_EQ(deck.GetLength(), 44101);
        EXPECT_EQ(pool->blocksInUse(), before + 2);
        ASSERT_TRUE(loadFully(deck, file("44100.wav")));
    }
    EXPECT_EQ(pool->blocksInUse(), before);
}

// A file the decoder refuses, and a named pipe named like a track (opening one waits for a writer
// for ever, holding every deck's decoders meanwhile): the deck reports that it failed, silent.
TEST_F(Deck, AFileTheDecoderRefusesPostsOpenFailed) {
    std::ofstream(file("notes.mp3")) << std::string(5000, 'x');
    ASSERT_EQ(mkfifo(file("pipe.mp3").c_str(), 0644), 0);
    for (const char* name : {"notes.mp3", "pipe.mp3"}) {
        SCOPED_TRACE(name);
        CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
        deck.sourceClosed = false;  // as closing all decks does: an idle deck reports closed too
        const ZUCodecBase::OpenStruct os = request(file(name));
        ASSERT_EQ(deck.OpenFileName(&os, nullptr), 1);
        const bool failed = waitFor([&] { return (deck.peekEventCode() & CSoundSource::kEventOpenFailed) != 0; });
        // A writer that comes and goes ends a waiting reader's open, so that a failing run ends.
        for (int i = 0; !failed && i < 100; i++) {
            const int writer = open(file(name).c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(failed);
        EXPECT_EQ(deck.GetLength(), 0);
        EXPECT_TRUE(deck.sourceClosed.load());
        std::vector<float> out = render(deck, 512);
        for (float v : out)
            ASSERT_EQ(v, 0.0f);
    }
}

// Noise after a valid header (a broken download) decodes to a stray frame here and there, spread
// over the file: no track, said at once with the reason. Where a stretch of sound decodes (noise
// over the start, even over most of the file) the track plays: whole, the noise silent, the sound
// at its place.
TEST_F(Deck, AFileThatDecodesMostlyToNoiseIsRefusedWithTheReason) {
    struct Case {
        const char* name;
        double seconds;
        double noiseTo;  // share of the sound overwritten, from its start
        bool loads;
    };
    for (const Case& c : {Case{"noise.m4a", 20, 1.0, false}, Case{"noisy-start.m4a", 20, 0.15, true},
                          Case{"noisy-60-percent.m4a", 30, 0.6, true}}) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        ASSERT_TRUE(dravik::test::makeNoisyM4a(path, c.seconds, 0.0, c.noiseTo));
        if (!c.loads) {
            ASSERT_LT(soundFrames(path), 5 * kRate) << "at most stray frames decode";
        }
        CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
        const ZUCodecBase::OpenStruct os = request(path);
        ASSERT_EQ(deck.OpenFileName(&os, nullptr), 1);
        ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending(); }));
        const int events = deck.takeEventCode();
        if (c.loads) {
            EXPECT_NE(events & CSoundSource::kEventOpened, 0);
            ASSERT_TRUE(waitFor([&] { return deck.GetLoadingProgressPercent() == 100; }));
            const int length = deck.GetLength();
            EXPECT_GT(length, (c.seconds - 0.1) * kRate);
            EXPECT_LT(length, (c.seconds + 0.1) * kRate);
            // The sound after the noise, a second of it well inside, at its place.
            const auto soundAt = static_cast<int>((c.noiseTo + 0.05) * length);
            std::vector<float> tail(2 * kRate);
            deck.GetAudioData(tail.data(), soundAt, kRate);
            float peak = 0;
            for (float v : tail)
                peak = std::max(peak, std::fabs(v));
            EXPECT_GT(peak, 0.05f) << "at frame " << soundAt;
        } else {
            EXPECT_EQ(events & (CSoundSource::kEventOpened | CSoundSource::kEventOpenFailed),
                      CSoundSource::kEventOpenFailed);
            EXPECT_EQ(deck.GetLength(), 0);
            EXPECT_EQ(deck.takeLoadErrorText().toStdString(), ZUDatabase::kNothingDecoded);
        }
    }
}

// A track the library does not know carries nothing of the track before it: no name, no key, no
// equaliser.
TEST_F(Deck, ATrackWithoutARecordTakesNothingFromTheOneBefore) {
    TZUDatabaseTrack t;
    ZUDatabase::resetTrack(&t, true);
    t.tags[TagFileName] = ZUString(file("44101.wav").c_str());
    t.tags[TagArtist] = ZUString("Oru Nima");
    t.tags[TagTitle] = ZUString("Song Ninety");
    t.tags[TagKey] = ZUString("Am");
    t.keyIndex = 13;
    t.equaliser[0] = -6.0f;
    CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
    const ZUCodecBase::OpenStruct os = request(file("44101.wav"));
    ASSERT_EQ(deck.OpenFileName(&os, &t), 1);
    ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending() && deck.GetLength() > 0; }));
    EXPECT_EQ(deck.GetTitle().toStdString(), "Song Ninety");
    EXPECT_EQ(deck.GetOriginalKeyIndex(), 13);
    ASSERT_TRUE(loadFully(deck, file("three.wav")));
    EXPECT_EQ(deck.GetArtist().toStdString(), "");
    EXPECT_NE(deck.GetTitle().toStdString(), "Song Ninety");
    EXPECT_EQ(deck.GetOriginalKeyIndex(), 0);
    float eq[3], gain;
    deck.GetEqGainValues(eq[0], eq[1], eq[2], gain);
    EXPECT_EQ(eq[0], 0.0f);
}

// A track whose length is refused never takes over the cues, loops and tempo of the
// track before it: its library record stays as it was, and the deck keeps that track.
TEST_F(Deck, ARefusedLengthLeavesTheRecordAlone) {
    for (int length : {0, 882000000}) {
        SCOPED_TRACE(length);
        ZUDatabase* db = &library_;
        auto record = [&](const std::string& path, int cue, float lockedBpm) {
            TZUDatabaseTrack t;
            ZUDatabase::resetTrack(&t, true);
            t.tags[TagFileName] = ZUString(path.c_str());
            t.cuePoints[0] = cue;
            t.suggestedTempo = lockedBpm;
            db->addOrUpdate(&t);
            return t;
        };
        const std::string refused = file("refused.len");
        std::ofstream(refused) << std::string(3000, 'x');
        record(file("three.wav"), 50000, 128.0f);
        const TZUDatabaseTrack stored = record(refused, 777, -1.0f);

        CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
        Access::decoder(deck).addCodec(new FixedLengthCodec(length));
        ASSERT_TRUE(loadFully(deck, file("three.wav")));
        EXPECT_EQ(Access::cue(deck, 0), 50000);
        const ZUCodecBase::OpenStruct os = request(refused);
        ASSERT_EQ(deck.OpenFileName(&os, nullptr), 1);
        ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending(); }));
        EXPECT_NE(deck.peekEventCode() & CSoundSource::kEventOpenFailed, 0);
        EXPECT_EQ(deck.GetLength(), 3 * kRate) << "the track before stays";
        EXPECT_EQ(Access::cue(deck, 0), 50000);

        TZUDatabaseTrack after;
        ASSERT_TRUE(db->getTrackIdData(stored.id, &after));
        EXPECT_EQ(after.cuePoints[0], 777);
        EXPECT_EQ(after.cuePoints[TZUDatabaseTrack::kCueOut], stored.cuePoints[TZUDatabaseTrack::kCueOut]);
        EXPECT_EQ(after.suggestedTempo, -1.0f);
    }
}

// The previous track's cues reach the library when it closes; the next one starts clean.
TEST_F(Deck, ClosingATrackStoresItsCuesInTheLibrary) {
    ZUDatabase* db = &library_;
    TZUDatabaseTrack t;
    ZUDatabase::resetTrack(&t, true);
    t.tags[TagFileName] = ZUString(file("44101.wav").c_str());
    t.cuePoints[3] = 1234;
    const int id = db->addOrUpdate(&t);
    {
        CSoundSource deck(0, ZUString(dir_->path().c_str()), &library_);
        ASSERT_TRUE(loadFully(deck, file("44101.wav")));
        EXPECT_EQ(Access::cue(deck, 3), 1234);
        EXPECT_EQ(Access::cue(deck, 17), 44101);  // the mix-out defaults to the track's end
        Access::setCue(deck, 4, 999);
        ASSERT_TRUE(loadFully(deck, file("44100.wav")));
        EXPECT_EQ(Access::cue(deck, 3), TZUDatabaseTrack::kNoCue);
        EXPECT_EQ(Access::cue(deck, 4), TZUDatabaseTrack::kNoCue);
    }
    TZUDatabaseTrack after;
    ASSERT_TRUE(db->getTrackIdData(id, &after));
    EXPECT_EQ(after.cuePoints[3], 1234);
    EXPECT_EQ(after.cuePoints[4], 999);
}

}  // namespace
