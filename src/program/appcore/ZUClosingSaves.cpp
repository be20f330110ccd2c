/*
 * Runs the saves of the close, keeps those that failed on a file, and repeats them for as long as
 * the user agrees. run puts a failed save into failed_ together with its file and reason; settle
 * hands that list to a question callback and passes the kept saves through run again, so a
 * repeated failure lands back in the same list. The advice text and the dialog are built from
 * these failures, and the dialog's answer can serve as that callback.
 */
#include "program/appcore/ZUClosingSaves.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/modal/ZUDialogs.h"
#include "base/modal/ZUSaveProblems.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cerrno>
#include <vector>

namespace {

constexpr int kDialogBorder = 16;
constexpr int kButtonGap = 8;

}  // namespace

void ZUClosingSaves::run(const Save& save, const SaveTo& again) {
    // Drops a failure left by some earlier save, which would otherwise be blamed on this one if it
    // fails without recording its own.
    takeLastSaveFailure();
    if (save()) return;
    ZUSaveFailure failure = takeLastSaveFailure();
    // A save that chose not to write (a file it never read, one that is not a regular file)
    // said so in the log; only a file that could not be written is asked about.
    if (failure.path.empty()) return;
    failed_.push_back({again, failure});
}

// For a save that needs no path: the retry ignores the file it is told and repeats the same call.
void ZUClosingSaves::run(const Save& save) {
    run(save, [save](const ZUString&) { return save(); });
}

std::vector<ZUSaveFailure> ZUClosingSaves::failures() const {
    std::vector<ZUSaveFailure> all;
    for (const Failed& f : failed_)
        all.push_back(f.failure);
    return all;
}

bool ZUClosingSaves::settle(const Ask& ask) {
    while (!failed_.empty()) {
        const std::vector<ZUSaveFailure> all = failures();
        for (const ZUSaveFailure& f : all)
            ZULOG("not saved at close: '%s' (%s)", f.path.c_str(), describeSaveFailures({f}).toStdString().c_str());
        if (!ask(all)) {
            ZULOG("quit without saving %d files", static_cast<int>(all.size()));
            // failed_ is left as it is, so failures() still names what was not saved.
            return false;
        }
        ZULOG("trying the saves again");
        std::vector<Failed> again;
        // run appends to failed_ during the loop below, so the old entries are moved out first;
        // what is in failed_ afterwards failed in this round.
        again.swap(failed_);
        for (const Failed& f : again) {
            const ZUString path(f.failure.path.c_str());
            // The retry gets the path that failed last, and f.again is passed on too, so that a
            // further failure can be asked about again.
            run([&f, &path] { return f.again(path); }, f.again);
        }
    }
    return true;
}

ZUString closingSavesAdvice(const std::vector<ZUSaveFailure>& failures) {
    bool copies = false, space = false, place = false;
    // Any error other than the two special ones counts as a lack of space. With ENOSPC and EEXIST
    // the text begins "Free some space, remove one of the old copies"; ten full-disk failures
    // still give one step.
    for (const ZUSaveFailure& failure : failures)
        (failure.error == EEXIST ? copies : failure.error == kNotARegularFile ? place : space) = true;
    std::vector<wxString> steps;
    if (space) steps.push_back(wxGetTranslation("free some space"));
    if (copies)
        steps.push_back(wxGetTranslation(
            "remove one of the old copies of each damaged file (its name with \".damaged\" after it)"));
    if (place)
        steps.push_back(wxGetTranslation("move away what is at a file's place in its stead (a folder, a named pipe)"));
    wxString advice;
    for (size_t i = 0; i < steps.size(); ++i)
        advice += (i == 0 ? wxString() : wxString(", ")) + steps[i];
    advice += wxGetTranslation(
        " and try again, or quit without saving them: the changes of this session in them are then lost, and the "
        "files as they were before stay as they are.");
    // The steps are written in lower case because any of them may come first; the capital is set
    // here.
    return ZUString(advice.Left(1).Upper() + advice.Mid(1));
}

bool askToRetryClosingSaves(const std::vector<ZUSaveFailure>& failures) {
    const wxString text = wxGetTranslation("These files could not be saved:") + "\n\n" +
                          wxString::FromUTF8(describeSaveFailures(failures).toStdString()) + "\n\n" +
                          closingSavesAdvice(failures).toWx();
    wxDialog dialog(nullptr, wxID_ANY, kProgramName, wxDefaultPosition, wxDefaultSize,
                    wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(&dialog, wxID_ANY, text), 0, wxALL, kDialogBorder);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(&dialog, wxID_ABORT, wxGetTranslation("Quit Without Saving")), 0, wxRIGHT, kButtonGap);
    auto* retry = new wxButton(&dialog, wxID_RETRY, wxGetTranslation("Try Again"));
    buttons->Add(retry);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, kDialogBorder);
    dialog.SetSizerAndFit(column);
    dialog.SetAffirmativeId(wxID_RETRY);
    // Escape or closing the window must not discard changes, so both mean another try.
    dialog.SetEscapeId(wxID_RETRY);
    retry->SetDefault();
    retry->SetFocus();
    // wxDialog by itself ends on its affirmative and escape buttons, which are both "Try Again"
    // here; this button needs its own handler to close the window.
    dialog.Bind(
        wxEVT_BUTTON, [&dialog](wxCommandEvent&) { dialog.EndModal(wxID_ABORT); }, wxID_ABORT);
    // Without a window manager nothing places it: in the middle of the screen.
    dialog.CentreOnScreen();
    ZULOG("asking whether to try %d unsaved files again", static_cast<int>(failures.size()));
    const int answer = dialog.ShowModal();
    return answer != wxID_ABORT;
}
