/*
 * Words failed saves for the user and remembers which paths have been told. One set of told paths
 * serves both kinds of message, so a path named by either stays silent in both until it is
 * forgotten. A running saver's results are queued to the application's event loop and reach that
 * set from there.
 */
#include "base/modal/ZUSaveProblems.h"

#include "base/common/ZULogging.h"
#include "base/modal/ZUDialogs.h"

#include <wx/app.h>
#include <wx/intl.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace {

// Has no lock, so it may be touched on the main thread only.
std::set<std::string> told;

}  // namespace

ZUString describeSaveFailures(const std::vector<ZUSaveFailure>& failures) {
    std::string text;
    for (const ZUSaveFailure& failure : failures) {
        if (!text.empty()) text += "\n";
        // A given reason wins over the error number; with neither, EIO stands in, as the text for
        // error 0 would read like a success.
        text += failure.path + ": " +
                (failure.reason.empty() ? std::string(std::strerror(failure.error != 0 ? failure.error : EIO))
                                        : failure.reason);
    }
    return ZUString(text.c_str());
}

bool tellSaveFailureOnce(const ZUSaveFailure& failure) {
    // The path is entered before the dialog opens: its modal loop can run another queued failure
    // of the same file, which then ends here.
    if (!told.insert(failure.path).second) return false;
    ZULOG("told the user that '%s' could not be saved", failure.path.c_str());
    showMessageDialog(
        ZUString(wxGetTranslation("A file could not be saved:")) + ZUString("\n") + describeSaveFailures({failure}) +
            ZUString("\n\n") +
            ZUString(wxGetTranslation("The changes are kept while the program runs, and saving is tried again later.")),
        ZUString(""));
    return true;
}

void tellUnreadFilesOnce(const std::vector<ZUSaveFailure>& failures) {
    std::vector<ZUSaveFailure> untold;
    // The insertion also drops a path that is listed twice.
    for (const ZUSaveFailure& failure : failures)
        if (told.insert(failure.path).second) untold.push_back(failure);
    if (untold.empty()) return;
    for (const ZUSaveFailure& failure : untold)
        ZULOG("told the user that '%s' could not be read nor saved", failure.path.c_str());
    showMessageDialog(
        ZUString(wxGetTranslation("These files could not be read, so their defaults are used, and cannot be "
                                  "saved:")) +
            ZUString("\n") + describeSaveFailures(untold) + ZUString("\n\n") +
            ZUString(wxGetTranslation("Move away what is at each file's place (a folder, a named pipe). The changes "
                                      "are kept while the program runs, and saving is tried again later.")),
        ZUString(""));
}

void forgetSaveFailure(const std::string& path) {
    // Erasing a path that was never told removes nothing, so ordinary saves log nothing.
    if (told.erase(path)) ZULOG("'%s' saved again after it could not be", path.c_str());
}

void sayRunningSave(const std::string& path, bool saved, const ZUSaveFailure& failure) {
    if (!wxTheApp) return;
    // Captured by copy, since the caller's strings may be gone when the event runs.
    wxTheApp->CallAfter([path, saved, failure] {
        if (saved)
            forgetSaveFailure(path);
        else
            tellSaveFailureOnce(failure);
    });
}
