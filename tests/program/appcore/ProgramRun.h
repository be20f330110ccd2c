#pragma once
// The real program run by a test: its own X server of a chosen screen size, a temporary
// home, the program's log in a file, commands handed over through the program's test seam
// (DRAVIK_TEST_COMMANDS), and an ALSA output whose samples the test reads back as the
// program plays them. Everything it starts stops with it.

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dravik::test {

// How long a program's start-up may take: ASan builds start slowly on a busy machine.
constexpr int kStartMs = 180000;

// An X server (Xvfb with GLX) on a free display, stopped by the destructor.
class VirtualScreen {
public:
    VirtualScreen(int width, int height);
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;
    // ":N", empty when the server did not start.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The ALSA PCM "dravikout" of the home's .asoundrc writes raw interleaved float stereo into
// a pipe; this reads it at the pace of a sound card, so the program plays in real time, and
// keeps every sample. The card runs at 44.1 kHz, or takes only the rate given (a card that
// does not take 44.1 kHz: the program has to convert). Its capture side is silence, or the raw
// interleaved float stereo of captureFrom (read as the program asks for it, as fast as it asks),
// or a card on a clock of its own that captures a tone (ClockedTone).
class PacedAlsaCapture {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;

    // A card of the ALSA plug-in at `plugin` (tests/support/ClockedCapturePcm.cpp) in place of the file
    // plug-in, both sides at `rate`, their pointers moving a whole period at a time: its playback
    // plays at the card's rate on the machine's clock and says how much it holds, and writes what
    // it played, with silence where it ran dry ("paced card: ran dry at frame N" in the program's
    // log), into the pipe; its capture runs (1 + skew) times as fast, capturing a sine of hz at
    // amplitude on both channels (or a click of amplitude once a second), brings input only as its
    // clock captures it, and overruns when it is not read. Each side says in the log when it first
    // started on the monotonic clock ("clocked card: first started at S s", "paced card: ..."), and
    // where the machine held its reader or writer off (an overrun, a read or write late past its
    // pointer's move: see the plug-in).
    struct ClockedTone {
        std::string plugin;
        double skew = 0.0;
        double hz = 1000.0;
        double amplitude = 0.5;
        int rate = kRate;
        // The only period the capture offers, in frames; 0: any.
        int capturePeriod = 0;
        // The capture's pointer moves two periods at a time.
        bool bursts = false;
        // A single-frame click once a second on the capture's clock in place of the tone.
        bool clicks = false;
        // While a file of this name exists, the capture is unplugged: it fails as a card that is
        // gone (ENODEV), and cannot be opened until the file goes. Empty: always there.
        std::string unpluggedWhile;
        // While a file of this name exists, the capture's clock delivers nothing.
        std::string stalledWhile;
        // Once a file of this name appears, the capture overruns (as a card left unread) and
        // removes it.
        std::string overrunsWhen;
        // While a file of this name exists, the playback is unplugged, as the capture is by
        // unpluggedWhile. Opened again, it is a card of its own: its frames ("ran dry at frame N")
        // count from its new start.
        std::string outputUnpluggedWhile;
        // Once a file of this name appears, the playback's clock stops for as many frames as the
        // file says (a gap in what it plays, which no underrun reports), and it removes the file.
        std::string outputPausedWhen;
    };

    explicit PacedAlsaCapture(const std::string& home, int onlyRate = 0, const std::string& captureFrom = "");
    PacedAlsaCapture(const std::string& home, const ClockedTone& tone);
    int rate() const { return rate_; }
    ~PacedAlsaCapture();
    PacedAlsaCapture(const PacedAlsaCapture&) = delete;
    PacedAlsaCapture& operator=(const PacedAlsaCapture&) = delete;
    // Interleaved stereo frames read so far; those from the frame `from` on.
    std::vector<float> samples();
    std::vector<float> samplesFrom(size_t from);
    size_t frames();

private:
    // The file plug-in into the pipe, behind a plug held at onlyRate when it is not 0.
    std::string filePlayback(int onlyRate) const;
    void writeConfiguration(const std::string& home, const std::string& playback, const std::string& capture,
                            const std::string& types);
    void run();
    std::string pipe_;
    int rate_;
    // The playback is a card of the plug-in's, which paces itself: the pipe is only read.
    bool pacedByCard_ = false;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<float> samples_;
    std::thread reader_;
};

// Among a ProgramRun's variables: the program runs without root's override of files' access
// rights (the tests run as root), as a user's program does, so that a file of mode 000 cannot be
// read by it.
inline const std::pair<std::string, std::string> kFileRightsHold{"DRAVIK_FILE_RIGHTS", "hold"};

class ProgramRun {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;
    // Starts the dravik binary on the screen with the home folder, and these variables besides
    // (DRAVIK_DEBUG_LOG=1 for the tracing lines), which replace the defaults of the same name;
    // DRAVIK_PROGRAM among them names another build of the program to start (a benchmark's
    // reference).
    ProgramRun(const std::string& home, const VirtualScreen& screen, const Environment& extra = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Appends one line to the commands the program reads.
    void command(const std::string& line);
    std::string log() const;
    // Waits until the log holds text; false after timeoutMs (stretched on a loaded machine).
    bool waitForLog(const std::string& text, int timeoutMs);
    // Appends the command line and waits until the log holds one more line with the answer than
    // before it; false after timeoutMs (stretched as waitForLog is).
    bool runAndWait(const std::string& line, const std::string& answer, int timeoutMs = 20000);
    // Saves the screen as a PNG at that path and waits until the program says it did.
    bool screenshot(const std::string& path);
    // Waits for the program to end; its exit status, or -1 when it had to be killed.
    int waitForExit(int timeoutMs);
    pid_t pid() const { return pid_; }
    // How much longer than on a quiet machine the waits allow: the load seen at the program's
    // start, or now when it rose since.
    double stretch() const;
    // A quiet machine's wait, stretched so.
    int waitMs(int quietMs) const { return static_cast<int>(quietMs * stretch()); }
    // Lets that long pass, stretched so: for what follows within a pass or two (a picture, a
    // window shown), or a time in which nothing may happen.
    void pause(int quietMs) const;

private:
    std::string commands_;
    std::string logFile_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    double stretch_ = 1.0;
};

// Starts the program of args[0] (found on the PATH) with that environment, its standard input
// from /dev/null and both outputs appended to the file output; -1 when it could not start.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& output);
// This process's environment with the set variables in place of their own and no XDG_ ones.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& set);

// The data folder of the program under that home.
std::string dataFolder(const std::string& home);

// How often part occurs in text.
size_t countOf(const std::string& text, const std::string& part);

// The log's lines holding any of the parts, for failure messages.
std::string linesWith(const std::string& log, const std::vector<std::string>& parts);

}  // namespace dravik::test

#ifdef DRAVIK_TEST_ARTIFACTS
#include <gtest/gtest.h>

namespace dravik::test {

// Saves the screen as NAME among the test pictures (build/test-artifacts); the PNG's path.
inline std::string screenshot(ProgramRun& program, const std::string& name) {
    const std::string shot = std::string(DRAVIK_TEST_ARTIFACTS) + "/" + name;
    EXPECT_TRUE(program.screenshot(shot)) << shot;
    return shot;
}

}  // namespace dravik::test
#endif
