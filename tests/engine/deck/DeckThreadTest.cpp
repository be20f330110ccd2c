// The deck's threads against each other: an audio thread renders and uses the display
// buffers while tracks load, close and reload on the streaming thread. Run under the
// thread and address sanitizers, a block or buffer handed back while the audio thread
// still reads it shows as a race or a use after free.

#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/database/ZUDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace decktest;
using dravik::test::TempDir;

TEST(DeckThreads, TracksChangeWhileTheAudioThreadRendersAndMarksBeats) {
    ZUDatabase library_;
    TempDir dir;
    ASSERT_TRUE(encode(signal(2 * kRate), dir.file("a.wav"), dir.path(), kWav));
    ASSERT_TRUE(encode(signal(kRate + 5000, 9000, 9000), dir.file("b.wav"), dir.path(), kWav));
    CSoundSource deck(0, ZUString(dir.path().c_str()), &library_);

    std::atomic<bool> stop{false};
    std::atomic<long> blocksRendered{0}, buffersUsed{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 256);
        while (!stop.load()) {
            ZURealtime::AudioThreadScope scope;
            deck.BeforeGetSamples(0);
            // The beat display is written from the audio thread: only inside the window
            // that a closing track waits for. The spare last value is never decoded into.
            // A window longer than closing a track takes, so that a close not waiting
            // for it would free the buffer under this loop.
            if (float* marks = deck.openDisplayBufferForAudio(2)) {
                float* spare = marks + deck.displayCount();
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
                while (std::chrono::steady_clock::now() < end) {
                    *spare += 1.0f;
                    asm volatile("" ::: "memory");  // every pass reads and writes the buffer
                }
                buffersUsed++;
            }
            deck.closeAudioUse();
            deck.GetSamples(out.data(), 256);
            blocksRendered++;
        }
    });

    for (int round = 0; round < 8; round++) {
        const std::string path = dir.file(round % 2 ? "b.wav" : "a.wav");
        ZUCodecBase::OpenStruct os = request(path, true);
        ASSERT_TRUE(waitFor([&] { return deck.OpenFileName(&os, nullptr) == 1; }));
        ASSERT_TRUE(waitFor([&] { return !deck.isLoadPending() && deck.GetLoadingProgressPercent() == 100; }));
        // The play after loading is the audio thread's to apply when it holds the deck's state
        // just then (a busy machine may hold it off for longer than the rest of the load takes).
        EXPECT_TRUE(waitFor([&] { return deck.isPlaying(); }));
        deck.SetPositionAsync(1000.0 * round);
        deck.SetPitch(round * 300);
        // The next close then meets the audio thread inside its windows.
        const long seen = buffersUsed.load();
        ASSERT_TRUE(waitFor([&] { return buffersUsed.load() > seen + 3; }));
    }
    stop = true;
    audio.join();
    EXPECT_GT(buffersUsed.load(), 0);
}

// A loop's ends travel as one value: while the main thread switches between two saved loops,
// the audio thread only ever sees one loop or the other, never the start of one with the end
// of the other.
TEST(DeckThreads, TheAudioThreadSeesWholeLoopsWhileTheyChange) {
    ZUDatabase library_;
    TempDir dir;
    ASSERT_TRUE(encode(signal(10 * kRate), dir.file("a.wav"), dir.path(), kWav));
    CSoundSource deck(0, ZUString(dir.path().c_str()), &library_);
    ASSERT_TRUE(loadFully(deck, dir.file("a.wav")));
    const std::pair<int, int> a{100000, 109999}, b{300000, 330000};
    deck.SetLoopNo(0, a.first, a.second);
    deck.SetLoopNo(1, b.first, b.second);
    deck.SaveOrRecallLoopNo(0);
    ASSERT_TRUE(deck.isLoopActive());

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, torn{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 64);
        while (!stop.load()) {
            ZURealtime::AudioThreadScope scope;
            deck.BeforeGetSamples(0);
            deck.GetSamples(out.data(), 64);
            for (int read = 0; read < 1000; read++) {
                std::pair<int, int> seen;
                deck.getLoop(seen.first, seen.second);
                if (seen != a && seen != b) torn++;
            }
            blocks++;
        }
    });
    for (int i = 0; i < 20000 || blocks.load() < 100; i++)
        deck.SaveOrRecallLoopNo(i % 2 ? 0 : 1);
    stop = true;
    audio.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(deck.isLoopActive());
}

// A cue return carries its frame: a cue moved or chosen right after the press never redirects
// the return the audio thread makes. Cues are pressed at even frames and moved to odd ones.
TEST(DeckThreads, ACueReturnLandsWhereTheCueWasWhenPressed) {
    ZUDatabase library_;
    TempDir dir;
    ASSERT_TRUE(encode(signal(10 * kRate), dir.file("a.wav"), dir.path(), kWav));
    CSoundSource deck(0, ZUString(dir.path().c_str()), &library_);
    ASSERT_TRUE(loadFully(deck, dir.file("a.wav")));
    deck.PlayPause(0);
    deck.setCueMode(1);
    deck.setCuePos(100001, 1);
    Access::setPosition(deck, 0);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, odd{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 64);
        while (!stop.load()) {
            ZURealtime::AudioThreadScope scope;
            deck.BeforeGetSamples(0);
            deck.GetSamples(out.data(), 64);
            if (deck.GetCurrentPos() % 2 != 0) odd++;
            blocks++;
        }
    });
    for (int i = 0; i < 20000 || blocks.load() < 100; i++) {
        const int frame = 2 * (1000 + i % 50000);
        deck.SetCurrentCue(0);
        deck.setCuePos(frame, 0);
        deck.CUE();
        deck.setCuePos(frame + 1, 0);
        deck.SetCurrentCue(1);
    }
    stop = true;
    audio.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_FALSE(deck.isPlaying());
}

// Scratch, jog and bend gestures from three threads at once while the audio thread renders: the
// mouse (jog moves and mouse scratches), a controller (touch, release and bends, with the tick's
// bend pass) and the scratch timer. Once every gesture is let go the deck is whole again: not
// scratching, stopped as before (no scratch may take another's start for the deck's playing),
// at its own pitch, and a new scratch begins and ends.
TEST(DeckThreads, ScratchJogAndBendFromThreeThreadsEndWhole) {
    ZUDatabase library_;
    TempDir dir;
    ASSERT_TRUE(encode(signal(10 * kRate), dir.file("a.wav"), dir.path(), kWav));
    CSoundSource deck(0, ZUString(dir.path().c_str()), &library_);
    ASSERT_TRUE(loadFully(deck, dir.file("a.wav")));
    deck.PlayPause(0);
    Access::setPosition(deck, 4 * kRate);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, oddSpeeds{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 64);
        while (!stop.load()) {
            ZURealtime::AudioThreadScope scope;
            deck.BeforeGetSamples(0);
            deck.GetSamples(out.data(), 64);
            blocks++;
        }
    });
    constexpr int kSteps = 3000;
    std::thread mouse([&] {
        for (int i = 0; i < kSteps; i++) {
            deck.ScratchJogWheelMove(64 + (i % 3), 64 + ((i + 1) % 3), 0, i % 7 == 0, 88);
            if (i % 50 == 0) deck.ScratchMouseBegin(500, i % 100 == 0);
            if (i % 50 == 10) deck.ScratchMouseMove(480);
            if (i % 50 == 20) deck.ScratchMouseEnd();
            // What a display reads meanwhile: the speed before a bend or the deck's own.
            const double speed = deck.getDisplaySpeed();
            if (speed < 0.5 || speed > 1.5) oddSpeeds++;
        }
    });
    std::thread controller([&] {
        for (int i = 0; i < kSteps; i++) {
            deck.ScratchJogWheelHold(i % 40 < 20);
            if (i % 30 == 0) (i % 60 ? deck.BendUp_Click() : deck.BendDown_Click());
            if (i % 30 == 15) (i % 60 == 15 ? deck.BendDown_UnClick() : deck.BendUp_UnClick());
            if (i % 90 == 5) deck.HoldBend(true, 2);
            deck.BendAndSearch_TimerFunction();
        }
    });
    std::thread timer([&] {
        for (int i = 0; i < kSteps; i++)
            deck.ScratchTimerUpdate(7);
    });
    mouse.join();
    controller.join();
    timer.join();

    deck.ScratchJogWheelHold(0);
    deck.ScratchMouseEnd();
    deck.BendUp_UnClick();
    deck.BendDown_UnClick();
    for (int i = 0; i < 10; i++) {
        deck.BendAndSearch_TimerFunction();
        deck.ScratchTimerUpdate(7);
    }
    const long seen = blocks.load();
    ASSERT_TRUE(waitFor([&] { return blocks.load() > seen + 10; }));
    EXPECT_FALSE(deck.isScratching());
    EXPECT_FALSE(deck.isPlaying());
    EXPECT_EQ(deck.GetPitch(), 0);
    EXPECT_DOUBLE_EQ(deck.getDisplaySpeed(), 1.0);
    EXPECT_DOUBLE_EQ(Access::targetSpeed(deck), 1.0);
    EXPECT_EQ(oddSpeeds.load(), 0);
    // With the audio thread applying at the same moment, a gesture shows within its pass.
    deck.ScratchMouseBegin(100, 0);
    EXPECT_TRUE(waitFor([&] { return deck.isScratching(); }));
    deck.ScratchMouseEnd();
    EXPECT_TRUE(waitFor([&] { return !deck.isScratching(); }));
    stop = true;
    audio.join();
}

// Two threads press play/pause at the same moment, one press more on one side than the other:
// every press turns the deck over once, so after each burst the deck stands the other way round.
// A press that reads the state while another press writes it is lost, and the burst ends the
// wrong way round. Once on a silent deck (the pressing threads apply) and once while the audio
// thread renders (it applies at its block start as well).
TEST(DeckThreads, PlayPausePressesFromTwoThreadsAreNeverLost) {
    ZUDatabase library_;
    for (const bool rendering : {false, true}) {
        SCOPED_TRACE(rendering ? "rendering" : "silent");
        CSoundSource deck(0, ZUString(""), &library_);
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            std::vector<float> out(2 * 64);
            while (rendering && !stop.load()) {
                ZURealtime::AudioThreadScope scope;
                deck.GetSamples(out.data(), 64);
            }
        });
        constexpr int kRounds = 200, kPresses = 500;
        int wrong = 0;
        for (int round = 0; round < kRounds; round++) {
            const bool before = deck.isPlaying();
            std::atomic<int> ready{0};
            auto press = [&](int presses) {
                ready++;
                while (ready.load() < 2) {
                }
                for (int i = 0; i < presses; i++)
                    deck.PlayPause(-1);
            };
            std::thread a(press, kPresses), b(press, kPresses + 1);
            a.join();
            b.join();
            // A press left to the audio thread shows at its next block.
            if (!waitFor([&] { return deck.isPlaying() != before; }, rendering ? 1000 : 0) && ++wrong > 5) break;
        }
        stop = true;
        audio.join();
        EXPECT_EQ(wrong, 0) << "bursts that lost a press";
    }
}

// A loop left and taken up again while the audio thread renders across the loop's end: the
// render path leaves the loop on the request only as the one applier, so it never ends the
// loop the gesture right after has just started again. Every round, once the audio thread has
// rendered on, the loop is there.
TEST(DeckThreads, ALoopTakenUpAgainIsNeverEndedByTheRenderPath) {
    ZUDatabase library_;
    TempDir dir;
    ASSERT_TRUE(encode(signal(10 * kRate), dir.file("a.wav"), dir.path(), kWav));
    CSoundSource deck(0, ZUString(dir.path().c_str()), &library_);
    ASSERT_TRUE(loadFully(deck, dir.file("a.wav")));
    deck.SetLoopNo(0, 100000, 100000 + kRate / 10 - 1);
    deck.SaveOrRecallLoopNo(0);  // plays
    ASSERT_TRUE(deck.isLoopActive());
    ASSERT_TRUE(deck.isPlaying());

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 32);
        while (!stop.load()) {
            ZURealtime::AudioThreadScope scope;
            deck.GetSamples(out.data(), 32);
            blocks++;
        }
    });
    constexpr int kRounds = 20000;
    int lost = 0;
    for (int round = 0; round < kRounds && lost < 5; round++) {
        deck.ExitLoop(0);
        // A different moment of the audio thread's frame every round.
        for (volatile int spin = 0; spin < round % 200;)
            spin = spin + 1;
        deck.ReLoop();
        const long seen = blocks.load();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (blocks.load() < seen + 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        if (!deck.isLoopActive()) lost++;
    }
    stop = true;
    audio.join();
    EXPECT_EQ(lost, 0) << "rounds whose loop the render path ended after it was taken up again";
    EXPECT_TRUE(deck.isPlaying());
}

// A deck with a ten-second track loaded, and on demand an audio thread rendering long blocks
// into it (most of the time a block is between reading the position and storing it) until the
// deck goes away.
struct LoadedDeck {
    TempDir dir;
    ZUDatabase library;
    CSoundSource deck{0, ZUString(dir.path().c_str()), &library};
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio;

    bool load() {
        return encode(signal(10 * kRate), dir.file("a.wav"), dir.path(), kWav) && loadFully(deck, dir.file("a.wav"));
    }
    void startRendering() {
        audio = std::thread([this] {
            std::vector<float> out(2 * 2048);
            while (!stop.load()) {
                ZURealtime::AudioThreadScope scope;
                deck.GetSamples(out.data(), 2048);
                blocks++;
            }
        });
    }
    // Waits until the audio thread has rendered two more blocks.
    bool renderedOn() {
        const long seen = blocks.load();
        return waitFor([&] { return blocks.load() >= seen + 2; }, 10000);
    }
    ~LoadedDeck() {
        stop = true;
        if (audio.joinable()) audio.join();
    }
};

// A jump made by a setter's thread while a block renders beside it (that thread held the deck's
// applier flag when the block began, so the block renders without it): the block stores where it
// played to only while the position still stands where the block found it, so it never undoes
// the jump. Every round the deck plays far into the track, a back-to-top is applied while blocks
// render, and once the audio thread has rendered on the deck stands at the top.
TEST(DeckThreads, AJumpIsNeverUndoneByTheBlockRenderingBesideIt) {
    LoadedDeck loaded;
    ASSERT_TRUE(loaded.load());
    CSoundSource& deck = loaded.deck;
    loaded.startRendering();
    constexpr int kFar = 5 * kRate;
    int undone = 0;
    for (int round = 0; round < 100 && undone < 5; round++) {
        deck.PlayPause(1);
        deck.SetPositionAsync(kFar);
        ASSERT_TRUE(waitFor([&] { return deck.isPlaying() && deck.GetCurrentPos() >= kFar; }, 10000));
        Access::holdApplier(deck);
        deck.BackToTop();  // left to this thread, which applies it on release
        ASSERT_TRUE(loaded.renderedOn());
        Access::releaseApplier(deck);
        ASSERT_TRUE(loaded.renderedOn());
        if (deck.isPlaying() || deck.GetCurrentPos() != 0) undone++;
    }
    EXPECT_EQ(undone, 0) << "rounds whose jump to the top a block rendering beside it undid";
}

// A brake let go while the audio thread brakes the deck beside the applier: the render path slews
// toward a stop without writing the speed the deck is set to (a write that would land after the
// release's and stop the deck for good), so while it brakes the set speed stays, and once let go
// the deck plays on at its pitch.
TEST(DeckThreads, ABrakeLetGoWhileTheDeckBrakesPlaysOnAtItsSpeed) {
    LoadedDeck loaded;
    ASSERT_TRUE(loaded.load());
    CSoundSource& deck = loaded.deck;
    deck.SetPitch(500);
    deck.PlayPause(1);
    const double speed = 1.0 + 500 / 10000.0;
    loaded.startRendering();
    int overwritten = 0;
    for (int round = 0; round < 100 && overwritten < 5; round++) {
        deck.SetPositionAsync(kRate);
        deck.SetBrake(1);
        ASSERT_TRUE(loaded.renderedOn());
        EXPECT_LT(Access::currentSpeed(deck), speed);
        Access::holdApplier(deck);
        deck.SetBrake(0);
        ASSERT_TRUE(loaded.renderedOn());
        if (Access::targetSpeed(deck) != speed) overwritten++;
        Access::releaseApplier(deck);
        ASSERT_TRUE(loaded.renderedOn());
        if (Access::targetSpeed(deck) != speed) overwritten++;
    }
    EXPECT_EQ(overwritten, 0) << "readings of a set speed the render path overwrote with a stop";
    EXPECT_TRUE(waitFor([&] { return Access::currentSpeed(deck) == speed; }));
}

// A sync's phase alignment moves the play position: the audio thread makes it at a block's start
// only as the deck's applier. While another thread applies, the request waits for a later block.
TEST(DeckThreads, ASyncAlignsThePhaseOnlyAsTheApplier) {
    LoadedDeck loaded;
    ASSERT_TRUE(loaded.load());
    CSoundSource& deck = loaded.deck;
    CSoundSource other(1, ZUString(loaded.dir.path().c_str()), &loaded.library);
    deck.SetPositionAsync(kRate);
    std::vector<float> out(2 * 64);
    deck.GetSamples(out.data(), 64);  // takes the jump; the deck stands still
    Access::setBeat(deck, 0.25f, kRate / 2);
    Access::setBeat(other, 0.75f, kRate / 2);

    auto syncBlocks = [&] {
        std::thread audio([&] {
            ZURealtime::AudioThreadScope scope;
            for (int i = 0; i < 4; i++)
                deck.BeforeGetSamples(1);
        });
        audio.join();
    };
    Access::holdApplier(deck);
    Access::requestSync(deck, &other);
    syncBlocks();
    EXPECT_EQ(Access::position(deck), kRate) << "moved while another thread applied";
    Access::releaseApplier(deck);
    syncBlocks();
    // Half a beat either way: the short way round.
    EXPECT_EQ(std::fabs(Access::position(deck) - kRate), kRate / 4.0);
}
