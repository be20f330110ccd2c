#include "IcecastServer.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "TempDir.h"
#include "TestWait.h"
#include "ToneCheck.h"
#include "base/common/ZURealtime.h"
#include "media/codecs/ZUAudioBroadcast.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {
using dravik::test::IcecastServer;
using dravik::test::LogCapture;
using dravik::test::TempDir;
using Clock = std::chrono::steady_clock;

const char* kPassword = "s3cret-Src-Pw";

bool waitUntil(const std::function<bool()>& condition, double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

ZUAudioBroadcast::Settings settingsFor(int port, const char* password) {
    ZUAudioBroadcast::Settings settings;
    settings.port = ZUString(std::to_string(port).c_str());
    settings.password = password;
    return settings;
}

// Feeds a 440 Hz tone in real time, a quarter second per block, from a thread marked as the audio thread.
class ToneFeeder {
public:
    explicit ToneFeeder(ZUAudioBroadcast& broadcast, long firstFrame = 0)
        : broadcast_(broadcast), frame_(firstFrame), thread_([this] { run(); }) {}
    ~ToneFeeder() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        long frame = frame_;
        auto next = Clock::now();
        while (!stop_) {
            std::vector<float> block = dravik::test::stereoSine(440.0, 11025, 0.5, frame);
            {
                ZURealtime::AudioThreadScope audio;
                broadcast_.putSamples(block.data(), 11025);
            }
            frame += 11025;
            next += std::chrono::milliseconds(250);
            std::this_thread::sleep_until(next);
        }
    }
    ZUAudioBroadcast& broadcast_;
    long frame_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct MemoryReader {
    const std::string* data;
    size_t position = 0;
};

size_t readMemory(void* out, size_t size, size_t count, void* source) {
    auto* reader = static_cast<MemoryReader*>(source);
    size_t wanted = size * count;
    size_t left = reader->data->size() - reader->position;
    size_t n = wanted < left ? wanted : left;
    std::memcpy(out, reader->data->data() + reader->position, n);
    reader->position += n;
    return size ? n / size : 0;
}

struct DecodedStream {
    int channels = 0;
    long rate = 0;
    std::vector<std::string> comments;
    std::vector<std::string> lastComments;  // of the last chained section read
    std::vector<float> samples;             // interleaved
};

DecodedStream decodeOggVorbis(const std::string& bytes) {
    DecodedStream result;
    MemoryReader reader{&bytes};
    OggVorbis_File file;
    ov_callbacks callbacks{readMemory, nullptr, nullptr, nullptr};
    if (ov_open_callbacks(&reader, &file, nullptr, 0, callbacks) != 0) return result;
    vorbis_info* info = ov_info(&file, -1);
    result.channels = info->channels;
    result.rate = info->rate;
    vorbis_comment* comment = ov_comment(&file, -1);
    for (int i = 0; i < comment->comments; ++i)
        result.comments.emplace_back(comment->user_comments[i]);
    int section = 0;
    for (;;) {
        float** pcm = nullptr;
        long frames = ov_read_float(&file, &pcm, 4096, &section);
        if (frames == OV_HOLE) continue;
        if (frames <= 0) break;
        for (long i = 0; i < frames; ++i)
            for (int c = 0; c < result.channels; ++c)
                result.samples.push_back(pcm[c][i]);
    }
    if (vorbis_comment* last = ov_comment(&file, -1))
        for (int i = 0; i < last->comments; ++i)
            result.lastComments.emplace_back(last->user_comments[i]);
    ov_clear(&file);
    return result;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(ZUAudioBroadcast, StreamsAToneThatAListenerDecodes) {
    TempDir dir;
    IcecastServer server(dir.path(), kPassword);
    ASSERT_TRUE(server.start());
    LogCapture log;
    ZUAudioBroadcast broadcast;
    broadcast.setSettings(settingsFor(server.port(), kPassword));
    {
        ZURealtime::AudioThreadScope audio;
        float silence[8] = {};
        EXPECT_EQ(broadcast.putSamples(silence, 4), 0);  // not connected yet
    }
    broadcast.open("");
    ASSERT_TRUE(waitUntil([&] { return broadcast.isOpened(); }, 30)) << log.text();
    EXPECT_TRUE(waitUntil([&] { return !broadcast.isConnecting(); }, 5)) << "settled, connected";
    // Three seconds arrive while the broadcast thread has not run (held up by a busy
    // processor or a slow send): all of them are queued, none dropped.
    constexpr long kHeldUp = 3 * 44100;
    {
        const std::vector<float> burst = dravik::test::stereoSine(440.0, kHeldUp, 0.5);
        ZURealtime::AudioThreadScope audio;
        for (long at = 0; at < kHeldUp; at += 441)
            broadcast.putSamples(burst.data() + 2 * at, 441);
    }
    EXPECT_EQ(broadcast.getDroppedFrames(), 0);
    std::string body;
    {
        ToneFeeder feeder(broadcast, kHeldUp);
        ASSERT_TRUE(server.waitForMount("/stream1", 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        body = server.fetch("/stream1", 3.0, 48 * 1024);
        EXPECT_GT(broadcast.getSeconds(), 1.0f);
    }
    broadcast.close();
    EXPECT_TRUE(waitUntil([&] { return !broadcast.isOpened(); }, 5));
    EXPECT_TRUE(log.waitFor("disconnected from broadcast server", 30));
    EXPECT_EQ(broadcast.getSeconds(), 0.0f);

    DecodedStream stream = decodeOggVorbis(body);
    ASSERT_EQ(stream.channels, 2) << body.size() << " bytes fetched";
    EXPECT_EQ(stream.rate, 44100);
    EXPECT_TRUE(contains(stream.comments, "ENCODER=quorbel/oggvorbis"));
    EXPECT_TRUE(contains(stream.comments, "ARTIST=Artist"));
    EXPECT_TRUE(contains(stream.comments, "TITLE=Title"));
    EXPECT_TRUE(contains(stream.comments, "ALBUM=Album"));
    ASSERT_GT(stream.samples.size(), 2u * 22050) << "less than half a second decoded";
    auto tone = dravik::test::measureTone(stream.samples, 2, 44100);
    EXPECT_NEAR(tone.frequency, 440.0, 5.0);
    EXPECT_NEAR(tone.rms, 0.5 / std::sqrt(2.0), 0.05);

    std::string text = log.text();
    EXPECT_NE(text.find("connected to broadcast server (encoderOK=1)"), std::string::npos);
    EXPECT_EQ(text.find(kPassword), std::string::npos) << "the password reached the log";
}

// A loud, dense mix in real time, as a master without its limiter hands it over: a bass tone
// under bright noise, its peaks well past full scale.
class LoudMixFeeder {
public:
    explicit LoudMixFeeder(ZUAudioBroadcast& broadcast) : broadcast_(broadcast), thread_([this] { run(); }) {}
    ~LoudMixFeeder() {
        stop_ = true;
        thread_.join();
    }
    float inputPeak() const { return peak_.load(); }

private:
    void run() {
        constexpr int kBlock = 11025;
        std::vector<float> block(2 * kBlock);
        unsigned noise = 12345;
        long frame = 0;
        auto next = Clock::now();
        while (!stop_) {
            for (int i = 0; i < kBlock; ++i, ++frame) {
                const float bass = 0.9f * static_cast<float>(std::sin(2 * M_PI * 55.0 * frame / 44100.0));
                for (int c = 0; c < 2; ++c) {
                    noise = noise * 1664525u + 1013904223u;
                    const float n = static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
                    block[2 * i + c] = bass + 0.6f * n;
                    peak_ = std::max(peak_.load(), std::fabs(block[2 * i + c]));
                }
            }
            {
                ZURealtime::AudioThreadScope audio;
                broadcast_.putSamples(block.data(), kBlock);
            }
            next += std::chrono::milliseconds(250);
            std::this_thread::sleep_until(next);
        }
    }
    ZUAudioBroadcast& broadcast_;
    std::atomic<bool> stop_{false};
    std::atomic<float> peak_{0.0f};
    std::thread thread_;
};

// The encoder overshoots the peaks it is given, most at the lowest bit rate: the stream is kept
// low enough that what a listener decodes from a loud mix stays below full scale, and still loud.
TEST(ZUAudioBroadcast, WhatAListenerDecodesStaysBelowFullScale) {
    TempDir dir;
    IcecastServer server(dir.path(), kPassword);
    ASSERT_TRUE(server.start());
    for (int bitRate : {64000, 128000}) {
        SCOPED_TRACE(bitRate);
        LogCapture log;
        ZUAudioBroadcast broadcast;
        ZUAudioBroadcast::Settings settings = settingsFor(server.port(), kPassword);
        settings.bitRate = bitRate;
        broadcast.setSettings(settings);
        broadcast.open("");
        ASSERT_TRUE(waitUntil([&] { return broadcast.isOpened(); }, 30)) << log.text();
        std::string body;
        {
            LoudMixFeeder feeder(broadcast);
            ASSERT_TRUE(server.waitForMount("/stream1", 10));
            body = server.fetch("/stream1", 5.0, 256 * 1024);
            EXPECT_GT(feeder.inputPeak(), 1.3f);
        }
        broadcast.close();
        EXPECT_TRUE(waitUntil([&] { return !broadcast.isOpened(); }, 10));
        DecodedStream stream = decodeOggVorbis(body);
        ASSERT_GT(stream.samples.size(), 2u * 44100) << "less than a second decoded";
        float peak = 0.0f;
        for (float sample : stream.samples)
            peak = std::max(peak, std::fabs(sample));
        const double peakDb = 20.0 * std::log10(peak);
        EXPECT_LT(peakDb, -0.1) << "decoded peak";
        EXPECT_GT(peakDb, -5.0) << "decoded peak: the stream is not made quiet";
        std::printf("decoded peak at %d bit/s: %.2f dBFS\n", bitRate, peakDb);
    }
}

// A stop that comes while the connection is still being made (the server not up yet, the
// broadcaster retrying) ends the attempts at once: nothing goes on air.
TEST(ZUAudioBroadcast, AStopWhileConnectingLeavesNothingOnAir) {
    TempDir dir;
    IcecastServer server(dir.path(), kPassword);
    LogCapture log;
    ZUAudioBroadcast broadcast;
    broadcast.setSettings(settingsFor(server.port(), kPassword));
    broadcast.open("");
    ASSERT_TRUE(log.waitFor("failed connect", 60)) << log.text();
    broadcast.close();
    ASSERT_TRUE(server.start());
    if (server.port() != std::stoi(broadcast.getSettings().port.toStdString())) GTEST_SKIP() << "port taken";
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // The stop ended the attempts: none reached the server once it was up.
    EXPECT_EQ(log.text().find("connected to broadcast server"), std::string::npos) << log.text();
    EXPECT_FALSE(broadcast.isOpened()) << log.text();
    EXPECT_FALSE(server.waitForMount("/stream1", 1));
    // Started again, it goes on air.
    broadcast.open("");
    EXPECT_TRUE(waitUntil([&] { return broadcast.isOpened(); }, 30)) << log.text();
    broadcast.close();
    EXPECT_TRUE(waitUntil([&] { return !broadcast.isOpened(); }, 5));
}

// The playing track's names reach the listeners: the stream goes on as a new chained section
// whose header carries them; with updating off the names stay.
TEST(ZUAudioBroadcast, TheTrackNamesFollowThePlayingTrackWhenUpdatingIsOn) {
    TempDir dir;
    IcecastServer server(dir.path(), kPassword);
    ASSERT_TRUE(server.start());
    for (bool update : {true, false}) {
        SCOPED_TRACE(update ? "updating" : "not updating");
        LogCapture log;
        ZUAudioBroadcast broadcast;
        ZUAudioBroadcast::Settings settings = settingsFor(server.port(), kPassword);
        settings.updateMetadata = update;
        broadcast.setSettings(settings);
        broadcast.open("");
        ASSERT_TRUE(waitUntil([&] { return broadcast.isOpened(); }, 30)) << log.text();
        std::string body;
        {
            ToneFeeder feeder(broadcast);
            ASSERT_TRUE(server.waitForMount("/stream1", 10));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            broadcast.setTrackMetadata("Nima Oru", "Second Light", "");
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            body = server.fetch("/stream1", 3.0, 48 * 1024);
        }
        broadcast.close();
        EXPECT_TRUE(waitUntil([&] { return !broadcast.isOpened(); }, 5));
        const DecodedStream stream = decodeOggVorbis(body);
        ASSERT_EQ(stream.channels, 2) << body.size() << " bytes fetched";
        EXPECT_EQ(contains(stream.lastComments, "ARTIST=Nima Oru"), update);
        EXPECT_EQ(contains(stream.lastComments, "TITLE=Second Light"), update);
        EXPECT_EQ(contains(stream.lastComments, "TITLE=Title"), !update);
        EXPECT_FALSE(update && contains(stream.lastComments, "ALBUM=Album")) << "an empty album is left out";
        ASSERT_GT(stream.samples.size(), 2u * 22050) << "less than half a second decoded";
        EXPECT_NEAR(dravik::test::measureTone(stream.samples, 2, 44100).frequency, 440.0, 5.0);
    }
}

TEST(ZUAudioBroadcast, RefusedConnectionsAreRetriedThreeTimesThenGiveUp) {
    TempDir dir;
    IcecastServer server(dir.path(), kPassword);
    ASSERT_TRUE(server.start());
    dravik::test::RefusingLoopbackPort closed;
    dravik::test::LoopbackHttpServer silent([](const dravik::test::HttpRequest&) {
        dravik::test::HttpReply reply;
        reply.stallFor = std::chrono::seconds(30);
        return reply;
    });
    struct Case {
        const char* name;
        int port;
        const char* password;
        ZUAudioBroadcast::Failure why;
        const char* host = "127.0.0.1";
    } cases[] = {
        {"wrong password", server.port(), "not-the-password", ZUAudioBroadcast::Failure::signInRefused},
        {"closed port", closed.port(), kPassword, ZUAudioBroadcast::Failure::unreachable},
        // Where only TLS may carry the password, the user learns that it was TLS that got no answer.
        {"no answer to TLS", silent.port(), kPassword, ZUAudioBroadcast::Failure::noTlsAnswer, "2130706433"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ZUAudioBroadcast broadcast;
        ZUAudioBroadcast::Settings settings = settingsFor(c.port, c.password);
        settings.host = c.host;
        broadcast.setSettings(settings);
        broadcast.open("");
        ASSERT_TRUE(log.waitFor("status: NOT connected", 60)) << log.text();
        EXPECT_FALSE(broadcast.isOpened());
        EXPECT_TRUE(waitUntil([&] { return !broadcast.isConnecting(); }, 5));
        EXPECT_EQ(broadcast.lastFailure(), c.why);
        std::string text = log.text();
        size_t first = text.find("Shoutcast failed connect. Failures:1");
        size_t second = text.find("Shoutcast failed connect. Failures:2");
        size_t third = text.find("Shoutcast failed connect. Failures:3");
        ASSERT_NE(first, std::string::npos);
        EXPECT_TRUE(first < second && second < third && third != std::string::npos) << text;
        EXPECT_EQ(text.find("Failures:4"), std::string::npos);
        EXPECT_EQ(text.find(c.password), std::string::npos) << "the password reached the log";
    }
}

// TLS whenever the server offers it. The test server offers none: it is reached in the clear
// under a loopback address, or when the user allows it, and the connection says so; under any
// other name the open fails, and says that the server offers no encryption (its plain answers
// tell, while a TLS handshake to it would wait for the server's header timeout).
TEST(ZUAudioBroadcast, WithoutTlsOnlyALoopbackServerOrWhenAllowed) {
    TempDir dir;
    IcecastServer server(dir.path(), kPassword);
    ASSERT_TRUE(server.start());
    const struct {
        const char* name;
        const char* host;
        bool allowPlain;
        bool opens;
    } cases[] = {
        {"loopback", "127.0.0.1", false, true},
        {"IPv6 loopback as typed in an address", "[::1]", false, true},
        {"this machine under a name that is not plainly loopback", "2130706433", false, false},
        {"the same when the user allows plain connections", "2130706433", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ZUAudioBroadcast broadcast;
        ZUAudioBroadcast::Settings settings = settingsFor(server.port(), kPassword);
        settings.host = c.host;
        settings.allowPlain = c.allowPlain;
        broadcast.setSettings(settings);
        broadcast.open("");
        if (c.opens) {
            ASSERT_TRUE(waitUntil([&] { return broadcast.isOpened(); }, 30)) << log.text();
            EXPECT_TRUE(broadcast.isPlain());
            EXPECT_NE(log.text().find(": connecting without encryption"), std::string::npos);
        } else {
            ASSERT_TRUE(log.waitFor("status: NOT connected", 30)) << log.text();
            EXPECT_FALSE(broadcast.isOpened());
            EXPECT_NE(log.text().find("and unencrypted connections are not allowed"), std::string::npos) << log.text();
            EXPECT_TRUE(waitUntil([&] { return !broadcast.isConnecting(); }, 5));
            EXPECT_EQ(broadcast.lastFailure(), ZUAudioBroadcast::Failure::plainRefused);
            EXPECT_EQ(log.text().find("without encryption"), std::string::npos);
        }
        broadcast.close();
        EXPECT_TRUE(waitUntil([&] { return !broadcast.isOpened() && !broadcast.isPlain(); }, 10));
    }
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A server that answers the request to switch to TLS, and every one after it, with one status
// and closes: the attempts are the broadcaster's own, each a single open that libshout follows
// with a few connections of its own, and a close or the destruction ends a connect at once.
TEST(ZUAudioBroadcast, AServerThatRefusesTheTlsUpgradeGetsABoundedNumberOfConnections) {
    const struct {
        int status;
        const char* end;  // 200 to the source request too: on air until the first send finds it gone
    } cases[] = {{400, "status: NOT connected"}, {200, "NOT opened anymore"}};
    // The test's own sends to the closed server must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        dravik::test::LoopbackHttpServer server(
            [&](const dravik::test::HttpRequest&) { return dravik::test::HttpReply::simple(c.status, ""); });
        LogCapture log;
        auto broadcast = std::make_unique<ZUAudioBroadcast>();
        broadcast->setSettings(settingsFor(server.port(), kPassword));
        broadcast->open("");
        {
            ToneFeeder feeder(*broadcast);
            ASSERT_TRUE(log.waitFor(c.end, 30)) << log.text();
            ASSERT_TRUE(waitUntil([&] { return log.contains("disconnected from broadcast server"); }, 10))
                << log.text();
        }
        // Nothing more after the end: no connection made behind the broadcaster's back.
        const size_t connections = server.requests().size();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(server.requests().size(), connections);
        EXPECT_GE(connections, 2u);
        EXPECT_LE(connections, 9u) << "three attempts of at most three connections each";
        EXPECT_FALSE(broadcast->isOpened());
        if (c.status == 400) {
            // libshout reads any refusal of the source's request as one of its sign-in.
            EXPECT_EQ(broadcast->lastFailure(), ZUAudioBroadcast::Failure::signInRefused);
        }

        // A server that answers nothing keeps an attempt pending; a close ends it at once.
        const size_t ends = countOf(log.text(), "disconnected from broadcast server");
        const size_t pending = countOf(log.text(), "Connection pending");
        dravik::test::LoopbackHttpServer silent([](const dravik::test::HttpRequest&) {
            dravik::test::HttpReply reply;
            reply.stallFor = std::chrono::seconds(20);
            return reply;
        });
        broadcast->setSettings(settingsFor(silent.port(), kPassword));
        broadcast->open("");
        ASSERT_TRUE(waitUntil([&] { return !silent.requests().empty(); }, 10)) << log.text();
        // The server can see the request before the open that sent it returns and says so.
        ASSERT_TRUE(waitUntil([&] { return countOf(log.text(), "Connection pending") > pending; }, 10)) << log.text();
        EXPECT_TRUE(broadcast->isConnecting());
        auto stopping = Clock::now();
        broadcast->close();
        ASSERT_TRUE(waitUntil([&] { return countOf(log.text(), "disconnected from broadcast server") > ends; }, 10));
        EXPECT_TRUE(waitUntil([&] { return !broadcast->isConnecting(); }, 5)) << "settled, given up";
        EXPECT_EQ(broadcast->lastFailure(), ZUAudioBroadcast::Failure::none) << "stopped, not failed";
        EXPECT_FALSE(broadcast->isOpened());
        EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(dravik::test::stretchedMs(2000)));
        EXPECT_FALSE(log.contains("Failures:4"));

        broadcast->open("");
        ASSERT_TRUE(waitUntil([&] { return silent.requests().size() >= 2; }, 10)) << log.text();
        stopping = Clock::now();
        broadcast.reset();
        EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(dravik::test::stretchedMs(2000)));
    }
}

TEST(ZUAudioBroadcast, AnEncoderThatCannotStartFailsTheOpen) {
    LogCapture log;
    ZUAudioBroadcast broadcast;
    ZUAudioBroadcast::Settings settings = settingsFor(dravik::test::freeLoopbackPort(), kPassword);
    settings.sampleRate = 1000;  // no Vorbis mode exists for it
    broadcast.setSettings(settings);
    broadcast.open("");
    ASSERT_TRUE(log.waitFor("disconnected from broadcast server", 60)) << log.text();
    EXPECT_TRUE(log.contains("vorbis encoder can not be initialised"));
    EXPECT_FALSE(log.contains("Shoutcast failed connect"));  // the server was never contacted
    EXPECT_FALSE(broadcast.isOpened());
    EXPECT_TRUE(waitUntil([&] { return !broadcast.isConnecting(); }, 5));
    EXPECT_EQ(broadcast.lastFailure(), ZUAudioBroadcast::Failure::encoder);
}

TEST(ZUAudioBroadcast, ReconnectsAfterTheServerDroppedIt) {
    TempDir dir;
    IcecastServer server(dir.path(), kPassword);
    ASSERT_TRUE(server.start());
    LogCapture log;
    ZUAudioBroadcast broadcast;
    broadcast.setSettings(settingsFor(server.port(), kPassword));
    broadcast.open("");
    ASSERT_TRUE(waitUntil([&] { return broadcast.isOpened(); }, 30)) << log.text();
    {
        ToneFeeder feeder(broadcast);
        ASSERT_TRUE(server.waitForMount("/stream1", 30));
        server.stop();
        EXPECT_TRUE(waitUntil([&] { return !broadcast.isOpened(); }, 30)) << log.text();
        EXPECT_TRUE(log.contains("NOT opened anymore"));

        ASSERT_TRUE(server.start());
        broadcast.setSettings(settingsFor(server.port(), kPassword));
        broadcast.open("");
        ASSERT_TRUE(waitUntil([&] { return broadcast.isOpened(); }, 30)) << log.text();
        EXPECT_TRUE(server.waitForMount("/stream1", 30));
    }
    broadcast.close();
    EXPECT_TRUE(waitUntil([&] { return !broadcast.isOpened(); }, 5));
}

}  // namespace
