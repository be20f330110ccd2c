// The per-frame tick with two decks playing 5-minute tracks through the mixer: the mean time
// of one tick over whole ten-phase cycles, so every phase's jobs are in the figure.

#include "BenchTool.h"
#include "base/common/ZUGlobalTaskDispatch.h"
#include "base/common/ZULogging.h"
#include "engine/deck/CSoundSource.h"
#include "library/database/ZUDatabase.h"
#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/CZUMixerChannel.h"
#include "output/mixer/ZUAudioMultiOutput.h"
#include "program/appcore/ZUTick.h"
#include "program/appcore/ZUTickState.h"
#include "program/handlers/ZUHandlerContext.h"
#include "skin/gui/ZUPreferences.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using bench::Clock;
using bench::run;
using bench::secondsSince;
// The run pumps 100 warm-up and 20,000 timed blocks of 512 frames: 10,291,200 frames, about 233 s
// at 44,100 Hz. At normal speed the decks are thus still playing at the last tick; check this
// again when raising kTicks or kBlock.
constexpr int kSeconds = 300;
constexpr int kBlock = 512;
// A multiple of ten, giving 2,000 whole phase cycles; otherwise some phases would weigh more in
// the mean.
constexpr int kTicks = 20000;
constexpr float kDt = 1.0f / 60.0f;

// The skin's controls as plain values: what a node would keep, without drawing it.
class StoredControls : public ZUHandlerControls {
public:
    bool hasMainWindow() override { return true; }
    bool hasControl(int, int) override { return true; }
    void setText(int action, int deck, const ZUString& text) override { texts[{action, deck}] = text; }
    // A control read before it was written is inserted by operator[] as 0, or as false for a
    // switch.
    int getPosition(int action, int deck) override { return positions[{action, deck}]; }
    void setPosition(int action, int deck, int value) override { positions[{action, deck}] = value; }
    void setSwitched(int action, int deck, bool on, bool) override { switched[{action, deck}] = on; }
    bool getSwitched(int action, int deck) override { return switched[{action, deck}]; }
    void setRange(int, int, int, int) override {}
    void setIndicator(int, int, float) override {}
    // Shares its map with setSwitched, so getSwitched returns whichever of the two was written
    // last.
    void setMarked(int action, int deck, bool marked) override { switched[{action, deck}] = marked; }
    bool skinFlag(const char*) override { return false; }

private:
    std::map<std::pair<int, int>, ZUString> texts;
    std::map<std::pair<int, int>, int> positions;
    std::map<std::pair<int, int>, bool> switched;
};

// Tests once a millisecond for up to 120 s. The condition comes before the clock, so one that
// already holds returns true without sleeping.
template <typename Condition>
bool waitUntil(Condition condition) {
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Two decks on their channels, the mixer and its output on a pumped device.
struct Engine {
    Engine(const char* folder, ZUDatabase* library)
        : deckA(0, ZUString(folder), library),
          deckB(1, ZUString(folder), library),
          channelA(&deckA, nullptr, 0),
          channelB(&deckB, nullptr, 0),
          masterFx(nullptr, nullptr, 1),
          mixer(22050) {
        mixer.AddMixerChannel(&channelA);
        mixer.AddMixerChannel(&channelB);
        mixer.SetMasterFXChannel(&masterFx);
        TCAdevice d;
        d.kind = kCAdevicePumped;
        d.name = const_cast<char*>("pumped");
        d.pumped = &device;
        d.outputChannels = 2;
        d.rate = 44100;
        d.minBufferFrames = 32;
        d.maxBufferFrames = 4096;
        addExtraAudioDevice(d);
        scanAudioDevices();
        output = std::make_unique<ZUAudioMultiOutput>(&mixer, nullptr, nullptr, nullptr);
        // Takes the last index of the device list: with three devices before the pumped one, the
        // total is 4 and the index 3. This relies on registering before the scan and on extra
        // devices being listed last.
        output->updateAudioDevices(getAudioDeviceTotal(0, 0) - 1, -1, kBlock, nullptr, 0);
        output->updateRoutingForOutputDeck(0, 1);
        output->updateRoutingForOutputDeck(1, 1);
    }
    ~Engine() {
        // The output goes while its device still exists. The list is cleared next, because it was
        // given the address of a member about to be destroyed.
        output.reset();
        clearExtraAudioDevices();
        freeScanAudioDevices();
    }
    void play() {
        out.resize(2 * kBlock);
        device.pump(nullptr, out.data(), kBlock);
    }
    // Declaration order matters: the channels take the decks' addresses and the output takes the
    // mixer's, so each is built after what it points to and destroyed before it.
    CSoundSource deckA, deckB;
    CZUMixerChannel channelA, channelB, masterFx;
    CZUMixer mixer;
    ZUPumpedAudioDevice device;
    std::unique_ptr<ZUAudioMultiOutput> output;
    std::vector<float> out;
};

bool load(CSoundSource& deck, const std::string& path) {
    ZUCodecBase::OpenStruct os;
    os.path = ZUString(path.c_str());
    // A refused open fails at once, without waiting. Otherwise all three conditions must hold,
    // because decoding or analysis still running on the workers would take processor time from the
    // measured ticks.
    return deck.OpenFileName(&os, nullptr) == 1 && waitUntil([&] {
               return !deck.isLoadPending() && deck.GetLoadingProgressPercent() == 100 && deck.isAnalysisDone();
           });
}

}  // namespace

int main() {
    char folder[] = "/tmp/dravik-bench-tick-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string track = std::string(folder) + "/five-minutes.mp3";
    // Left channel: 440 Hz for the first 50 ms of each half second, so 120 beats a minute; right:
    // a steady 550 Hz. The commas inside the functions are escaped because a bare comma separates
    // filters in ffmpeg's graph syntax.
    if (!run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "aevalsrc=0.4*sin(2*PI*440*t)*lt(mod(t\\,0.5)\\,0.05)|0.4*sin(2*PI*550*t):s=44100:d=" +
                  std::to_string(kSeconds),
              "-c:a", "libmp3lame", "-b:a", "192k", track})) {
        std::fprintf(stderr, "cannot make the test track with the ffmpeg tool\n");
        return 1;
    }
    FILE* quiet = std::fopen("/dev/null", "w");
    ZULogging::getInstance()->setOutputFile(quiet);

    int status = 0;
    {
        // This scope destroys the decks, mixer and library before the log file is closed and their
        // folder removed.
        ZUDatabase library;
        Engine engine(folder, &library);
        ZUPreferences prefs((std::string(folder) + "/settings.xml").c_str(), nullptr);
        StoredControls controls;
        ZUEngineObjects objects;
        objects.decks[0] = &engine.deckA;
        objects.decks[1] = &engine.deckB;
        objects.mixer = &engine.mixer;
        objects.deckChannel[0] = &engine.channelA;
        objects.deckChannel[1] = &engine.channelB;
        objects.library = &library;
        // The tick receives only a time step and finds the engine through this shared context. It
        // is given pointers to locals, so they must be taken out again before the scope ends.
        ZUHandlerContext& c = handlerContext();
        ZUEngineObjects* const before = c.engine;
        c.engine = &objects;
        c.preferences = &prefs;
        c.controls = &controls;

        if (!load(engine.deckA, track) || !load(engine.deckB, track)) {
            std::fprintf(stderr, "the decks did not load the track\n");
            status = 1;
        } else {
            engine.deckA.PlayPause(1);
            engine.deckB.PlayPause(1);
            // One device block between ticks keeps the decks moving and the meters filled.
            for (int i = 0; i < 100; i++) {
                // These 100 ticks are ten whole phase cycles, so the timed loop starts on the same
                // phase as this one.
                engine.play();
                updatingGUICallback(kDt);
            }
            double spent = 0;
            for (int i = 0; i < kTicks; i++) {
                engine.play();
                // The clock starts after the block is pumped, which keeps the mixer's rendering
                // out of the figure.
                const auto start = Clock::now();
                updatingGUICallback(kDt);
                spent += secondsSince(start);
            }
            std::printf("tick two playing decks: %.1f us\n", spent / kTicks * 1e6);
        }
        c.engine = before;
        c.preferences = nullptr;
        c.controls = nullptr;
    }
    // The decks' loading and analysis ran on the dispatch's workers: stopped here, as the
    // program's shut-down does, not left to the end of the process.
    ZUGlobalTaskDispatch::getInstance().stopService(true);
    // The logger must let go of the file before it is closed, or a later line would go to a closed
    // stream.
    ZULogging::getInstance()->setOutputFile(nullptr);
    std::fclose(quiet);
    std::filesystem::remove_all(folder);
    return status;
}
