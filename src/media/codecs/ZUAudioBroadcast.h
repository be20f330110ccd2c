#pragma once
// Sends the master mix live to an Internet radio server as an Ogg Vorbis stream, as the
// server's source client (HTTP source protocol). Connecting, encoding and sending run on the
// "audioBroadcast" thread. libshout runs without blocking: an attempt to connect is polled
// against its own time limit and a close, and sends queue, so the thread never waits on the
// network and a close or the shut-down ends it at once.
//
// Threads: putSamples is called on the audio thread and only copies into a lock-free ring
// (no lock, no allocation, no network). open, close, isOpened, isConnecting, getSeconds and the
// settings belong to the tick or main thread; everything else runs on "audioBroadcast".

#include "base/common/ZUEngineRate.h"
#include "base/common/ZUSpscRingBuffer.h"
#include "base/common/ZUString.h"
#include "base/common/ZUThread.h"
#include "media/codecs/ZUEncoderDelegate.h"

#include <atomic>
#include <memory>
#include <mutex>

class ZUEncoderVorbis;
class ZULookAheadLimiter;
struct shout;
struct _util_dict;

class ZUAudioBroadcast : public ZUEncoderDelegate {
public:
    // The server password is a user setting under this name; settings register it with this default.
    static constexpr const char* kPasswordSettingName = "BroadcastPass";
    static constexpr const char* kPasswordSettingDefault = "tolvek";

    // Copied from the preferences before each open. The password has no built-in value here:
    // the caller passes the "BroadcastPass" setting.
    struct Settings {
        int serverType = 1;  // stored; the connection is always the HTTP source protocol
        int format = 0;      // stored; the stream is always announced as what it is, Ogg Vorbis
        int bitRate = 128000;
        int channels = 2;  // stored; the encoder always sends two channels
        int sampleRate = kEngineRate;
        ZUString host = "127.0.0.1";
        ZUString port = "8000";
        ZUString user = "source";
        ZUString password;
        ZUString mount = "/stream1";
        ZUString streamName = "stream1";
        ZUString description = "Live music";
        ZUString url = "";
        ZUString genre = "Live";
        ZUString artist = "Artist";
        ZUString title = "Title";
        ZUString album = "Album";
        bool updateMetadata = true;
        // Without it, only a loopback server may be reached without TLS.
        bool allowPlain = false;
    };

    ZUAudioBroadcast();
    ~ZUAudioBroadcast() override;
    ZUAudioBroadcast(const ZUAudioBroadcast&) = delete;
    ZUAudioBroadcast& operator=(const ZUAudioBroadcast&) = delete;

    void setSettings(const Settings& settings);
    Settings getSettings() const;

    // The text is not used. Starts connecting on the next pass of the broadcast thread.
    void open(const ZUString& unused);
    // Ends the broadcast on the next pass of the thread, also one whose connection is being made.
    void close();
    bool isOpened() const { return connected_.load(std::memory_order_acquire); }
    // An open not yet settled: its connection is still being made, or about to be. Once false,
    // isOpened says how the attempt ended.
    bool isConnecting() const {
        return opensSettled_.load(std::memory_order_acquire) != opensAsked_.load(std::memory_order_acquire);
    }
    // Why the last open did not connect, once it is settled (isConnecting false); none after a
    // connection, or when a close stopped the attempts.
    enum class Failure : int {
        none,
        encoder,         // the encoder refused the bit rate or sample rate
        settings,        // libshout refused a setting (host, port, mount...)
        unreachable,     // no connection to host:port
        noAnswer,        // connected, but the server did not answer in time
        noTlsAnswer,     // connected, but the server did not answer an encrypted (TLS) connection in time
        signInRefused,   // the server refused the user, password or mount
        plainRefused,    // the server offers no TLS, and unencrypted connections are not allowed
        notTaken,        // the server answered, but not as a source server in the clear: it may want TLS
        badCertificate,  // TLS with a certificate that is not valid for the host
    };
    Failure lastFailure() const { return static_cast<Failure>(failure_.load(std::memory_order_acquire)); }
    // The open connection travels without TLS (the server offered none): the password and
    // the stream cross the network in the clear.
    bool isPlain() const { return plain_.load(std::memory_order_acquire); }
    // Audio thread: count interleaved stereo frames. 0 when not connected, else 1.
    int putSamples(const float* frames, int count);
    float getSeconds() const;
    // The playing track, from the tick. With the update-metadata setting on, a change starts a
    // new chained section of the stream whose comment header carries it, as listeners and the
    // server read the names of an Ogg stream from there; off, the stream keeps its names.
    void setTrackMetadata(const ZUString& artist, const ZUString& title, const ZUString& album);
    // Frames the audio thread could not queue because the ring was full, since construction.
    long long getDroppedFrames() const { return droppedTotal_.load(); }

    // From the encoder, on the broadcast thread.
    void write(unsigned char* header, unsigned char* body, int headerLength, int bodyLength) override;

private:
    static bool threadPass(void* self);
    void pass();
    bool connect();
    bool configure(const Settings& settings);
    // False when not connected: failure says why (none when a close stopped it).
    bool attemptConnection(bool plainAllowed, Failure& failure);
    // One open in a TLS mode: libshout's result, or one of the attempt's own (out of time,
    // stopped). pending: the connection was under way (the server reached, or being reached).
    int openWith(int tlsMode, bool& pending);
    // The server answers in plain HTTP and offers no TLS: no encrypted connection can come about.
    bool serverOffersNoTls();
    // False when woken by a close or the shut-down.
    bool pause(int ms);
    bool connectionHasTls();
    void disconnect();
    void sendAudio();
    void restartEncoderForMetadata();
    void reportDroppedFrames();

    mutable std::mutex settingsMutex_;
    Settings settings_;

    std::atomic<bool> connected_{false};
    std::atomic<bool> plain_{false};
    std::atomic<bool> openRequest_{false};
    // Opens asked for, and those the thread has settled (connected or given up).
    std::atomic<unsigned> opensAsked_{0};
    std::atomic<unsigned> opensSettled_{0};
    // Written before the open is settled, read after.
    std::atomic<int> failure_{static_cast<int>(Failure::none)};
    std::atomic<bool> closeRequest_{false};
    std::atomic<bool> metadataChanged_{false};
    std::atomic<double> seconds_{0.0};
    std::atomic<long long> droppedTotal_{0};
    std::atomic<long long> droppedUnreported_{0};

    bool encoderOK_ = false;
    bool sendFailed_ = false;  // a socket error: the server is gone
    std::unique_ptr<ZUSpscRingBuffer> ring_;
    std::unique_ptr<float[]> readBuffer_;
    std::unique_ptr<ZUEncoderVorbis> encoder_;
    // Keeps the stream under its ceiling before the encoder, whose output overshoots its input's
    // peaks; made with each connection's encoder.
    std::unique_ptr<ZULookAheadLimiter> guard_;
    shout* shout_ = nullptr;
    _util_dict* metadata_ = nullptr;
    bool libraryUp_ = false;
    ZUSleepKiller sleeper_;
    std::unique_ptr<ZUThread> thread_;
};
