// The iTunes import chooser: a small modal dialog offering the whole library or one
// playlist. Only this file touches the toolkit; the import itself is ZUiTunes'.

#include "library/database/ZUiTunes.h"

#include "base/actions_dj/TextIds.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

namespace {

constexpr int kChoiceId = 10101;
constexpr int kOkId = 5100;
constexpr int kYesId = 5103;

class ITunesChooser : public wxDialog {
public:
    ITunesChooser(wxWindow* parent, const std::vector<ZUString>& entries)
        : wxDialog(parent, wxID_ANY, getTextName(txt_addsongs_title).toWx()) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        choice_ = new wxChoice(this, kChoiceId);
        for (const ZUString& entry : entries)
            choice_->Append(entry.toWx());
        // The first row is preselected, so pressing OK at once imports what that row stands for.
        choice_->SetSelection(0);
        sizer->Add(choice_, 0, wxEXPAND | wxALL, 10);
        auto* ok = new wxButton(this, kOkId, "OK");
        sizer->Add(ok, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
        SetSizerAndFit(sizer);
        // The value given to EndModal is what ShowModal returns, and the import below runs only
        // when it matches.
        Bind(
            wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kOkId); }, kOkId);
    }
    int selection() const { return choice_->GetSelection(); }

private:
    wxChoice* choice_;
};

}  // namespace

void iTunesImportDialogFor(ZUiTunes* itunes, ZUList* list) {
    // The null test comes first because isFound() is called through the same pointer.
    if (!itunes || !itunes->isFound()) {
        showMessageDialog(getTextName(txt_itunes_not_installed), ZUString());
        return;
    }
    ITunesChooser dialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, iTunesChooserEntries(*itunes));
    dialog.Centre();
    int result = dialog.ShowModal();
    // The row can still be read here because the dialog lives on the stack and ending the modal
    // loop does not destroy its controls.
    int s = dialog.selection();
    // Row 0 is passed on as -1 and the rows after it as 0, 1, 2 and so on. With no row selected,
    // GetSelection() gives wxNOT_FOUND, itself -1, which would reach the import as -2 without this
    // test.
    if ((result == kOkId || result == kYesId) && s != wxNOT_FOUND) itunes->importIntoList(list, s - 1);
}
