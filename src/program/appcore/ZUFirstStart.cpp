/*
 * Tracks which parts of a first start's work are done, in memory and in a marker file that
 * outlives a crash. resumeFirstStart has to run first: it resets the shared state and either makes
 * the marker or reads an existing one. Finished steps are then added to the marker as they are
 * reported. The two content steps wait for firstStartContentLoaded and are checked against what is
 * really stored, by checkFirstStartStored, which removes the marker once the whole table is done.
 * An empty marker path in the state turns later reports into no-ops.
 */
#include "program/appcore/ZUFirstStart.h"

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZULogging.h"
#include "library/database/ZULibrarySaver.h"
#include "program/appcore/ZUApplication.h"
#include "program/handlers/ZUSamplerHandlers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace {

struct StepName {
    ZUFirstStartStep step;
    const char* name;
};
// These texts are the marker's format: a changed one is no longer recognised in an existing
// marker, and its step counts as not done. A new step needs a row here, since allDone goes by this
// table.
constexpr StepName kStepNames[] = {
    {ZUFirstStartStep::samples, "samples copied"},
    {ZUFirstStartStep::demoSongs, "demo songs copied"},
    {ZUFirstStartStep::overlays, "overlays copied"},
    {ZUFirstStartStep::samplerBank, "sampler bank stored"},
    {ZUFirstStartStep::demoSongsListed, "demo songs in the library"},
};
// A marker is read whole; one longer than this is no marker of ours.
constexpr size_t kMaxMarkerBytes = 4096;

struct FirstStart {
    std::string folder;
    std::string marker;  // empty once the first start is finished
    std::set<ZUFirstStartStep> done;
    bool earlierForm = false;  // as read at the start, also once written in this form
    // False while the file on disk still lacks the header; earlierForm keeps its value after the
    // header is in.
    bool headerWritten = true;
    bool contentLoaded = false;
    bool shippedBank = false;
    // The library's change count that must be saved before the demo songs count as stored; 0 when
    // there is nothing to wait for.
    uint64_t libraryChanges = 0;
};

FirstStart& firstStart() {
    static FirstStart state;
    return state;
}

// True for an empty folder as well. One that cannot be listed gives false, so it is not mistaken
// for a new one.
bool holdsNothingBut(const std::string& folder, const char* name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename() != name) return false;
    return !error;
}

// Compares the file's bytes with the banks as they would be written now; a missing or outdated
// file gives false.
bool bankStored() {
    std::ifstream in((appFolders().settingsDir + ZUString("sampler.xml")).toFileSystem(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return in && bytes.str() == SamplerBanksXml();
}

// With changes at 12, a saver that has saved up to 11 gives false, and 12 or 15 gives true.
// Without a saver nothing counts as stored.
bool libraryStored(uint64_t changes) {
    const ZULibrarySaver* saver = appObjects().librarySaver.get();
    return saver && saver->savedChanges() >= changes;
}

// Writes the text at the marker's end and flushes it; a line cut off by a crash names no step.
bool appendToMarker(const std::string& marker, const std::string& text) {
    // No O_CREAT: a marker that is gone makes this fail, where a new file without the header would
    // pass for the earlier form.
    const int fd = open(marker.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    // close may change errno, which the callers log.
    const int error = errno;
    close(fd);
    errno = error;
    return written;
}

// The marker's lines after its header; false for a marker of the earlier form (no header).
bool readMarker(const std::string& marker, std::set<ZUFirstStartStep>& done) {
    // O_NONBLOCK keeps the open from hanging on a named pipe at this place; the S_ISREG check then
    // turns it away.
    const int fd = open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) close(fd);
        return false;
    }
    std::string text(kMaxMarkerBytes, '\0');
    const ssize_t got = read(fd, text.data(), text.size());
    close(fd);
    // A failed read leaves an empty text, which has no header and so reads as the earlier form.
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kFirstStartMarkerHeader) return false;
    while (std::getline(lines, line))
        for (const StepName& s : kStepNames)
            if (line == s.name) done.insert(s.step);
    return true;
}

void makeMarker(FirstStart& state) {
    // Before anything else goes into the folder, so that no cut-off start can leave it without;
    // a start cut off before the header is in finds a marker of the earlier form.
    const int fd = open(state.marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        ZULOG("error: cannot mark the data folder's first start as unfinished (%s)", std::strerror(errno));
        return;
    }
    close(fd);
    flushFolder(state.folder);
    if (!appendToMarker(state.marker, std::string(kFirstStartMarkerHeader) + "\n"))
        ZULOG("error: cannot write the data folder's first start marker (%s)", std::strerror(errno));
}

bool allDone(const FirstStart& state) {
    for (const StepName& s : kStepNames)
        if (!state.done.count(s.step)) return false;
    return true;
}

}  // namespace

const char* firstStartStepName(ZUFirstStartStep step) {
    for (const StepName& s : kStepNames)
        if (s.step == step) return s.name;
    return "";
}

bool resumeFirstStart(const ZUString& dataFolder, bool madeNow, const char* lockName) {
    FirstStart& state = firstStart();
    state = FirstStart{};
    state.folder = dataFolder.toFileSystem();
    // "/data//" becomes "/data", while a bare "/" stays.
    while (state.folder.size() > 1 && state.folder.back() == '/')
        state.folder.pop_back();
    state.marker = state.folder + "/" + kFirstStartMarkerName;
    if (madeNow || holdsNothingBut(state.folder, lockName)) {
        makeMarker(state);
        return true;
    }
    struct stat info;
    // lstat does not follow a link, so a link at the marker's place counts as a marker even if its
    // target is missing; readMarker then refuses to open it.
    if (lstat(state.marker.c_str(), &info) != 0) {
        state.marker.clear();
        return false;
    }
    // readMarker returns before it adds a step when the header is missing, so done is empty for
    // the earlier form.
    state.earlierForm = !readMarker(state.marker, state.done);
    state.headerWritten = !state.earlierForm;
    std::string steps;
    for (const StepName& s : kStepNames)
        if (state.done.count(s.step)) steps += std::string(steps.empty() ? "" : ", ") + s.name;
    ZULOG("the first start was cut off: what is left of its one-shot work is done (%s)",
          state.earlierForm ? "a marker of the earlier form"
                            : (steps.empty() ? std::string("no step done") : "done: " + steps).c_str());
    return true;
}

bool firstStartStepDone(ZUFirstStartStep step) {
    return firstStart().done.count(step) != 0;
}

bool firstStartMarkerOfEarlierForm() {
    return firstStart().earlierForm;
}

void firstStartStepFinished(ZUFirstStartStep step) {
    FirstStart& state = firstStart();
    // The insert also filters repeats: a step reported twice is written to the marker once.
    if (state.marker.empty() || !state.done.insert(step).second) return;
    // An earlier form's marker names no step: it is read as such until its header is in.
    if (!state.headerWritten) {
        state.headerWritten = true;
        // The file is replaced as a whole, header and finished steps together, so a crash in
        // between cannot leave a header without them. If "samples copied" is the first step
        // reported, the new marker has two lines, and later steps are appended below.
        std::string text = std::string(kFirstStartMarkerHeader) + "\n";
        for (const StepName& s : kStepNames)
            if (state.done.count(s.step)) text += std::string(s.name) + "\n";
        if (!writeFileAtomically(ZUString::fromFileSystem(state.marker.c_str()), text))
            ZULOG("error: cannot write the data folder's first start marker (%s)", std::strerror(errno));
        return;
    }
    if (!appendToMarker(state.marker, std::string(firstStartStepName(step)) + "\n"))
        ZULOG("error: cannot write the data folder's first start marker (%s)", std::strerror(errno));
}

void firstStartContentLoaded(bool shippedBank, uint64_t libraryChanges) {
    FirstStart& state = firstStart();
    state.contentLoaded = true;
    state.shippedBank = shippedBank;
    state.libraryChanges = libraryChanges;
    checkFirstStartStored();
}

void checkFirstStartStored(bool allSaved) {
    FirstStart& state = firstStart();
    // Before the content is loaded, shippedBank is false and libraryChanges is 0, which the tests
    // below would take for nothing left to store.
    if (state.marker.empty() || !state.contentLoaded) return;
    // Once the close has begun, a call without allSaved decides nothing; the marker then stays for
    // the next start unless the close reports that its saves succeeded.
    if (!allSaved && appFlags().deinitStarted.load()) return;
    // A bank that was not the shipped one needs no check of the file: there is nothing of the
    // first start's to store.
    if (!firstStartStepDone(ZUFirstStartStep::samplerBank) && (allSaved || !state.shippedBank || bankStored()))
        firstStartStepFinished(ZUFirstStartStep::samplerBank);
    if (!firstStartStepDone(ZUFirstStartStep::demoSongsListed) &&
        (allSaved || state.libraryChanges == 0 || libraryStored(state.libraryChanges)))
        firstStartStepFinished(ZUFirstStartStep::demoSongsListed);
    // The copy steps are reported from elsewhere, so the marker may have to outlast both content
    // steps.
    if (!allDone(state)) return;
    // A marker that is already gone is as good as removed. After another error the path is kept,
    // so the next call gets here again and retries.
    if (unlink(state.marker.c_str()) != 0 && errno != ENOENT) {
        ZULOG("error: cannot mark the data folder's first start as finished (%s)", std::strerror(errno));
        return;
    }
    flushFolder(state.folder);
    state.marker.clear();
    ZULOG("the first start's work is stored");
}
