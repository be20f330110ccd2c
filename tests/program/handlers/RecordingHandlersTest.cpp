// Recording and broadcasting handlers: audio files recorded through the pumped device and read
// back, the recording callback's fan-out, the broadcast settings and a real Icecast server.

#include "AudioTool.h"
#include "IcecastServer.h"
#include "base/common/ZURealtime.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "library/database/ZUDatabase.h"
#include "media/codecs/ZUVideoRecorder.h"
#include "program/handlers/EngineRig.h"
#include "program/handlers/HandlerFakes.h"
#include "program/handlers/ZURecordingHandlers.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUPreferences.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using handlertest::ContextScope;
using handlertest::EngineRig;
using handlertest::FakeControls;

namespace {

using Clock = std::chrono::steady_clock;

// Polls every 20 ms on the calling thread, so a condition may do work of its own, as the broadcast
// test's does when it runs the tick. The last check after the deadline catches a condition that
// came true during the final sleep.
bool waitUntil(const std::function<bool()>& condition, double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// The menu callback takes its command as a pointer. The number is widened to intptr_t first so
// that the cast to a pointer has the same size.
void* command(int c) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(c));
}

// Gives the largest absolute sample. An empty list gives 0, so a recording that decodes to nothing
// fails the loudness check just as a silent one does.
float peak(const std::vector<float>& samples) {
    float p = 0.0f;
    for (float s : samples)
        p = std::max(p, std::fabs(s));
    return p;
}

// The fixture keeps the fake dialogs, the fake buttons and the preferences that the handlers reach
// through the handler context. A test adds the engine parts it needs as locals and hangs them on
// the context.
class RecordingHandlers : public ::testing::Test {
protected:
    ZUDatabase library_;
    void SetUp() override {
        prefs = std::make_unique<ZUPreferences>(dir.file("settings.xml").c_str(), nullptr);
        handlerContext().preferences = prefs.get();
        handlerContext().userHomeDir = ZUString((dir.path() + "/").c_str());
        // The cases share the process: a recording's note an earlier case left goes first.
        updateRecordingState();
        // The call above may have withdrawn such a note, and the tests compare the withdrawn list
        // exactly.
        scope.dialogs.withdrawn.clear();
    }
    bool lit(const char* action) { return scope.controls.switched[FakeControls::key(action, -1)]; }
    // The button takes its new state before its handler runs, so press(false) on a lit button is
    // the user switching it off.
    void press(bool on) {
        scope.controls.switched[FakeControls::key("recording", -1)] = on;
        FRecordingChooseType(-1, 0, 0, nullptr);
    }

    // The menu reports the `recording` node that opened it.
    void choose(int c) { menuCallbackRecordMenu(&recordingNode, 0, command(c)); }

    dravik::test::TempDir dir;
    ContextScope scope;
    std::unique_ptr<ZUPreferences> prefs;
    // The node carries the action index of `recording`, the same action whose button state the
    // tests read with lit().
    ZUDrawNode recordingNode{nullptr, nullptr, 1.0f, GetActionIndex("recording"), -1, -1};
};

TEST_F(RecordingHandlers, BroadcastSettingsComeFromThePreferences) {
    ZUAudioBroadcast::Settings base;
    base.host = "default-host";
    base.password = "kept";
    // Nothing is stored yet, so the values below are the defaults, except the host and password,
    // which come from the base settings.
    ZUAudioBroadcast::Settings s = broadcastSettingsFromPreferences(prefs.get(), base);
    EXPECT_EQ(s.serverType, 1);
    EXPECT_EQ(s.format, 0);
    EXPECT_EQ(s.bitRate, 128000);
    EXPECT_EQ(s.channels, 2);
    EXPECT_TRUE(s.updateMetadata);
    // A new broadcast names no track until the tick hands it the playing one's names.
    base.artist = "Artist";
    base.title = "Last Song";
    s = broadcastSettingsFromPreferences(prefs.get(), base);
    EXPECT_TRUE(s.artist.isEmpty() && s.title.isEmpty() && s.album.isEmpty()) << s.title.toStdString();
    EXPECT_EQ(s.host.toStdString(), "default-host");  // absent texts keep the broadcaster's own
    EXPECT_EQ(s.password.toStdString(), "kept");

    // The preference is an index into the bit rates, not a rate. Indexes outside the table, here 7
    // and -1, give 128000, the same as when nothing is stored.
    struct Row {
        int index;
        int bitRate;
    } rates[] = {{0, 64000}, {1, 96000}, {2, 128000}, {3, 192000}, {4, 320000}, {7, 128000}, {-1, 128000}};
    for (const Row& r : rates) {
        prefs->setValue("BroadcastEncBitrate", r.index, 0, false, false);
        EXPECT_EQ(broadcastSettingsFromPreferences(prefs.get(), base).bitRate, r.bitRate) << r.index;
    }
    // The stored type is not the server type itself: 0 maps to 1, 1 to 2 and 2 to 0. An unknown
    // value such as -3 ends at 0, while an absent one gave 1 above.
    struct Type {
        int preference;
        int serverType;
    } types[] = {{0, 1}, {1, 2}, {2, 0}, {-3, 0}};
    for (const Type& t : types) {
        prefs->setValue("BroadcastType", t.preference, 0, false, false);
        EXPECT_EQ(broadcastSettingsFromPreferences(prefs.get(), base).serverType, t.serverType) << t.preference;
    }
    // The channels preference is an index too: 0 means one channel. The stored texts now replace
    // the base settings' own, as the host shows.
    prefs->setValue("BroadcastEncFormat", 1, 0, false, false);
    prefs->setValue("BroadcastEncChannels", 0, 0, false, false);
    prefs->setValue("BroadcastUpdateMetadata", 0, 0, false, false);
    prefs->setValue("BroadcastHost", "radio.local", 0, false, false);
    prefs->setValue("BroadcastMount", "/live", 0, false, false);
    prefs->setValue("BroadcastStreamGenre", "Jazz", 0, false, false);
    s = broadcastSettingsFromPreferences(prefs.get(), base);
    EXPECT_EQ(s.format, 1);
    EXPECT_EQ(s.channels, 1);
    EXPECT_FALSE(s.updateMetadata);
    EXPECT_FALSE(s.allowPlain);
    EXPECT_EQ(s.host.toStdString(), "radio.local");
    EXPECT_EQ(s.mount.toStdString(), "/live");
    EXPECT_EQ(s.genre.toStdString(), "Jazz");
    EXPECT_EQ(s.sampleRate, 44100);
    // A plain connection has to be asked for. It stayed off above with nothing stored.
    prefs->setValue("BroadcastAllowPlain", 1, 0, false, false);
    EXPECT_TRUE(broadcastSettingsFromPreferences(prefs.get(), base).allowPlain);
}

TEST_F(RecordingHandlers, AudioRecordingsGetTheirExtensionAndReadBack) {
    decktest::encode(decktest::clickTrack(120, 10), dir.file("track.wav"), dir.path(), decktest::kWav);
    EngineRig rig(dir.path(), &library_);
    ASSERT_TRUE(decktest::loadFully(rig.deckA, dir.file("track.wav")));
    handlerContext().engine->audioOutput = rig.output.get();
    // The deck keeps playing across the rows, so each recording picks up sound from where the
    // previous one left the track.
    rig.deckA.PlayPause(1);

    // A name the recorder does not take as it is gets ".aif", and the user is told the name in a
    // note that needs no answer.
    struct Row {
        // `typed` is the name given in the chooser, `written` the file expected on disk, and
        // `told` the start of the note, or null when the name is taken as it is. "mix.MP3" shows
        // that the extension's case does not matter.
        const char* typed;
        const char* written;
        const char* told;
    } rows[] = {
        {"plain", "plain.aif", "Recording to \"plain.aif\": the mix is recorded as AIFF, so \".aif\" was added"},
        {"mix.MP3", "mix.MP3", nullptr},
        {"take.wav", "take.wav.aif", "Recording to \"take.wav.aif\""}};
    for (const Row& r : rows) {
        scope.dialogs.files = {dir.file(r.typed)};
        // Both lists are compared per row, so what the previous row left must go first.
        scope.dialogs.notes.clear();
        scope.dialogs.withdrawn.clear();
        choose(100);
        EXPECT_TRUE(scope.dialogs.posted.empty()) << r.typed;
        EXPECT_TRUE(scope.dialogs.messages.empty()) << r.typed;
        if (r.told) {
            ASSERT_EQ(scope.dialogs.notes.size(), 1u) << r.typed;
            // rfind with position 0 is a prefix test, which leaves the rest of the note's wording
            // free.
            EXPECT_EQ(scope.dialogs.notes[0].rfind(r.told, 0), 0u) << scope.dialogs.notes[0];
        } else {
            EXPECT_TRUE(scope.dialogs.notes.empty()) << r.typed;
        }
        EXPECT_TRUE(lit("recording")) << r.typed;
        EXPECT_TRUE(lit("recording_audio")) << r.typed;
        EXPECT_TRUE(scope.dialogs.chooserCalls.back().save);
        EXPECT_EQ(scope.dialogs.chooserCalls.back().folder, dir.path() + "/");
        // Two seconds, paced so that the recorder's one-second ring never overflows.
        for (int part = 0; part < 4; part++) {
            // Four parts of 43 blocks make the 172 blocks that the decoded length is compared with
            // below.
            ASSERT_TRUE(rig.play(43));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            updateRecordingState();  // the tick's
        }
        EXPECT_TRUE(scope.dialogs.withdrawn.empty()) << "the note stays while the recording runs";
        press(false);  // the lit `recording` button, pressed, stops the recording
        EXPECT_FALSE(rig.output->isRecording());
        EXPECT_FALSE(lit("recording_audio"));
        // Its note goes with it, once.
        updateRecordingState();
        updateRecordingState();
        // The note is withdrawn by its title. Two ticks ran since the stop, so a single entry
        // shows that the second one withdrew nothing more. The row without a note must withdraw
        // none.
        EXPECT_EQ(scope.dialogs.withdrawn, r.told ? std::vector<std::string>{"Recording"} : std::vector<std::string>{})
            << r.typed;

        ASSERT_TRUE(std::filesystem::exists(dir.file(r.written))) << r.written;
        // The file is decoded to two interleaved channels, so half the sample count is the number
        // of frames. The length may differ by 8820 frames, a fifth of a second.
        std::vector<float> back = dravik::test::decodeWithFfmpeg(dir.file(r.written), 2, dir.path());
        EXPECT_NEAR(back.size() / 2.0, 172.0 * EngineRig::kBlock, 44100 * 0.2) << r.written;
        EXPECT_GT(peak(back), 0.05f) << r.written;
    }

    // Cancelled: nothing records and both buttons stay off.
    choose(100);
    // No new name was handed to the chooser for this call, which counts as cancelling it.
    EXPECT_FALSE(rig.output->isRecording());
    EXPECT_FALSE(lit("recording"));
    // Without a main window nothing starts.
    scope.controls.mainWindow = false;
    // A name is ready this time, so the absent window is what keeps the recording from starting.
    scope.dialogs.files = {dir.file("never")};
    FRecording(1, 0, 0, nullptr);
    EXPECT_FALSE(rig.output->isRecording());
    // The rig is local to this test and goes away before the fixture does, so the context must not
    // keep a pointer into it.
    handlerContext().engine->audioOutput = nullptr;
}

// The chooser asks before replacing the name the user chose; with an extension added, the file
// written is another one, which must not be replaced without asking either.
TEST_F(RecordingHandlers, ANameWithItsExtensionAddedReplacesAFileOnlyWhenTheUserAgrees) {
    EngineRig rig(dir.path(), &library_);
    ZUVideoRecorder video;
    handlerContext().engine->audioOutput = rig.output.get();
    handlerContext().engine->videoRecorder = &video;
    auto contents = [](const std::string& path) { return dravik::test::readFileBytes(path); };
    // The first two names are what "take.wav" and "clip" turn into once the extension is added.
    // "own.aif" is chosen as it stands.
    for (const char* name : {"take.wav.aif", "clip.mp4", "own.aif"})
        std::ofstream(dir.file(name), std::ios::binary) << "an earlier recording";

    // The user declines here, so neither recorder may start and the old contents must survive.
    scope.dialogs.answer = false;
    scope.dialogs.files = {dir.file("take.wav")};
    choose(100);
    EXPECT_FALSE(rig.output->isRecording());
    EXPECT_FALSE(lit("recording") || lit("recording_audio"));
    scope.dialogs.files = {dir.file("clip")};
    choose(110);
    EXPECT_FALSE(video.isRecording());
    EXPECT_FALSE(handlerContext().videoRecorderStarted);
    EXPECT_EQ(contents(dir.file("take.wav.aif")), "an earlier recording");
    EXPECT_EQ(contents(dir.file("clip.mp4")), "an earlier recording");
    // One question for each changed name, and it names the file that would be written, not the one
    // typed.
    ASSERT_EQ(scope.dialogs.questions.size(), 2u);
    EXPECT_NE(scope.dialogs.questions[0].find("\"take.wav.aif\" already exists"), std::string::npos)
        << scope.dialogs.questions[0];
    EXPECT_NE(scope.dialogs.questions[1].find("\"clip.mp4\" already exists"), std::string::npos);

    // Agreed, or the chosen name itself (which the chooser asked about): recorded there.
    for (const char* typed : {"take.wav", "own.aif"}) {
        // strcmp gives 0 on a match, so the answer is yes for "take.wav" and no for "own.aif". If
        // the second were asked about by mistake, the no would keep it from recording and the
        // check below would fail.
        scope.dialogs.answer = !std::strcmp(typed, "take.wav");
        scope.dialogs.files = {dir.file(typed)};
        choose(100);
        EXPECT_TRUE(rig.output->isRecording()) << typed;
        press(false);
    }
    // Only "take.wav" added a question to the two from before.
    EXPECT_EQ(scope.dialogs.questions.size(), 3u);
    // An AIFF file begins with the chunk name FORM, so the earlier text has been replaced by a
    // real recording.
    EXPECT_EQ(contents(dir.file("take.wav.aif")).rfind("FORM", 0), 0u);
    EXPECT_EQ(contents(dir.file("own.aif")).rfind("FORM", 0), 0u);
    handlerContext().engine->audioOutput = nullptr;
    handlerContext().engine->videoRecorder = nullptr;
}

TEST_F(RecordingHandlers, TheCallbackFeedsRecordingSlotsAndOnlyARecordingVideoRecorder) {
    ZUVideoRecorder video;
    ZUSamplerSlots table;
    // The callback finds the recording slots through this table, as none is passed to it.
    handlerContext().engine->samplerSlots = &table;
    // The test owns the player that the table creates. It is declared after the table, so it is
    // destroyed before it.
    std::unique_ptr<ZUSamplerPlayer> made(table.create(0, &library_));
    ASSERT_TRUE(made);
    ZUSamplerPlayer& slot = *made;
    ASSERT_TRUE(slot.startStopRecordingFromAudioRecCallback(true, ZUString(dir.file("slot.aif").c_str())));
    // One block is 4410 stereo frames, interleaved, which is a tenth of a second at 44100 Hz.
    std::vector<float> block(2 * 4410);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = 0.5f * std::sin(i * 0.05f);
    for (int b = 0; b < 10; b++) {
        {
            // The inner braces end the audio thread scope before the sleep, so the wait does not
            // run inside it.
            ZURealtime::AudioThreadScope audio;
            // The callback reports the full block as taken, both with a video recorder that is not
            // recording and with none at all.
            EXPECT_EQ(audioVideoRecCallback(block.data(), 4410, 2, &video), 4410);
            EXPECT_EQ(audioVideoRecCallback(block.data(), 4410, 2, nullptr), 4410);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the slot's recorder writes
    }
    slot.startStopRecordingFromAudioRecCallback(false, ZUString(""));
    // The recorder was handed ten blocks but was not recording, so its time has not moved.
    EXPECT_EQ(video.getSeconds(), 0.0f);
    ASSERT_TRUE(std::filesystem::exists(dir.file("slot.aif")));
    std::vector<float> back = dravik::test::decodeWithFfmpeg(dir.file("slot.aif"), 2, dir.path());
    // Two calls in each of ten turns give 20 blocks of 4410 frames in two channels, 176400
    // samples. The count is exact, so a single dropped block fails it.
    EXPECT_EQ(back.size(), 2u * 4410 * 20);
}

TEST_F(RecordingHandlers, VideoChoicesSetTheFormatAndStopOnlyWhatRuns) {
    ZUVideoRecorder video;
    handlerContext().engine->videoRecorder = &video;
    choose(130);  // cancelled chooser
    EXPECT_FALSE(video.isRecording());
    EXPECT_FALSE(handlerContext().videoRecorderStarted);
    // The chooser was opened before it was cancelled, so its filter can be checked although
    // nothing was recorded.
    EXPECT_EQ(scope.dialogs.chooserCalls.back().filter, "MPEG 4 Video (*.mp4)|*.mp4");

    // The name has no extension, so ".mp4" is added and the user is told in a note, as with audio
    // names.
    scope.dialogs.files = {dir.file("clip")};
    choose(110);
    EXPECT_TRUE(video.isRecording());
    EXPECT_TRUE(handlerContext().videoRecorderStarted);
    EXPECT_TRUE(lit("recording"));
    EXPECT_FALSE(lit("recording_audio"));
    ASSERT_EQ(scope.dialogs.notes.size(), 1u) << "\".mp4\" was added";
    // The format is fixed while recording.
    EXPECT_FALSE(video.setFormat(1280, 720, 30.0, 44100, 1, 1, true));

    // A broadcast also runs: the button stops it alone.
    ZUAudioBroadcast broadcast;
    handlerContext().engine->audioBroadcast = &broadcast;
    // The flag alone makes the handlers treat the broadcast as running. This one has not been
    // opened, so no server is needed here.
    handlerContext().audioBroadcastStarted = true;
    // With both running, the press ends the broadcast and leaves the video alone. The button stays
    // lit, and the second press below then reaches the video.
    press(false);
    EXPECT_FALSE(handlerContext().audioBroadcastStarted);
    EXPECT_TRUE(video.isRecording());
    EXPECT_TRUE(lit("recording")) << "still lit while the video records: the next press stops it";
    updateRecordingState();
    EXPECT_TRUE(scope.dialogs.withdrawn.empty()) << "the video's note stays while it records";
    press(false);
    EXPECT_FALSE(video.isRecording());
    EXPECT_FALSE(handlerContext().videoRecorderStarted);
    updateRecordingState();
    // The video's note has its own title, "Video recording", where the audio recording's is
    // "Recording", so each can be withdrawn by itself.
    EXPECT_EQ(scope.dialogs.withdrawn, std::vector<std::string>{"Video recording"});
    handlerContext().engine->audioBroadcast = nullptr;
    handlerContext().engine->videoRecorder = nullptr;
}

// A video recording whose file cannot be made (a folder that is missing, a named pipe that
// would hold the recorder until a reader came) is not started, and the user learns why.
TEST_F(RecordingHandlers, AVideoRecordingThatCannotStartSaysWhy) {
    ZUVideoRecorder video;
    handlerContext().engine->videoRecorder = &video;
    const std::string pipe = dir.file("pipe.mp4");
    // The named pipe exists and can be opened for writing, so a missing path is not what stops
    // this case. The recorder has to notice that it is no regular file.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        std::string path, reason;
    } cases[] = {{dir.file("missing/clip.mp4"), "No such file or directory"}, {pipe, "Not a regular file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        scope.dialogs.notes.clear();
        scope.dialogs.files = {c.path};
        choose(110);
        if (video.isRecording()) {
            // Taken all the same: a reader lets the recording thread go.
            const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
            video.close();
            ::close(reader);
            ADD_FAILURE() << "the recording started";
        }
        EXPECT_FALSE(handlerContext().videoRecorderStarted);
        EXPECT_FALSE(lit("recording"));
        ASSERT_EQ(scope.dialogs.notes.size(), 1u);
        // The reason follows a fixed sentence, so the note tells the user what failed and why.
        EXPECT_NE(scope.dialogs.notes[0].find("The recording could not start because its file could not be written: " +
                                              c.reason),
                  std::string::npos)
            << scope.dialogs.notes[0];
    }
    handlerContext().engine->videoRecorder = nullptr;
}

// Hands silence to the callback every 50 ms, as the audio device would.
class Feeder {
public:
    // The thread starts inside the constructor and reads stop_ at once. stop_ is declared before
    // thread_, so it is already set when the thread runs.
    Feeder() : thread_([this] { run(); }) {}
    // The join is needed because destroying a running std::thread ends the program. It waits for
    // at most about one turn of the loop.
    ~Feeder() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        // 2205 stereo frames are 50 ms at 44100 Hz, the same as the sleep, so the audio arrives at
        // about its real pace.
        std::vector<float> block(2 * 2205, 0.0f);
        while (!stop_) {
            {
                ZURealtime::AudioThreadScope audio;
                audioVideoRecCallback(block.data(), 2205, 2, nullptr);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Atomic because the destructor sets it on one thread while run() reads it on another.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(RecordingHandlers, TheBroadcastButtonFollowsTheConnection) {
    const char* password = "hx-Src-42";
    dravik::test::IcecastServer server(dir.path(), password);
    ASSERT_TRUE(server.start());
    prefs->setValue("BroadcastHost", "127.0.0.1", 0, false, false);
    // The port is stored as text, so it is turned into a string first.
    prefs->setValue("BroadcastPort", std::to_string(server.port()).c_str(), 0, false, false);
    prefs->setValue("BroadcastPass", password, 0, false, false);
    ZUAudioBroadcast broadcast;
    handlerContext().engine->audioBroadcast = &broadcast;
    // The button changes in updateBroadcastState, so the wait runs that tick itself on every poll,
    // for up to 30 seconds, until the button matches.
    auto tickUntil = [&](bool on) {
        return waitUntil(
            [&] {
                updateBroadcastState();
                return lit("recording") == on;
            },
            30);
    };
    {
        // The broadcast is declared outside this block, so the feeder's thread has been joined
        // before the broadcast is destroyed.
        Feeder feeder;
        choose(105);
        EXPECT_TRUE(handlerContext().audioBroadcastStarted);
        EXPECT_FALSE(lit("recording"));  // not before the server took the connection
        ASSERT_TRUE(tickUntil(true));
        // A loopback server without TLS: reached, with a warning in a note, which holds no deck.
        EXPECT_TRUE(broadcast.isPlain());
        ASSERT_EQ(scope.dialogs.notes.size(), 1u);
        EXPECT_NE(scope.dialogs.notes[0].find("unencrypted"), std::string::npos);
        EXPECT_TRUE(scope.dialogs.messages.empty());
        EXPECT_TRUE(scope.dialogs.posted.empty());

        server.stop();  // dropped: the button goes off, the broadcast ends and the user learns why
        ASSERT_TRUE(tickUntil(false));
        EXPECT_FALSE(handlerContext().audioBroadcastStarted);
        ASSERT_EQ(scope.dialogs.notes.size(), 2u);
        EXPECT_NE(scope.dialogs.notes[1].find("closed the connection"), std::string::npos) << scope.dialogs.notes[1];
        // The note names the host and port that the broadcast was using.
        EXPECT_NE(scope.dialogs.notes[1].find("127.0.0.1:" + std::to_string(server.port())), std::string::npos);

        ASSERT_TRUE(server.start());
        // The restarted server may listen on another port, so the preference is written again
        // before the new broadcast reads it.
        prefs->setValue("BroadcastPort", std::to_string(server.port()).c_str(), 0, false, false);
        FRecordingBroadcastAudio(1);
        ASSERT_TRUE(tickUntil(true));
        // Looks from the server's side, so a lit button alone does not pass. The test stores no
        // mount, so this is the one used by default.
        EXPECT_TRUE(server.waitForMount("/stream1", 30));
        press(false);
        EXPECT_FALSE(handlerContext().audioBroadcastStarted);
        EXPECT_FALSE(lit("recording"));
        // The flag and the button go off at once, but the connection may take a while to close, so
        // that is polled.
        EXPECT_TRUE(waitUntil([&] { return !broadcast.isOpened(); }, 10));
    }

    // Servers that do not take the broadcast: once the attempts are over, the broadcast ends and
    // the user is told why, once, with the server's address and never the password.
    dravik::test::RefusingLoopbackPort refusing;
    // Each case pairs a server that will not take the broadcast with the words its note must
    // contain. The first has no listener on the port, and the second reaches the real server with
    // a password it does not accept.
    const struct {
        const char* name;
        int port;
        const char* password;
        const char* reason;
    } cases[] = {
        {"nothing listens", refusing.port(), password, "cannot be reached"},
        {"a wrong password", server.port(), "not-the-password", "refused the sign-in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prefs->setValue("BroadcastPort", std::to_string(c.port).c_str(), 0, false, false);
        prefs->setValue("BroadcastPass", c.password, 0, false, false);
        // Notes pile up over the cases, so each one is judged by how many it adds.
        const size_t before = scope.dialogs.notes.size();
        FRecordingBroadcastAudio(1);
        // The tick is handed a time one millisecond past the connect limit instead of waiting for
        // it. The limit alone must not end the broadcast while isConnecting() still holds.
        updateBroadcastState(broadcastClockMs() + kBroadcastConnectMs + 1);
        EXPECT_TRUE(handlerContext().audioBroadcastStarted) << "not judged while the attempts go on";
        ASSERT_TRUE(waitUntil([&] { return !broadcast.isConnecting(); }, 60));
        EXPECT_EQ(scope.dialogs.notes.size(), before) << "nothing said before the end";
        updateBroadcastState(broadcastClockMs() + kBroadcastConnectMs + 1);
        // The second tick after the end must add no second note.
        updateBroadcastState(broadcastClockMs() + kBroadcastConnectMs + 1);
        EXPECT_FALSE(handlerContext().audioBroadcastStarted);
        EXPECT_FALSE(lit("recording"));
        ASSERT_EQ(scope.dialogs.notes.size(), before + 1);
        const std::string& told = scope.dialogs.notes.back();
        EXPECT_NE(told.find(c.reason), std::string::npos) << told;
        EXPECT_NE(told.find("127.0.0.1:" + std::to_string(c.port)), std::string::npos) << told;
        // The password of this case is looked for in its own note, so both the right one and the
        // wrong one are covered.
        EXPECT_EQ(told.find(c.password), std::string::npos);
        EXPECT_TRUE(scope.dialogs.messages.empty()) << "a note, never a box that holds the decks";
    }
    // The broadcast is local to this test, so the context drops its pointer before the object
    // goes.
    handlerContext().engine->audioBroadcast = nullptr;
}

}  // namespace
