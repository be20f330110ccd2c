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
#include <sstream>
#include <string>
#include <system_error>

namespace {

struct FirstStart {
    std::string folder;
    std::string marker;  // empty once the first start is finished
    bool contentLoaded = false;
    bool shippedBank = false;
    uint64_t libraryChanges = 0;
};

FirstStart& firstStart() {
    static FirstStart state;
    return state;
}

bool holdsNothingBut(const std::string& folder, const char* name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename() != name) return false;
    return !error;
}

bool bankStored() {
    std::ifstream in((appFolders().settingsDir + ZUString("sampler.xml")).toFileSystem(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return in && bytes.str() == SamplerBanksXml();
}

bool libraryStored(uint64_t changes) {
    const ZULibrarySaver* saver = appObjects().librarySaver.get();
    return saver && saver->savedChanges() >= changes;
}

}  // namespace

bool resumeFirstStart(const ZUString& dataFolder, bool madeNow, const char* lockName) {
    FirstStart& state = firstStart();
    state.folder = dataFolder.toFileSystem();
    while (state.folder.size() > 1 && state.folder.back() == '/')
        state.folder.pop_back();
    const std::string marker = state.folder + "/" + kFirstStartMarkerName;
    if (madeNow || holdsNothingBut(state.folder, lockName)) {
        // Before anything else goes into the folder, so that no cut-off start can leave it without.
        const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd < 0) {
            ZULOG("error: cannot mark the data folder's first start as unfinished (%s)", std::strerror(errno));
        } else {
            close(fd);
            flushFolder(state.folder);
        }
        state.marker = marker;
        return true;
    }
    struct stat info;
    if (lstat(marker.c_str(), &info) != 0) return false;
    ZULOG("the first start was cut off: its one-shot work is done again");
    state.marker = marker;
    return true;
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
    if (state.marker.empty() || !state.contentLoaded) return;
    if (!allSaved && (appFlags().deinitStarted.load() || (state.shippedBank && !bankStored()) ||
                      !libraryStored(state.libraryChanges)))
        return;
    if (unlink(state.marker.c_str()) != 0 && errno != ENOENT) {
        ZULOG("error: cannot mark the data folder's first start as finished (%s)", std::strerror(errno));
        return;
    }
    flushFolder(state.folder);
    state.marker.clear();
    ZULOG("the first start's work is stored");
}
