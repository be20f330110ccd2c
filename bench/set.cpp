// A DJ's set played by the real program on its own X server: automix over a dozen tracks, EQ,
// filter and effects moved, sampler pads fired, hot cues and a loop on the waiting deck, hints
// shown, the program's own recording and a broadcast to a local Icecast server the benchmark
// starts. Its output goes through an ALSA file PCM into a pipe that paced_sink drains at the
// pace of a 44.1 kHz sound card; paced_sink's do-nothing writer feeds a second such reader
// alongside through the same kind of PCM, in the program's format, period and priority, so the
// underruns of both are counted under the same load and only while the set plays (the machine's
// floor beside the program's figure). The screen's picture is read from the X server every half
// second. Each figure with a target prints it; a missed target makes the benchmark exit 1.
//
// DRAVIK_SET_MINUTES sets the set's length (default 15; 1.5 for a short run while developing).

#include "BenchTool.h"
#include "IcecastServer.h"
#include "LibraryFile.h"
#include "ProgramBench.h"
#include "ProgramRun.h"
#include "SideProgram.h"
#include "StillPicture.h"
#include "TempDir.h"
#include "skin/gui/ZUPreferences.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::secondsSince;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kTracks = 12;
// The largest 16-bit sample over full scale: at or beyond it a sample is clipped.
constexpr double kFullScale = 32767.0 / 32768.0;
// Quieter than this, the output counts as silence (no deck playing).
constexpr float kSoundLevel = 1e-3f;
constexpr int kFadeTenths = 80;
constexpr const char* kSourcePassword = "set-bench-source";
// The targets. The program's dropouts at most the do-nothing writer's beside it plus one (a
// coincidence of the two); nothing clipped anywhere; the stream keeps real time; the picture
// moves while sound comes out (it is read twice a second).
constexpr long kUnderrunsOverFloor = 1;
constexpr double kPaceTolerance = 0.005;
constexpr double kLongestStillSeconds = 2.0;
constexpr const char* kMount = "/set";

double setMinutes() {
    const char* text = std::getenv("DRAVIK_SET_MINUTES");
    const double minutes = text ? std::atof(text) : 15.0;
    return minutes > 0 ? minutes : 15.0;
}

// Peak and samples at or over full scale of a signal.
struct Level {
    double peak = 0;
    long long overFull = 0;
    long long frames = 0;
    void add(const float* samples, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const double a = std::fabs(static_cast<double>(samples[i]));
            peak = std::max(peak, a);
            if (a >= kFullScale) ++overFull;
        }
        frames += static_cast<long long>(count / kChannels);
    }
    double dBFS() const { return peak > 0 ? 20 * std::log10(peak) : -INFINITY; }
};

// Whether the last half second the program's recording holds has sound in it: the recorder
// writes what the output plays, a 16-bit AIFF whose samples follow a 54-byte header.
bool recordingSounds(const std::string& path) {
    constexpr long kHeader = 54;
    constexpr long kFrameBytes = kChannels * 2;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const long size = static_cast<long>(in.tellg());
    const long frames = (size - kHeader) / kFrameBytes;
    const long tail = std::min(frames, static_cast<long>(kRate / 2));
    if (tail <= 0) return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(tail * kFrameBytes));
    in.seekg(kHeader + (frames - tail) * kFrameBytes);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const int threshold = static_cast<int>(kSoundLevel * 32768);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        if (std::abs(static_cast<int16_t>((bytes[i] << 8) | bytes[i + 1])) > threshold) return true;
    return false;
}

// A listener of the broadcast for the whole set: keeps the stream and, for each Ogg page, when
// it came and the samples the stream holds up to its end (granule positions, summed over the
// chained streams a new song's title starts), so that the stream's pace is taken past the burst
// the server sends a new listener.
class StreamListener {
public:
    StreamListener(int port, const std::string& mount) {
        reader_ = std::thread([this, port, mount] { run(port, mount); });
    }
    ~StreamListener() { stop(); }
    StreamListener(const StreamListener&) = delete;
    StreamListener& operator=(const StreamListener&) = delete;
    void stop() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    const std::string& bytes() const { return body_; }
    // Samples of stream per second of wall time from skipSeconds after the first page on.
    double pace(double skipSeconds, double& streamSeconds, double& wallSeconds) const {
        streamSeconds = wallSeconds = 0;
        if (pages_.empty()) return 0;
        const Page* from = nullptr;
        for (const Page& page : pages_)
            if (std::chrono::duration<double>(page.at - pages_.front().at).count() >= skipSeconds) {
                from = &page;
                break;
            }
        if (!from || from == &pages_.back()) return 0;
        streamSeconds = static_cast<double>(pages_.back().samples - from->samples) / kRate;
        wallSeconds = std::chrono::duration<double>(pages_.back().at - from->at).count();
        return wallSeconds > 0 ? streamSeconds / wallSeconds : 0;
    }

private:
    struct Page {
        Clock::time_point at;
        int64_t samples;
    };

    void run(int port, const std::string& mount) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "GET " + mount + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            close(fd);
            return;
        }
        std::string reply;
        bool inBody = false;
        size_t parsed = 0;
        char buffer[16384];
        while (!stop_) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 200) <= 0) continue;
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            const Clock::time_point now = Clock::now();
            if (!inBody) {
                reply.append(buffer, static_cast<size_t>(got));
                const size_t end = reply.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                body_ = reply.substr(end + 4);
                inBody = true;
            } else {
                body_.append(buffer, static_cast<size_t>(got));
            }
            parsed = parsePages(parsed, now);
        }
        close(fd);
    }

    // Reads the whole pages from offset on; where the next page begins.
    size_t parsePages(size_t offset, Clock::time_point now) {
        constexpr size_t kHeader = 27;
        while (offset + kHeader <= body_.size()) {
            if (body_.compare(offset, 4, "OggS") != 0) {
                const size_t next = body_.find("OggS", offset + 1);
                if (next == std::string::npos) return body_.size() > 3 ? body_.size() - 3 : offset;
                offset = next;
                continue;
            }
            const auto* h = reinterpret_cast<const unsigned char*>(body_.data() + offset);
            const size_t segments = h[26];
            if (offset + kHeader + segments > body_.size()) break;
            size_t length = kHeader + segments;
            for (size_t i = 0; i < segments; ++i)
                length += h[kHeader + i];
            if (offset + length > body_.size()) break;
            int64_t granule = 0;
            uint32_t serial = 0;
            for (int i = 7; i >= 0; --i)
                granule = (granule << 8) | h[6 + i];
            for (int i = 3; i >= 0; --i)
                serial = (serial << 8) | h[14 + i];
            if (serial != serial_) {
                base_ += lastGranule_;
                lastGranule_ = 0;
                serial_ = serial;
            }
            if (granule > 0) {
                lastGranule_ = granule;
                pages_.push_back({now, base_ + granule});
            }
            offset += length;
        }
        return offset;
    }

    std::atomic<bool> stop_{false};
    std::string body_;
    std::vector<Page> pages_;
    uint32_t serial_ = 0;
    int64_t base_ = 0, lastGranule_ = 0;
    std::thread reader_;
};

// A track of its own tempo and key: a pulsing chord over a kick, loud (its peaks just under
// full scale), as mastered dance music is.
std::string makeTrack(const std::string& folder, int index, double seconds) {
    const double bpm = 118 + 2 * index;
    const double root = 110 * std::pow(2.0, (index * 5 % 12) / 12.0);
    const double beat = 60.0 / bpm;
    // Commas inside the expression are escaped for the filter graph.
    std::ostringstream expr;
    expr.precision(6);
    expr << "0.30*sin(2*PI*" << root << "*t)*(0.6+0.4*sin(2*PI*t/" << beat << "))"
         << "+0.22*sin(2*PI*" << root * 1.5 << "*t+0.5*sin(2*PI*3*t))"
         << "+0.45*sin(2*PI*(50+60*exp(-30*mod(t\\," << beat << ")))*mod(t\\," << beat << "))*exp(-9*mod(t\\," << beat
         << "))";
    char name[32];
    std::snprintf(name, sizeof name, "track%02d.mp3", index + 1);
    const std::string path = folder + "/" + name;
    const std::string channels = expr.str() + "|" + expr.str();
    bench::run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "aevalsrc=" + channels + ":s=44100:d=" + std::to_string(seconds), "-metadata", "artist=Set Bench",
                "-metadata", "title=Track " + std::to_string(index + 1), "-b:a", "192k", path});
    return path;
}

// Decodes a file with ffmpeg into stereo float at 44.1 kHz and measures it as it comes.
Level decodedLevel(const std::string& path) {
    Level level;
    if (!std::filesystem::exists(path)) return level;
    // Our own temporary paths, quoted for the shell that popen runs.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + path +
                                "' -f f32le -acodec pcm_f32le -ac 2 -ar 44100 - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return level;
    std::vector<float> block(8192 * kChannels);
    size_t got = 0;
    while ((got = std::fread(block.data(), sizeof(float), block.size(), pipe)) > 0)
        level.add(block.data(), got - got % kChannels);
    pclose(pipe);
    return level;
}

long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// The log's lines that say "warning" or "error" in any case, each text once with its count.
std::vector<std::pair<std::string, int>> warningsAndErrors(const std::string& log, int& total) {
    std::map<std::string, int> counts;
    std::vector<std::string> order;
    std::istringstream lines(log);
    std::string line;
    total = 0;
    while (std::getline(lines, line)) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("warning") == std::string::npos && lower.find("error") == std::string::npos) continue;
        ++total;
        // The same line at another time is the same line.
        const size_t text = line.find("] ");
        const std::string key = text == std::string::npos ? line : line.substr(text + 2);
        if (counts[key]++ == 0) order.push_back(key);
    }
    std::vector<std::pair<std::string, int>> out;
    for (const std::string& key : order)
        out.emplace_back(key, counts[key]);
    return out;
}

// The caption of a text control; "" when none came.
std::string probeText(dravik::test::ProgramRun& program, const std::string& action, int deck) {
    const std::string answer = "test: text " + action + " " + std::to_string(deck) + " '";
    const size_t before = dravik::test::countOf(program.log(), answer);
    program.command("probe text " + action + " " + std::to_string(deck));
    const auto start = Clock::now();
    while (secondsSince(start) < 5) {
        const std::string log = program.log();
        if (dravik::test::countOf(log, answer) > before) {
            const size_t at = log.rfind(answer) + answer.size();
            const size_t end = log.find("'\n", at);
            return end == std::string::npos ? "" : log.substr(at, end - at);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

// The deck automix is not playing now: the one whose elapsed time stands; deck 1 when both
// move or neither does.
int waitingDeck(dravik::test::ProgramRun& program) {
    const std::string a0 = probeText(program, "deck_elapsed", 0), b0 = probeText(program, "deck_elapsed", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const std::string a1 = probeText(program, "deck_elapsed", 0), b1 = probeText(program, "deck_elapsed", 1);
    const bool aMoves = a0 != a1, bMoves = b0 != b1;
    return aMoves && !bMoves ? 1 : !aMoves && bMoves ? 0 : 1;
}

// One step of the DJ's hands, every two seconds, in a cycle of a minute.
void playStep(dravik::test::ProgramRun& program, int step, int& waiting, std::mt19937& random) {
    const int k = step % 30;
    const std::string w = std::to_string(waiting), p = std::to_string(1 - waiting);
    auto value = [&](int low, int high) { return std::to_string(low + static_cast<int>(random() % (high - low + 1))); };
    switch (k) {
        case 0:
            waiting = waitingDeck(program);
            break;
        case 2:
            program.command("click deck_cuepos_1 " + w);
            break;
        case 4:
            program.command("slider deck_eq_low " + p + " " + value(40, 100));
            break;
        case 5:
            program.command("click deck_fx1_toggle " + p);
            break;
        case 6:
            program.command("slider deck_fx1_drywet " + p + " " + value(20, 100));
            break;
        case 7:
            program.command("slider deck_cutoff_filter " + p + " " + value(30, 100));
            break;
        case 8:
            program.command("click deck_cuepos_2 " + w);
            break;
        case 10:
            program.command("slider deck_eq_high " + p + " " + value(40, 110));
            break;
        case 11:
            program.command("click deck_fx1_toggle " + p);
            break;
        case 12:
            program.command("slider deck_cutoff_filter " + p + " 64");
            break;
        case 14:
            program.command("slider deck_eq_mid " + w + " " + value(30, 100));
            break;
        case 16:
            program.command("click deck_loop_4 " + w);
            break;
        // The loop left and a hot cue pressed within a second on the waiting deck, with a hint shown.
        case 18:
            program.command("click deck_loop_out " + w);
            program.command("hover deck_sync " + w);
            program.command("click deck_cuepos_1 " + w);
            break;
        case 20:
            program.command("click deck_fx2_toggle " + p);
            break;
        case 22:
            program.command("click deck_fx2_toggle " + p);
            break;
        case 24:
            program.command("slider deck_eq_low " + p + " 64");
            break;
        case 25:
            program.command("slider deck_eq_high " + p + " 64");
            break;
        case 26:
            program.command("click deck_cuepos_2 " + w);
            break;
        case 28:
            program.command("slider deck_eq_mid " + w + " 64");
            break;
        default:
            break;
    }
    if (k % 5 == 3) program.command("click sampler" + std::to_string(1 + (step / 5) % 8) + "_play -1");
    if (k % 6 == 1) program.command("hover " + std::string(k % 12 == 1 ? "deck_play_pause " : "deck_cue ") + p);
}

void writeSettings(const std::string& data, int port) {
    std::filesystem::create_directories(data + "/Settings");
    ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
    settings.setValue("BroadcastHost", "127.0.0.1", 0, false, false);
    settings.setValue("BroadcastPort", std::to_string(port).c_str(), 0, false, false);
    settings.setValue("BroadcastPass", kSourcePassword, 0, false, false);
    settings.setValue("BroadcastMount", kMount, 0, false, false);
    settings.setValue("AutoMixFadeTime", kFadeTenths, 0, false, false);
    settings.saveAll();
}

void printSink(const char* who, const bench::SideProgram& sink) {
    std::printf(
        "set: underruns%s: %.0f (longest %.1f ms, worst minute %.0f, writer gaps %.0f, %.1f s played of %.1f s "
        "counted, buffer %.0f frames, the reader woke late %.0f times for %.0f ms)\n",
        who, sink.value("underruns"), sink.value("longest dropout"), sink.value("worst minute underruns"),
        sink.value("writer gaps"), sink.value("seconds played"), sink.value("seconds counted"), sink.value("buffer"),
        sink.value("reader slips"), sink.value("reader slipped"));
}

// Prints a missed target and notes it.
void check(bool met, bool& allMet, const std::string& what) {
    if (met) return;
    std::printf("set: target missed: %s\n", what.c_str());
    allMet = false;
}

void printLevel(const char* where, const Level& level) {
    std::printf("set: %s peak: %.2f dBFS, samples at full scale: %lld (%.0f s)\n", where, level.dBFS(), level.overFull,
                static_cast<double>(level.frames) / kRate);
}

}  // namespace

int main() {
    const double minutes = setMinutes();
    const double setSeconds = minutes * 60;
    // Enough music for the set with a margin: each transition takes a fade off a track.
    const double trackSeconds = std::max(24.0, setSeconds / (kTracks - 2) + kFadeTenths / 10.0);
    dravik::test::TempDir home;
    const std::string data = dravik::test::dataFolder(home.path());
    std::filesystem::create_directories(data + "/Database");
    std::vector<std::string> tracks(kTracks);
    {
        std::vector<std::thread> makers;
        for (int i = 0; i < kTracks; ++i)
            makers.emplace_back([&, i] { tracks[i] = makeTrack(home.path(), i, trackSeconds); });
        for (std::thread& t : makers)
            t.join();
    }
    for (const std::string& t : tracks)
        if (!std::filesystem::exists(t)) {
            std::fprintf(stderr, "ffmpeg made no track %s\n", t.c_str());
            return 1;
        }
    dravik::test::writeLibrary(data + "/Database/database.xml", kTracks, [&](int i, TZUDatabaseTrack& track) {
        track.tags[TagFileName] = ZUString(tracks[i].c_str());
        track.tags[TagTitle] = ZUString(("Track " + std::to_string(i + 1)).c_str());
        track.tags[TagArtist] = ZUString("Set Bench");
    });

    dravik::test::TempDir serverFolder;
    dravik::test::IcecastServer server(serverFolder.path(), kSourcePassword, static_cast<int>(setSeconds) + 600);
    if (!server.start()) {
        std::fprintf(stderr, "icecast did not start\n");
        return 1;
    }
    writeSettings(data, server.port());

    // The program's output paced as a card would take it, and the do-nothing writer's beside it;
    // the readers first, as a file PCM's open waits for its reader.
    const std::string played = home.file("played.pcm"), idlePipe = home.file("idle.pcm");
    bench::writePacedAlsaConfig(home.file(".asoundrc"), played, idlePipe);
    bench::SideProgram outputSink({PACED_SINK, "read", played, "--format", "float", "--window", "yes"}, home.path(),
                                  home.file("sink.txt"));
    bench::SideProgram idleSink({PACED_SINK, "read", idlePipe, "--format", "float", "--window", "yes"}, home.path(),
                                home.file("idle-sink.txt"));

    dravik::test::VirtualScreen screen(1920, 1080);
    if (screen.display().empty()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    dravik::test::ProgramRun program(home.path(), screen);
    if (!program.waitForLog("start-up's one-shot work done", dravik::test::kStartMs)) {
        std::fprintf(stderr, "the program did not start:\n%s\n", program.log().c_str());
        return 1;
    }
    // The do-nothing writer in the period the program's output opened with.
    const int period = bench::programPeriod(program.log());
    if (period <= 0) {
        std::fprintf(stderr, "the program opened no output:\n%s\n", program.log().c_str());
        return 1;
    }
    bench::SideProgram idleWriter(
        {PACED_SINK, "write", "idle", "--format", "float", "--period", std::to_string(period)}, home.path(),
        home.file("idle-writer.txt"));
    // Every track into the side list, where automix takes them from.
    program.command("tablemenu playlist 121");

    // The broadcast from the recording menu, then the recording from its own button.
    const std::string recording = home.file("set-recording.aif");
    bool onAir = false;
    for (int attempt = 0; attempt < 3 && !onAir; ++attempt) {
        program.command("menuclick recording -1");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        program.command("popup Broadcast audio mix");
        program.command("key Escape");
        onAir = server.waitForMount(kMount, 20);
    }
    std::unique_ptr<StreamListener> listener;
    if (onAir) listener = std::make_unique<StreamListener>(server.port(), kMount);
    program.command("answer file " + recording);
    program.command("click recording_audio -1");
    // A file chooser's answer stands until the next one: the sampler's empty pads ask for a
    // sample when first pressed, and get a track, not the recording being written.
    program.command("answer file " + home.file("track01.mp3"));

    program.command("click autodj -1");
    const long underrunsBefore = bench::programUnderruns(program);
    // Both stand in for a card with the writers' own buffer of two periods.
    outputSink.signal(SIGUSR1, 2 * period);
    idleSink.signal(SIGUSR1, 2 * period);
    const auto start = Clock::now();
    // The longest time the picture stood still while sound came out (into the recording).
    dravik::test::StillPicture picture(screen.display(), [&] { return recordingSounds(recording); });
    std::mt19937 random(62);
    int waiting = 1;
    long rssStart = 0;
    for (int step = 0; secondsSince(start) < setSeconds; ++step) {
        const auto at = start + std::chrono::seconds(2 * step);
        std::this_thread::sleep_until(at);
        if (rssStart == 0 && secondsSince(start) >= std::min(60.0, setSeconds / 3))
            rssStart = residentKb(program.pid());
        playStep(program, step, waiting, random);
    }
    outputSink.signal(SIGUSR2);
    idleSink.signal(SIGUSR2);
    const double playedSeconds = secondsSince(start);
    const long underrunsAfter = bench::programUnderruns(program);
    const long rssEnd = residentKb(program.pid());
    const double longestStill = picture.longestSeconds(), stillAt = picture.longestAt();

    program.command("click recording_audio -1");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double streamSeconds = 0, listened = 0, pace = 0;
    const std::string streamFile = home.file("stream.ogg");
    if (listener) {
        listener->stop();
        // Past the burst of stream a new listener gets at once.
        pace = listener->pace(10, streamSeconds, listened);
        std::ofstream(streamFile, std::ios::binary) << listener->bytes();
    }
    program.command("answer yes");
    program.command("close");
    const int exitStatus = program.waitForExit(120000);

    idleWriter.stop();
    outputSink.stop();
    idleSink.stop();

    Level out;
    out.peak = std::pow(10.0, outputSink.value("peak") / 20);
    out.overFull = static_cast<long long>(outputSink.value("samples at full scale"));
    out.frames = static_cast<long long>(outputSink.value("seconds played") * kRate);
    const Level recorded = decodedLevel(recording);
    const Level streamed = decodedLevel(streamFile);

    std::printf("set: %.1f min played, %d tracks of %.0f s, automix fading in %.1f s\n", playedSeconds / 60, kTracks,
                trackSeconds, kFadeTenths / 10.0);
    std::printf("set: output period: %d frames, the do-nothing writer's the same, float stereo both\n", period);
    printSink("", outputSink);
    printSink(" of a do-nothing writer", idleSink);
    const long counted = underrunsBefore >= 0 && underrunsAfter >= 0 ? underrunsAfter - underrunsBefore : -1;
    std::printf("set: underruns the program counted: %ld (its sink %.0f)\n", counted, outputSink.value("underruns"));
    std::string dropouts;
    for (const std::string& line : bench::linesAfter(home.file("sink.txt"), "paced sink: underrun at "))
        dropouts += "  " + line;
    std::printf("set: the program's dropouts (time into the set: length):%s\n", dropouts.c_str());
    printLevel("output", out);
    printLevel("recording", recorded);
    printLevel("stream", streamed);
    std::printf("set: samples over full scale: %lld\n", out.overFull + recorded.overFull + streamed.overFull);
    std::printf("set: stream length to wall time: %.4f (%.1f s of stream in %.1f s)\n", pace, streamSeconds, listened);
    std::printf("set: longest still picture while playing: %.1f s (from %.0f s into the set)\n", longestStill, stillAt);
    const double hours = (playedSeconds - std::min(60.0, setSeconds / 3)) / 3600;
    std::printf("set: RSS growth per hour: %.1f MB (%.0f MB to %.0f MB)\n",
                hours > 0 ? (rssEnd - rssStart) / 1024.0 / hours : 0.0, rssStart / 1024.0, rssEnd / 1024.0);
    int total = 0;
    const auto lines = warningsAndErrors(program.log(), total);
    std::printf("set: log warning and error lines: %d\n", total);
    for (const auto& [line, count] : lines)
        std::printf("    %dx %s\n", count, line.c_str());
    std::printf("set: program exit status: %d\n", exitStatus);

    bool met = true;
    const double underruns = outputSink.value("underruns"), floor = idleSink.value("underruns");
    check(!std::isnan(underruns) && !std::isnan(floor) && underruns <= floor + kUnderrunsOverFloor, met,
          "underruns at most the do-nothing writer's + " + std::to_string(kUnderrunsOverFloor));
    check(counted >= 0 && !std::isnan(underruns) && std::fabs(static_cast<double>(counted) - underruns) <= 1, met,
          "the program's own underrun count within one of its sink's");
    check(out.overFull + recorded.overFull + streamed.overFull == 0 && out.frames > 0, met,
          "no sample over full scale in output, recording and stream");
    check(onAir, met, "the broadcast connected");
    char text[96];
    std::snprintf(text, sizeof text, "stream length to wall time within %.1f %% of 1", kPaceTolerance * 100);
    check(std::fabs(pace - 1) <= kPaceTolerance, met, text);
    std::snprintf(text, sizeof text, "longest still picture while playing at most %.1f s", kLongestStillSeconds);
    check(longestStill <= kLongestStillSeconds, met, text);
    check(exitStatus == 0, met, "the program exits with 0");
    return met ? 0 : 1;
}
