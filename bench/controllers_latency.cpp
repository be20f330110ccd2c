// A controller's messages through the real program on a 1920x1080 screen (software OpenGL),
// two tracks playing, as a jog wheel or a moved fader sends them: 250 a second on a fixed
// schedule, whatever the program made of the earlier ones (the program's loopback MIDI service
// and its "midilatency" test command, ZUTestControllerLatency.h). Pitch-fader messages of the
// shipped generic MIDI mapping are timed from their scheduled send to the deck's pitch, while
// the skin draws and while the skin is loaded over and over, each beside the lateness of a
// do-nothing thread at the controllers thread's priority woken on the same schedule (the
// machine's floor, measured in the same run). Then the volume fader of the one deck playing is
// shut and opened, and each opening is timed to the first frame of sound the paced sound card
// stand-in (paced_sink) plays. A figure past its target makes the benchmark exit 1.
// Part of "tools/bench controllers".
//
// DRAVIK_CONTROLLER_SECONDS sets how long each schedule of messages runs (default 60).

#include "BenchTool.h"
#include "ProgramBench.h"
#include "SideProgram.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kMessagesPerSecond = 250;
constexpr double kDefaultSeconds = 60;
constexpr int kOpenings = 60;
constexpr int kResultMs = 600000;
// The target: a message lands at most this much later than the machine's floor at its p99.
constexpr double kOverFloorMs = 5.0;
constexpr double kRateHz = 44100.0;

double scheduleSeconds() {
    const char* text = std::getenv("DRAVIK_CONTROLLER_SECONDS");
    const double seconds = text ? std::atof(text) : kDefaultSeconds;
    return seconds > 0 ? seconds : kDefaultSeconds;
}

// Prints the figure and its floor from the program's "test: controller latency MODE ..." line;
// false without one or when the figure misses its target.
bool report(dravik::test::ProgramRun& program, const std::string& mode, const char* figure, bool& measured) {
    measured = false;
    if (!program.waitForLog("test: controller latency " + mode, kResultMs)) return false;
    const std::regex line("test: controller latency " + mode +
                          " n=([0-9]+) p50=([0-9.]+) p99=([0-9.]+) max=([0-9.]+) ms \\(([0-9]+) lost\\) floor "
                          "n=([0-9]+) p50=([0-9.]+) p99=([0-9.]+) max=([0-9.]+) ms");
    const std::string log = program.log();
    std::smatch m;
    if (!std::regex_search(log, m, line)) return false;
    measured = true;
    std::printf("%s: %s ms (p50 %s ms, max %s ms, %s messages, %s without effect)\n", figure, m[3].str().c_str(),
                m[2].str().c_str(), m[4].str().c_str(), m[1].str().c_str(), m[5].str().c_str());
    std::printf("%s of a do-nothing thread: %s ms (p50 %s ms, max %s ms, %s wakes)\n", figure, m[8].str().c_str(),
                m[7].str().c_str(), m[9].str().c_str(), m[6].str().c_str());
    const double p99 = std::stod(m[3].str()), floor = std::stod(m[8].str());
    const bool met = p99 <= floor + kOverFloorMs && m[5].str() == "0";
    if (!met)
        std::printf("%s: target missed: at most %.1f ms over the do-nothing thread's, none without effect\n", figure,
                    kOverFloorMs);
    std::fflush(stdout);
    return met;
}

// Each opening of the volume fader to the first frame of sound the card played after it.
std::vector<double> soundDelays(const std::string& log, const std::string& sinkOutput) {
    std::vector<long long> onsets;
    for (const std::string& at : bench::linesAfter(sinkOutput, "paced sink: sound at "))
        onsets.push_back(std::atoll(at.c_str()));
    std::vector<double> delays;
    const std::regex opened("test: controller sound opened at ([0-9]+) ns");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), opened); it != std::sregex_iterator(); ++it) {
        const long long sent = std::stoll((*it)[1].str());
        const auto onset = std::upper_bound(onsets.begin(), onsets.end(), sent);
        if (onset != onsets.end()) delays.push_back(static_cast<double>(*onset - sent) / 1e6);
    }
    return delays;
}

}  // namespace

int main() {
    const int messages = static_cast<int>(scheduleSeconds() * kMessagesPerSecond);
    bench::ProgramHome home;
    const std::string pipe = home.home.file("played.pcm");
    bench::writePacedAlsaConfig(home.home.file(".asoundrc"), pipe);
    bench::SideProgram sink({PACED_SINK, "read", pipe, "--format", "float", "--onsets", "yes"}, home.home.path(),
                            home.home.file("sink.txt"));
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
    bool met = true, measured = false, all = true;
    program.command("midilatency 0 " + std::to_string(messages));
    met = report(program, "drawing", "controller message to engine p99", measured) && met;
    all = all && measured;
    program.command("midilatency 0 " + std::to_string(messages) + " skinload");
    met = report(program, "during skin load", "controller message to engine p99 during skin load", measured) && met;
    all = all && measured;

    // The other deck stopped, so that the one whose fader moves is all the output holds.
    program.command("click deck_play_pause 1");
    program.command("midilatency 0 " + std::to_string(kOpenings) + " sound");
    const bool sounded = program.waitForLog("test: controller sound done", kResultMs);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<double> delays = soundDelays(program.log(), home.home.file("sink.txt"));
    const int period = bench::programPeriod(program.log());
    const double buffered = sink.value("buffer");
    if (sounded && !delays.empty()) {
        std::vector<double> sorted = delays;
        std::sort(sorted.begin(), sorted.end());
        const double p99 = sorted[std::min(sorted.size() - 1, static_cast<size_t>(0.99 * sorted.size()))];
        // What the output's buffers hold ahead of the card: the PCM's two periods and the card's own.
        std::printf(
            "controller message to sound p99: %.1f ms (p50 %.1f ms, max %.1f ms, %zu of %d openings heard; "
            "period %d frames, the output's buffers hold %.1f ms)\n",
            p99, sorted[sorted.size() / 2], sorted.back(), sorted.size(), kOpenings, period,
            (2 * period + buffered) / kRateHz * 1000);
    } else {
        std::printf("controller message to sound p99: none heard\n");
    }
    if (!all) std::fprintf(stderr, "no latency measured:\n%s\n", program.log().c_str());
    program.command("answer yes");
    program.command("close");
    program.waitForExit(60000);
    sink.stop();
    const bool heard = sounded && static_cast<int>(delays.size()) == kOpenings;
    if (!heard) std::printf("controller message to sound: target missed: every opening heard\n");
    return met && all && heard ? 0 : 1;
}
