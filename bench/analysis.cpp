// Analyses a 5-minute generated track (drums and chords, decoded beforehand into one-second 16-bit
// stereo blocks) the way a deck does, and prints how many times faster than real time each analysis
// runs; in the same run the aubio tempo tool on the same track as a WAV, and batch analysis of the
// track as an MP3 file, from the file to the stored result, beside bpm-tools' tempo on that file
// per processor second. Then the tempo score: how many songs of a small generated set that tempo
// detectors find hard (waltzes, 7/8, son clave, a steady tone, anti-phase channels, beside plain
// four-beat songs) the detector gets right, beside aubio's and bpm-tools' scores on the same files;
// and a sweep of generated four-beat grooves (four-on-the-floor, a breakbeat, a half-time groove, a
// 3-2 and a 2-3 clave over a kit, and a plain four-on-the-floor song with held sounds) over every
// whole tempo from 70 to 180, each as a loop and as a song. Exits non-zero when a target is missed:
// the batch analysis slower per core than bpm-tools, a song of the harder set read wrong, or a
// groove of the sweep read at another meter than its tempo or that tempo's double or half in the
// detector's range.

#include "AnalysisTestSupport.h"
#include "BenchTool.h"
#include "TempoPeers.h"
#include "library/batchanalysis/BatchAnalysisQueue.h"
#include "library/batchanalysis/ZUBatchAudioDetection.h"
#include "library/database/ZUDatabase.h"
#include "signal/analysis/KeyDetector.h"
#include "signal/analysis/PerceptualGain.h"
#include "signal/analysis/ZUAudioDetection.h"
#include "signal/analysis/ZUAudioDisplayProcessing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr double kSeconds = 300;
constexpr int kRate = 44100;
// The targets: the batch analysis at least as fast per processor core as bpm-tools, and
// every song of the harder set right.
constexpr double kLeastSpeedAgainstBpmTools = 1.0;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void print(const char* name, double elapsed) {
    std::printf("%s: %.1f x realtime\n", name, kSeconds / elapsed);
}

std::vector<short> makeTrack() {
    dravik::test::BeatTrackOptions options;
    options.bpm = 124;
    options.seconds = kSeconds;
    options.drums = true;
    options.swing = 0.1;
    options.noise = 0.01;
    const std::vector<float> drums = dravik::test::beatTrack(options).audio;
    const std::vector<float> chords = dravik::test::cadence(5, true, kSeconds);
    std::vector<short> stereo(2 * drums.size());
    for (size_t i = 0; i < drums.size(); i++) {
        const float s = std::clamp(0.6f * drums[i] + 0.5f * chords[i], -1.0f, 1.0f);
        stereo[2 * i] = stereo[2 * i + 1] = static_cast<short>(std::lround(s * 32767));
    }
    return stereo;
}

void writeWav(const std::string& path, const std::vector<short>& stereo) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    const uint32_t dataBytes = static_cast<uint32_t>(stereo.size() * 2);
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::fwrite(stereo.data(), 2, stereo.size(), f);
    std::fclose(f);
}

double cpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return cpuSeconds(usage);
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// bpm-tools' tempo on an MP3 file as its own bpm-tag script runs it: the file decoded to mono
// 32-bit float at 44.1 kHz and piped into bpm, two processes without a shell. The processor
// seconds both took; negative when either failed.
double bpmToolsCpuSeconds(const std::string& mp3) {
    int link[2];
    if (pipe(link) != 0) return -1;
    const double before = childrenCpuSeconds();
    std::vector<std::string> decode = {"ffmpeg", "-nostdin", "-v", "quiet", "-i",    mp3, "-f",
                                       "f32le",  "-ac",      "1",  "-ar",   "44100", "-"},
                             tempo = {"bpm"};
    auto spawn = [&](std::vector<std::string>& args, int in, int out, pid_t& pid) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_addclose(&actions, link[0]);
        posix_spawn_file_actions_addclose(&actions, link[1]);
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    };
    const int quiet = open("/dev/null", O_WRONLY);
    pid_t decoder = -1, counter = -1;
    const bool started = spawn(decode, -1, link[1], decoder) && spawn(tempo, link[0], quiet, counter);
    close(link[0]);
    close(link[1]);
    close(quiet);
    bool ok = started;
    for (pid_t pid : {decoder, counter}) {
        int status = 0;
        if (pid > 0 && (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) ok = false;
    }
    return ok ? childrenCpuSeconds() - before : -1;
}

// The tempo the detector finds in a stereo song, fed as the batch analyser feeds it.
double detectedTempo(const std::vector<short>& stereo) {
    std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, false));
    detector->setMarkValues(55, 65);
    const int frames = static_cast<int>(stereo.size() / 2);
    const int blocks = (frames + kRate - 1) / kRate;
    std::vector<float> detection(static_cast<size_t>(blocks) * 441 + 1, 0.0f), marks(detection);
    detector->resetAndStartProcessing(frames, 0);
    for (int b = 0; b < blocks; b++)
        detector->process(stereo.data() + 2L * kRate * b, std::min(kRate, frames - kRate * b), 2,
                          detection.data() + 441 * b, 0);
    detector->detectAudioFeatures(detection.data(), blocks * 441, -1, marks.data());
    return detector->getAverageBPM();
}

// Whether every song of the harder set was read right.
bool tempoScore(const std::string& folder) {
    const std::vector<dravik::test::TempoCase> set = dravik::test::harderTempoSet();
    int ours = 0, aubio = 0, bpmTools = 0;
    bool aubioRan = true, bpmToolsRan = true;
    for (const dravik::test::TempoCase& c : set) {
        const double tempo = detectedTempo(c.stereo);
        const std::string wav = folder + "/song.wav", raw = folder + "/song.f32";
        writeWav(wav, c.stereo);
        // bpm-tools hears the mono mix, as its tagging script feeds it.
        std::vector<float> mono(c.stereo.size() / 2);
        for (size_t i = 0; i < mono.size(); i++)
            mono[i] = (c.stereo[2 * i] + c.stereo[2 * i + 1]) / 65536.0f;
        dravik::test::writeFloats(raw, mono);
        const std::string aubioOut = bench::outputOf({"aubio", "tempo", "-i", wav});
        const std::string bpmOut = bench::outputOf({"bpm"}, raw);
        aubioRan = aubioRan && !aubioOut.empty();
        bpmToolsRan = bpmToolsRan && !bpmOut.empty();
        const double aubioTempo = bench::lastTempoIn(aubioOut), bpmToolsTempo = bench::lastTempoIn(bpmOut);
        ours += dravik::test::tempoIsRight(c, tempo);
        aubio += dravik::test::tempoIsRight(c, aubioTempo);
        bpmTools += dravik::test::tempoIsRight(c, bpmToolsTempo);
        std::printf("tempo of %-28s %6.1f: ours %6.1f, aubio %6.1f, bpm-tools %6.1f\n", c.name.c_str(), c.bpm, tempo,
                    aubioTempo, bpmToolsTempo);
    }
    const int n = static_cast<int>(set.size());
    std::printf("tempo score (harder set, %d songs): %d/%d (target %d/%d)", n, ours, n, n, n);
    if (aubioRan)
        std::printf(", aubio %d/%d", aubio, n);
    else
        std::printf(", aubio not available");
    if (bpmToolsRan)
        std::printf(", bpm-tools %d/%d\n", bpmTools, n);
    else
        std::printf(", bpm-tools not available\n");
    return ours == n;
}

// How far a reading lies from the groove's tempo or its double or half (the detector's range,
// 76 to 150, holds one of them), as a fraction of that tempo.
double sweepError(double bpm, double reading) {
    double error = 1e9;
    for (double tempo : {bpm, bpm * 2, bpm / 2})
        error = std::min(error, std::fabs(reading - tempo) / tempo);
    return error;
}

// A song of the sweep at a tempo and length.
struct SweptSong {
    std::string name;
    std::function<std::vector<short>(double bpm, double seconds)> make;
};

// The sweep on a few threads; true when no song was read at another meter. Each groove, and
// the plain four-on-the-floor song whose held sounds once read two thirds of its tempo, at
// each tempo as a short loop and as a song of a few minutes: an estimator's reading depends on
// the length, and a two-thirds reading once showed in the long song alone.
bool tempoSweep() {
    constexpr int kLowest = 70, kHighest = 180;
    constexpr double kLengths[] = {30, 120};  // seconds
    constexpr int kCountOfLengths = static_cast<int>(std::size(kLengths));
    constexpr unsigned kThreads = 3;
    std::vector<SweptSong> songs;
    for (const dravik::test::Groove& groove : dravik::test::fourBeatGrooves())
        songs.push_back({groove.name, [groove](double bpm, double seconds) {
                             return dravik::test::grooveSong(groove, bpm, seconds);
                         }});
    songs.push_back({"four-on-the-floor song", dravik::test::fourOnTheFloorSong});
    const int perSong = (kHighest - kLowest + 1) * kCountOfLengths;
    const int total = perSong * static_cast<int>(songs.size());
    std::vector<double> readings(static_cast<size_t>(total));
    std::atomic<int> next{0};
    auto bpmOf = [&](int i) { return kLowest + i % perSong / kCountOfLengths; };
    auto lengthOf = [&](int i) { return kLengths[i % kCountOfLengths]; };
    auto songOf = [&](int i) -> const SweptSong& { return songs[static_cast<size_t>(i / perSong)]; };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; t++)
        threads.emplace_back([&] {
            for (int i = next++; i < total; i = next++)
                readings[static_cast<size_t>(i)] = detectedTempo(songOf(i).make(bpmOf(i), lengthOf(i)));
        });
    for (std::thread& t : threads)
        t.join();
    int wrong = 0;
    for (int i = 0; i < total; i++) {
        const double bpm = bpmOf(i), reading = readings[static_cast<size_t>(i)];
        // Another count of the bar lies 12 % or more away; within 4 %, the reading is the
        // groove's meter, only less exact.
        const double error = sweepError(bpm, reading);
        if (error <= 0.01) continue;
        const bool otherMeter = error > 0.04;
        wrong += otherMeter;
        std::printf("tempo sweep: %s at %.0f, %.0f s, read %.2f%s\n", songOf(i).name.c_str(), bpm, lengthOf(i), reading,
                    otherMeter ? "" : " (its meter, more than 1 % off)");
    }
    std::printf("tempo: synthetic sweep read at another meter: %d of %d\n", wrong, total);
    return wrong == 0;
}

// The analysis queue's view of the program: a window, no shut-down, keys asked for.
class BenchHost : public ZUBatchAnalysisHost {
public:
    explicit BenchHost(const std::string& stripes) : stripes_(stripes.c_str()) {}
    bool hasMainWindow() override { return true; }
    bool shutdownStarted() override { return false; }
    bool getIntPreference(const char* key, int& value) override {
        value = 1;
        return std::string(key) == "DetectMusicalKey";
    }
    ZUString stripesFolder() override { return stripes_; }

private:
    ZUString stripes_;
};

// Fifty one-minute MP3 files through the analysis queue (tempo, beats, key, gain, waveform
// and stripe), on one worker as before and on the default pool, each on files of its own.
void analyseFiftyFiles(const std::string& folder, const std::vector<short>& track) {
    constexpr int kFiles = 50;
    const std::vector<short> minute(track.begin(), track.begin() + std::min<size_t>(track.size(), 2 * 60 * kRate));
    const std::string wav = folder + "/minute.wav", mp3 = folder + "/minute.mp3";
    writeWav(wav, minute);
    if (!bench::run({"ffmpeg", "-nostdin", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "192k", mp3}, true)) return;
    const std::string stripes = folder + "/Stripes50";
    std::filesystem::create_directory(stripes);
    BenchHost host(stripes);
    installBatchAnalysisLinks({.host = &host});
    ZUDatabase library;
    ZUBatchAnalysisQueue queue(&library);
    auto run = [&](const std::string& name, int workers) {
        for (int i = 0; i < kFiles; i++) {
            const std::string path = folder + "/" + name + std::to_string(i) + ".mp3";
            std::filesystem::copy_file(mp3, path);
            TZUDatabaseTrack record;
            record.tags[TagFileName] = ZUString(path.c_str());
            library.addOrUpdate(&record);
            queue.add(ZUString(path.c_str()));
        }
        setBatchAnalysisWorkerCount(workers);
        const auto start = Clock::now();
        analyze_thread_function(&queue);
        return secondsSince(start);
    };
    const double one = run("one", 1);
    const double all = run("all", 0);
    uninstallBatchAnalysisLinks();
    std::printf("analysis 50 files wall: %.1f s\n", all);
    std::printf("analysis 50 files wall one worker: %.1f s\n", one);
    std::printf("analysis 50 files speed-up on %u cores: %.2f x\n", std::thread::hardware_concurrency(), one / all);
}

}  // namespace

// With the argument "tempo", the harder set and the sweep alone.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "tempo") {
        char folder[] = "/tmp/dravik-bench-tempo-XXXXXX";
        if (!mkdtemp(folder)) return 1;
        const bool right = tempoScore(folder);
        std::filesystem::remove_all(folder);
        return tempoSweep() && right ? 0 : 1;
    }
    bool targetsMet = true;
    const std::vector<short> track = makeTrack();
    const int frames = static_cast<int>(track.size() / 2);
    const int blocks = (frames + kRate - 1) / kRate;
    const int count = blocks * 441;
    std::vector<float> mono(static_cast<size_t>(frames)), right(mono.size());
    // The analysis feeds its key and gain stages on the 16-bit scale; the gain takes both channels.
    for (int i = 0; i < frames; i++) {
        mono[static_cast<size_t>(i)] = track[static_cast<size_t>(2 * i)];
        right[static_cast<size_t>(i)] = track[static_cast<size_t>(2 * i + 1)];
    }

    {
        // Tempo and beats as a deck runs them: feeding (onsets and gain) and the tempo stage.
        std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, true));
        detector->setMarkValues(55, 65);
        std::vector<float> detection(static_cast<size_t>(count) + 1, 0.0f), marks(detection);
        const auto start = Clock::now();
        detector->resetAndStartProcessing(frames, 0);
        for (int b = 0; b < blocks; b++)
            detector->process(track.data() + 2L * kRate * b, std::min(kRate, frames - kRate * b), 2,
                              detection.data() + 441 * b, b == 0);
        detector->detectAudioFeatures(detection.data(), count, -1, marks.data());
        print("tempo v2", secondsSince(start));
    }
    {
        KeyDetector warm;  // the shared kernels are built once per process, not per track
        warm.startProcessing(frames, kRate);
        KeyDetector key;
        std::string name;
        const auto start = Clock::now();
        key.startProcessing(frames, kRate);
        for (int b = 0; b < blocks; b++)
            key.processFloat(mono.data() + static_cast<size_t>(kRate) * b, std::min(kRate, frames - kRate * b), 1);
        key.finishProcessingAndGetKey(name, 0);
        print("key detection", secondsSince(start));
    }
    {
        PerceptualGain gain;
        const auto start = Clock::now();
        gain.InitGainAnalysis(kRate);
        for (int b = 0; b < blocks; b++)
            gain.AnalyzeSamples(mono.data() + static_cast<size_t>(kRate) * b,
                                right.data() + static_cast<size_t>(kRate) * b, std::min(kRate, frames - kRate * b), 2);
        gain.GetTitleGain();
        print("replaygain", secondsSince(start));
    }
    {
        ZUAudioDisplayProcessing display(kRate, true, true, true);
        std::vector<float> full(static_cast<size_t>(count)), low(full), high(full);
        const auto start = Clock::now();
        display.reset();
        for (int b = 0; b < blocks; b++)
            display.process(track.data() + 2L * kRate * b, std::min(kRate, frames - kRate * b), 2,
                            full.data() + 441 * b, low.data() + 441 * b, high.data() + 441 * b);
        print("waveform data", secondsSince(start));
    }
    char folder[] = "/tmp/dravik-bench-analysis-XXXXXX";
    if (mkdtemp(folder)) {
        const std::string wav = std::string(folder) + "/track.wav";
        writeWav(wav, track);
        const auto start = Clock::now();
        if (bench::run({"aubio", "tempo", "-i", wav}, true))
            print("aubio tempo tool", secondsSince(start));
        else
            std::printf("aubio tempo tool: not available\n");
        const std::string mp3 = std::string(folder) + "/track.mp3";
        if (bench::run({"ffmpeg", "-nostdin", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "192k", mp3}, true)) {
            // Decoding, tempo, gain, waveform data and the stripe, into the library.
            const std::string stripes = std::string(folder) + "/Stripes";
            std::filesystem::create_directory(stripes);
            TZUDatabaseTrack record;
            record.tags[TagFileName] = ZUString(mp3.c_str());
            ZUDatabase library;
            library.addOrUpdate(&record);
            ZUBatchAudioDetection batch(ZUString(stripes.c_str()), false, false, &library);
            // Per core: seconds of audio per processor second, so that the machine's load and
            // the peer's second process do not count; the best of three runs each, alternating,
            // so that a busy moment on a shared machine decides neither figure.
            double wall = 1e9, ourCpu = 1e9, peerCpu = 1e9;
            for (int run = 0; run < 3; run++) {
                const auto batchStart = Clock::now();
                const double cpuBefore = processCpuSeconds();
                batch.analyzeFileAndUpdateDatabase(ZUString(mp3.c_str()), 0);
                ourCpu = std::min(ourCpu, processCpuSeconds() - cpuBefore);
                wall = std::min(wall, secondsSince(batchStart));
                const double peer = bpmToolsCpuSeconds(mp3);
                peerCpu = peer > 0 ? std::min(peerCpu, peer) : -1;
                if (peerCpu < 0) break;
            }
            print("batch analysis mp3", wall);
            std::printf("batch analysis mp3 per core: %.1f x realtime\n", kSeconds / ourCpu);
            if (peerCpu > 0) {
                const double speed = peerCpu / ourCpu;
                std::printf("bpm-tools tempo per core: %.1f x realtime\n", kSeconds / peerCpu);
                std::printf("batch analysis per core against bpm-tools: %.2f x (target at least %.2f)\n", speed,
                            kLeastSpeedAgainstBpmTools);
                targetsMet = targetsMet && speed >= kLeastSpeedAgainstBpmTools;
            } else {
                std::printf("bpm-tools tempo per core: not available\n");
                std::printf("batch analysis per core against bpm-tools: not measured (target at least %.2f)\n",
                            kLeastSpeedAgainstBpmTools);
                targetsMet = false;
            }
            analyseFiftyFiles(folder, track);
        } else {
            std::printf("batch analysis mp3: ffmpeg not available\n");
            targetsMet = false;
        }
        targetsMet = tempoScore(folder) && targetsMet;
        targetsMet = tempoSweep() && targetsMet;
        std::filesystem::remove_all(folder);
    } else {
        targetsMet = false;
    }
    if (!targetsMet) std::printf("analysis benchmark: a target was missed\n");
    return targetsMet ? 0 : 1;
}
