#include "library/batchanalysis/ZUBatchAudioDetection.h"

#include "BatchFiles.h"
#include "LogCapture.h"
#include "library/database/ZUDatabase.h"
#include "media/codecs/ZUMasterCodec.h"
#include "signal/dspcore/PitchKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using dravik::test::BeatTrack;
using dravik::test::BeatTrackOptions;
using dravik::test::Stripe;

namespace {

class BatchAnalysis : public dravik::test::BatchFiles {};

TEST_F(BatchAnalysis, AnMp3IsAnalysedIntoTheLibrary) {
    BeatTrackOptions options;
    options.bpm = 123;
    options.seconds = 30;
    options.drums = true;
    const BeatTrack track = dravik::test::beatTrack(options);
    const std::string path = makeFile("drums.mp3", track.audio, {"-c:a", "libmp3lame", "-b:a", "192k"});
    addToLibrary(path);
    for (bool useV1 : {false, true}) {
        SCOPED_TRACE(useV1 ? "version 1" : "version 2");
        ZUBatchAudioDetection batch(stripes_, useV1, false, &library_);
        batch.analyzeFileAndUpdateDatabase(ZUString(path.c_str()), 0);
        const TZUDatabaseTrack t = record(path);
        EXPECT_NEAR(t.tempo, 123, 0.1);
        EXPECT_EQ(t.tags[TagTempo].toStdString(), "123.0");
        EXPECT_NEAR(t.lengthMs, 30000, 60);  // the encoder pads the last frame
        EXPECT_TRUE(t.gainValid);
        EXPECT_GT(t.gain, -15);
        EXPECT_LT(t.gain, 30);
        EXPECT_EQ(t.keyIndex, 0);  // key detection was not asked for

        Stripe s;
        ASSERT_TRUE(stripeOf(t, s)) << t.stripeName.toStdString();
        EXPECT_EQ(s.version, 1);
        EXPECT_EQ(s.count % 441, 0);
        EXPECT_NEAR(s.count, 30 * 441, 441);
        EXPECT_GT(s.scale, 1.0f);
        EXPECT_EQ(s.grid, 0);
        EXPECT_GT(*std::max_element(s.levels.begin(), s.levels.end()), 0);
        // The beat grid: every beat after the first second has its position, each within
        // 12 ms of the beat (the encoder shifts the audio by a few samples).
        ASSERT_GE(s.beats.size() + 3, track.beats.size());
        for (int b : s.beats) {
            double nearest = 1e9;
            for (double beat : track.beats)
                nearest = std::min(nearest, std::fabs(b * 100.0 - beat));
            EXPECT_LT(nearest / 44.1, 12.0) << "beat position " << b;
        }
    }
}

// A steady tone has no tempo whatever rate its file has: a file of another rate is decoded
// without a seam between the blocks the analysis reads (one a second, which it took for beats).
TEST_F(BatchAnalysis, ASteadyToneHasNoTempoAtAnyRate) {
    std::vector<float> tone(30 * 44100);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.25 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / 44100.0));
    for (const char* rate : {"44100", "96000", "192000"}) {
        SCOPED_TRACE(rate);
        const std::string path =
            makeFile(std::string("tone") + rate + ".wav", tone, {"-ar", rate, "-c:a", "pcm_s24le"});
        addToLibrary(path);
        ZUBatchAudioDetection batch(stripes_, false, false, &library_);
        batch.analyzeFileAndUpdateDatabase(ZUString(path.c_str()), 0);
        EXPECT_EQ(record(path).tempo, 0);
    }
}

TEST_F(BatchAnalysis, TheKeyIsStoredWhenAskedAndNeverErased) {
    const std::string music = makeFile("cadence.wav", dravik::test::cadence(0, true, 15.0), {"-c:a", "pcm_s16le"});
    const std::string silence = makeFile("silence.wav", std::vector<float>(12 * 44100, 0.0f), {"-c:a", "pcm_s16le"});
    addToLibrary(music);
    addToLibrary(silence);
    const int aMinor = getPitchKeyIndex("08m/Am");
    library_.updateTrack(ZUString(silence.c_str()), 0, 0, false, "08m/Am", false, 0);

    ZUBatchAudioDetection batch(stripes_, false, false, &library_);
    batch.analyzeFileAndUpdateDatabase(ZUString(music.c_str()), 0);
    EXPECT_EQ(record(music).keyIndex, 0);
    batch.setDetectMusicalKey(true);
    batch.analyzeFileAndUpdateDatabase(ZUString(music.c_str()), 0);
    EXPECT_EQ(record(music).keyIndex, aMinor);
    EXPECT_FALSE(record(music).tags[TagKey].isEmpty());
    // Silence has no key: the key stored before stays.
    batch.analyzeFileAndUpdateDatabase(ZUString(silence.c_str()), 0);
    EXPECT_EQ(record(silence).keyIndex, aMinor);
    batch.setDetectMusicalKey(false);
    batch.analyzeFileAndUpdateDatabase(ZUString(music.c_str()), 0);
    EXPECT_EQ(record(music).keyIndex, aMinor);
}

struct LengthCase {
    int frames;
    bool analysed;
};

// The longest file analysed, the shortest skipped, a second block of one frame, and a
// track too short for a tempo.
TEST_F(BatchAnalysis, LengthsAtTheBoundaries) {
    const LengthCase cases[] = {{52964099, true}, {52964100, false}, {44101, true}, {418950, true}};
    ZUBatchAudioDetection batch(stripes_, false, false, &library_);
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.frames);
        const std::string path = makeWav(std::to_string(c.frames) + ".wav", c.frames);
        addToLibrary(path);
        batch.analyzeFileAndUpdateDatabase(ZUString(path.c_str()), 0);
        const TZUDatabaseTrack t = record(path);
        std::remove(path.c_str());  // the long ones take room
        if (!c.analysed) {
            EXPECT_EQ(t.lengthMs, TZUDatabaseTrack().lengthMs);
            EXPECT_TRUE(t.stripeName.isEmpty());
            EXPECT_FALSE(t.gainValid);
            continue;
        }
        EXPECT_EQ(t.lengthMs, std::lround(c.frames / 44.1));
        if (c.frames == 418950) {
            EXPECT_EQ(t.tempo, 0.0f);  // under 10 s: no tempo
        }
        EXPECT_TRUE(t.gainValid);
        Stripe s;
        ASSERT_TRUE(stripeOf(t, s));
        const int blocks = (c.frames + 44099) / 44100;
        EXPECT_EQ(s.count, 441 * blocks);
        if (c.frames <= 418950) {
            EXPECT_TRUE(s.beats.empty());
        }
        if (c.frames == 44101) {
            // The one frame of the second block gives no display value and no onset.
            EXPECT_TRUE(std::all_of(s.levels.begin() + 441, s.levels.end(), [](uint8_t v) { return v == 0; }));
            EXPECT_GT(s.levels[440], 0);
            EXPECT_TRUE(std::all_of(s.detection.begin() + 442, s.detection.end(), [](float v) { return v == 0; }));
        }
    }
}

TEST_F(BatchAnalysis, FilesItCannotUseAndFilesTheLibraryDoesNotKnow) {
    const std::string text = dir_.file("notes.mp3");
    dravik::test::writeTextFile(text, "these are not sounds");
    const std::string tiny = makeWav("tiny.wav", 1000);
    const std::string stranger = makeWav("stranger.wav", 5 * 44100);
    addToLibrary(text);
    addToLibrary(tiny);
    ZUBatchAudioDetection batch(stripes_, false, false, &library_);

    batch.analyzeFileAndUpdateDatabase(ZUString(text.c_str()), 0);
    batch.analyzeFileAndUpdateDatabase(ZUString(dir_.file("missing.mp3").c_str()), 0);
    EXPECT_EQ(record(text).lengthMs, TZUDatabaseTrack().lengthMs);
    EXPECT_TRUE(record(text).stripeName.isEmpty());

    // Too short for one loudness window: a length and a stripe, but no gain.
    batch.analyzeFileAndUpdateDatabase(ZUString(tiny.c_str()), 0);
    EXPECT_EQ(record(tiny).lengthMs, 23);
    EXPECT_FALSE(record(tiny).gainValid);
    EXPECT_FALSE(record(tiny).stripeName.isEmpty());

    dravik::test::LogCapture log;
    batch.analyzeFileAndUpdateDatabase(ZUString(stranger.c_str()), 0);
    EXPECT_NE(log.text().find("not in the library, analysed without a stripe"), std::string::npos) << log.text();
    TZUDatabaseTrack t;
    EXPECT_FALSE(library_.getTrackIdOnlyIfFound(-1, ZUString(stranger.c_str()), &t));
}

// The stored gain is the loudness of both channels as the reference tool measures it: a wide
// image, one silent channel and channels in anti-phase (whose mono mix is silence) all get
// the tool's value; a file silent on both channels gets no gain.
TEST_F(BatchAnalysis, TheStoredGainIsTheLoudnessOfBothChannels) {
    const std::string chords = makeMono("chords.wav", dravik::test::cadence(3, false, 12.0));
    BeatTrackOptions options;
    options.seconds = 12;
    options.drums = true;
    std::vector<float> drums = dravik::test::beatTrack(options).audio;
    for (float& v : drums)
        v *= 0.4f;
    const std::string beats = makeMono("beats.wav", drums);
    struct Case {
        std::string path;
        bool hasGain;
    };
    const Case cases[] = {
        {sox(dir_.file("wide.wav"), {"-M", chords, beats, dir_.file("wide.wav")}), true},
        {sox(dir_.file("left.wav"), {chords, dir_.file("left.wav"), "remix", "1", "0"}), true},
        {sox(dir_.file("anti.wav"), {chords, dir_.file("anti.wav"), "remix", "1", "1i"}), true},
        {sox(dir_.file("silent.wav"),
             {"-n", "-r", "44100", "-c", "2", "-b", "16", dir_.file("silent.wav"), "trim", "0", "5"}),
         false},
    };
    ZUBatchAudioDetection batch(stripes_, false, false, &library_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        addToLibrary(c.path);
        batch.analyzeFileAndUpdateDatabase(ZUString(c.path.c_str()), 0);
        const TZUDatabaseTrack t = record(c.path);
        EXPECT_EQ(t.gainValid, c.hasGain);
        if (c.hasGain) {
            EXPECT_NEAR(t.gain, referenceGain(c.path), 0.05);
        }
    }
}

// The container's length is an estimate: VBR MP3 files without a length header, with
// silence before or after the music, and an Ogg file cut out of a longer one store the
// length decoding finds, and every decoded second is analysed.
TEST_F(BatchAnalysis, TheLengthIsWhatDecodingFinds) {
    const std::string music =
        sox(dir_.file("music.wav"), {"-n", "-r", "44100", "-c", "2", "-b", "16", dir_.file("music.wav"), "synth", "1",
                                     "pluck", "C3", "repeat", "19", "vol", "0.5"});
    const std::string silence = sox(dir_.file("silence.wav"), {"-n", "-r", "44100", "-c", "2", "-b", "16",
                                                               dir_.file("silence.wav"), "trim", "0", "30"});
    const std::string before = sox(dir_.file("before.wav"), {silence, music, dir_.file("before.wav")});
    const std::string after = sox(dir_.file("after.wav"), {music, silence, dir_.file("after.wav")});
    auto encode = [&](const std::string& from, const std::string& name, const std::vector<std::string>& codec,
                      const std::vector<std::string>& input = {}) {
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y"};
        args.insert(args.end(), input.begin(), input.end());
        args.insert(args.end(), {"-i", from});
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(dir_.file(name));
        EXPECT_TRUE(dravik::test::runProgram(args)) << name;
        return dir_.file(name);
    };
    const std::vector<std::string> vbr{"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"};
    const std::string ogg = encode(music, "whole.ogg", {"-c:a", "libvorbis"});
    struct Case {
        std::string path;
        int musicFrom, musicTo;  // seconds
    };
    const Case cases[] = {
        {encode(before, "before.mp3", vbr), 30, 50},
        {encode(after, "after.mp3", vbr), 0, 20},
        {encode(ogg, "cut.ogg", {"-c", "copy"}, {"-ss", "3"}), 0, 17},
    };
    ZUBatchAudioDetection batch(stripes_, false, false, &library_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int frames = decodedFrames(c.path);
        {
            // The fixture: the container's estimate is off by more than half a second.
            ZUMasterCodec codec(30);
            ZUCodecBase::OpenStruct os;
            os.path = ZUString(c.path.c_str());
            os.format = TDSPAudioFormat{44100, 2, 32, 32, 0, 0};
            ASSERT_TRUE(codec.openFileOrStream(&os, 88200));
            EXPECT_GT(std::abs(os.format.length - frames), 22050) << os.format.length << " " << frames;
        }
        addToLibrary(c.path);
        batch.analyzeFileAndUpdateDatabase(ZUString(c.path.c_str()), 0);
        const TZUDatabaseTrack t = record(c.path);
        EXPECT_NEAR(t.lengthMs, frames / 44.1, 30);
        Stripe s;
        ASSERT_TRUE(stripeOf(t, s));
        EXPECT_EQ(s.count, 441 * ((frames + 44099) / 44100));
        // The music's last second has its display levels.
        const int last = (c.musicTo - 1) * 441;
        EXPECT_GT(*std::max_element(s.levels.begin() + last, s.levels.begin() + last + 441), 0);
        EXPECT_TRUE(t.gainValid);
    }
}

// An AIFF file whose header announces hours but holds five seconds: decoded before anything
// is analysed, it is found short enough and analysed with its true length.
TEST_F(BatchAnalysis, AFileAnnouncedTooLongIsMeasuredByDecoding) {
    const std::string path = dir_.file("announced.aiff");
    ASSERT_TRUE(dravik::test::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=330:duration=5", "-ac", "1", "-c:a", "pcm_s16be", path}));
    std::string bytes = dravik::test::readTextFile(path);
    const size_t comm = bytes.find("COMM");
    ASSERT_NE(comm, std::string::npos);
    const char frames[4] = {0x7F, 0x7F, 0x7F, 0x00};  // big-endian frame count: hours
    std::memcpy(&bytes[comm + 10], frames, 4);
    dravik::test::writeTextFile(path, bytes);
    {
        ZUMasterCodec codec(30);
        ZUCodecBase::OpenStruct os;
        os.path = ZUString(path.c_str());
        os.format = TDSPAudioFormat{44100, 2, 32, 32, 0, 0};
        ASSERT_TRUE(codec.openFileOrStream(&os, 88200));
        EXPECT_GE(os.format.length, ZUBatchAudioDetection::kMaxFrames);  // the fixture
    }
    addToLibrary(path);
    ZUBatchAudioDetection batch(stripes_, false, false, &library_);
    batch.analyzeFileAndUpdateDatabase(ZUString(path.c_str()), 0);
    const TZUDatabaseTrack t = record(path);
    EXPECT_EQ(t.lengthMs, 5000);
    EXPECT_TRUE(t.gainValid);
    Stripe s;
    ASSERT_TRUE(stripeOf(t, s));
    EXPECT_EQ(s.count, 5 * 441);
}

}  // namespace
