// Recording the mix to audio and video files and broadcasting it.

#include "program/handlers/ZURecordingHandlers.h"

#include "base/actions_dj/TextIds.h"
#include "base/common/ZUEngineRate.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "media/codecs/ZUAudioRecorder.h"
#include "media/codecs/ZUVideoRecorder.h"
#include "output/mixer/ZUAudioMultiOutput.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui_nodes/ZUMenu.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

using namespace handlers;

namespace {

constexpr int kCommandAudio = 100;
constexpr int kCommandBroadcast = 105;

struct VideoFormat {
    int command;
    const char* text;
    int width;
    int height;
    int videoBitRate;
    int audioBitRate;
};
constexpr VideoFormat kVideoFormats[] = {
    {110, "Record video (640x360 - small)", 640, 360, 1000000, 128000},
    {120, "Record video (960x540 - normal)", 960, 540, 2000000, 128000},
    {130, "Record video (1280x720 - HD)", 1280, 720, 4000000, 192000},
    {140, "Record video (1920x1080 - full HD)", 1920, 1080, 8000000, 192000},
};
constexpr double kVideoFrameRate = 30.0;

// The notes that name a recording's file, one caption each: a note goes when its recording
// ends (updateRecordingState). Shown: set when the note shows, taken by the tick.
struct RecordingNote {
    const char* caption;
    std::atomic<bool> shown{false};
};
RecordingNote audioNote{"Recording"};
RecordingNote videoNote{"Video recording"};
// What a recording or broadcast tells by itself comes as a note too, which holds no deck, under
// a caption of its own, so that no recording's end takes it away.
constexpr const char* kBroadcastCaption = "Broadcast";
constexpr const char* kStoppedCaption = "Recording stopped";
constexpr const char* kNotStartedCaption = "Recording not started";

constexpr int kBitRates[] = {64000, 96000, 128000, 192000, 320000};
constexpr int kDefaultBitRate = 128000;

// The broadcast as the `recording` button shows it, with the time it was started: one value,
// as the handlers and the tick change it from different threads.
enum BroadcastPhase : int64_t { kIdle = 0, kConnecting = 1, kConnected = 2 };
constexpr int64_t kPhaseBits = 2;
std::atomic<int64_t> broadcastWord{kIdle};
int64_t phaseOf(int64_t word) {
    return word & ((1 << kPhaseBits) - 1);
}
int64_t startOf(int64_t word) {
    return word >> kPhaseBits;
}
int64_t makeWord(int64_t phase, int64_t startMs) {
    return (startMs << kPhaseBits) | phase;
}

ZUMenu* recMenu = nullptr;  // built on first use and kept; main thread

int recordingAction() {
    return HANDLER_ACTION("recording");
}
int recordingAudioAction() {
    return HANDLER_ACTION("recording_audio");
}

// The buttons show what runs: `recording` any capture (a broadcast once its server has taken
// it), so that a press can stop the next one, and `recording_audio` the audio recorder.
void showCaptures() {
    ZUHandlerContext& ctx = handlerContext();
    const bool audio = ctx.engine->audioOutput && ctx.engine->audioOutput->isRecording();
    const bool broadcast = phaseOf(broadcastWord.load()) == kConnected;
    if (ZUHandlerControls* c = controls()) {
        c->setSwitched(recordingAction(), -1, audio || broadcast || ctx.videoRecorderStarted.load(), false);
        c->setSwitched(recordingAudioAction(), -1, audio, false);
    }
}

bool hasMainWindow() {
    ZUHandlerControls* c = controls();
    return c && c->hasMainWindow();
}

// "" when cancelled or without dialogs.
ZUString chooseSaveFile(const char* filter) {
    ZUHandlerDialogs* d = handlerContext().dialogs;
    if (!d) return ZUString();
    return d->chooseFile(getTextName(txt_saverec_title), handlerContext().userHomeDir, ZUString(filter), true);
}

// The extension the recorder needs, unless the name already ends in one it takes.
ZUString withExtension(ZUString path, const char* first, const char* second) {
    if (!path.endsWithNoCase(ZUString(first)) && !path.endsWithNoCase(ZUString(second))) path += ZUString(first);
    return path;
}

// The chooser asked before replacing the chosen name, not the one with the extension added: a
// file already there under that name is replaced only when the user agrees.
bool mayWriteRenamed(const ZUString& chosen, const ZUString& path) {
    if (path == chosen || !FileExists(path)) return true;
    ZUHandlerDialogs* d = handlerContext().dialogs;
    // Appended, not a chain of "+": GCC 12 at -O3 warns falsely (-Wrestrict) on a literal plus a temporary.
    std::string text = "\"";
    text += path.getNameAndExt().toStdString();
    text += "\" already exists. The recording is saved under this name. Replace it?";
    return d && d->confirm(ZUString(text.c_str()), ZUString(""));
}

// A recording whose name got the extension is not where the user looks for it: say so, in a
// note beside the skin, since the mix goes on while it shows.
void tellWhenRenamed(const ZUString& chosen, const ZUString& path, const char* format, const char* extension,
                     RecordingNote& note) {
    ZUHandlerDialogs* d = handlerContext().dialogs;
    if (!d || path == chosen) return;
    const std::string text = "Recording to \"" + path.getNameAndExt().toStdString() + "\": the mix is recorded as " +
                             format + ", so \"" + extension + "\" was added to the chosen name.";
    note.shown.store(true);
    d->note(ZUString(text.c_str()), ZUString(note.caption));
}

// Tick: a recording's note says no more once the recording ended, however it ended.
void withdrawWhenEnded(RecordingNote& note, bool recording) {
    if (recording || !note.shown.exchange(false)) return;
    if (ZUHandlerDialogs* d = handlerContext().dialogs) d->withdrawNote(ZUString(note.caption));
}

// "m:ss" of a recording's length, whole seconds.
std::string minutesAndSeconds(float seconds) {
    const long whole = seconds > 0.0f ? static_cast<long>(seconds) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// Main thread: the recording whose file took no more ends here, and the user learns of it.
void stopFailedRecording(int reason, float seconds) {
    ZUAudioMultiOutput* output = handlerContext().engine->audioOutput;
    if (!output) return;
    const std::string path = output->getRecordingPath().toStdString();
    output->stopRecording();
    showCaptures();
    ZULOG("recording: stopped at %s, the file took no more", minutesAndSeconds(seconds).c_str());
    if (ZUHandlerDialogs* d = handlerContext().dialogs) {
        const std::string text = "The recording stopped at " + minutesAndSeconds(seconds) +
                                 " because its file could not be written: " + std::strerror(reason) +
                                 ".\nWhat was recorded up to then is kept in \"" + path + "\".";
        d->note(ZUString(text.c_str()), ZUString(kStoppedCaption));
    }
}

// "host:port" as the user would type it, an IPv6 address in brackets.
std::string serverName(const ZUAudioBroadcast::Settings& s) {
    std::string host = s.host.toStdString();
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return host + ":" + s.port.toStdString();
}

// Why a broadcast ended without the user, in the user's words. No secret enters it.
std::string broadcastEndText(ZUAudioBroadcast::Failure failure, bool dropped, const std::string& server) {
    using Failure = ZUAudioBroadcast::Failure;
    const std::string page = " (the Broadcast page of the settings)";
    if (dropped) return "The broadcast stopped: the server at " + server + " closed the connection.";
    const std::string start = "The broadcast could not start: ";
    switch (failure) {
        case Failure::unreachable:
            return start + "the server at " + server + " cannot be reached. Check the host and port" + page +
                   " and that the server runs.";
        case Failure::noAnswer:
            return start + "the server at " + server + " did not answer.";
        case Failure::noTlsAnswer:
            return start + "the server at " + server +
                   " did not answer an encrypted (TLS) connection. If it offers no encryption, \"Allow unencrypted "
                   "connections\"" +
                   page + " would connect without it, and send the password in the clear.";
        case Failure::signInRefused:
            return start + "the server at " + server + " refused the sign-in. Check the user name, password and mount" +
                   page + ".";
        case Failure::plainRefused:
            return start + "the server at " + server +
                   " offers no encryption (TLS), and unencrypted connections are not allowed. Tick \"Allow "
                   "unencrypted connections\"" +
                   page + " to send the password and the stream unencrypted.";
        case Failure::notTaken:
            return start + "the server at " + server +
                   " did not take the stream: it may want an encrypted (TLS) connection from the start, or not be a "
                   "broadcast server.";
        case Failure::badCertificate:
            return start + "the certificate of the server at " + server + " is not valid for its name.";
        case Failure::encoder:
            return start + "the stream cannot be encoded at the chosen bit rate" + page + ".";
        case Failure::settings:
            return start + "the server settings were refused. Check the host, port and mount" + page + ".";
        case Failure::none:
            break;
    }
    return start + "the server at " + server + " did not take the connection.";
}

const VideoFormat* videoFormat(int command) {
    for (const VideoFormat& f : kVideoFormats)
        if (f.command == command) return &f;
    return nullptr;
}

}  // namespace

void tellWhyRecordingNotStarted(int reason, const std::string& path) {
    const std::string why = reason == ZUAudioRecorder::kNoWriterForKind
                                ? "its kind of file cannot be recorded here (MP3 needs the LAME library, libmp3lame)"
                                : "its file could not be written: " + FileErrorText(reason);
    ZULOG("recording: could not start '%s': %s", path.c_str(), why.c_str());
    if (ZUHandlerDialogs* d = handlerContext().dialogs) {
        const std::string text =
            "The recording could not start because " + why + ".\nNothing was recorded in \"" + path + "\".";
        d->note(ZUString(text.c_str()), ZUString(kNotStartedCaption));
    }
}

int audioVideoRecCallback(float* samples, int frames, int channels, void* videoRecorder) {
    auto* video = static_cast<ZUVideoRecorder*>(videoRecorder);
    if (video && video->isRecording()) video->putAudioSamples(samples, frames);
    if (ZUAudioBroadcast* b = handlerContext().engine->audioBroadcast) b->putSamples(samples, frames);
    if (ZUSamplerSlots* slots = handlerContext().engine->samplerSlots) slots->recordMaster(samples, frames, channels);
    return frames;
}

void FRecordingChooseType(int, int, int, ZUDrawNode* node) {
    ZUHandlerControls* c = controls();
    if (!c || !c->hasMainWindow()) return;
    ZUHandlerContext& ctx = handlerContext();
    const bool on = c->getSwitched(recordingAction(), -1);
    if (!on) {
        if (ctx.engine->audioOutput && ctx.engine->audioOutput->isRecording())
            FRecording(0, 0, 0, node);
        else if (ctx.audioBroadcastStarted.load())
            FRecordingBroadcastAudio(0);
        else
            FRecordingVideo(0);
        return;
    }
    // The button lights only once a capture has started.
    showCaptures();
    if (!node || !node->manager) return;
    if (!recMenu) {
        recMenu = new ZUMenu(node->manager, node, node->scale, 0, -1, 0);
        auto item = [](const char* text, int command) {
            recMenu->addItem(ZUString(text), reinterpret_cast<void*>(static_cast<intptr_t>(command)), false);
        };
        item("Record audio mix", kCommandAudio);
        item("", 0);
        item("Broadcast audio mix", kCommandBroadcast);
        item("", 0);
        for (const VideoFormat& f : kVideoFormats)
            item(f.text, f.command);
    }
    recMenu->setCallback(menuCallbackRecordMenu, node);
    recMenu->showMenu(node->posX, node->posY);
}

void menuCallbackRecordMenu(void* node, int, void* command) {
    const int chosen = static_cast<int>(reinterpret_cast<intptr_t>(command));
    if (chosen == kCommandAudio) {
        FRecording(-1, 0, 0, static_cast<ZUDrawNode*>(node));
    } else if (chosen == kCommandBroadcast) {
        FRecordingBroadcastAudio(-1);
    } else if (const VideoFormat* f = videoFormat(chosen)) {
        if (ZUVideoRecorder* v = handlerContext().engine->videoRecorder)
            v->setFormat(f->width, f->height, kVideoFrameRate, kEngineRate, f->videoBitRate, f->audioBitRate, true);
        FRecordingVideo(-1);
    }
}

void FRecording(int state, int, int, ZUDrawNode* node) {
    ZUAudioMultiOutput* output = handlerContext().engine->audioOutput;
    if (!output || !hasMainWindow()) return;
    if (!node) state = controls()->getSwitched(recordingAction(), -1) ? 1 : 0;
    if (state == 0) {
        output->stopRecording();
        showCaptures();
        return;
    }
    // The chooser is the main thread's; a controller's press returns at once.
    runWithDialogs([] {
        ZUString path = chooseSaveFile("Apple AIFF (*.aif)|*.aif");
        ZUAudioMultiOutput* out = handlerContext().engine->audioOutput;
        if (path.isEmpty() || !out) {
            showCaptures();
            return;
        }
        const ZUString chosen = path;
        path = withExtension(path, ".aif", ".mp3");
        if (!mayWriteRenamed(chosen, path)) {
            showCaptures();
            return;
        }
        const bool started = out->startRecording(path.toStdString().c_str());
        showCaptures();
        if (started)
            tellWhenRenamed(chosen, path, "AIFF", ".aif", audioNote);
        else
            tellWhyRecordingNotStarted(out->getRecordingOpenError(), path.toStdString());
    });
}

void FRecordingVideo(int state, int, int, ZUDrawNode*) {
    ZUHandlerContext& ctx = handlerContext();
    ZUVideoRecorder* video = ctx.engine->videoRecorder;
    if (!video || !hasMainWindow()) return;
    if (state == 0) {
        ctx.videoRecorderStarted = false;
        video->close();
        showCaptures();
        return;
    }
    runWithDialogs([] {
        ZUHandlerContext& context = handlerContext();
        ZUString path = chooseSaveFile("MPEG 4 Video (*.mp4)|*.mp4");
        ZUVideoRecorder* recorder = context.engine->videoRecorder;
        if (path.isEmpty() || !recorder) {
            context.videoRecorderStarted = false;
            showCaptures();
            return;
        }
        const ZUString chosen = path;
        path = withExtension(path, ".mp4", ".mpg");
        if (!mayWriteRenamed(chosen, path)) {
            context.videoRecorderStarted = false;
            showCaptures();
            return;
        }
        const bool started = recorder->open(path);
        context.videoRecorderStarted = started;
        showCaptures();
        if (started)
            tellWhenRenamed(chosen, path, "MPEG 4 video", ".mp4", videoNote);
        else
            tellWhyRecordingNotStarted(recorder->getOpenError(), path.toStdString());
    });
}

ZUAudioBroadcast::Settings broadcastSettingsFromPreferences(const ZUPreferences* p, ZUAudioBroadcast::Settings s) {
    int v = 0;
    auto intOr = [&](const char* key, int absent) { return p && p->getValue(key, v) ? v : absent; };
    auto text = [&](const char* key, ZUString& out) {
        ZUString value;
        if (p && p->getValue(key, &value)) out = value;
    };
    const int type = intOr("BroadcastType", 0);
    s.serverType = type == 0 ? 1 : type == 1 ? 2 : 0;
    text("BroadcastHost", s.host);
    text("BroadcastPort", s.port);
    text("BroadcastUser", s.user);
    text("BroadcastPass", s.password);
    text("BroadcastMount", s.mount);
    s.format = intOr("BroadcastEncFormat", 0) == 1 ? 1 : 0;
    const int rate = intOr("BroadcastEncBitrate", -1);
    s.bitRate = rate >= 0 && rate < static_cast<int>(std::size(kBitRates)) ? kBitRates[rate] : kDefaultBitRate;
    s.channels = intOr("BroadcastEncChannels", -1) == 0 ? 1 : 2;
    s.sampleRate = kEngineRate;
    text("BroadcastStreamName", s.streamName);
    text("BroadcastStreamDesc", s.description);
    text("BroadcastStreamWeb", s.url);
    text("BroadcastStreamGenre", s.genre);
    s.updateMetadata = intOr("BroadcastUpdateMetadata", 1) != 0;
    // The track names are the tick's, from the deck the listeners hear: a broadcast starts
    // with none, never with placeholders or the names of an earlier broadcast's last track.
    s.artist = s.title = s.album = ZUString();
    s.allowPlain = intOr("BroadcastAllowPlain", 0) != 0;
    return s;
}

void FRecordingBroadcastAudio(int state, int, int, ZUDrawNode*) {
    ZUHandlerContext& ctx = handlerContext();
    ZUAudioBroadcast* broadcast = ctx.engine->audioBroadcast;
    if (!broadcast) return;
    ZULOG("broadcast %d", state);
    if (state == 0) {
        ctx.audioBroadcastStarted = false;
        broadcastWord = kIdle;
        broadcast->close();
        showCaptures();
        return;
    }
    broadcast->setSettings(broadcastSettingsFromPreferences(ctx.preferences, broadcast->getSettings()));
    broadcast->open(ZUString(""));
    // Lit by updateBroadcastState once the server has taken the connection.
    ctx.broadcastTimer = 0.0f;
    broadcastWord = makeWord(kConnecting, broadcastClockMs());
    ctx.audioBroadcastStarted = true;
    showCaptures();
}

void updateRecordingState() {
    ZUAudioMultiOutput* output = handlerContext().engine->audioOutput;
    ZUVideoRecorder* video = handlerContext().engine->videoRecorder;
    withdrawWhenEnded(audioNote, output && output->isRecording());
    withdrawWhenEnded(videoNote, video && video->isRecording());
    int reason = 0;
    float seconds = 0.0f;
    if (!output || !output->takeRecordingFailure(reason, seconds)) return;
    // Closing the recorder waits for its writer: never in the tick.
    runWithDialogs([reason, seconds] { stopFailedRecording(reason, seconds); });
}

namespace {

void tellBroadcastEnd(bool dropped) {
    ZUHandlerContext& ctx = handlerContext();
    ZUAudioBroadcast* broadcast = ctx.engine->audioBroadcast;
    if (!broadcast) return;
    const ZUAudioBroadcast::Failure failure = broadcast->lastFailure();
    const std::string text = broadcastEndText(failure, dropped, serverName(broadcast->getSettings()));
    ZULOG("broadcast: the user is told: %s", text.c_str());
    // Shown on the main thread, and the tick goes on at once.
    if (ctx.dialogs) ctx.dialogs->note(ZUString(text.c_str()), ZUString(kBroadcastCaption));
}

}  // namespace

void tellWhyTheBroadcastEnded() {
    const int64_t phase = phaseOf(broadcastWord.load());
    if (phase != kIdle) tellBroadcastEnd(phase == kConnected);
}

int64_t broadcastClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void updateBroadcastState(int64_t nowMs) {
    ZUHandlerContext& ctx = handlerContext();
    ZUAudioBroadcast* broadcast = ctx.engine->audioBroadcast;
    int64_t word = broadcastWord.load();
    const int64_t phase = phaseOf(word);
    if (!broadcast || phase == kIdle) return;
    const bool open = broadcast->isOpened();
    if (open && phase == kConnecting) {
        if (!broadcastWord.compare_exchange_strong(word, makeWord(kConnected, startOf(word)))) return;
        showCaptures();
        if (broadcast->isPlain()) {
            ZULOG("broadcast: connected without encryption");
            if (ctx.dialogs)
                ctx.dialogs->note(ZUString("The broadcast server offers no encryption: the password and the "
                                           "stream are sent unencrypted."),
                                  ZUString(kBroadcastCaption));
        }
        return;
    }
    // Backstop: the tick's check ends a connection that did not come about once the attempts
    // are over (checkBroadcastConnection), a few seconds in.
    const bool failed =
        phase == kConnecting && !broadcast->isConnecting() && nowMs - startOf(word) > kBroadcastConnectMs;
    const bool dropped = phase == kConnected && !open;
    if (!failed && !dropped) return;
    if (!broadcastWord.compare_exchange_strong(word, kIdle)) return;
    ZULOG("broadcast: %s", dropped ? "the connection was lost" : "could not connect");
    tellBroadcastEnd(dropped);
    ctx.audioBroadcastStarted = false;
    broadcast->close();
    showCaptures();
}
