// SYNC in the real program on tracks that "Analyze all" analysed in an earlier start: each
// deck's track clicks on its own side of the stereo mix, the program plays into a paced output,
// and the offset between the two decks' beats is read from the sound it played, for each way a
// DJ syncs (pressed on a stopped deck, PLAY on a stopped deck with SYNC lit, SYNC off and on
// while both play, a bend while SYNC is lit, a tempo change of the leading deck) at tempos close
// together, and pressed on a stopped deck at tempos far apart. A user skin with a
// beat-difference bar shows what the bar reads. At the default pitch range a deck synced beyond
// its pitch fader's reach plays the leader's tempo steadily and shows the pitch it plays. A SYNC
// that would need more than ±50 % stays dark, starts nothing and says why in the deck's title. A
// leader whose tempo is not a whole number keeps the synced deck on its beats over a minute, and a
// tempo typed in the tempo window stays as typed across a restart.

#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "skin/gui/ZUPreferences.h"

#include <wx/image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using dravik::test::ask;
using dravik::test::dataFolder;
using dravik::test::kStartMs;
using dravik::test::PacedAlsaCapture;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;

constexpr int kRate = 44100;
constexpr int kProbeMs = 10000;
constexpr int kTrackSeconds = 120;
// A beat's offset SYNC must reach: the beat marks lie on 100-frame steps (0.005 beat at 120 BPM).
constexpr double kInStep = 0.01;
// What sync lock keeps a deck within: it syncs again once the decks are 0.02 beat apart.
constexpr double kLockKeeps = 0.025;
// How far apart the decks' beats may lie over minutes of the master, in ms. A pitch is set in
// hundredths of a percent: the nearest to a tempo ratio may leave up to 3 ms a minute.
constexpr double kFewMs = 6;
// How far a beat of a synced deck may stray from the leader's: the clicks are found to a few frames.
constexpr double kSteadyBeat = 0.005;
// The pitch fader's reach at the default pitch range (hundredths of a percent).
constexpr int kFaderReach = 1600;
// The user skin: the shipped one with a beat-difference bar between the decks.
constexpr const char* kSkinName = "Beat Check";
constexpr int kBarX = 860, kBarY = 298, kBarWidth = 200, kBarHeight = 10;

// A stereo WAV of clicks (5 ms at 1 kHz) at that tempo on one channel only, the first firstMs in.
std::string makeClicks(const std::string& path, double bpm, double firstMs, int channel) {
    const int frames = kRate * kTrackSeconds;
    const double beat = 60.0 * kRate / bpm;
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2, 0);
    for (double at = firstMs * kRate / 1000; at < frames; at += beat) {
        const auto start = static_cast<size_t>(std::lround(at));
        for (size_t i = 0; i < kRate / 200 && start + i < static_cast<size_t>(frames); ++i)
            samples[2 * (start + i) + channel] = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 1000.0 * i / kRate));
    }
    std::string bytes;
    auto put = [&bytes](uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const auto data = static_cast<uint32_t>(samples.size() * 2);
    bytes += "RIFF";
    put(36 + data, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(2, 2);
    put(kRate, 4);
    put(kRate * 4, 4);
    put(4, 2);
    put(16, 2);
    bytes += "data";
    put(data, 4);
    for (int16_t v : samples)
        put(static_cast<uint16_t>(v), 2);
    dravik::test::writeTextFile(path, bytes);
    return path;
}

// The shipped skin under another name, with a beat-difference bar drawn in a lit colour of its
// picture sheet.
void writeUserSkin(const std::string& data) {
    const std::filesystem::path shipped = std::filesystem::path(DRAVIK_SOURCE_TREE) / "resources" / "skins";
    const std::filesystem::path folder = std::filesystem::path(data) / "Skins";
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(shipped))
        if (entry.path().extension() == ".png")
            std::filesystem::copy_file(entry.path(), folder / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    std::string xml = dravik::test::readTextFile((shipped / "ziro-vodud.xml").string());
    const std::string name = "skinname=\"Ziro Vodud (2 decks)\"";
    const size_t at = xml.find(name);
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, name.size(), std::string("skinname=\"") + kSkinName + "\"");
    const size_t window = xml.find("<window action=\"main\">");
    ASSERT_NE(window, std::string::npos);
    char bar[256];
    std::snprintf(bar, sizeof bar,
                  "\n    <beatdiff action=\"beatdiff\" posx=\"%d\" posy=\"%d\" width=\"%d\" height=\"%d\" "
                  "onx=\"862\" ony=\"1524\" aspectratio=\"1.778\" />",
                  kBarX, kBarY, kBarWidth, kBarHeight);
    xml.insert(window + std::string("<window action=\"main\">").size(), bar);
    dravik::test::writeTextFile((folder / "beat-check.xml").string(), xml);
}

void saveSettings(const std::string& data, const std::vector<std::pair<const char*, std::string>>& values) {
    std::filesystem::create_directories(data + "/Settings");
    ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
    for (const auto& [key, value] : values)
        settings.setValue(key, value.c_str(), 0, false, false);
    ASSERT_TRUE(settings.saveAll());
}

std::string notable(const std::string& log) {
    return dravik::test::linesWith(log, {"test:", "rror", "stripe", "skin"});
}

struct Tempo {
    float bpm = -1;
    int pitch = 0;
    bool gridReady = false;
};

Tempo tempoOf(ProgramRun& program, int deck) {
    const std::string answer =
        ask(program, "probe tempo " + std::to_string(deck), "test: tempo " + std::to_string(deck) + " ", kProbeMs);
    Tempo t;
    if (std::sscanf(answer.c_str(), "%f pitch %d", &t.bpm, &t.pitch) != 2) t.bpm = -1;
    t.gridReady = answer.find("grid ready") != std::string::npos;
    return t;
}

// Where each click of a channel starts, in frames of the recording from `from` on.
std::vector<double> clicksOn(const std::vector<float>& samples, size_t from, int channel) {
    const size_t frames = samples.size() / 2;
    float peak = 0;
    for (size_t f = from; f < frames; ++f)
        peak = std::max(peak, std::fabs(samples[2 * f + channel]));
    std::vector<double> starts;
    if (peak < 0.01f) return starts;
    const float threshold = 0.3f * peak;
    const double quiet = 0.2 * kRate;  // shorter than any beat played here
    for (size_t f = from; f < frames; ++f)
        if (std::fabs(samples[2 * f + channel]) > threshold &&
            (starts.empty() || static_cast<double>(f) - starts.back() > quiet))
            starts.push_back(static_cast<double>(f));
    return starts;
}

struct Offset {
    int beats = 0;       // deck B's clicks measured
    double worst = 1;    // the largest offset from A's nearest click, in A's beats
    double average = 0;  // signed
};

// The offset of deck B's clicks (right) from deck A's (left) in the recording from `from` on.
Offset offsetBetweenDecks(const std::vector<float>& samples, size_t from) {
    const std::vector<double> a = clicksOn(samples, from, 0);
    const std::vector<double> b = clicksOn(samples, from, 1);
    Offset o;
    if (a.size() < 3 || b.empty()) return o;
    const double beat = (a.back() - a.front()) / static_cast<double>(a.size() - 1);
    o.worst = 0;
    for (double click : b) {
        if (click < a.front() - beat / 2 || click > a.back() + beat / 2) continue;
        const auto next = std::lower_bound(a.begin(), a.end(), click);
        double nearest = next == a.end() ? a.back() : *next;
        if (next != a.begin() && std::fabs(*(next - 1) - click) < std::fabs(nearest - click)) nearest = *(next - 1);
        const double d = (click - nearest) / beat;
        o.worst = std::max(o.worst, std::fabs(d));
        o.average += d;
        ++o.beats;
    }
    if (o.beats > 0) o.average /= o.beats;
    return o;
}

std::string describe(const Offset& o) {
    char text[96];
    std::snprintf(text, sizeof text, "%d beats, average %+.4f, worst %.4f beat", o.beats, o.average, o.worst);
    return text;
}

class ProgramSync : public ::testing::Test {
protected:
    // Lets the program play that many more seconds.
    void playFor(double seconds) {
        const size_t until = capture->frames() + static_cast<size_t>(seconds * kRate);
        waitFor([&] { return capture->frames() >= until; }, static_cast<int>(seconds * 1000) + 30000);
    }
    // The offset of the decks' beats over the next `seconds` of sound.
    Offset measure(const char* way, double seconds = 3) {
        const size_t from = capture->frames();
        playFor(seconds);
        const Offset o = offsetBetweenDecks(capture->samples(), from);
        std::printf("%s: %s\n", way, describe(o).c_str());
        return o;
    }
    void expectInStep(const char* way, double seconds = 3, double inStep = kInStep) {
        const Offset o = measure(way, seconds);
        EXPECT_GE(o.beats, 4) << way;
        EXPECT_LT(o.worst, inStep) << way << ": " << describe(o) << "\n" << notable(program->log());
    }
    std::string look(int deck) {
        const std::string id = "deck_sync " + std::to_string(deck);
        return ask(*program, "probe button " + id, "test: button " + id + " ", kProbeMs);
    }
    float beatDifference() {
        const std::string answer = ask(*program, "probe beatdiff beatdiff -1", "test: beatdiff beatdiff -1 ", kProbeMs);
        return answer == "?" ? 99.0f : std::strtof(answer.c_str(), nullptr);
    }
    // The bar as the screen shows it, cut out with some of the skin around it.
    void saveBar(const std::string& name) {
        const std::string shot = screenshot(*program, name + "_screen.png");
        wxInitAllImageHandlers();
        wxImage screen;
        ASSERT_TRUE(screen.LoadFile(shot, wxBITMAP_TYPE_PNG)) << shot;
        const wxRect around(kBarX - 20, kBarY - 10, kBarWidth + 40, kBarHeight + 20);
        ASSERT_TRUE(screen.GetSubImage(around)
                        .Scale(around.width * 3, around.height * 3)
                        .SaveFile(std::string(DRAVIK_TEST_ARTIFACTS) + "/" + name + ".png", wxBITMAP_TYPE_PNG));
    }

    // The leader into A and the follower into B, each with its tempo and beat marks ready.
    void loadBoth(const std::string& lead, const std::string& follow) {
        program->command("load 0 " + lead);
        program->command("load 1 " + follow);
        for (int deck : {0, 1}) {
            Tempo t;
            ASSERT_TRUE(waitFor([&] { return (t = tempoOf(*program, deck)).bpm > 50 && t.gridReady; }, 60000))
                << "deck " << deck << " " << t.bpm << "\n"
                << notable(program->log());
        }
    }

    // Every way of syncing, or (lockToo false) SYNC pressed on a stopped deck alone.
    void syncBothWays(const std::string& lead, const std::string& follow, const std::string& name,
                      bool lockToo = true) {
        loadBoth(lead, follow);
        if (HasFatalFailure()) return;
        EXPECT_GE(dravik::test::countOf(program->log(), "loaded OK full stripe"), loadsSoFar + 2)
            << "the stored analysis is taken";
        loadsSoFar = dravik::test::countOf(program->log(), "loaded OK full stripe");
        EXPECT_EQ(look(1), "dark") << "a load ends the lock";

        program->command("click deck_play_pause 0");
        playFor(1.5);
        {
            SCOPED_TRACE("SYNC pressed on B stopped");
            program->command("click deck_sync 1");
            ASSERT_TRUE(waitFor([&] { return look(1) == "lit"; }, 20000));
            playFor(2);
            expectInStep("SYNC on B stopped");
            EXPECT_LT(std::fabs(beatDifference()), 0.03f) << "the bar shows the decks in step";
            saveBar("program_sync_beatdiff_" + name);
        }
        if (!lockToo) {
            program->command("click deck_play_pause 0");
            program->command("click deck_play_pause 1");
            return;
        }
        {
            SCOPED_TRACE("PLAY on B stopped with SYNC lit");
            program->command("click deck_play_pause 1");
            playFor(1.3);
            program->command("click deck_play_pause 1");
            playFor(2.5);
            expectInStep("SYNC lit, B stopped, PLAY B");
        }
        {
            SCOPED_TRACE("SYNC off, a bend, SYNC on while both play");
            program->command("click deck_sync 1");
            ASSERT_TRUE(waitFor([&] { return look(1) == "dark"; }, 20000));
            program->command("controller deckBendUp 1 127");
            playFor(1.5);
            program->command("controller deckBendUp 1 0");
            playFor(0.5);
            const Offset apart = measure("SYNC off after a bend");
            EXPECT_GT(apart.worst, 2 * kInStep) << "the bend moved B off the beat";
            // The bar shows twice the offset, to the right while B's beats come after A's.
            EXPECT_NEAR(beatDifference(), 2 * apart.average, 0.05) << "the bar shows the offset";
            saveBar("program_sync_beatdiff_apart_" + name);
            program->command("click deck_sync 1");
            ASSERT_TRUE(waitFor([&] { return look(1) == "lit"; }, 20000));
            playFor(2);
            expectInStep("SYNC off and on while both play");
        }
        {
            SCOPED_TRACE("a bend of B while SYNC is lit");
            program->command("controller deckBendDown 1 127");
            playFor(1.5);
            program->command("controller deckBendDown 1 0");
            playFor(3);
            // The lock pulls a deck back once it is more than 0.02 beat off: a bend may leave less.
            expectInStep("after a bend of B", 3, kLockKeeps);
        }
        {
            SCOPED_TRACE("a tempo change of A while SYNC is lit on B");
            program->command("slider deck_pitch 0 -300");
            playFor(3);
            expectInStep("after A's tempo changed");
            EXPECT_NEAR(tempoOf(*program, 1).pitch,
                        std::lround(10000 * (tempoOf(*program, 0).bpm * 1.03 / tempoOf(*program, 1).bpm - 1)), 3)
                << "B follows A's new tempo";
            program->command("slider deck_pitch 0 0");
        }
        program->command("click deck_play_pause 0");
        program->command("click deck_play_pause 1");
    }

    std::string textOf(const std::string& action, int deck) {
        const std::string id = action + " " + std::to_string(deck);
        return ask(*program, "probe text " + id, "test: text " + id + " ", kProbeMs);
    }

    // The leader plays on A, and SYNC pressed on B stopped lights and has B play along.
    void playSyncedToA(const std::string& lead, const std::string& follow) {
        loadBoth(lead, follow);
        if (HasFatalFailure()) return;
        program->command("click deck_play_pause 0");
        playFor(1.5);
        program->command("click deck_sync 1");
        ASSERT_TRUE(waitFor([&] { return look(1) == "lit"; }, 20000));
        playFor(2);
    }

    // SYNC lit on the follower, whose tempo lies beyond the pitch fader's reach: the sound holds
    // the leader's tempo beat after beat, in step, and the deck shows the pitch and tempo it plays.
    void syncBeyondTheFader(const std::string& lead, const std::string& follow, double leadBpm) {
        playSyncedToA(lead, follow);
        if (HasFatalFailure()) return;
        const size_t from = capture->frames();
        playFor(8);
        const std::vector<double> clicks = clicksOn(capture->samples(), from, 1);
        ASSERT_GE(clicks.size(), 8u) << notable(program->log());
        const double beat = 60.0 * kRate / leadBpm;
        double shortest = 1e9, longest = 0;
        for (size_t i = 1; i < clicks.size(); ++i) {
            shortest = std::min(shortest, clicks[i] - clicks[i - 1]);
            longest = std::max(longest, clicks[i] - clicks[i - 1]);
        }
        std::printf("beyond the fader: beats of %.1f to %.1f ms, %.1f ms due\n", 1000 * shortest / kRate,
                    1000 * longest / kRate, 1000 * beat / kRate);
        EXPECT_NEAR(shortest / beat, 1.0, kSteadyBeat) << notable(program->log());
        EXPECT_NEAR(longest / beat, 1.0, kSteadyBeat) << notable(program->log());
        const Offset o = offsetBetweenDecks(capture->samples(), from);
        EXPECT_LT(o.worst, kInStep) << describe(o);

        const Tempo follower = tempoOf(*program, 1);
        char pitch[32];
        std::snprintf(pitch, sizeof pitch, "'%s%d.%02d%%'", follower.pitch < 0 ? "-" : "",
                      std::abs(follower.pitch) / 100, std::abs(follower.pitch) % 100);
        EXPECT_LT(follower.pitch, -kFaderReach) << "beyond the fader";
        EXPECT_EQ(textOf("deck_pitch_tempo", 1), pitch);
        std::string shown;
        EXPECT_TRUE(waitFor(
            [&] {
                shown = textOf("deck_bpm", 1);
                return shown.size() > 2 && std::fabs(std::strtod(shown.c_str() + 1, nullptr) - leadBpm) < 0.05;
            },
            20000))
            << shown;
        screenshot(*program, "program_sync_beyond_the_pitch_fader.png");
        program->command("click deck_play_pause 0");
        program->command("click deck_play_pause 1");
    }

    // The library holds the files; a first start analyses them all ("Analyze all", with the
    // settings' defaults) and ends; every file has its stripe. The output the program finds at
    // that start is the one it keeps choosing.
    void analyseAllInAFirstStart(const std::string& home, const std::vector<std::string>& files) {
        const std::string data = dataFolder(home);
        std::filesystem::create_directories(data + "/Database");
        ASSERT_TRUE(dravik::test::writeLibrary(
            data + "/Database/database.xml", static_cast<int>(files.size()), [&](int i, TZUDatabaseTrack& track) {
                track.tags[TagFileName] = ZUString(files[i].c_str());
                track.tags[TagTitle] = ZUString(std::filesystem::path(files[i]).stem().c_str());
            }));
        capture = std::make_unique<PacedAlsaCapture>(home);
        SCOPED_TRACE("the first start analyses all");
        VirtualScreen screen(1920, 1080);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        ProgramRun first(home, screen);
        ASSERT_TRUE(first.waitForLog("start-up's one-shot work done", kStartMs)) << first.log();
        ASSERT_TRUE(waitFor(
            [&] { return dravik::test::tableRows(first, "playlist", 5000) >= static_cast<int>(files.size()); }, 60000))
            << notable(first.log());
        const size_t from = first.log().size();
        first.command("cursor playlist -100");
        first.command("tablemenu playlist 301");  // "Analyze all"
        EXPECT_NE(
            dravik::test::waitForBackgroundText(
                first, from, [](const std::string& t) { return t.find(" remaining") != std::string::npos; }, 60000),
            "?");
        EXPECT_EQ(dravik::test::waitForBackgroundText(
                      first, from, [](const std::string& t) { return t.empty(); }, 300000),
                  "")
            << notable(first.log());
        first.command("close");
        ASSERT_EQ(first.waitForExit(60000), 0) << notable(first.log());
        const dravik::test::SavedLibrary analysed = dravik::test::readLibrary(data);
        for (const std::string& file : files) {
            ASSERT_TRUE(analysed.records.count(file)) << file;
            EXPECT_FALSE(analysed.records.at(file).stripeName.isEmpty()) << file << " has a stripe";
        }
    }

    // Starts the program again on the home's data, its output the one of the first start.
    void start(const std::string& home, const VirtualScreen& screen) {
        program = std::make_unique<ProgramRun>(home, screen);
        ASSERT_TRUE(program->waitForLog("start-up's one-shot work done", kStartMs)) << program->log();
    }

    std::unique_ptr<PacedAlsaCapture> capture;
    std::unique_ptr<ProgramRun> program;
    size_t loadsSoFar = 0;
};

TEST_F(ProgramSync, TracksAnalysedInAnEarlierStartPlayOnOneBeatAfterSync) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    // Deck A's tracks click on the left, deck B's on the right; the first beats lie apart.
    const std::vector<std::string> files = {
        makeClicks(home.file("a120.wav"), 120, 37, 0), makeClicks(home.file("b126.wav"), 126, 333, 1),
        makeClicks(home.file("a90.wav"), 90, 180, 0), makeClicks(home.file("b140.wav"), 140, 0, 1)};
    writeUserSkin(data);
    saveSettings(data, {{"UserInterface", std::string(kSkinName) + " [u]"}});
    analyseAllInAFirstStart(home.path(), files);
    if (HasFatalFailure()) return;

    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    start(home.path(), screen);
    if (HasFatalFailure()) return;
    // The pitch faders reach ±50 %, as a controller sets them: 140 BPM follows 90 at -36 % (a fader
    // holds the pitch SYNC sets to its own range).
    ASSERT_TRUE(program->runAndWait("controller setPitchRange 6", "test: controller command setPitchRange done"));
    {
        SCOPED_TRACE("120 against 126 BPM");
        syncBothWays(files[0], files[1], "120_126");
    }
    {
        SCOPED_TRACE("90 against 140 BPM");
        syncBothWays(files[2], files[3], "90_140");
    }
    {
        SCOPED_TRACE("140 BPM follows 90 beyond the default ±16 % of the pitch fader");
        ASSERT_TRUE(program->runAndWait("controller setPitchRange 3", "test: controller command setPitchRange done"));
        syncBeyondTheFader(files[2], files[3], 90);
    }
    program->command("answer yes");
    program->command("close");
    EXPECT_EQ(program->waitForExit(60000), 0) << notable(program->log());
    program.reset();
}

// 89 BPM would have to play 55 % faster to follow 138: SYNC pressed on that deck while the other
// plays stays dark, leaves both tempos and the deck stopped (nothing of it is heard), and its
// title line says why until the title comes back.
TEST_F(ProgramSync, ASyncBeyondHalfSpeedStaysDarkAndTheDeckSaysWhy) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::string lead = makeClicks(home.file("a138.wav"), 138, 50, 0);
    const std::string follow = makeClicks(home.file("b89.wav"), 89, 120, 1);
    std::filesystem::create_directories(data + "/Database");
    ASSERT_TRUE(dravik::test::writeLibrary(data + "/Database/database.xml", 2, [&](int i, TZUDatabaseTrack& track) {
        track.tags[TagFileName] = ZUString((i == 0 ? lead : follow).c_str());
        track.tags[TagTitle] = ZUString(i == 0 ? "a138" : "b89");
    }));
    capture = std::make_unique<PacedAlsaCapture>(home.path());
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    program = std::make_unique<ProgramRun>(home.path(), screen);
    ASSERT_TRUE(program->waitForLog("start-up's one-shot work done", kStartMs)) << program->log();
    loadBoth(lead, follow);
    if (HasFatalFailure()) return;
    const Tempo leader = tempoOf(*program, 0), follower = tempoOf(*program, 1);
    ASSERT_NEAR(leader.bpm, 138, 0.5);
    ASSERT_NEAR(follower.bpm, 89, 0.5);

    program->command("click deck_play_pause 0");
    playFor(1);
    const size_t pressed = capture->frames();
    program->command("click deck_sync 1");
    const std::string said = "deck 1: Not synced: needs +";
    ASSERT_TRUE(program->waitForLog(said, 20000)) << notable(program->log());
    const std::string log = program->log();
    const size_t at = log.find(said) + said.size();
    const std::string why = log.substr(at, log.find('\n', at) - at);
    EXPECT_NEAR(std::strtod(why.c_str(), nullptr), 100 * (leader.bpm / follower.bpm - 1), 0.02) << why;
    EXPECT_NE(why.find("% (at most 50%)"), std::string::npos) << why;
    // Shown from the next render pass on, for a few seconds.
    std::string shown;
    EXPECT_TRUE(
        waitFor([&] { return (shown = textOf("deck_titlename", 1)) == "'Not synced: needs +" + why + "'"; }, 20000))
        << shown;
    program->pause(500);  // on the screen a pass or two later
    screenshot(*program, "program_sync_refused.png");
    playFor(2);
    EXPECT_EQ(look(1), "dark");
    EXPECT_EQ(tempoOf(*program, 0).pitch, 0);
    EXPECT_EQ(tempoOf(*program, 1).pitch, 0);
    EXPECT_NE(ask(*program, "probe deck 1", "test: deck 1 ", kProbeMs).find("stopped"), std::string::npos);
    const std::vector<float> played = capture->samples();
    EXPECT_GE(clicksOn(played, pressed, 0).size(), 4u) << "deck A plays on";
    EXPECT_TRUE(clicksOn(played, pressed, 1).empty()) << "nothing of deck B is heard";
    EXPECT_TRUE(waitFor([&] { return textOf("deck_titlename", 1) == "'b89'"; }, 20000)) << "the title comes back";

    program->command("click deck_play_pause 0");
    program->command("answer yes");
    program->command("close");
    EXPECT_EQ(program->waitForExit(60000), 0) << notable(program->log());
    program.reset();
}

// A song at a tempo that is not a whole number, analysed with the steady grid (the settings'
// default): the deck SYNCed to it keeps its beats on the song's over a minute of the master, judged
// in stretches of ten seconds. A tempo typed in the tempo window stays as typed, to the hundredth, on
// the deck and in the library, and after a restart on the next load.
TEST_F(ProgramSync, ATempoThatIsNotAWholeNumberKeepsTheDecksOnOneBeat) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::vector<std::string> files = {makeClicks(home.file("a135.wav"), 135.11, 37, 0),
                                            makeClicks(home.file("b128.wav"), 128, 333, 1)};
    analyseAllInAFirstStart(home.path(), files);
    if (HasFatalFailure()) return;
    EXPECT_NEAR(dravik::test::readLibrary(data).records.at(files[0]).tempo, 135.11, 0.005);

    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    start(home.path(), screen);
    if (HasFatalFailure()) return;
    playSyncedToA(files[0], files[1]);
    if (HasFatalFailure()) return;
    {
        SCOPED_TRACE("a minute of the master with SYNC lit on B");
        constexpr int kStretches = 6;
        constexpr double kStretchSeconds = 10;
        const size_t from = capture->frames();
        playFor(kStretches * kStretchSeconds);
        const std::vector<float> played = capture->samplesFrom(from);
        const double beatMs = 60000 / 135.11;
        double worst = 0;
        for (int i = 0; i < kStretches; ++i) {
            const auto begin = played.begin() + static_cast<long>(2 * i * kStretchSeconds * kRate);
            const auto end = begin + static_cast<long>(2 * kStretchSeconds * kRate);
            if (end > played.end()) break;
            const Offset o = offsetBetweenDecks(std::vector<float>(begin, end), 0);
            std::printf("stretch %d: %s (%+.2f ms)\n", i, describe(o).c_str(), o.average * beatMs);
            ASSERT_GE(o.beats, 15) << notable(program->log());
            worst = std::max(worst, o.worst * beatMs);
        }
        // Read as the nearest whole number, the tempo moved B's beats 48 ms a minute against A's.
        EXPECT_LT(worst, kFewMs) << notable(program->log());
    }
    program->command("click deck_play_pause 0");
    program->command("click deck_play_pause 1");
    program->command("click deck_sync 1");
    ASSERT_TRUE(waitFor([&] { return look(1) == "dark"; }, 20000));
    program->command("slider deck_pitch 1 0");

    {
        SCOPED_TRACE("135.11 typed for B in the tempo window");
        program->command("click deck_bpm 1");
        ASSERT_TRUE(waitFor(
            [&] {
                if (!program->runAndWait("windows", "test: windows shown:")) return false;
                const std::string log = program->log();
                return log.find("'BPM'", log.rfind("test: windows shown:")) != std::string::npos;
            },
            20000));
        program->command("type 10098 135.11");
        program->pause(500);
        screenshot(*program, "program_tempo_window_typed.png");
        program->command("button OK");
        Tempo t;
        EXPECT_TRUE(waitFor([&] { return (t = tempoOf(*program, 1)).bpm == 135.11f && t.gridReady; }, 120000))
            << t.bpm << "\n"
            << notable(program->log());
        std::string shown;
        EXPECT_TRUE(waitFor([&] { return (shown = textOf("deck_bpm", 1)) == "'135.11'"; }, 20000)) << shown;
    }
    program->command("answer yes");
    program->command("close");
    ASSERT_EQ(program->waitForExit(60000), 0) << notable(program->log());
    const TZUDatabaseTrack typed = dravik::test::readLibrary(data).records.at(files[1]);
    EXPECT_EQ(typed.tempo, 135.11f);
    EXPECT_EQ(typed.suggestedTempo, 135.11f);

    SCOPED_TRACE("B loaded again after a restart");
    start(home.path(), screen);
    if (HasFatalFailure()) return;
    program->command("load 1 " + files[1]);
    Tempo t;
    EXPECT_TRUE(waitFor([&] { return (t = tempoOf(*program, 1)).bpm > 50 && t.gridReady; }, 60000));
    EXPECT_EQ(t.bpm, 135.11f);
    std::string shown;
    EXPECT_TRUE(waitFor([&] { return (shown = textOf("deck_bpm", 1)) == "'135.11'"; }, 20000)) << shown;
    EXPECT_GE(dravik::test::countOf(program->log(), "loaded OK full stripe"), 1u) << "the stored analysis is taken";
    program->command("close");
    EXPECT_EQ(program->waitForExit(60000), 0) << notable(program->log());
    program.reset();
}

}  // namespace
