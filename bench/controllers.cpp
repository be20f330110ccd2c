// The controller path from a device to the script: a MIDI message through the queue to the
// end of a small messageReceived, and a 64-byte HID report with 32 actions, 8 of them
// changed, to its actionReceived events. Fake MIDI and HID backends stand in for devices.
// Then one script event through the engine interface beside the same call made directly on
// JavaScriptCore, and notification passes to 4 and 16 controllers and the skin script.
// Last, the shipped generic MIDI and HID mapping scripts: a fader message and a report of
// moved controls through the script to the host.

#include "BenchTool.h"
#include "FakeControllerHost.h"
#include "FakeHidBackend.h"
#include "FakeMidiBackend.h"
#include "base/common/ZULogging.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllerSkinScript.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUHardwareController.h"
#include "program/controllers/ZUJavaScript.h"
#include "program/controllers/ZUMidiQueue.h"
#include "program/controllers/ZUScriptHostFunctions.h"
#include "skin/gui/ZUSkinScript.h"

#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {
// Each figure is a total time divided by one of these counts. kMessages and kReports divide the
// device paths, kCalls / kRounds = 10000 divides one round of script calls, and kPasses divides
// the notification passes.
constexpr int kMessages = 20000;
constexpr int kReports = 5000;
constexpr int kActions = 32;
// The changed bytes lie kActions / kChanged = 4 apart, so kChanged has to divide kActions for them
// to spread evenly over the mapped bytes.
constexpr int kChanged = 8;
constexpr int kCalls = 70000;
constexpr int kRounds = 7;
constexpr int kPasses = 2000;
// A busy tick's events for one controller: a jog wheel at 1 kHz gives 16 to 20 per frame.
constexpr int kEventsPerBatch = 16;

// The id '00201F' has to equal the bytes 00 20 1F in the identity reply that main delivers, since
// that is what ties this script to the port.
const char* kMidiScript = R"(
function getLanguageVersion(){ return 1; }
function getSupportedMidiSysExIdString(){ return '00201F'; }
var last = 0;
function messageReceived(id, status, channel, data1, data2){ if (status == 0x90) last = data1 + data2; }
)";

// Builds the script text with kActions spliced into its loop, so the script and the benchmark
// agree on the number of actions. Action i is the unsigned byte at offset i and belongs to deck i
// % 2, so the actions cover bytes 0 to 31 of the 64-byte report. The vendor and product numbers
// must match those main gives its HID device.
std::string hidScript() {
    std::string s = R"(
function getLanguageVersion(){ return 1; }
function getSupportedHidDeviceVID(){ return 0x1234; }
function getSupportedHidDevicePID(){ return 0x0042; }
var sum = 0;
function actionReceived(id, name, deck, value){ sum += value; }
function controllerInit(id){
  defineHidPage(id, "in", 1);
  for (var i = 0; i < )" +
                    std::to_string(kActions) +
                    R"(; i++) defineHidPageAction(id, "in", "a" + i, i % 2, "ubyte", i);
}
)";
    return s;
}

// The clock handed to each controller layer as monotonicSeconds. It moves only by hand: it stays
// at 0 until genericMappings adds 3, so the layers see no time pass inside a timed loop, however
// long the loop takes.
double now = 0;

// ---- the shipped mapping scripts

std::string shippedScript(const char* name) {
    // A script that cannot be opened comes back as an empty string, with no error raised here.
    std::ifstream in(std::string(DRAVIK_SOURCE_ROOT) + "/resources/controllers/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Microseconds per fader message and per HID report of the shipped scripts, with every skin node present.
void genericMappings(const std::string& folder, dravik::test::FakeMidiBackend& midi, dravik::test::FakeHidBackend& hid,
                     double& midiUs, double& hidUs) {
    // Declared before the controllers so that it is destroyed after them.
    dravik::test::FakeControllerHost host;
    // Tries each action number on decks -1, 0 and 1, 706 * 3 = 2118 lookups, and keeps the nodes
    // whose id is not negative. The host then has a node for whatever the mapping scripts address.
    for (int action = 1; action <= 706; ++action)
        for (int deck = -1; deck <= 1; ++deck)
            if (TZUNodeRef node = actionNode(action, deck); node.id >= 0) host.nodes.insert(node.id);
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // open() looks in the folder.
    std::ofstream(folder + "/generic-2deck-midi.js") << shippedScript("generic-2deck-midi.js");
    std::ofstream(folder + "/generic-2deck-hid.js") << shippedScript("generic-2deck-hid.js");
    // Assigning the lists replaces the endpoints left by the notification runs, so this mapping
    // has a single MIDI port to deal with.
    midi.sources = {dravik::test::FakeMidiBackend::endpoint(0x500, "Generic 2-Deck")};
    midi.destinations = {dravik::test::FakeMidiBackend::endpoint(0x600, "Generic 2-Deck")};
    hid.devices.clear();
    auto& device = hid.add("/dev/hidraw-generic", 0x1209, 0x0001);
    ZUControllers controllers(host, {&midi, &hid, {}, [](int) {}});
    ZUControllerSetup setup;
    setup.userFolder = folder;
    setup.defineCallback = defineFunctionCallback;
    setup.monotonicSeconds = [] { return now; };
    controllers.open(setup);
    // Moves the clock on by hand between opening and the first ticks. These four ticks run before
    // the timer starts, so start-up work stays out of both figures.
    now += 3;
    for (int i = 0; i < 4; ++i)
        controllers.sendTickToAll();

    auto start = bench::Clock::now();
    for (int i = 0; i < kMessages; ++i) {
        // The mask keeps the data byte within 0 to 127, and the value differs from the one before:
        // message 127 carries 127, message 128 carries 0.
        midi.deliver(0x500, {0xB0, 0x02, static_cast<unsigned char>(i & 0x7F)});
        // Draining after each delivery runs the script here, on the timing thread, and keeps
        // messages from piling up in the queue.
        controllers.midiQueue().drain();
        // Runs once per 1000 messages, at i = 999, 1999 and so on. It falls inside the timed loop,
        // so its cost is part of the figure but spread thinly.
        if (i % 1000 == 999) host.take();
    }
    midiUs = bench::secondsSince(start) * 1e6 / kMessages;

    // Deck reports: both volume faders, a jog wheel and the play button move in every report.
    std::vector<unsigned char> report(16, 0);
    report[0] = 0x01;
    start = bench::Clock::now();
    for (int i = 0; i < kReports; ++i) {
        // Only the top bit flips, 0x00 on even reports and 0x80 on odd ones, so this byte changes
        // every time.
        report[1] = (i & 1) ? 0x80 : 0x00;
        report[3] = static_cast<unsigned char>(i);
        // The cast wraps at 256: report 36 gives 252 and report 37 gives 259 - 256 = 3.
        // Neighbouring reports therefore never carry the same fader value.
        report[10] = report[11] = static_cast<unsigned char>(i * 7);
        device.reports.push_back(report);
        // One report is queued per tick, so the figure includes the cost of the tick itself.
        controllers.sendTickToAll();
        if (i % 1000 == 999) host.take();
    }
    hidUs = bench::secondsSince(start) * 1e6 / kReports;
    controllers.destroyAll(ZUControllers::kKindAll);
    // Both copies must go, because main removes the folder afterwards and a folder can only be
    // removed when empty.
    std::remove((folder + "/generic-2deck-midi.js").c_str());
    std::remove((folder + "/generic-2deck-hid.js").c_str());
}

// ---- script events and notifications

// A small event function, called through the engine interface and through the C API.
const char* kEventScript = "var last = 0; function messageReceived(id, s, c, d1, d2){ if (s == 0x90) last = d1 + d2; }";

// Events reach a script in batches, one per controller and tick (the run-time limit is armed
// once per batch); perBatch 1 is an event on its own.
struct EngineCalls {
    ZUJavaScript* engine = ZUJavaScript::create(kEventScript);
    ~EngineCalls() { delete engine; }
    // Returns microseconds per call, not per batch. The loop advances by whole batches, so calls
    // should be a multiple of perBatch: 10000 calls at 16 make exactly 625 batches. Otherwise the
    // last batch would run more calls than the division counts.
    double us(int calls, int perBatch) {
        TJSParam args[5];
        for (int i = 0; i < 5; ++i)
            args[i].intValue = 0x90 + i;
        const auto start = bench::Clock::now();
        for (int i = 0; i < calls; i += perBatch) {
            engine->batch([&] {
                for (int k = 0; k < perBatch; ++k) {
                    // The fourth argument changes with every call and the others stay fixed. i + k
                    // is the running call number, so the values follow the same sequence whatever
                    // the batch size.
                    args[3].intValue = (i + k) & 0x7F;
                    engine->callFunction("messageReceived", 5, args, false);
                }
            });
        }
        return bench::secondsSince(start) * 1e6 / calls;
    }
};

// The same function called directly on JavaScriptCore.
struct BareCalls {
    JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
    // Made once and kept for the object's life, so building the string is not part of the timed
    // loop.
    JSStringRef name = JSStringCreateWithUTF8CString("messageReceived");
    BareCalls() {
        JSStringRef source = JSStringCreateWithUTF8CString(kEventScript);
        // Evaluating the source defines messageReceived as a property of the global object, where
        // us() looks it up. The source string can be released straight afterwards.
        JSEvaluateScript(ctx, source, nullptr, nullptr, 1, nullptr);
        JSStringRelease(source);
    }
    ~BareCalls() {
        JSStringRelease(name);
        JSGlobalContextRelease(ctx);
    }
    double us(int calls) {
        JSObjectRef global = JSContextGetGlobalObject(ctx);
        const auto start = bench::Clock::now();
        for (int i = 0; i < calls; ++i) {
            // The function is looked up by name on every call rather than once before the loop, to
            // compare with the engine, which is also given a name each time.
            JSValueRef value = JSObjectGetProperty(ctx, global, name, nullptr);
            JSObjectRef function = JSValueToObject(ctx, value, nullptr);
            JSValueRef values[5];
            // Gives the same numbers as EngineCalls: 0x90, 0x91, 0x92, the call number masked to 7
            // bits, then 0x94.
            for (int k = 0; k < 5; ++k)
                values[k] = JSValueMakeNumber(ctx, k == 3 ? (i & 0x7F) : 0x90 + k);
            JSObjectCallAsFunction(ctx, function, global, 5, values, nullptr);
        }
        return bench::secondsSince(start) * 1e6 / calls;
    }
};

// Takes its own copy, so sorting leaves the caller's order alone. The vector must not be empty.
// Seven rounds give the element at index 3; an even count would give the upper of the two middle
// values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Medians of rounds taken in turn, so that a busy moment of the machine weighs on both alike.
void eventCalls(double& batchedUs, double& loneUs, double& bareUs) {
    EngineCalls engine;
    BareCalls bare;
    std::vector<double> batched, lone, direct;
    for (int round = 0; round < kRounds; ++round) {
        batched.push_back(engine.us(kCalls / kRounds, kEventsPerBatch));
        direct.push_back(bare.us(kCalls / kRounds));
        lone.push_back(engine.us(kCalls / kRounds, 1));
    }
    batchedUs = median(batched);
    loneUs = median(lone);
    bareUs = median(direct);
}

// Uses the same id as kMidiScript, so one identity reply serves for every port, and all of them
// run this script.
const char* kNotifiedScript = R"(
function getLanguageVersion(){ return 1; }
function getSupportedMidiSysExIdString(){ return '00201F'; }
var last = 0;
function notificationReceived(id, name, deck, value, real, text){ last = value; }
)";

const std::vector<unsigned char> kIdentityReply = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x00, 0x20, 0x1F, 0x01, 0x00, 0xF7};

// Rows the pass does not compute itself, so a value set before the pass is sent.
std::vector<int> freeRows(ZUControllers& controllers) {
    std::vector<int> rows;
    ZUControllerNotifications& table = controllers.notifications();
    for (int i = 0; i < table.total(); ++i) {
        // The probe is one more than the row's present value, so setting it is a real change. A
        // row at 0 is probed with 1.
        const TCtrlNotification& r = table.rows()[i];
        const int probe = r.value + 1;
        table.set(r.name, r.deck, probe, 0.0, nullptr);
        HandleControllerNotifications(controllers);
        // A row is free when the probe comes through the pass as its lastValue; if the pass works
        // out the row itself, it overwrites the probe. One-shot rows are accepted without that
        // test. Probing leaves the tried values in the table and costs one full pass per row.
        if (table.rows()[i].lastValue == probe || r.oneShot) rows.push_back(i);
    }
    return rows;
}

struct NotificationBench {
    NotificationBench(dravik::test::FakeMidiBackend& backend, int controllers) : midi(backend) {
        // n.js takes the place of the earlier scripts. midi.js has to go because it answers to the
        // same id and would compete for the same ports.
        std::ofstream(folder() + "/n.js") << kNotifiedScript;
        std::remove((folder() + "/midi.js").c_str());
        std::remove((folder() + "/hid.js").c_str());
        midi.sources.clear();
        for (int i = 0; i < controllers; ++i)
            midi.sources.push_back(dravik::test::FakeMidiBackend::endpoint(0x100 + i, "c" + std::to_string(i)));
        ZUControllerSetup setup;
        setup.userFolder = folder();
        setup.defineCallback = defineFunctionCallback;
        setup.monotonicSeconds = [] { return now; };
        layer.open(setup);
        for (int i = 0; i < controllers; ++i)
            midi.deliver(0x100 + i, kIdentityReply);
        layer.sendTickToAll();
        layer.sendTickToAll();
        installSkinScript(layer.skinScript());
        initSkinScript(
            "var last = 0; function notificationReceived(id, name, deck, value, real, text){ last = value; }");
        layer.notifications().reset();
        // Comes last, since probing runs real passes and needs the controllers and the skin script
        // in place. The result holds row indices, not copies of rows.
        rows = freeRows(layer);
    }
    ~NotificationBench() {
        // The skin script is withdrawn while the layer it belongs to is still whole; the members
        // are destroyed only after this body ends.
        uninstallSkinScript(layer.skinScript());
        layer.destroyAll(ZUControllers::kKindAll);
        std::remove((folder() + "/n.js").c_str());
    }
    // One string shared by all instances. It has to be set before the first instance is built,
    // because the constructor writes its script there.
    static std::string& folder() {
        static std::string f;
        return f;
    }
    // Microseconds per pass with count free rows changed before each.
    double pass(size_t count, int passes, bool decksToo) {
        const auto start = bench::Clock::now();
        for (int p = 0; p < passes; ++p) {
            // Goes up before each pass and is kept between calls to pass(), so a later run does
            // not repeat the values of an earlier one.
            ++value;
            // Stops at the end of rows when count is larger. The set() calls are timed along with
            // the pass.
            for (size_t k = 0; k < count && k < rows.size(); ++k) {
                const TCtrlNotification& r = layer.notifications().rows()[rows[k]];
                layer.notifications().set(r.name, r.deck, value, 0.0, nullptr);
            }
            // Changes the host's own state as well, so that rows the pass computes itself, which
            // freeRows leaves out, also have something new to send.
            if (decksToo) {
                for (TZUDeckState& d : host.decks) {
                    d.lengthFrames = 1000;
                    d.loopSize = value;
                    d.cueIn = d.cueOut = value;
                    for (double& c : d.cuePoints)
                        c = value;
                    for (double& l : d.loopStarts)
                        l = value;
                }
                for (auto& s : host.samplers)
                    s.loaded = !s.loaded;
            }
            HandleControllerNotifications(layer);
        }
        return bench::secondsSince(start) * 1e6 / passes;
    }
    dravik::test::FakeMidiBackend& midi;
    dravik::test::FakeHidBackend hid;  // no devices
    dravik::test::FakeControllerHost host;
    // Members are built in the order they are declared, so the backends and the host must stay
    // above this line, which uses them.
    ZUControllers layer{host, {&midi, &hid, {}, [](int) {}}};
    std::vector<int> rows;
    int value = 0;
};
}  // namespace

int main() {
    // Logging of every refused or matched device would dominate; keep it out of the figures.
    FILE* devnull = std::fopen("/dev/null", "w");
    // Set before any controller is opened, so that the matching of devices is already silent.
    ZULogging::getInstance()->setOutputFile(devnull);
    char folderTemplate[] = "/tmp/dravik-bench-controllers-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    std::ofstream(folder + "/midi.js") << kMidiScript;
    std::ofstream(folder + "/hid.js") << hidScript();

    dravik::test::FakeMidiScope midi;
    dravik::test::FakeHidScope hid;
    midi.fake->sources = {dravik::test::FakeMidiBackend::endpoint(0x100, "Bench")};
    auto& device = hid.fake->add("/dev/hidraw0", 0x1234, 0x42);
    dravik::test::FakeControllerHost host;
    // Held by pointer so that it can be destroyed part-way through main, before other layers are
    // opened on the same backend.
    auto controllers = std::make_unique<ZUControllers>(host, ZUControllerDevices{midi.fake, hid.fake, {}, [](int) {}});
    ZUControllerSetup setup;
    setup.userFolder = folder;
    setup.monotonicSeconds = [] { return now; };
    controllers->open(setup);
    midi.fake->deliver(0x100, {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x00, 0x20, 0x1F, 0x01, 0x00, 0xF7});
    controllers->sendTickToAll();
    controllers->sendTickToAll();

    auto start = bench::Clock::now();
    for (int i = 0; i < kMessages; ++i) {
        midi.fake->deliver(0x100, {0x90, static_cast<unsigned char>(i & 0x7F), 0x40});
        controllers->midiQueue().drain();
    }
    const double midiUs = bench::secondsSince(start) * 1e6 / kMessages;

    std::vector<unsigned char> report(64, 0);
    start = bench::Clock::now();
    for (int i = 0; i < kReports; ++i) {
        // Writes bytes 0, 4, 8 and so on up to 28. The value i + 1 wraps at 256 but always differs
        // from the previous report's, and the first report's 1 differs from the initial 0. So
        // exactly eight actions change each time.
        for (int k = 0; k < kChanged; ++k)
            report[size_t(k * (kActions / kChanged))] = static_cast<unsigned char>(i + 1);
        device.reports.push_back(report);
        controllers->sendTickToAll();
    }
    const double hidUs = bench::secondsSince(start) * 1e6 / kReports;
    controllers.reset();

    double eventUs = 0, loneEventUs = 0, bareUs = 0;
    eventCalls(eventUs, loneEventUs, bareUs);
    NotificationBench::folder() = folder;
    double four20 = 0, four_all = 0, unchanged = 0, sixteen20 = 0;
    {
        // The block ends this layer, and with it its skin script and ports, before the one with 16
        // controllers is set up.
        NotificationBench four(*midi.fake, 4);
        four20 = four.pass(20, kPasses, false);
        // An untimed pass with nothing changed, so that anything still pending from the 20-row run
        // is not charged to the unchanged figure.
        four.pass(0, 1, false);
        unchanged = four.pass(0, kPasses * 5, false);
        // Uses 200 passes, a tenth of the usual number, since each one changes every free row and
        // the deck and sampler state.
        four_all = four.pass(four.rows.size(), kPasses / 10, true);
    }
    {
        NotificationBench sixteen(*midi.fake, 16);
        sixteen20 = sixteen.pass(20, kPasses, false);
    }
    std::remove((folder + "/midi.js").c_str());
    std::remove((folder + "/hid.js").c_str());
    std::remove((folder + "/n.js").c_str());
    double genericMidiUs = 0, genericHidUs = 0;
    genericMappings(folder, *midi.fake, *hid.fake, genericMidiUs, genericHidUs);
    // Works only on an empty folder, so it has to follow the removal of every script, including
    // those genericMappings wrote.
    std::remove(folder.c_str());
    // The logger lets go of the stream before it is closed, so that no later message goes to a
    // closed file.
    ZULogging::getInstance()->setOutputFile(nullptr);
    std::fclose(devnull);
    std::printf("midi message to script event: %.2f us\n", midiUs);
    std::printf("hid report to actions: %.2f us\n", hidUs);
    std::printf("script event call: %.2f us\n", eventUs);
    std::printf("bare JavaScriptCore call: %.2f us\n", bareUs);
    std::printf("script event call, one per batch: %.2f us\n", loneEventUs);
    std::printf("notifications 20 rows 4 controllers: %.1f us\n", four20);
    std::printf("notifications 20 rows 16 controllers: %.1f us\n", sixteen20);
    // pass() returns microseconds; this figure alone is printed in milliseconds, hence the
    // division.
    std::printf("notifications all rows 4 controllers: %.3f ms\n", four_all / 1000.0);
    std::printf("notifications unchanged: %.2f us\n", unchanged);
    std::printf("generic midi mapping message: %.2f us\n", genericMidiUs);
    std::printf("generic hid mapping report: %.2f us\n", genericHidUs);
    return 0;
}
