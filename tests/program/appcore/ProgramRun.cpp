/*
 * Runs the program under test as a child process and gives it a virtual X screen, a home with an
 * ALSA configuration, a command file and a log file. Commands go in by appending to the one file
 * and answers come back by polling the other, so the waits compare the log's text before and
 * after. Played audio reaches a reader thread through a named pipe, and the thread shares its
 * samples with the test under a mutex. The screen has to exist before the program starts, since
 * its display name goes into the child's environment. Child process ids become -1 once reaped,
 * which keeps later calls from signalling a foreign process.
 */
#include "ProgramRun.h"

#include "TestFiles.h"
#include "TestWait.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

// POSIX leaves this declaration to the user. It is both the base of the program's environment and,
// unchanged, the environment of the X server.
extern char** environ;

namespace dravik::test {

namespace {

// Ends a child: politely, then for certain. The exit status, or -1 when it was killed.
int stopChild(pid_t pid, int graceMs) {
    // No signal is sent during the grace time. The screen's destructor sends SIGTERM before it
    // calls this, while waitForExit only lets the program end by itself.
    int status = 0;
    const auto start = Clock::now();
    while (msSince(start) < graceMs) {
        // WNOHANG returns 0 while the child runs, and its pid once it has ended, which also reaps
        // it. A child ended by a signal gives -1, like one killed below.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // SIGKILL cannot be caught or ignored, so the blocking wait that follows ends and leaves no
    // zombie.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& output) {
    // The pointers borrow the strings of args and env, which outlive the spawn call. args needs at
    // least one entry, as argv[0] names the program.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order added: output must be open as 1 before 2 is made a
    // duplicate of it. Sharing one open file keeps both outputs in the order written.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, and pid is unspecified after
    // a failure, so it is set back to -1.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& s) { return s.first == name; });
        // rfind at position 0 tests for a prefix only. Inherited XDG_ variables could lead the
        // program to folders outside the test's home; one named in set is still added below.
        if (!replaced && name.rfind("XDG_", 0) != 0) env.push_back(entry);
    }
    for (const auto& [name, value] : set)
        env.push_back(name + "=" + value);
    return env;
}

std::string dataFolder(const std::string& home) {
    return home + "/Documents/ZOLA-DRAVIK3LE";
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string linesWith(const std::string& log, const std::vector<std::string>& parts) {
    std::string out;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        // A last line without its newline, perhaps still being written, is taken as it stands.
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        for (const std::string& part : parts)
            if (line.find(part) != std::string::npos) {
                out += line + "\n";
                // A line that holds several of the parts is listed once.
                break;
            }
        start = end + 1;
    }
    return out;
}

// ---- screen

VirtualScreen::VirtualScreen(int width, int height) {
    int fds[2];
    // Without a pipe no server is started: pid_ stays -1 and display_ empty, which tests check
    // for.
    if (pipe(fds) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // With -displayfd the server picks a free display itself and writes its number to the pipe, so
    // parallel runs do not collide. The child inherits the write end because pipe() sets no
    // close-on-exec flag.
    const std::vector<std::string> args = {
        "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "+extension", "GLX", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the read below: otherwise a server that
    // dies early would never produce an end of file, and the read would block for good.
    close(fds[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    char c = 0;
    // Blocks until the newline after the number, or until the pipe closes because the server
    // ended. The number "99" becomes the display ":99".
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

VirtualScreen::~VirtualScreen() {
    // Needed before kill: a pid of -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    stopChild(pid_, 5000);
}

// ---- audio

PacedAlsaCapture::PacedAlsaCapture(const std::string& home, int onlyRate, const std::string& captureFrom)
    : pipe_(home + "/played.pcm"), rate_(onlyRate > 0 ? onlyRate : kRate) {
    // A capture through the file plug-in writes what it captures to its own file, never into the
    // playback's pipe.
    const std::string capture = captureFrom.empty() ? "\"null\"\n"
                                                    : "{\n"
                                                      "        type file\n"
                                                      "        slave.pcm \"null\"\n"
                                                      "        file \"" +
                                                          home + "/captured.raw\"\n        infile \"" + captureFrom +
                                                          "\"\n        format \"raw\"\n    }\n";
    // This call also starts the reader thread, which uses pipe_ and rate_, so both are set in the
    // initialiser list.
    writeConfiguration(home, filePlayback(onlyRate), capture, "");
}

PacedAlsaCapture::PacedAlsaCapture(const std::string& home, const ClockedTone& tone)
    : pipe_(home + "/played.pcm"), rate_(tone.rate), pacedByCard_(true) {
    char settings[320];
    std::snprintf(settings, sizeof settings,
                  "{\n        type dravikclock\n        rate %d\n        skew %.9f\n        tone %.6f\n"
                  "        amplitude %.6f\n        bursts %d\n        click %d\n",
                  tone.rate, tone.skew, tone.hz, tone.amplitude, tone.bursts ? 1 : 0, tone.clicks ? 1 : 0);
    // The brace opened in settings stays open for the optional keys and is closed after them. A
    // key whose file name is empty, or a period of 0, is left out altogether.
    std::string capture = settings;
    if (!tone.unpluggedWhile.empty()) capture += "        unplugged \"" + tone.unpluggedWhile + "\"\n";
    if (!tone.stalledWhile.empty()) capture += "        stalled \"" + tone.stalledWhile + "\"\n";
    if (!tone.overrunsWhen.empty()) capture += "        overrun \"" + tone.overrunsWhen + "\"\n";
    if (tone.capturePeriod > 0) capture += "        period " + std::to_string(tone.capturePeriod) + "\n";
    capture += "    }\n";
    // No braces here, unlike the capture: writeConfiguration puts them around the playback, since
    // a capture may also be just the quoted name of a PCM.
    std::string playback =
        "type dravikpaced\n        rate " + std::to_string(tone.rate) + "\n        file \"" + pipe_ + "\"\n";
    if (!tone.outputUnpluggedWhile.empty()) playback += "        unplugged \"" + tone.outputUnpluggedWhile + "\"\n";
    if (!tone.outputPausedWhen.empty()) playback += "        paused \"" + tone.outputPausedWhen + "\"\n";
    writeConfiguration(home, playback, capture,
                       "pcm_type.dravikclock {\n    lib \"" + tone.plugin +
                           "\"\n}\npcm_type.dravikpaced {\n    lib \"" + tone.plugin + "\"\n}\n");
}

std::string PacedAlsaCapture::filePlayback(int onlyRate) const {
    // The null slave discards the sound, while the file plug-in writes a raw copy of it into the
    // pipe.
    const std::string file =
        "type file\n"
        "        slave.pcm \"null\"\n"
        "        file \"" +
        pipe_ +
        "\"\n"
        "        format \"raw\"\n";
    // A plug whose slave is held at the rate: the program's own rate is refused, as a card that
    // does not take it refuses it.
    const std::string playback = onlyRate > 0 ? "type plug\n"
                                                "        slave {\n"
                                                "        pcm {\n" +
                                                    file + "        }\n        rate " + std::to_string(onlyRate) +
                                                    "\n        }\n"
                                              : file;
    return playback;
}

void PacedAlsaCapture::writeConfiguration(const std::string& home, const std::string& playback,
                                          const std::string& capture, const std::string& types) {
    // The pipe has to exist before the program opens the PCM, or the plug-in would find no pipe to
    // write to. One left by an earlier capture on this home makes mkfifo fail and is used again.
    mkfifo(pipe_.c_str(), 0600);
    writeTextFile(home + "/.asoundrc", types +
                                           "pcm.dravikout {\n"
                                           "    type asym\n"
                                           "    playback.pcm {\n"
                                           "        " +
                                           playback +
                                           "    }\n"
                                           "    capture.pcm " +
                                           capture +
                                           "    hint { show on description \"test output\" }\n"
                                           "}\n");
    // Started last, when the members that run() uses are initialised.
    reader_ = std::thread([this] { run(); });
}

PacedAlsaCapture::~PacedAlsaCapture() {
    stop_ = true;
    // The reader never blocks on the pipe, so it sees the flag within a pass. It must be joined
    // before the members it uses are destroyed.
    reader_.join();
}

std::vector<float> PacedAlsaCapture::samples() {
    std::lock_guard<std::mutex> hold(lock_);
    return samples_;
}

std::vector<float> PacedAlsaCapture::samplesFrom(size_t from) {
    std::lock_guard<std::mutex> hold(lock_);
    // Frames become samples here: frame 100 is index 200. A start past the end is clamped and
    // gives an empty result.
    const size_t at = std::min(from * kChannels, samples_.size());
    return std::vector<float>(samples_.begin() + static_cast<std::ptrdiff_t>(at), samples_.end());
}

size_t PacedAlsaCapture::frames() {
    std::lock_guard<std::mutex> hold(lock_);
    // The division drops a frame of which only the left sample has arrived.
    return samples_.size() / kChannels;
}

void PacedAlsaCapture::run() {
    // Held open without blocking: the program's opens of the PCM never wait for a reader.
    const int fd = open(pipe_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return;
    // A card's playback writes as it plays: room for a few seconds, read as it comes.
    if (pacedByCard_) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    const double bytesPerSecond = static_cast<double>(rate_) * kChannels * sizeof(float);
    constexpr double kLeadSeconds = 0.05;
    std::vector<char> pending;
    double consumed = 0;
    auto start = Clock::now();
    char buffer[8192];
    while (!stop_) {
        // A card that paces itself is read a full buffer at a time. Otherwise the bytes allowed
        // grow with the clock, 0.05 s ahead: 17640 bytes at 44.1 kHz.
        const double allowed =
            pacedByCard_ ? consumed + sizeof buffer : (msSince(start) / 1000.0 + kLeadSeconds) * bytesPerSecond;
        // A writer that paused does not earn a burst afterwards.
        if (allowed - consumed > 4 * kLeadSeconds * bytesPerSecond) {
            // Moves the start so that the time elapsed matches what was consumed. After 352800
            // bytes it lies one second back, and only the 17640 bytes of lead are allowed again.
            start = Clock::now() - std::chrono::milliseconds(static_cast<int>(consumed / bytesPerSecond * 1000));
            continue;
        }
        // The lower bound matters, as converting a negative double to size_t is undefined.
        const size_t want = std::min(sizeof buffer, static_cast<size_t>(std::max(0.0, allowed - consumed)));
        const ssize_t got = want > 0 ? read(fd, buffer, want) : 0;
        // Covers nothing allowed yet, an empty pipe (EAGAIN) and no writer (0). All are retried,
        // so the program may close and reopen its output.
        if (got <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        consumed += static_cast<double>(got);
        pending.insert(pending.end(), buffer, buffer + got);
        // A read may end inside a float: of 4098 bytes, 1024 floats are moved and 2 bytes stay in
        // pending for the next read.
        const size_t whole = pending.size() / sizeof(float);
        std::lock_guard<std::mutex> hold(lock_);
        const size_t at = samples_.size();
        samples_.resize(at + whole);
        std::memcpy(samples_.data() + at, pending.data(), whole * sizeof(float));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole * sizeof(float)));
    }
    close(fd);
}

// ---- the program

ProgramRun::ProgramRun(const std::string& home, const VirtualScreen& screen, const Environment& extra)
    : commands_(home + "/commands.txt"), logFile_(home + "/dravik.log") {
    // Both files are emptied before the start, as commands and output are appended and old lines
    // would be taken for this run's.
    writeTextFile(commands_, "");
    // A run of its own on a home that an earlier run used.
    writeTextFile(logFile_, "");
    const std::string resources = std::string(DRAVIK_SOURCE_TREE) + "/resources";
    // Options set by whoever runs the tests replace the default suppressions as a whole.
    const char* leaks = std::getenv("LSAN_OPTIONS");
    const std::string leakOptions =
        leaks ? leaks : "suppressions=" + std::string(DRAVIK_SOURCE_TREE) + "/tools/lsan.supp:print_suppressions=0";
    Environment variables = {{"HOME", home},
                             {"LSAN_OPTIONS", leakOptions},
                             {"DISPLAY", screen.display()},
                             {"DRAVIK_RESOURCES", resources},
                             {"DRAVIK_TEST_COMMANDS", commands_},
                             {"GDK_BACKEND", "x11"},
                             // The software renderer would take every core of a shared machine.
                             {"LP_NUM_THREADS", "2"}};
    std::string binary = DRAVIK_BINARY;
    bool rightsHold = false;
    // DRAVIK_PROGRAM and the file rights entry steer the start itself and are not passed on to the
    // program.
    for (const auto& [name, value] : extra) {
        if (name == "DRAVIK_PROGRAM") {
            binary = value;
            continue;
        }
        if (name == kFileRightsHold.first) {
            rightsHold = value == kFileRightsHold.second;
            continue;
        }
        // Replacing in place keeps a name from appearing twice in the environment.
        auto same = std::find_if(variables.begin(), variables.end(), [&](const auto& v) { return v.first == name; });
        if (same != variables.end())
            same->second = value;
        else
            variables.emplace_back(name, value);
    }
    const auto env = environmentWith(variables);
    stretch_ = loadFactor();
    // Without root's override of files' access rights, in the bounding set that the program's
    // start takes its rights from; the tool starts the program in its own place.
    pid_ = rightsHold ? spawn({"setpriv", "--bounding-set=-dac_override,-dac_read_search", binary}, env, logFile_)
                      : spawn({binary}, env, logFile_);
}

ProgramRun::~ProgramRun() {
    // A program already reaped by waitForLog or waitForExit has pid_ -1 and is left alone, as its
    // number may belong to another process by now.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

double ProgramRun::stretch() const {
    return std::max(stretch_, loadFactor());
}

void ProgramRun::pause(int quietMs) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs(quietMs)));
}

void ProgramRun::command(const std::string& line) {
    // The temporary stream closes at the end of the statement, so the line is in the file when
    // this returns.
    std::ofstream(commands_, std::ios::app) << line << "\n";
}

std::string ProgramRun::log() const {
    return readTextFile(logFile_);
}

bool ProgramRun::waitForLog(const std::string& text, int timeoutMs) {
    const auto start = Clock::now();
    // The stretch is taken anew on each pass, so the deadline moves out when the load rises during
    // the wait.
    while (msSince(start) < timeoutMs * stretch()) {
        if (log().find(text) != std::string::npos) return true;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped now, so its status is kept for a later waitForExit.
            pid_ = -1;
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Read once more: the text may have been written between the check above and the exit.
            return log().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool ProgramRun::runAndWait(const std::string& line, const std::string& answer, int timeoutMs) {
    // Counted before the command goes out, so that an equal answer from earlier does not end the
    // wait. Unlike waitForLog this does not notice a program that ended, and runs to its time-out.
    const size_t before = countOf(log(), answer);
    command(line);
    const auto start = Clock::now();
    while (msSince(start) < timeoutMs * stretch()) {
        if (countOf(log(), answer) > before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool ProgramRun::screenshot(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Removes an older picture of the same name, so that a file found there afterwards comes from
    // this run.
    std::filesystem::remove(path);
    return runAndWait("shot " + path, "test: screenshot " + path + " saved");
}

int ProgramRun::waitForExit(int timeoutMs) {
    // Already reaped, or never started: the status kept, which is -1 if there was none.
    if (pid_ <= 0) return exitStatus_;
    // Nothing here asks the program to end. The test sends its close command first, or the program
    // is killed when the time is up.
    exitStatus_ = stopChild(pid_, waitMs(timeoutMs));
    pid_ = -1;
    return exitStatus_;
}

}  // namespace dravik::test
