#include "program/appcore/ZUTestControllerLatency.h"

#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "engine/deck/CSoundSource.h"
#include "program/appcore/ZUTickClock.h"
#include "program/controllers/ZUMidi.h"
#include "program/controllers/ZUMidiBackend.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "skin/settings/ZUSettings.h"

#include <wx/app.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The generic two-deck mapping's port name; channel = deck, controller 1 = pitch fader,
// controller 2 = volume fader.
constexpr const char* kPortName = "Generic 2-Deck";
constexpr uint32_t kSource = 0x700;
constexpr uint32_t kDestination = 0x701;
constexpr unsigned char kControlChange = 0xB0;
constexpr unsigned char kPitchController = 0x01;
constexpr unsigned char kVolumeController = 0x02;
// The pitch fader's values the messages go through in turn, each moving the pitch somewhere
// else, so that a pitch seen tells which message it came from while fewer than this many are
// on their way (a backlog of over 300 ms): both halves of its travel, away from the ends and
// from the middle, where the fader snaps to no change of pitch.
constexpr int kFirstValue = 0x08;
constexpr int kLastValue = 0x77;
constexpr int kMiddle = 0x40;
constexpr int kMiddleSnap = 8;
// Messages come on a fixed schedule, as a jog wheel or a fader moved sends them: 250 a second.
constexpr std::chrono::microseconds kInterval{4000};
// The volume fader is shut and opened in turn, each state this long, for the sound to be heard.
constexpr std::chrono::milliseconds kSoundHalfCycle{250};
constexpr std::chrono::microseconds kPoll{50};
// A message whose pitch never changes counts as lost after this long.
constexpr std::chrono::milliseconds kGiveUp{3000};
constexpr unsigned char kVolumeShut = 0;
constexpr unsigned char kVolumeOpen = 127;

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

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Spread {
    size_t n = 0;
    double p50 = 0, p99 = 0, max = 0;
};

Spread spread(std::vector<double> v) {
    Spread s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(v.size())))];
    s.max = v.back();
    return s;
}

void send(unsigned char controller, int channel, unsigned char value) {
    const unsigned char bytes[3] = {static_cast<unsigned char>(kControlChange | channel), controller, value};
    loopback->deliver(bytes, 3);
}

// The fader values the messages go through and the pitch each sets, learnt one message at a
// time; a value that leaves the pitch where it was or sets one an earlier value set is left out.
struct Cycle {
    std::vector<unsigned char> values;
    std::vector<int> pitches;
};

Cycle learnCycle(CSoundSource* deck, int channel) {
    Cycle cycle;
    for (int value = kFirstValue; value <= kLastValue; ++value) {
        if (std::abs(value - kMiddle) <= kMiddleSnap) continue;
        const int before = deck->GetPitch();
        send(kPitchController, channel, static_cast<unsigned char>(value));
        const Clock::time_point sent = Clock::now();
        while (deck->GetPitch() == before && Clock::now() - sent < kGiveUp)
            std::this_thread::sleep_for(kPoll);
        const int pitch = deck->GetPitch();
        if (pitch == before || std::find(cycle.pitches.begin(), cycle.pitches.end(), pitch) != cycle.pitches.end())
            continue;
        cycle.values.push_back(static_cast<unsigned char>(value));
        cycle.pitches.push_back(pitch);
    }
    return cycle;
}

// Where the schedule begins: once every thread that watches it runs, so that a thread the machine
// is slow to start neither wakes late for every message nor misses the first ones.
class StartGate {
public:
    explicit StartGate(int watchers) : waiting_(watchers) {}
    // A watcher's thread: says it runs, and waits for the schedule's first moment.
    Clock::time_point arrive() {
        std::unique_lock<std::mutex> hold(lock_);
        --waiting_;
        changed_.notify_all();
        changed_.wait(hold, [this] { return open_; });
        return first_;
    }
    // Waits until every watcher runs; the schedule then begins `lead` from now.
    Clock::time_point open(Clock::duration lead) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return waiting_ == 0; });
        first_ = Clock::now() + lead;
        open_ = true;
        changed_.notify_all();
        return first_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int waiting_;
    bool open_ = false;
    Clock::time_point first_{};
};

// A thread that does nothing but wake on the schedule, at the priority of the thread that runs
// the controllers' queue: the lateness the machine adds to any wake, the floor of the figure.
class FloorThread {
public:
    FloorThread(StartGate& gate, size_t count, const std::atomic<bool>* loading)
        : late_(count), inLoad_(count), thread_([this, &gate, count, loading] { run(gate, count, loading); }) {}
    ~FloorThread() {
        if (thread_.joinable()) thread_.join();
    }
    // After the schedule ended: the wakes' lateness, those during a load alone when asked.
    std::vector<double> lateness(bool inLoadOnly) {
        thread_.join();
        std::vector<double> out;
        for (size_t i = 0; i < late_.size(); ++i)
            if (!inLoadOnly || inLoad_[i]) out.push_back(late_[i]);
        return out;
    }

private:
    void run(StartGate& gate, size_t count, const std::atomic<bool>* loading) {
        setThreadPriority_internal(ZUTickClock::kThreadLevel);
        const Clock::time_point first = gate.arrive();
        for (size_t i = 0; i < count; ++i) {
            const Clock::time_point at = first + i * kInterval;
            std::this_thread::sleep_until(at);
            late_[i] = milliseconds(Clock::now() - at);
            inLoad_[i] = loading && loading->load();
        }
    }
    std::vector<double> late_;
    std::vector<char> inLoad_;
    std::thread thread_;
};

// Watches the deck's pitch and notes, for each message on its way, when the pitch of that
// message or of a later one showed (a tick that handles several at once shows only the last).
// The pitch before the messages is read as it is made, before any goes.
class PitchWatch {
public:
    PitchWatch(CSoundSource* deck, std::vector<int> pitches, StartGate& gate, size_t count)
        : deck_(deck), pitches_(std::move(pitches)), before_(deck->GetPitch()), landed_(count, -1.0) {
        thread_ = std::thread([this, &gate] {
            first_ = gate.arrive();
            run();
        });
    }
    ~PitchWatch() {
        if (thread_.joinable()) thread_.join();
    }
    void sent(size_t count) { sent_.store(count, std::memory_order_release); }
    // Waits until every message landed or the last one was given up; the time from each one's
    // scheduled send to its landing, -1 for a lost one.
    const std::vector<double>& landings() {
        thread_.join();
        return landed_;
    }

private:
    void run() {
        size_t next = 0;
        int seen = before_;
        // Given up on from when the last message went, not from its schedule: a sender held off
        // the processor for long sends the rest at once.
        Clock::time_point lastSend = Clock::now();
        size_t sentBefore = 0;
        while (next < landed_.size()) {
            std::this_thread::sleep_for(kPoll);
            const Clock::time_point now = Clock::now();
            const size_t sent = sent_.load(std::memory_order_acquire);
            if (sent > sentBefore) {
                lastSend = now;
                sentBefore = sent;
            }
            const int pitch = deck_->GetPitch();
            // The latest message on its way that sets this pitch.
            size_t match = sent;
            for (size_t k = sent; pitch != seen && k-- > next;)
                if (pitches_[k % pitches_.size()] == pitch) {
                    match = k;
                    break;
                }
            if (match == sent) {
                if (sent == landed_.size() && now - lastSend > kGiveUp) break;
                continue;
            }
            seen = pitch;
            for (; next <= match; ++next)
                landed_[next] = milliseconds(now - (first_ + next * kInterval));
        }
    }

    CSoundSource* deck_;
    std::vector<int> pitches_;
    const int before_;
    Clock::time_point first_{};
    std::vector<double> landed_;
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

// The main thread reloads the skin again as soon as a load ended; `loading` is set while one runs.
struct SkinLoads {
    std::shared_ptr<std::atomic<bool>> loading = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> queued = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    void keepGoing() {
        if (queued->exchange(true)) return;
        wxTheApp->CallAfter([loading = loading, queued = queued, stop = stop] {
            if (!stop->load()) {
                loading->store(true);
                reloadSkin(1, 0, -1, nullptr);
                loading->store(false);
            }
            queued->store(false);
        });
    }
    ~SkinLoads() { stop->store(true); }
};

void logSpread(const char* mode, const std::vector<double>& times, int lost, const std::vector<double>& floor) {
    const Spread m = spread(times), f = spread(floor);
    ZULOG(
        "test: controller latency %s n=%zu p50=%.3f p99=%.3f max=%.3f ms (%d lost) floor n=%zu p50=%.3f p99=%.3f "
        "max=%.3f ms",
        mode, m.n, m.p50, m.p99, m.max, lost, f.n, f.p50, f.p99, f.max);
}

// Pitch-fader messages on the schedule, each timed from its scheduled send to the pitch moving.
void timeToEngine(CSoundSource* deck, int channel, size_t count, bool duringSkinLoad) {
    const char* mode = duringSkinLoad ? "during skin load" : "drawing";
    const Cycle cycle = learnCycle(deck, channel);
    const std::vector<int>& pitches = cycle.pitches;
    if (pitches.size() < 2) {
        ZULOG("test: controller latency %s: the pitch fader's values do not each set a pitch of their own", mode);
        return;
    }
    SkinLoads loads;
    StartGate gate(2);
    FloorThread floor(gate, count, duringSkinLoad ? loads.loading.get() : nullptr);
    PitchWatch watch(deck, pitches, gate, count);
    const Clock::time_point first = gate.open(10 * kInterval);
    std::vector<char> inLoad(count);
    for (size_t i = 0; i < count; ++i) {
        if (duringSkinLoad) loads.keepGoing();
        std::this_thread::sleep_until(first + i * kInterval);
        inLoad[i] = loads.loading->load();
        // Noted as on its way before it goes: the tick may show its pitch before this thread
        // runs again, and a pitch of no message on its way counts for none.
        watch.sent(i + 1);
        send(kPitchController, channel, cycle.values[i % cycle.values.size()]);
    }
    const std::vector<double>& landed = watch.landings();
    std::vector<double> times;
    int lost = 0;
    for (size_t i = 0; i < count; ++i) {
        if (landed[i] < 0) ++lost;
        if (landed[i] >= 0 && (!duringSkinLoad || inLoad[i])) times.push_back(landed[i]);
    }
    logSpread(mode, times, lost, floor.lateness(duringSkinLoad));
}

// The volume fader shut and opened in turn on the schedule; each opening's scheduled send is
// logged on the steady clock, for the benchmark to find the first frame of sound after it.
void sendToSound(int channel, size_t openings) {
    const Clock::time_point first = Clock::now() + kSoundHalfCycle;
    for (size_t i = 0; i < 2 * openings; ++i) {
        const Clock::time_point at = first + i * kSoundHalfCycle;
        std::this_thread::sleep_until(at);
        const bool open = i % 2 == 1;
        send(kVolumeController, channel, open ? kVolumeOpen : kVolumeShut);
        if (open)
            ZULOG("test: controller sound opened at %lld ns",
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count()));
    }
    ZULOG("test: controller sound done n=%zu", openings);
}

void run(int deckIndex, int count, const std::string& mode) {
    CSoundSource* deck = handlers::playerDeck(deckIndex);
    if (!deck || !loopback || count <= 0) {
        ZULOG("test: controller latency %s: no deck or no loopback MIDI", mode.c_str());
        return;
    }
    if (mode == "sound")
        sendToSound(deckIndex, static_cast<size_t>(count));
    else
        timeToEngine(deck, deckIndex, static_cast<size_t>(count), mode == "skinload");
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

void measureControllerLatency(int deck, int count, const std::string& mode) {
    Measurement& m = measurement();
    if (m.thread.joinable()) m.thread.join();
    m.thread = std::thread(run, deck, count, mode);
}
