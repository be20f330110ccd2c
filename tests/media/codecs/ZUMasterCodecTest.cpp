/*
 * Feeds the master codec from a raw codec whose signal is known by formula, and compares the
 * delivered blocks with values worked out in the tests. The requested output format goes in
 * through the open structure, and a successful open writes the converted length back into it.
 * Reads then name a frame count and a start frame at the output rate, which the master turns into
 * a request at the file's rate. The raw codec records those requests and the attempted opens, so
 * the tests can also check what reached it. Reads work between an open and a close, and a gated
 * variant of the codec stalls one player to show that others carry on.
 */
#include "AudioFixtures.h"
#include "FakeCodecs.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "media/codecs/ZUMasterCodec.h"
#include "signal/dspcore/DSPHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

namespace {

using dravik::test::LogCapture;
using dravik::test::makeFormat;
using dravik::test::RawCodec;
using dravik::test::TempDir;

// A master decoder of the sampler (no video decoder) with a raw codec after the audio decoder.
struct RawSetup {
    TempDir dir;
    ZUMasterCodec master{ZUMasterCodec::kSamplerPlayerId};
    // Handed to the master by addCodec and not deleted by the tests; the pointer is kept to
    // inspect what the master asked of it.
    RawCodec* codec;
    ZUCodecBase::OpenStruct os;

    // The file format is what the codec claims to hold; rate and channels are what the master is
    // asked to deliver. A difference between the two brings in conversion.
    RawSetup(TDSPAudioFormat file, bool bigEndian, int rate, int channels) {
        codec = new RawCodec(file, bigEndian);
        master.addCodec(codec);
        os.path = ZUString(dir.file("track.raw").c_str());
        // The file stays empty because the samples come from the codec's formula, but it must
        // exist: the master refuses a missing path before it tries a decoder.
        dravik::test::writeTextFile(dir.file("track.raw"), "");
        os.format = makeFormat(rate, channels, 16, 0);
    }
};

TEST(ZUMasterCodec, DepthsAndByteOrdersBecomeFloats) {
    for (int bits : {8, 16, 24, 32})
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(testing::Message() << bits << (bigEndian ? " big-endian" : " little-endian"));
            // File and output agree in rate and channels, so sample depth and byte order are all
            // that is converted and the floats can be compared exactly.
            RawSetup s(makeFormat(44100, 2, bits, 10000), bigEndian, 44100, 2);
            ASSERT_TRUE(s.master.openFileOrStream(&s.os, 4096));
            std::vector<float> out(4096 * 2);
            // Starting at frame 300 instead of 0 exposes a start frame that is ignored or
            // miscounted.
            ASSERT_EQ(s.master.getSamples(out.data(), 4096, 300), 4096);
            for (int i = 0; i < 4096; i++)
                for (int ch = 0; ch < 2; ch++)
                    ASSERT_EQ(out[i * 2 + ch], s.codec->expected(300 + i, ch)) << i;
        }
}

// Channel mapping and linear rate conversion of each block, against the source samples.
TEST(ZUMasterCodec, DeliversTheRequestedChannelsAndRate) {
    struct Case {
        int fileRate, fileChannels, rate, channels;
    } cases[] = {{44100, 1, 44100, 2}, {44100, 6, 44100, 2}, {48000, 2, 44100, 2}, {22050, 2, 44100, 2},
                 {8000, 1, 44100, 2},  {44100, 3, 44100, 4}, {44100, 2, 44100, 1}, {44100, 2, 48000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fileRate << "/" << c.fileChannels << " -> " << c.rate << "/"
                                        << c.channels);
        // Three seconds of source leave room for the read below: at 44100 it covers frames 12345
        // to 100544 of 132300, so no case here runs past the end.
        const int length = c.fileRate * 3;
        RawSetup s(makeFormat(c.fileRate, c.fileChannels, 16, length), false, c.rate, c.channels);
        ASSERT_TRUE(s.master.openFileOrStream(&s.os, 88200));
        // The length comes back in output frames: 144000 frames at 48000 become 132300 at 44100.
        EXPECT_EQ(s.os.format.length, std::lrint(static_cast<double>(length) * c.rate / c.fileRate));
        EXPECT_EQ(s.os.format.sampleRate, c.rate);
        EXPECT_EQ(s.os.format.channels, c.channels);

        const int frames = 88200, start = 12345;
        // The block and its start are each converted to the file's rate and rounded. From 48000 to
        // 44100, 88200 frames need 96000 source frames, and start 12345 becomes 13436.73, so
        // 13437.
        const int n = static_cast<int>(std::lrint(static_cast<double>(frames) * c.fileRate / c.rate));
        const int sourceStart = static_cast<int>(std::lrint(static_cast<double>(start) * c.fileRate / c.rate));
        std::vector<float> mapped(static_cast<size_t>(n) * c.channels),
            expected(static_cast<size_t>(frames) * c.channels);
        // Output channels beyond the file's repeat its last one: mono fills both sides, and with
        // three channels into four the fourth copies the third. Surplus file channels are dropped,
        // so six into two keeps the first two.
        for (int i = 0; i < n; i++)
            for (int k = 0; k < c.channels; k++)
                mapped[i * c.channels + k] =
                    sourceStart + i < length ? s.codec->expected(sourceStart + i, std::min(k, c.fileChannels - 1)) : 0;
        // Equal counts mean equal rates, where the samples must pass through unchanged. Otherwise
        // the exact comparison below requires the master to match ResampleFloatSamples to the last
        // bit.
        if (n == frames)
            expected = mapped;
        else
            ResampleFloatSamples(mapped.data(), n, expected.data(), frames, c.channels);

        // Eight spare floats hold 7.0, which the signal, peaking at 0.9, can't produce; the first
        // of them reveals a write past the block.
        std::vector<float> out(expected.size() + 8, 7.0f);
        int got = s.master.getSamples(out.data(), frames, start);
        EXPECT_EQ(s.codec->requests.back().frames, n);
        EXPECT_EQ(s.codec->requests.back().start, sourceStart);
        EXPECT_EQ(got, std::lrint(static_cast<double>(std::min(n, length - sourceStart)) * c.rate / c.fileRate));
        for (size_t i = 0; i < expected.size(); i++)
            ASSERT_EQ(out[i], expected[i]) << i;
        EXPECT_EQ(out[expected.size()], 7.0f);

        // 16-bit output: the same values, scaled and clipped; nothing written past the block.
        std::vector<short> shorts(expected.size() + 8, 1234);
        s.master.getSamplesShort(shorts.data(), frames, start);
        for (size_t i = 0; i < expected.size(); i++)
            ASSERT_EQ(shorts[i], std::clamp<long>(std::lrintf(expected[i] * 32767.0f), -32768, 32767)) << i;
        EXPECT_EQ(shorts[expected.size()], 1234);
    }
}

TEST(ZUMasterCodec, FortyEightKilohertzLengthsAndRequests) {
    RawSetup s(makeFormat(48000, 2, 16, 480000), false, 44100, 2);
    ASSERT_TRUE(s.master.openFileOrStream(&s.os, 88200));
    EXPECT_EQ(s.os.format.length, 441000);
    // The file's own rate stays available here, while the open structure now carries the output
    // rate.
    EXPECT_EQ(s.master.fileFormat().sampleRate, 48000);
    std::vector<short> out(88200 * 2);
    EXPECT_EQ(s.master.getSamplesShort(out.data(), 88200, 88200), 88200);
    // Both numbers scale by 48000 / 44100: 88200 output frames starting at 88200 are 96000 source
    // frames starting at 96000.
    EXPECT_EQ(s.codec->requests.back().frames, 96000);
    EXPECT_EQ(s.codec->requests.back().start, 96000);
}

// A file of a higher rate read in consecutive one-second blocks, as the deck and the analysis
// read it: every frame, the last of each block too, is the file's sound at that frame's time,
// so that no seam ticks once a second.
TEST(ZUMasterCodec, ConsecutiveBlocksOfAHigherRateJoinWithoutASeam) {
    constexpr int kRate = 44100, kSeconds = 3;
    for (int fileRate : {48000, 88200, 96000, 192000}) {
        SCOPED_TRACE(fileRate);
        RawSetup s(makeFormat(fileRate, 2, 16, fileRate * kSeconds), false, kRate, 2);
        ASSERT_TRUE(s.master.openFileOrStream(&s.os, kRate));
        std::vector<float> out(2 * kRate);
        // Keeps the largest error and its frame instead of failing at the first one, so the
        // message shows whether the worst spot lies at a block's edge, such as frame 44099.
        double worst = 0;
        long worstAt = -1;
        for (int block = 0; block < kSeconds; ++block) {
            ASSERT_EQ(s.master.getSamples(out.data(), kRate, block * kRate), kRate);
            for (int i = 0; i < kRate; ++i) {
                const long frame = static_cast<long>(block) * kRate + i;
                // The output frame's time as a fractional position in the file: at 48000, output
                // frame 147 falls exactly on file frame 160, while frame 1 falls at about 1.088.
                const double at = static_cast<double>(frame) * fileRate / kRate;
                for (int ch = 0; ch < 2; ++ch) {
                    // The raw codec's signal between its samples.
                    const double sound = 0.9 * std::sin(0.05 * at * (ch + 1) + ch);
                    const double error = std::fabs(out[2 * i + ch] - sound);
                    if (error > worst) worst = error, worstAt = frame;
                }
            }
        }
        // Linear interpolation of this signal strays by at most 0.9 × 0.1² / 8 between samples.
        EXPECT_LT(worst, 0.002) << "at frame " << worstAt;
    }
}

// A raw codec whose opens or reads wait until released, as a file on a drive that does not answer.
class GatedCodec : public RawCodec {
public:
    // The flag picks the call that stalls: true holds opens and lets reads through, false does the
    // reverse.
    GatedCodec(TDSPAudioFormat format, bool gateOpen) : RawCodec(format, false), gateOpen_(gateOpen) {}
    bool open(OpenStruct* os) override {
        if (gateOpen_) hold();
        return RawCodec::open(os);
    }
    int getSamples(char* buffer, int frames, int startFrame) override {
        if (!gateOpen_) hold();
        return RawCodec::getSamples(buffer, frames, startFrame);
    }
    // Shared between the stalled thread, which sets entered, and the test, which sets release.
    // Nothing resets release, so later calls pass straight through.
    std::atomic<bool> entered{false}, release{false};

private:
    void hold() {
        entered = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool gateOpen_;
};

// One player held in an open or in a read (its file's drive does not answer) holds no other player:
// another opens, reads through both paths and closes meanwhile.
TEST(ZUMasterCodec, PlayersDecodeSideBySide) {
    for (bool heldInOpen : {true, false}) {
        SCOPED_TRACE(heldInOpen ? "held in its open" : "held in a converting read");
        TempDir heldDir;
        ZUMasterCodec held{ZUMasterCodec::kSamplerPlayerId};
        // A 48000 file read at 44100 sends the held read down the converting path.
        auto* gated = new GatedCodec(makeFormat(48000, 2, 16, 100000), heldInOpen);
        held.addCodec(gated);
        ZUCodecBase::OpenStruct heldOs;
        heldOs.path = ZUString(heldDir.file("held.raw").c_str());
        dravik::test::writeTextFile(heldDir.file("held.raw"), "");
        heldOs.format = makeFormat(44100, 2, 16, 0);
        std::vector<float> heldOut(4096 * 2);
        // For the held read, the open runs here first; the gate does not stop it.
        if (!heldInOpen) {
            ASSERT_TRUE(held.openFileOrStream(&heldOs, 4096));
        }
        // The held call returns only after release, so it needs its own thread. It uses heldOs and
        // heldOut by reference, which is why it is joined before they go out of scope.
        std::thread holder([&] {
            if (heldInOpen)
                held.openFileOrStream(&heldOs, 4096);
            else
                held.getSamples(heldOut.data(), 4096, 0);
        });
        // Waits until the codec is really stalled; otherwise the other player could finish before
        // the hold began and prove nothing.
        while (!gated->entered)
            std::this_thread::yield();

        // Runs on another thread so that a blocked player shows up as a timeout instead of hanging
        // the test. One setup matches its file's format, the other converts both rate and
        // channels.
        auto other = std::async(std::launch::async, [] {
            RawSetup direct(makeFormat(44100, 2, 16, 100000), false, 44100, 2);
            RawSetup converting(makeFormat(22050, 1, 16, 100000), false, 44100, 2);
            std::vector<short> shorts(4096 * 2);
            std::vector<float> floats(4096 * 2);
            const bool opened = direct.master.openFileOrStream(&direct.os, 4096) &&
                                converting.master.openFileOrStream(&converting.os, 4096);
            const int got = opened ? direct.master.getSamplesShort(shorts.data(), 4096, 0) +
                                         converting.master.getSamples(floats.data(), 4096, 0)
                                   : 0;
            direct.master.close();
            converting.master.close();
            // Both reads must be full, 8192 frames together. Samples are interleaved, so shorts[2]
            // is frame 1 of channel 0.
            return got == 2 * 4096 &&
                   shorts[2] == static_cast<short>(std::lrint(dravik::test::rawSignal(1, 0) * 32767));
        });
        const bool finished = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // Release and join come before the assertion, because ASSERT_TRUE returns on failure and
        // destroying a thread that is still joinable ends the process.
        gated->release = true;
        holder.join();
        ASSERT_TRUE(finished) << "another player waited for the held one";
        EXPECT_TRUE(other.get());
    }
}

TEST(ZUMasterCodec, TheDirectPathFillsTheBlockPastTheEndWithSilence) {
    RawSetup s(makeFormat(44100, 2, 16, 100000), false, 44100, 2);
    ASSERT_TRUE(s.master.openFileOrStream(&s.os, 4096));
    // Prefilled with 99, so the zeros checked below must have been written by the read.
    std::vector<short> out(4096 * 2, short(99));
    // Ten frames remain from 99990. Index 9 * 2 is therefore the file's last frame, 99999, and 10
    // * 2 is the first one of silence.
    EXPECT_EQ(s.master.getSamplesShort(out.data(), 4096, 100000 - 10), 10);
    EXPECT_EQ(out[9 * 2], static_cast<short>(std::lrint(dravik::test::rawSignal(100000 - 1, 0) * 32767)));
    EXPECT_EQ(out[10 * 2], 0);
    EXPECT_EQ(out.back(), 0);
}

TEST(ZUMasterCodec, RefusedReadsAndOpens) {
    RawSetup s(makeFormat(44100, 2, 16, 100000), false, 44100, 2);
    std::vector<float> out(4096 * 2);
    std::vector<short> shorts(4096 * 2);
    EXPECT_EQ(s.master.getSamples(out.data(), 1024, 0), 0);  // nothing open
    ASSERT_TRUE(s.master.openFileOrStream(&s.os, 4096));
    // Each refusal changes one argument of a read that otherwise works: 1024 frames from 0 succeed
    // further down.
    EXPECT_EQ(s.master.getSamples(out.data(), 255, 0), 0);
    EXPECT_EQ(s.master.getSamples(out.data(), 1024, -1), 0);
    EXPECT_EQ(s.master.getSamples(nullptr, 1024, 0), 0);
    EXPECT_EQ(s.master.getSamples(out.data(), 4097, 0), 0);  // above the size given at open
    EXPECT_EQ(s.master.getSamplesShort(shorts.data(), 255, 0), 0);
    EXPECT_EQ(s.master.getSamplesShort(shorts.data(), 1024, -1), 0);
    // Refused reads are turned away before the codec is asked for samples.
    EXPECT_TRUE(s.codec->requests.empty());

    // A second open leaves the open track alone.
    ZUCodecBase::OpenStruct other;
    other.path = s.os.path;
    other.format = makeFormat(44100, 2, 16, 0);
    EXPECT_FALSE(s.master.openFileOrStream(&other, 4096));
    EXPECT_EQ(s.master.getSamples(out.data(), 1024, 0), 1024);
    s.master.close();
    EXPECT_FALSE(s.codec->opened);
    EXPECT_FALSE(s.master.isOpen());
    EXPECT_EQ(s.master.getSamples(out.data(), 1024, 0), 0);
}

TEST(ZUMasterCodec, WhichPathsReachTheDecoders) {
    RawSetup s(makeFormat(44100, 2, 16, 1000), false, 44100, 2);
    LogCapture log;
    // Closes after each try, since an open track would make the next open fail, and restores the
    // format because an open writes its results into it.
    auto open = [&](const char* path) {
        s.os.path = ZUString(path);
        bool ok = s.master.openFileOrStream(&s.os, 4096);
        s.master.close();
        s.os.format = makeFormat(44100, 2, 16, 0);
        return ok;
    };
    EXPECT_FALSE(open((s.dir.path() + "/missing.raw").c_str()));
    EXPECT_TRUE(s.codec->attempts.empty());
    EXPECT_EQ(log.text(), "");  // a missing file is refused silently

    // These two paths name no file on disk yet still go to the decoders. The raw codec records
    // each attempt and declines, which leads to the log message.
    EXPECT_FALSE(open("pulselocker://song/42"));
    EXPECT_FALSE(open("---$"));
    ASSERT_EQ(s.codec->attempts.size(), 2u);
    EXPECT_EQ(s.codec->attempts[0], "pulselocker://song/42");
    EXPECT_EQ(s.codec->attempts[1], "---$");
    EXPECT_NE(log.text().find("no suitable codec found"), std::string::npos);

    // A stream skips the decoders that cannot read one.
    std::istringstream stream("not audio");
    s.os.stream = &stream;
    EXPECT_FALSE(open("stream.raw"));
    // Still the two earlier attempts: the codec was passed over, not asked and refused.
    EXPECT_EQ(s.codec->attempts.size(), 2u);
    s.codec->streams = true;
    EXPECT_TRUE(open("stream.raw"));
    s.os.stream = nullptr;

    // No output format: refused before any decoder runs.
    s.os.path = ZUString(s.dir.file("track.raw").c_str());
    // The path exists again, which leaves the zero sample rate as the reason to refuse.
    s.os.format = makeFormat(0, 2, 16, 0);
    EXPECT_FALSE(s.master.openFileOrStream(&s.os, 4096));
}

TEST(ZUMasterCodec, RegistersSixteenDecodersAtMost) {
    ZUMasterCodec master(ZUMasterCodec::kSamplerPlayerId);
    EXPECT_EQ(master.codecCount(), 1);  // the audio decoder
    // Counts from 1 because the built-in audio decoder already takes a place: fifteen additions
    // fill the sixteen, and the next is refused without changing the count.
    for (int i = 1; i < 16; i++)
        EXPECT_TRUE(master.addCodec(new RawCodec(makeFormat(44100, 2, 16, 1), false)));
    EXPECT_FALSE(master.addCodec(new RawCodec(makeFormat(44100, 2, 16, 1), false)));
    EXPECT_EQ(master.codecCount(), 16);
}

}  // namespace
