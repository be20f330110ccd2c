// A controller's message to the engine through the real program on a 1920x1080 screen (software
// OpenGL), two tracks playing: pitch-fader messages of the shipped generic MIDI mapping, from
// their arrival at the MIDI service to the deck's pitch (the program's loopback MIDI service and
// its "midilatency" test command, ZUTestControllerLatency.h), while the skin draws and while the
// skin is loaded over and over. Part of "tools/bench controllers".

#include "BenchTool.h"
#include "ProgramBench.h"

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

namespace {

constexpr int kMessages = 1000;
constexpr int kMessagesInLoads = 300;
constexpr int kResultMs = 240000;

// Prints the figure from the program's "test: controller latency MODE ..." line; false without one.
bool report(dravik::test::ProgramRun& program, const std::string& mode, const char* figure) {
    if (!program.waitForLog("test: controller latency " + mode, kResultMs)) return false;
    const std::regex line("test: controller latency " + mode +
                          " n=([0-9]+) p50=([0-9.]+) p99=([0-9.]+) max=([0-9.]+) ms \\(([0-9]+) lost\\)");
    const std::string log = program.log();
    std::smatch m;
    if (!std::regex_search(log, m, line)) return false;
    std::printf("%s: %s ms (p50 %s ms, max %s ms, %s messages, %s without effect)\n", figure, m[3].str().c_str(),
                m[2].str().c_str(), m[4].str().c_str(), m[1].str().c_str(), m[5].str().c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main() {
    bench::ProgramHome home;
    dravik::test::VirtualScreen screen(1920, 1080);
    if (screen.display().empty()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    dravik::test::ProgramRun program(home.home.path(), screen, {{"DRAVIK_TEST_MIDI", "1"}});
    if (!program.waitForLog("start-up's one-shot work done", 120000)) {
        std::fprintf(stderr, "the program did not start:\n%s\n", program.log().c_str());
        return 1;
    }
    program.command("load 0 " + home.trackA);
    program.command("load 1 " + home.trackB);
    if (!bench::waitForAnalysis(program, 0, 120000) || !bench::waitForAnalysis(program, 1, 120000)) {
        std::fprintf(stderr, "the tracks did not load:\n%s\n", program.log().c_str());
        return 1;
    }
    // A controller's messages reach its script once the identity wait has ended.
    if (!program.waitForLog("matched to script", 60000)) {
        std::fprintf(stderr, "no script serves the loopback controller:\n%s\n", program.log().c_str());
        return 1;
    }
    program.command("click deck_play_pause 0");
    program.command("click deck_play_pause 1");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int status = 0;
    program.command("midilatency 0 " + std::to_string(kMessages));
    if (!report(program, "drawing", "controller message to engine p99")) status = 1;
    program.command("midilatency 0 " + std::to_string(kMessagesInLoads) + " skinload");
    if (!report(program, "during skin load", "controller message to engine p99 during skin load")) status = 1;
    if (status) std::fprintf(stderr, "no latency measured:\n%s\n", program.log().c_str());
    program.command("answer yes");
    program.command("close");
    program.waitForExit(60000);
    return status;
}
