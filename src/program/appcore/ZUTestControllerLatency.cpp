#include "program/appcore/ZUTestControllerLatency.h"

#include "base/common/ZULogging.h"
#include "engine/deck/CSoundSource.h"
#include "program/controllers/ZUMidi.h"
#include "program/controllers/ZUMidiBackend.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "skin/settings/ZUSettings.h"

#include <wx/app.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The generic two-deck mapping's port name; channel = deck, controller 1 = pitch fader.
constexpr const char* kPortName = "Generic 2-Deck";
constexpr uint32_t kSource = 0x700;
constexpr uint32_t kDestination = 0x701;
constexpr unsigned char kControlChange = 0xB0;
constexpr unsigned char kPitchController = 0x01;
// Two fader values far apart, sent in turn, so that every message moves the pitch.
constexpr unsigned char kLow = 0x20;
constexpr unsigned char kHigh = 0x60;
// Messages come at a controller's pace with some jitter, so that they meet every part of a frame.
constexpr int kGapMinUs = 4000;
constexpr int kGapMaxUs = 12000;
constexpr int kPollUs = 50;
// A message whose pitch never changes counts with this time.
constexpr int kGiveUpMs = 3000;
// A measurement during skin loads ends after this long even when fewer messages met a load.
constexpr int kSkinLoadLimitS = 120;

class LoopbackMidiBackend : public ZUMidiBackend {
public:
    bool open(const char*, ZUMidiPorts&, std::string&) override {
        open_ = true;
        return true;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    void listEndpoints(std::vector<ZUMidiEndpointInfo>& sources,
                       std::vector<ZUMidiEndpointInfo>& destinations) override {
        sources = {endpoint(kSource)};
        destinations = {endpoint(kDestination)};
    }
    bool connectSource(uint32_t endpoint, CZUMidiIn* input) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (endpoint == kSource) input_ = input;
        return true;
    }
    // Waits for a delivery in progress, as the real service does.
    void disconnectSource(uint32_t endpoint, CZUMidiIn* input) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (endpoint == kSource && input_ == input) input_ = nullptr;
    }
    void send(uint32_t, const unsigned char*, int) override {}

    // The service's thread: false when no input listens.
    bool deliver(const unsigned char* bytes, int length) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!input_) return false;
        ZUMidiPacket packet{0, bytes, length};
        MIDIReadHandler(&packet, 1, input_);
        return true;
    }

private:
    static ZUMidiEndpointInfo endpoint(uint32_t id) {
        ZUMidiEndpointInfo info;
        info.endpoint = id;
        info.displayName = kPortName;
        info.deviceName = kPortName;
        return info;
    }
    std::atomic<bool> open_{false};
    std::mutex lock_;
    CZUMidiIn* input_ = nullptr;
};

LoopbackMidiBackend* loopback = nullptr;
// The fader value each deck's last measured message set, 0 before any: a message that sends it
// again leaves the pitch where it is. Only the measuring thread, one run after the other.
std::array<unsigned char, 4> lastSent{};

struct Measurement {
    std::thread thread;
    ~Measurement() {
        if (thread.joinable()) thread.join();
    }
};

Measurement& measurement() {
    static Measurement m;
    return m;
}

// Milliseconds from the message's arrival to the deck's pitch moving.
double oneMessage(CSoundSource* deck, int channel, unsigned char value) {
    const int before = deck->GetPitch();
    const unsigned char bytes[3] = {static_cast<unsigned char>(kControlChange | channel), kPitchController, value};
    const Clock::time_point sent = Clock::now();
    if (!loopback->deliver(bytes, 3)) return -1;
    while (deck->GetPitch() == before) {
        if (Clock::now() - sent > std::chrono::milliseconds(kGiveUpMs)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(kPollUs));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
}

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void run(int deckIndex, int count, bool duringSkinLoad) {
    CSoundSource* deck = handlers::playerDeck(deckIndex);
    const char* mode = duringSkinLoad ? "during skin load" : "drawing";
    if (!deck || !loopback) {
        ZULOG("test: controller latency %s: no deck or no loopback MIDI", mode);
        return;
    }
    // The main thread reloads the skin again as soon as a load ended; loading is set while one runs.
    auto loading = std::make_shared<std::atomic<bool>>(false);
    auto queued = std::make_shared<std::atomic<bool>>(false);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gap(kGapMinUs, kGapMaxUs);
    std::vector<double> times;
    int failed = 0;
    const size_t slot = static_cast<size_t>(deckIndex) % lastSent.size();
    // The first message must move the fader away from where the previous run left it.
    unsigned char value = lastSent[slot] ? lastSent[slot] : deck->GetPitch() == 0 ? kLow : kHigh;
    const Clock::time_point start = Clock::now();
    while (static_cast<int>(times.size()) < count) {
        if (duringSkinLoad) {
            if (Clock::now() - start > std::chrono::seconds(kSkinLoadLimitS)) break;
            if (!queued->exchange(true))
                wxTheApp->CallAfter([loading, queued, stop] {
                    if (!stop->load()) {
                        loading->store(true);
                        reloadSkin(1, 0, -1, nullptr);
                        loading->store(false);
                    }
                    queued->store(false);
                });
        }
        std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
        value = value == kLow ? kHigh : kLow;
        const bool inLoad = loading->load();
        const double ms = oneMessage(deck, deckIndex, value);
        lastSent[slot] = value;
        if (ms < 0 || ms >= kGiveUpMs) {
            ++failed;
            ZULOG("test: controller message %zu (value %d) %s, pitch %d", times.size(), value,
                  ms < 0 ? "found no input" : "never moved the pitch", deck->GetPitch());
        }
        if (ms >= 0 && (!duringSkinLoad || inLoad)) times.push_back(ms);
    }
    stop->store(true);
    const size_t n = times.size();
    const double p50 = percentile(times, 0.5), p99 = percentile(times, 0.99);
    const double max = times.empty() ? 0 : times.back();
    ZULOG("test: controller latency %s n=%zu p50=%.3f p99=%.3f max=%.3f ms (%d lost)", mode, n, p50, p99, max, failed);
}

}  // namespace

void installTestMidiBackend() {
    const char* on = std::getenv("DRAVIK_TEST_MIDI");
    if (!on || !*on) return;
    // Never deleted: the controllers, which close it, may outlive any owner here.
    if (!loopback) loopback = new LoopbackMidiBackend;
}

ZUMidiBackend* testMidiBackend() {
    return loopback;
}

void measureControllerLatency(int deck, int count, bool duringSkinLoad) {
    Measurement& m = measurement();
    if (m.thread.joinable()) m.thread.join();
    m.thread = std::thread(run, deck, count, duringSkinLoad);
}
