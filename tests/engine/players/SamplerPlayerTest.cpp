// Sampler slots: rendering (one-shots, loops, reverse play, interpolation), loading from
// files and library cue ranges, tempo match and phase alignment against a stand-in deck,
// the cut-off filter and recording the master output.

#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "library/database/ZUDatabase.h"
#include "media/codecs/ZUAudioRecorder.h"
#include "media/tags/ZUTag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace decktest;

namespace {

// A ramp: frame i holds i on the left and -i on the right.
std::vector<float> ramp(int frames) {
    std::vector<float> s(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++) {
        s[2 * i] = static_cast<float>(i);
        s[2 * i + 1] = -static_cast<float>(i);
    }
    return s;
}

std::vector<float> render(ZUSamplerPlayer& slot, int frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames), 123.0f);
    ZURealtime::AudioThreadScope audio;
    slot.GetSamples(out.data(), frames);
    return out;
}

std::vector<float> lefts(const std::vector<float>& s) {
    std::vector<float> l;
    for (size_t i = 0; i < s.size(); i += 2)
        l.push_back(s[i]);
    return l;
}

TEST(SamplerPlayer, OneShotEndsInsideABlockAndLeavesTheRestSilent) {
    ZUDatabase library_;
    ZUSamplerPlayer slot(0, &library_);
    const auto sample = ramp(10);
    ASSERT_TRUE(slot.Open(sample.data(), 10));
    slot.SetLooping(0);
    slot.SetPlaying(1);
    slot.SetCurrentPos(7);
    // Positions 8 and 9 play; the next step passes the last frame and the slot stops.
    EXPECT_EQ(lefts(render(slot, 6)), (std::vector<float>{8, 9, 0, 0, 0, 0}));
    EXPECT_EQ(slot.playState.load(), 0);
    EXPECT_EQ(slot.GetCurrentPos(), 0);
    EXPECT_EQ(lefts(render(slot, 2)), (std::vector<float>{0, 0}));

    // Backwards: the one-shot stops when it steps below frame 0, at the last frame.
    slot.SetSpeed(-1.0);
    slot.SetPlaying(1);
    slot.SetCurrentPos(2);
    EXPECT_EQ(lefts(render(slot, 4)), (std::vector<float>{1, 0, 0, 0}));
    EXPECT_EQ(slot.GetCurrentPos(), 9);
}

TEST(SamplerPlayer, LoopsWrapBothWaysAndInterpolateAcrossTheEnd) {
    ZUDatabase library_;
    ZUSamplerPlayer slot(0, &library_);
    const auto sample = ramp(10);
    ASSERT_TRUE(slot.Open(sample.data(), 10));
    ASSERT_EQ(slot.loop.load(), 1);
    slot.SetPlaying(1);
    slot.SetCurrentPos(7);
    EXPECT_EQ(lefts(render(slot, 5)), (std::vector<float>{8, 9, 0, 1, 2}));

    slot.SetSpeed(-1.0);
    EXPECT_EQ(slot.GetDirection(), -1);
    slot.SetCurrentPos(1);
    const auto reverse = render(slot, 4);
    EXPECT_EQ(lefts(reverse), (std::vector<float>{0, 9, 8, 7}));
    EXPECT_EQ(reverse[3], -9.0f);

    // Half speed from frame 8: 8.5 between two frames, then 9, then past the end to 0.
    slot.SetSpeed(0.5);
    slot.SetCurrentPos(8);
    EXPECT_EQ(lefts(render(slot, 4)), (std::vector<float>{8.5f, 9.0f, 0.0f, 0.5f}));
}

TEST(SamplerPlayer, FiringKeepsALoopsPositionAndRestartsAOneShot) {
    ZUDatabase library_;
    ZUSamplerPlayer slot(0, &library_);
    const auto sample = ramp(100);
    ASSERT_TRUE(slot.Open(sample.data(), 100));
    slot.SetPlaying(1);
    render(slot, 30);
    slot.SetPlaying(1);
    EXPECT_EQ(slot.GetCurrentPos(), 30);

    slot.SetLooping(0);
    slot.SetPlaying(1);
    EXPECT_EQ(slot.GetCurrentPos(), 0);
    render(slot, 30);
    slot.SetPlaying(0);
    EXPECT_EQ(slot.GetCurrentPos(), 0);
    EXPECT_EQ(lefts(render(slot, 2)), (std::vector<float>{0, 0}));

    // An empty looping slot cannot be fired.
    ZUSamplerPlayer empty(1, &library_);
    empty.SetPlaying(1);
    EXPECT_EQ(empty.playState.load(), 0);
    EXPECT_EQ(lefts(render(empty, 2)), (std::vector<float>{0, 0}));
}

TEST(SamplerPlayer, RefusesLengthsOutsideOneFrameToThirtySeconds) {
    ZUDatabase library_;
    ZUSamplerPlayer slot(0, &library_);
    std::vector<float> big(2 * static_cast<size_t>(ZUSamplerPlayer::kMaxLengthFrames + 1));
    for (int count : {0, -5, ZUSamplerPlayer::kMaxLengthFrames + 1}) {
        SCOPED_TRACE(count);
        EXPECT_FALSE(slot.Open(big.data(), count));
        EXPECT_EQ(slot.GetLength(), 0);
        EXPECT_EQ(slot.loaded.load(), 0);
    }
    EXPECT_TRUE(slot.Open(big.data(), ZUSamplerPlayer::kMaxLengthFrames));
    EXPECT_EQ(slot.GetLength(), ZUSamplerPlayer::kMaxLengthFrames);
    EXPECT_FALSE(slot.Open(ZUString("/nonexistent/sample.wav")));
    EXPECT_EQ(slot.GetLength(), 0);
    EXPECT_TRUE(slot.getFileName().isEmpty());
}

class SamplerFiles : public ::testing::Test {
protected:
    ZUDatabase library_;
    dravik::test::TempDir dir;
    std::string file(const std::string& name) { return dir.file(name); }
    std::string make(const std::string& name, int frames) {
        EXPECT_TRUE(encode(signal(frames), file(name), dir.path(), kWav));
        return file(name);
    }
    void storeCues(const std::string& path, int in, int out) {
        TZUDatabaseTrack t;
        ZUDatabase::resetTrack(&t, true);
        t.tags[TagFileName] = ZUString(path.c_str());
        t.cuePoints[TZUDatabaseTrack::kCueIn] = in;
        t.cuePoints[TZUDatabaseTrack::kCueOut] = out;
        library_.addOrUpdate(&t);
    }
    // The slot's sample as played at speed 1 from frame 0 (the first output is frame 1).
    static std::vector<float> played(ZUSamplerPlayer& slot, int frames) {
        slot.SetLooping(0);
        slot.SetPlaying(1);
        slot.SetCurrentPos(-1);
        return render(slot, frames);
    }
};

TEST_F(SamplerFiles, LoadsTheWholeFileOrItsLibraryCueRange) {
    const auto reference = signal(44100 + 100);
    const std::string whole = make("whole.wav", 44100 + 100);  // the last read is shorter than 256 frames
    ZUSamplerPlayer slot(0, &library_);
    ASSERT_TRUE(slot.Open(ZUString(whole.c_str())));
    EXPECT_EQ(slot.GetLength(), 44100 + 100);
    EXPECT_EQ(slot.getFileName(), ZUString(whole.c_str()));
    auto s = played(slot, 44100 + 100);
    for (int i : {0, 1000, 44099, 44100, 44199})
        EXPECT_NEAR(s[2 * i], reference[2 * i] * 3.0518e-5f, 1e-4) << i;

    const std::string cued = make("cued.wav", 44100);
    storeCues(cued, 1000, 1999);
    ASSERT_TRUE(slot.Open(ZUString(cued.c_str())));
    EXPECT_EQ(slot.GetLength(), 1000);
    s = played(slot, 1000);
    const auto cuedReference = signal(44100);
    for (int i : {0, 500, 999})
        EXPECT_NEAR(s[2 * i + 1], cuedReference[2 * (1000 + i) + 1] * 3.0518e-5f, 1e-4) << i;
}

TEST_F(SamplerFiles, BadLengthsAndCueRangesAreRefusedOrCut) {
    ZUSamplerPlayer slot(0, &library_);
    // 31 s is refused, however short the record's range.
    const std::string longFile = make("long.wav", 31 * 44100);
    storeCues(longFile, 100, 200);
    EXPECT_FALSE(slot.Open(ZUString(longFile.c_str())));
    EXPECT_EQ(slot.GetLength(), 0);

    struct Case {
        int in, out;
        bool opens;
        int length;
    };
    const std::string file = make("ranges.wav", 2 * 44100);
    for (const Case& c : {Case{2000, 1000, false, 0}, Case{1500, 1500, false, 0},
                          // past the file's end: cut to the limit, the rest silent
                          Case{100, 2000000, true, ZUSamplerPlayer::kMaxLengthFrames},
                          Case{1, 2147483647, true, ZUSamplerPlayer::kMaxLengthFrames},
                          // only one of the two set: the whole file
                          Case{0, 5000, true, 2 * 44100}}) {
        SCOPED_TRACE(testing::Message() << c.in << ".." << c.out);
        storeCues(file, c.in, c.out);
        EXPECT_EQ(slot.Open(ZUString(file.c_str())), c.opens);
        EXPECT_EQ(slot.GetLength(), c.length);
    }
    const auto s = played(slot, 2 * 44100);
    EXPECT_NE(s[2 * 1000], 0.0f);
    storeCues(file, 100, 2000000);
    ASSERT_TRUE(slot.Open(ZUString(file.c_str())));
    slot.SetLooping(0);
    slot.SetPlaying(1);
    slot.SetCurrentPos(2 * 44100 - 100 + 10);
    for (float v : render(slot, 64))
        EXPECT_EQ(v, 0.0f);
}

// A slot reads a real deck: its detected tempo, its pitch and the beat
// phase it works out in phase 0 of each block.
TEST_F(SamplerFiles, FollowsARealDecksTempoAndBeat) {
    const std::string clicks = file("clicks.wav");
    ASSERT_TRUE(
        dravik::test::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "aevalsrc=if(lt(mod(t\\,0.48)\\,0.02)\\,0.8*sin(2*PI*1500*t)\\,0):s=44100:d=20",
                                  "-ac", "2", "-c:a", "pcm_s16le", clicks}));
    CSoundSource deck(0, ZUString(dir.path().c_str()), &library_);
    ASSERT_TRUE(loadFully(deck, clicks));
    ASSERT_TRUE(waitFor([&] { return deck.GetCurrentBPM() > 0.0f; }, 60000));
    const double bpm = deck.GetCurrentBPM();
    EXPECT_NEAR(bpm, 125.0, 1.0);

    ZUSamplerPlayer slot(0, &library_);
    const std::vector<float> sample(2 * 88200);
    ASSERT_TRUE(slot.Open(sample.data(), 88200));
    slot.SetTotalBeats(4);
    for (int pitch : {0, 400, -300}) {
        SCOPED_TRACE(pitch);
        deck.SetPitch(pitch);
        slot.SetSpeed(1.0);
        slot.SyncDeckToOtherDeck(&deck);
        const double p = std::lrint(((1 + pitch / 10000.0) * bpm / 120.0 - 1) * 10000);
        EXPECT_NEAR(slot.speed.load(), 1.0 + p / 10000, 1e-9);
        EXPECT_NEAR(slot.speed.load(), (1 + pitch / 10000.0) * 125.0 / 120.0, 0.01);
    }

    deck.SetPitch(0);
    for (int deckPosition : {5 * 44100 + 1234, 9 * 44100 + 20000}) {
        SCOPED_TRACE(deckPosition);
        Access::setPosition(deck, deckPosition);
        slot.SetSpeed(1.0);
        slot.SetCurrentPos(3000);
        slot.SyncDeckToOtherDeck(&deck);
        {
            ZURealtime::AudioThreadScope audio;
            deck.BeforeGetSamples(0);
            slot.BeforeGetSamples(0);
            deck.BeforeGetSamples(1);
            slot.BeforeGetSamples(1);
        }
        int beatFrame = 0, beatLength = 0, inBar = 0, position = 0, length = 0, marker = 0;
        float deckPhase = 0, slotPhase = 0;
        deck.GetNearestBeatsInfo(beatFrame, beatLength, deckPhase, inBar);
        ASSERT_GT(beatLength, 0);
        slot.GetNearestBeatsInfo(position, length, slotPhase, marker);
        const double want = deckPhase + 970.2 / beatLength;
        EXPECT_NEAR(std::remainder(slotPhase - want, 1.0), 0.0, 2.0 / 22050);
    }
}

// A stand-in for the master deck at a known tempo and beat phase.
struct FakeDeck : ZUSyncSource {
    explicit FakeDeck(float bpm, int pitch = 0, float phase = 0.3f) : bpm(bpm), pitch(pitch), phase(phase) {}
    float GetCurrentBPM() override { return bpm; }
    int GetPitch() const override { return pitch; }
    void GetNearestBeatsInfo(int& position, int& beatLength, float& phase, int& marker) const override {
        position = 0;
        beatLength = static_cast<int>(2646000 / bpm);
        phase = this->phase;
        marker = 0;
    }
    float bpm = 125.0f;
    int pitch = 0;
    float phase = 0.3f;
};

class SamplerSync : public ::testing::Test {
protected:
    ZUDatabase library_;
    void SetUp() override {
        installPlayersLinks({.masterDeck = []() -> ZUSyncSource* { return master; }});
        const std::vector<float> sample(2 * 88200);
        ASSERT_TRUE(slot.Open(sample.data(), 88200));
        slot.SetTotalBeats(4);
    }
    void TearDown() override {
        uninstallPlayersLinks();
        master = nullptr;
    }
    float phase() {
        int position = 0, length = 0, marker = 0;
        float phase = 0;
        slot.GetNearestBeatsInfo(position, length, phase, marker);
        EXPECT_EQ(length, 22050);
        EXPECT_EQ(marker, -1);
        return phase;
    }
    static inline FakeDeck* master = nullptr;
    ZUSamplerPlayer slot{0, &library_};
};

TEST_F(SamplerSync, FourBeatsOf88200FramesMatchTheDecksTempo) {
    EXPECT_FLOAT_EQ(slot.GetCurrentBPM(), 120.0f);
    struct Case {
        float bpm;
        int pitch;
        double startSpeed;
        double speed;  // after the match
    };
    for (const Case& c : {Case{125, 0, 1.0, 1.0417}, Case{100, 2000, 1.0, 1.0},  // 100 BPM at +20 %
                          Case{125, 0, -1.0, -1.0417},                           // reverse stays reverse
                          Case{192, 0, 1.0, 1.0},                                // +60 %: no match
                          Case{50, 0, 1.0, 1.0}}) {                              // -58 %: no match
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, pitch " << c.pitch);
        FakeDeck deck{c.bpm, c.pitch};
        slot.SetSpeed(c.startSpeed);
        slot.playState.store(0);
        slot.SyncDeckToOtherDeck(&deck);
        EXPECT_NEAR(slot.speed.load(), c.speed, 1e-9);
        EXPECT_EQ(slot.playState.load(), 1);
    }
    // A deck or slot without a tempo changes nothing.
    FakeDeck still{0.0f};
    slot.SetSpeed(1.0);
    slot.SyncDeckToOtherDeck(&still);
    EXPECT_EQ(slot.speed.load(), 1.0);
    slot.SetTotalBeats(0);
    EXPECT_EQ(slot.GetCurrentBPM(), 0.0f);
}

TEST_F(SamplerSync, PhaseAlignsOnceInTheNextBlocksPhaseOne) {
    struct Case {
        int position;
        float deckPhase;
    };
    const double lead = 970.2 / 21168;  // 22 ms of a 125 BPM beat
    for (const Case& c : {Case{5000, 0.3f}, Case{21000, 0.05f}, Case{1000, 0.9f}, Case{50000, 0.6f}}) {
        SCOPED_TRACE(testing::Message() << c.position << " against " << c.deckPhase);
        FakeDeck deck{125.0f, 0, c.deckPhase};
        slot.SetSpeed(1.0);
        slot.SetCurrentPos(c.position);
        slot.SyncDeckToOtherDeck(&deck);
        slot.BeforeGetSamples(0);
        EXPECT_EQ(slot.GetCurrentPos(), c.position);  // only phase 1 aligns
        {
            ZURealtime::AudioThreadScope audio;
            slot.BeforeGetSamples(1);
        }
        double want = c.deckPhase + lead;
        if (want > 1) want -= 1;
        // Less than half a beat of movement, and the phases agree within two frames.
        EXPECT_LE(std::abs(std::remainder(slot.GetCurrentPos() - c.position, 88200.0)), 22050 / 2 + 1);
        const double diff = std::remainder(phase() - want, 1.0);
        EXPECT_NEAR(diff, 0.0, 2.0 / 22050);
        const int aligned = slot.GetCurrentPos();
        slot.BeforeGetSamples(1);
        EXPECT_EQ(slot.GetCurrentPos(), aligned);  // one correction per sync
    }
}

TEST_F(SamplerSync, FiringWithAutoSyncFollowsTheMasterDeck) {
    FakeDeck deck{125.0f, 0, 0.5f};
    master = &deck;
    slot.SetLooping(0);
    slot.SetPlaying(1);
    EXPECT_EQ(slot.speed.load(), 1.0);
    slot.SetAutoSync(1);
    slot.SetPlaying(1);
    EXPECT_NEAR(slot.speed.load(), 1.0417, 1e-9);
    EXPECT_EQ(slot.playState.load(), 1);
    master = nullptr;
    slot.SetSpeed(1.0);
    slot.SetPlaying(1);  // no master deck: plays unsynced
    EXPECT_EQ(slot.speed.load(), 1.0);
}

TEST(SamplerPlayer, CutoffFilterTakesEffectAtTheNextBlock) {
    ZUDatabase library_;
    // 5 kHz at full level: a 200 Hz low-pass all but removes it.
    std::vector<float> tone(2 * 44100);
    for (int i = 0; i < 44100; i++)
        tone[2 * i] = tone[2 * i + 1] = static_cast<float>(std::sin(2 * M_PI * 5000 * i / 44100));
    ZUSamplerPlayer slot(0, &library_);
    ASSERT_TRUE(slot.Open(tone.data(), 44100));
    slot.SetPlaying(1);
    auto rms = [](const std::vector<float>& s) {
        double sum = 0;
        for (size_t i = s.size() / 2; i < s.size(); i++)
            sum += s[i] * s[i];
        return std::sqrt(sum / (s.size() / 2));
    };
    EXPECT_NEAR(rms(render(slot, 4410)), 0.707, 0.01);
    slot.setCutoffFilter(true, 200.0f, 0.707f);
    EXPECT_LT(rms(render(slot, 4410)), 0.01);
    slot.setCutoffFilter(true, -1.0f, 0.707f);
    EXPECT_NEAR(rms(render(slot, 4410)), 0.707, 0.01);
}

TEST(SamplerRecording, TheMasterCallbackFeedsEveryRecordingSlot) {
    ZUDatabase library_;
    dravik::test::TempDir dir;
    ZUSamplerSlots table;
    std::unique_ptr<ZUSamplerPlayer> recording(table.create(0, &library_));
    std::unique_ptr<ZUSamplerPlayer> idle(table.create(1, &library_));
    ASSERT_TRUE(recording && idle);
    EXPECT_EQ(table.used(), 2);

    EXPECT_TRUE(idle->startStopRecordingFromAudioRecCallback(false, ZUString()));  // nothing to stop
    EXPECT_TRUE(idle->getRecordingFilename().isEmpty());
    EXPECT_FALSE(recording->startStopRecordingFromAudioRecCallback(true, ZUString(dir.file("x.xyz").c_str())));
    const std::string path = dir.file("slot.wav");
    ASSERT_TRUE(recording->startStopRecordingFromAudioRecCallback(true, ZUString(path.c_str())));
    EXPECT_EQ(recording->getRecordingFilename(), ZUString(path.c_str()));

    // Ten master blocks of a known signal.
    const auto pcm = signal(44100);
    std::vector<float> master(pcm.size());
    for (size_t i = 0; i < pcm.size(); i++)
        master[i] = pcm[i] / 32768.0f;
    for (int block = 0; block < 10; block++) {
        ZURealtime::AudioThreadScope audio;
        table.recordMaster(master.data() + 2 * 4410 * block, 4410, 2);
        table.recordMaster(master.data(), 4410, 1);  // not stereo: ignored
    }
    EXPECT_TRUE(waitFor([&] { return recording->getRecordingTime() >= 0.99f; }, 10000));
    EXPECT_EQ(idle->getRecordingTime(), 0.0f);
    EXPECT_TRUE(recording->startStopRecordingFromAudioRecCallback(false, ZUString()));
    EXPECT_EQ(recording->getRecordingTime(), 0.0f);

    const auto decoded = dravik::test::decodeWithFfmpeg(path, 2, dir.path());
    ASSERT_EQ(decoded.size(), master.size());
    for (size_t i : {size_t{0}, size_t{1001}, size_t{44100}, master.size() - 1})
        EXPECT_NEAR(decoded[i], master[i] * (30000.0 / 32768), 1.0 / 16384) << i;  // the recorder's headroom

    // A slot that is gone is skipped.
    idle.reset();
    table.recordMaster(master.data(), 4410, 2);
}

// The table of slots the master recording reaches holds 64 living slots; a deleted slot's entry
// is taken again, so slots made again and again (banks replaced) never fill it.
TEST(SamplerRecording, SixtyFourSlotsLiveAtOnceAndADeletedSlotsEntryIsTakenAgain) {
    ZUDatabase library_;
    ZUSamplerSlots table;
    std::vector<std::unique_ptr<ZUSamplerPlayer>> slots;
    while (ZUSamplerPlayer* slot = table.create(static_cast<int>(slots.size()), &library_))
        slots.emplace_back(slot);
    EXPECT_EQ(slots.size(), 64u);
    EXPECT_EQ(table.used(), 64);
    EXPECT_EQ(table.create(64, &library_), nullptr);
    slots.pop_back();
    for (int round = 0; round < 3 * ZUSamplerPlayer::kMaxSlots; round++) {
        std::unique_ptr<ZUSamplerPlayer> again(table.create(0, &library_));
        ASSERT_NE(again, nullptr) << round;
    }
    EXPECT_EQ(table.used(), 64);
}

}  // namespace

namespace {

// The audio thread renders while the main thread loads, unloads, fires and filters: every
// block comes wholly from one loaded sample (each holds one constant value) or is silent,
// and no sample is freed under the audio thread.
TEST(SamplerThreads, LoadingAndClosingWhileTheAudioThreadRenders) {
    ZUDatabase library_;
    ZUSamplerPlayer slot(0, &library_);
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, sounding{0};
    std::thread audio([&] {
        std::vector<float> block(2 * 256);
        while (!stop.load()) {
            {
                ZURealtime::AudioThreadScope scope;
                slot.BeforeGetSamples(1);
                slot.GetSamples(block.data(), 256);
            }
            if (block[0] != 0.0f) sounding++;
            for (float v : block)
                if (v != block[0] && v != 0.0f) mixed++;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 1; round <= 200; round++) {
        const std::vector<float> sample(2 * static_cast<size_t>(100 + round * 37), static_cast<float>(round));
        EXPECT_TRUE(slot.Open(sample.data(), 100 + round * 37));
        slot.SetSpeed(round % 3 == 0 ? -1.5 : 1.0);
        slot.SetPlaying(1);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (round % 2) slot.Close();
    }
    stop = true;
    audio.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(sounding, 0);
}

// A one-shot fired again while the audio thread renders the block in which it ends: the
// block's end must not undo the new fire. The block is long (the whole 30-second sample)
// so that the fire lands inside it; rounds where it did not are repeated. The slot has
// played a few frames first, so a block that starts from the top shows the fire came
// before the block began (a thread started late), which is no round either.
TEST(SamplerThreads, AOneShotFiredInItsLastBlockPlaysAgain) {
    ZUDatabase library_;
    const int length = ZUSamplerPlayer::kMaxLengthFrames;
    ZUSamplerPlayer slot(0, &library_);
    const auto sample = ramp(length);
    ASSERT_TRUE(slot.Open(sample.data(), length));
    slot.SetLooping(0);
    std::vector<float> block(2 * static_cast<size_t>(length + 10));
    int landed = 0;
    const int lead = 100;
    for (int round = 0; round < 20 && landed < 3; round++) {
        slot.SetPlaying(1);
        render(slot, lead);
        std::atomic<bool> started{false}, finished{false};
        std::thread audio([&] {
            ZURealtime::AudioThreadScope scope;
            started = true;
            slot.GetSamples(block.data(), length + 10);
            finished = true;
        });
        while (!started.load()) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        slot.SetPlaying(1);
        const bool inside = !finished.load();
        audio.join();
        if (!inside || block[0] != static_cast<float>(lead + 1)) continue;
        landed++;
        EXPECT_EQ(slot.playState.load(), 1) << "round " << round;
        EXPECT_EQ(lefts(render(slot, 3)), (std::vector<float>{1, 2, 3})) << "round " << round;
    }
    EXPECT_GT(landed, 0);
}

}  // namespace
