#include "media/codecs/ZUAudioBroadcast.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "media/codecs/ZUEncoderVorbis.h"
#include "media/codecs/ZUPlainServerProbe.h"
#include "signal/dspcore/ZULookAheadLimiter.h"

#include <pthread.h>
#include <shout/shout.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
constexpr int kFrameBytes = 2 * static_cast<int>(sizeof(float));
// Eight seconds of interleaved stereo float at 44100 Hz: the thread drains it every quarter
// second, and a second's ring ran full while the encoder waited for the processor on a busy
// machine or a send waited for the network.
constexpr int kRingSeconds = 8;
constexpr int kRingBytes = kRingSeconds * kEngineRate * kFrameBytes;
// Encoded a second at a time.
constexpr int kReadFrames = kEngineRate;
constexpr int kMaxFailures = 3;
constexpr int kRetryPauseMs = 1000;
// One attempt: a connection not made within this time is given up.
constexpr int kAttemptMs = 5000;
// What the server's plain answers may take, before the attempts.
constexpr int kProbeMs = 3000;
// The polls of a pending connection start quick, for a local server, and slow down to this.
constexpr int kFirstPollMs = 10;
constexpr int kMaxPollMs = 500;
// What openWith returns, beside libshout's answers, for an attempt out of time or stopped.
constexpr int kAttemptTimedOut = -1000;
constexpr int kAttemptStopped = -1001;
// What a listener decodes stays below full scale: the stream is limited under this, the
// margin for the encoder's overshoot of its input's peaks (up to 3.5 dB measured on dense,
// bright material at the lowest bit rate offered).
constexpr double kStreamCeilingDb = -4.0;
// About a minute of the stream at the highest bit rate offered.
constexpr ssize_t kMaxQueuedBytes = 320000 / 8 * 60;

std::string utf8(const ZUString& text) {
    return text.toStdString();
}

// Users type an IPv6 address in brackets, as in a URL; the resolver wants it bare.
std::string serverHost(const ZUString& host) {
    std::string text = utf8(host);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
    return text;
}

// What the user is told of an attempt that failed. pending: the server was reached.
ZUAudioBroadcast::Failure failureOf(int result, bool pending, bool plainAllowed) {
    using Failure = ZUAudioBroadcast::Failure;
    if (result == SHOUTERR_NOLOGIN) return Failure::signInRefused;
    if (result == kAttemptTimedOut && pending) return plainAllowed ? Failure::noAnswer : Failure::noTlsAnswer;
    if (result == kAttemptTimedOut) return Failure::unreachable;
    if (result == SHOUTERR_NOCONNECT || !pending) return Failure::unreachable;
    return Failure::notTaken;
}

}  // namespace

// A send to a server that has gone raises SIGPIPE in the sending thread, which ends the
// program; while this lives, such sends in this thread fail with an error instead.
class PipeSignalBlocked {
public:
    PipeSignalBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~PipeSignalBlocked() {
        if (!sigismember(&old_, SIGPIPE)) {
            const timespec none{};
            while (sigtimedwait(&pipe_, nullptr, &none) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalBlocked(const PipeSignalBlocked&) = delete;
    PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

private:
    sigset_t pipe_{};
    sigset_t old_{};
};

ZUAudioBroadcast::ZUAudioBroadcast() = default;

ZUAudioBroadcast::~ZUAudioBroadcast() {
    // Interrupts the waits of a connect in progress, so the join is quick.
    sleeper_.killForever();
    thread_.reset();
    // The last pages go out from the destroying thread.
    PipeSignalBlocked pipeSignalBlocked;
    if (connected_.load() || shout_ || libraryUp_) disconnect();
}

void ZUAudioBroadcast::setSettings(const Settings& settings) {
    std::lock_guard<std::mutex> hold(settingsMutex_);
    settings_ = settings;
}

ZUAudioBroadcast::Settings ZUAudioBroadcast::getSettings() const {
    std::lock_guard<std::mutex> hold(settingsMutex_);
    return settings_;
}

void ZUAudioBroadcast::open(const ZUString&) {
    if (connected_.load()) return;
    if (!thread_) thread_ = std::make_unique<ZUThread>(&ZUAudioBroadcast::threadPass, this, 1, 250, "audioBroadcast");
    closeRequest_.store(false);
    // The request before the count: a pass that read the count finds the request too.
    openRequest_.store(true);
    opensAsked_.fetch_add(1, std::memory_order_release);
}

void ZUAudioBroadcast::close() {
    // Also while the connection is still being made: it is ended as soon as it is made, and an
    // open not yet begun is dropped, so nothing goes on air after the broadcast was stopped.
    openRequest_.store(false);
    closeRequest_.store(true);
    sleeper_.kill();
}

int ZUAudioBroadcast::putSamples(const float* frames, int count) {
    if (!connected_.load(std::memory_order_acquire) || count <= 0) return 0;
    if (!ring_->putBlock(frames, count * kFrameBytes)) {
        droppedTotal_.fetch_add(count, std::memory_order_relaxed);
        droppedUnreported_.fetch_add(count, std::memory_order_relaxed);
    }
    return 1;
}

void ZUAudioBroadcast::setTrackMetadata(const ZUString& artist, const ZUString& title, const ZUString& album) {
    std::lock_guard<std::mutex> hold(settingsMutex_);
    if (!settings_.updateMetadata) return;
    if (settings_.artist.cmp(artist) == 0 && settings_.title.cmp(title) == 0 && settings_.album.cmp(album) == 0) return;
    settings_.artist = artist;
    settings_.title = title;
    settings_.album = album;
    metadataChanged_.store(true);
}

float ZUAudioBroadcast::getSeconds() const {
    return connected_.load() ? static_cast<float>(seconds_.load()) : 0.0f;
}

bool ZUAudioBroadcast::threadPass(void* self) {
    // A server that goes away must not end the program: sends to it fail with an error instead.
    static thread_local bool pipeSignalBlocked = false;
    if (!pipeSignalBlocked) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        pipeSignalBlocked = true;
    }
    static_cast<ZUAudioBroadcast*>(self)->pass();
    return true;
}

void ZUAudioBroadcast::pass() {
    // Read before the request: an open asked for after it is settled by a later pass.
    const unsigned asked = opensAsked_.load(std::memory_order_acquire);
    if (openRequest_.exchange(false) && !connected_.load()) {
        if (!connect()) disconnect();
    }
    opensSettled_.store(asked, std::memory_order_release);
    if (closeRequest_.exchange(false)) {
        if (connected_.load()) disconnect();
        return;
    }
    if (connected_.load()) sendAudio();
}

bool ZUAudioBroadcast::connect() {
    Settings settings = getSettings();
    auto fail = [this](Failure why) {
        failure_.store(static_cast<int>(why), std::memory_order_release);
        return false;
    };
    if (!ring_) ring_ = std::make_unique<ZUSpscRingBuffer>(kRingBytes);
    if (!readBuffer_) readBuffer_ = std::make_unique<float[]>(kReadFrames * 2);
    // Not connected, so the audio thread does not write: whatever is left is stale.
    ring_->getBlock(nullptr, ring_->getUsed());
    seconds_.store(0.0);
    sendFailed_ = false;

    // A stream announced to listeners must be decodable, so the encoder is ready before the server is told.
    metadataChanged_.store(false);
    encoder_ = std::make_unique<ZUEncoderVorbis>(this);
    encoder_->updateMetaData(settings.artist, settings.title, settings.album);
    encoderOK_ = encoder_->initEncoder(settings.bitRate, settings.sampleRate) == 0;
    guard_ = std::make_unique<ZULookAheadLimiter>(std::pow(10.0, kStreamCeilingDb / 20.0));
    if (!encoderOK_) {
        ZULOG("vorbis encoder can not be initialised (bitrate %d, samplerate %d)", settings.bitRate,
              settings.sampleRate);
        return fail(Failure::encoder);
    }

    shout_init();
    libraryUp_ = true;
    shout_ = shout_new();
    if (!shout_) {
        ZULOG("Could not allocate shout_t");
        return fail(Failure::settings);
    }
    metadata_ = shout_metadata_new();
    if (!metadata_) {
        ZULOG("Could not allocate shout_metadata_t");
        return fail(Failure::settings);
    }
    if (!configure(settings)) return fail(Failure::settings);
    const std::string host = serverHost(settings.host);
    const bool loopback = host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
    Failure failure = Failure::none;
    if (!attemptConnection(settings.allowPlain || loopback, failure)) {
        ZULOG("status: NOT connected");
        return fail(failure);
    }
    failure_.store(static_cast<int>(Failure::none), std::memory_order_release);
    ZULOG("status: connected");
    connected_.store(true, std::memory_order_release);
    ZULOG("connected to broadcast server (encoderOK=%d)", encoderOK_ ? 1 : 0);
    return true;
}

bool ZUAudioBroadcast::configure(const Settings& settings) {
    auto check = [this](int result, const char* what) {
        if (result == SHOUTERR_SUCCESS) return true;
        ZULOG("%s: %s", what, shout_get_error(shout_));
        return false;
    };
    auto number = [](int value) { return std::to_string(value); };
    // The password never reaches the log: only libshout's error text is printed.
    return check(shout_set_host(shout_, serverHost(settings.host).c_str()), "Error setting hostname") &&
           check(shout_set_protocol(shout_, SHOUT_PROTOCOL_HTTP), "Error setting protocol") &&
           check(shout_set_port(shout_, static_cast<unsigned short>(settings.port.toInt())), "Error setting port") &&
           check(shout_set_password(shout_, utf8(settings.password).c_str()), "Error setting password") &&
           check(shout_set_mount(shout_, utf8(settings.mount).c_str()), "Error setting mount") &&
           check(shout_set_user(shout_, utf8(settings.user).c_str()), "Error setting user") &&
           check(shout_set_meta(shout_, SHOUT_META_NAME, utf8(settings.streamName).c_str()),
                 "Error setting stream name") &&
           check(shout_set_meta(shout_, SHOUT_META_DESCRIPTION, utf8(settings.description).c_str()),
                 "Error setting stream description") &&
           check(shout_set_meta(shout_, SHOUT_META_GENRE, utf8(settings.genre).c_str()),
                 "Error setting stream genre") &&
           check(shout_set_meta(shout_, SHOUT_META_URL, utf8(settings.url).c_str()), "Error setting stream url") &&
           // What is sent is always Ogg Vorbis in two channels, whatever the format setting says.
           check(shout_set_content_format(shout_, SHOUT_FORMAT_OGG, SHOUT_USAGE_AUDIO, nullptr),
                 "Error setting format") &&
           // Servers list the bit rate in kbit/s.
           check(shout_set_audio_info(shout_, SHOUT_AI_BITRATE, number(settings.bitRate / 1000).c_str()),
                 "Error setting bitrate") &&
           check(shout_set_audio_info(shout_, SHOUT_AI_SAMPLERATE, number(settings.sampleRate).c_str()),
                 "Error setting samplerate") &&
           check(shout_set_audio_info(shout_, SHOUT_AI_CHANNELS, number(2).c_str()), "Error setting channels") &&
           check(shout_set_nonblocking(shout_, SHOUT_BLOCKING_NONE), "Error setting non-blocking mode");
}

// One connection attempt in a TLS mode: a single open, driven without blocking until it is
// made, fails or runs out of time. libshout reconnects by itself on some answers (a refused TLS
// upgrade in blocking mode did so for ever); here each poll allows it one step at most, and
// the polls are counted and timed.
int ZUAudioBroadcast::openWith(int tlsMode, bool& pending) {
    pending = false;
    shout_close(shout_);
    const int set = shout_set_tls(shout_, tlsMode);
    if (set != SHOUTERR_SUCCESS) {
        ZULOG("Error setting TLS mode: %s", shout_get_error(shout_));
        return set;
    }
    int result = shout_open(shout_);
    if (result != SHOUTERR_BUSY) return result;
    pending = true;
    ZULOG("Connection pending. Sleeping...");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAttemptMs);
    int pauseMs = kFirstPollMs;
    while (result == SHOUTERR_BUSY) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ZULOG("broadcast: no answer within %d s", kAttemptMs / 1000);
            return kAttemptTimedOut;
        }
        if (!pause(pauseMs)) return kAttemptStopped;
        pauseMs = std::min(pauseMs * 2, kMaxPollMs);
        result = shout_get_connected(shout_);
    }
    return result;
}

bool ZUAudioBroadcast::pause(int ms) {
    return sleeper_.wait_for(std::chrono::milliseconds(ms)) && !closeRequest_.load();
}

// Whether the connection that was made travels inside TLS: libshout hands out the server's
// certificate only then.
bool ZUAudioBroadcast::connectionHasTls() {
    char* certificate = nullptr;
    const bool tls =
        shout_control(shout_, SHOUT_CONTROL_GET_SERVER_CERTIFICATE_AS_PEM, &certificate) == SHOUTERR_SUCCESS;
    std::free(certificate);
    return tls;
}

// TLS whenever the server offers it; a server that offers none is reached in the clear only
// when that is allowed (a loopback server, or the user's choice), and then isPlain says so.
bool ZUAudioBroadcast::attemptConnection(bool plainAllowed, Failure& failure) {
    plain_.store(false, std::memory_order_release);
    if (!plainAllowed && serverOffersNoTls()) {
        ZULOG(
            "broadcast: the server answers unencrypted and offers no TLS, and unencrypted connections are not "
            "allowed");
        failure = Failure::plainRefused;
        return false;
    }
    for (int failures = 0;;) {
        bool pending = false;
        const int result = openWith(plainAllowed ? SHOUT_TLS_AUTO : SHOUT_TLS_AUTO_NO_PLAIN, pending);
        if (result == kAttemptStopped) return false;
        if (result == SHOUTERR_SUCCESS || result == SHOUTERR_CONNECTED) {
            if (!connectionHasTls()) {
                ZULOG("broadcast: no TLS connection: connecting without encryption");
                plain_.store(true, std::memory_order_release);
            }
            return true;
        }
        if (result == SHOUTERR_TLSBADCERT) {
            ZULOG("broadcast: the server's certificate is not valid: %s", shout_get_error(shout_));
            failure = Failure::badCertificate;
            return false;
        }
        // Past the connect (pending), a failure other than these is TLS not coming about: no
        // login is sent outside it.
        const bool tlsFailed =
            pending && result != SHOUTERR_NOLOGIN && result != SHOUTERR_NOCONNECT && result != kAttemptTimedOut;
        if (!plainAllowed && tlsFailed) {
            ZULOG("broadcast: no TLS connection (%s), and unencrypted connections are not allowed",
                  shout_get_error(shout_));
            failure = Failure::plainRefused;
            return false;
        }
        failure = failureOf(result, pending, plainAllowed);
        ++failures;
        if (result != kAttemptTimedOut) ZULOG("broadcast: %s", shout_get_error(shout_));
        ZULOG("Shoutcast failed connect. Failures:%d", failures);
        if (failures >= kMaxFailures) return false;
        if (!pause(kRetryPauseMs)) {
            failure = Failure::none;
            return false;
        }
    }
}

// Told by the server's plain answers, before libshout's TLS attempt would wait for the
// server's own time limit (see ZUPlainServerProbe.h).
bool ZUAudioBroadcast::serverOffersNoTls() {
    const Settings settings = getSettings();
    const ZUPlainServerAnswer answer = probePlainServer(serverHost(settings.host), settings.port.toInt(),
                                                        utf8(settings.mount), kProbeMs, [this] { return !pause(0); });
    return answer == ZUPlainServerAnswer::plainOnly;
}

void ZUAudioBroadcast::disconnect() {
    if (encoder_ && encoderOK_ && connected_.load()) encoder_->flush();
    connected_.store(false, std::memory_order_release);
    plain_.store(false, std::memory_order_release);
    seconds_.store(0.0);
    encoderOK_ = false;
    if (metadata_) {
        shout_metadata_free(metadata_);
        metadata_ = nullptr;
    }
    if (shout_) {
        shout_close(shout_);
        shout_free(shout_);
        shout_ = nullptr;
    }
    if (libraryUp_) {
        shout_shutdown();
        libraryUp_ = false;
    }
    encoder_.reset();
    ZULOG("disconnected from broadcast server");
}

// Ends the current logical stream and starts the next with the new names; the server and its
// listeners follow the chain without a break in the sound.
void ZUAudioBroadcast::restartEncoderForMetadata() {
    const Settings settings = getSettings();
    encoder_->flush();
    auto next = std::make_unique<ZUEncoderVorbis>(this);
    next->updateMetaData(settings.artist, settings.title, settings.album);
    encoderOK_ = next->initEncoder(settings.bitRate, settings.sampleRate) == 0;
    encoder_ = std::move(next);
    ZULOG("broadcast: metadata '%s' - '%s'", settings.artist.toStdString().c_str(),
          settings.title.toStdString().c_str());
}

void ZUAudioBroadcast::sendAudio() {
    reportDroppedFrames();
    if (encoderOK_ && metadataChanged_.exchange(false)) restartEncoderForMetadata();
    // What was queued when the pass began, so that a pass ends even while the audio goes on.
    for (int left = encoderOK_ ? ring_->getUsed() / kFrameBytes : 0; left > 0;) {
        const int frames = std::min(left, kReadFrames);
        if (!ring_->getBlock(readBuffer_.get(), frames * kFrameBytes)) break;
        guard_->process(reinterpret_cast<float(*)[2]>(readBuffer_.get()), frames);
        encoder_->encodeBuffer(readBuffer_.get(), frames);
        seconds_.store(seconds_.load() + frames / kEngineRateHz);
        left -= frames;
    }
    if (sendFailed_ || shout_get_connected(shout_) != SHOUTERR_CONNECTED) {
        // The server dropped us: a later open must be able to connect again.
        ZULOG("NOT opened anymore");
        disconnect();
    }
}

void ZUAudioBroadcast::reportDroppedFrames() {
    long long dropped = droppedUnreported_.exchange(0);
    if (dropped > 0) ZULOG("broadcast: ring full, %lld frames of audio dropped", dropped);
}

void ZUAudioBroadcast::write(unsigned char* header, unsigned char* body, int headerLength, int bodyLength) {
    if (!connected_.load() || !shout_) return;
    auto send = [this](unsigned char* data, int length) {
        int result = shout_send(shout_, data, static_cast<size_t>(length));
        if (result == SHOUTERR_SUCCESS) return;
        ZULOG("DEBUG: Send error: %s", shout_get_error(shout_));
        if (result == SHOUTERR_SOCKET) sendFailed_ = true;
    };
    if (headerLength > 0) send(header, headerLength);
    send(body, bodyLength);
    ssize_t queued = shout_queuelen(shout_);
    if (queued > 0) ZULOG("DEBUG: queue length: %d", static_cast<int>(queued));
    // Sends never wait: what the server does not take queues, up to a bound.
    if (queued > kMaxQueuedBytes && !sendFailed_) {
        ZULOG("broadcast: the server takes no more of the stream");
        sendFailed_ = true;
    }
}
