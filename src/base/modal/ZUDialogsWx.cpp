// The dialogs of ZUDialogs.h as the toolkit's modal dialogs.

#include "base/modal/ZUDialogs.h"

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/window.h>

namespace {

class WxDialogProvider : public ZUDialogProvider {
public:
    bool confirm(const ZUString& message, const ZUString& caption) override {
        wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
        wxMessageDialog dialog(top, message.toWx(), caption.toWx(), wxYES_NO | wxICON_QUESTION | wxCENTRE);
        int answer = dialog.ShowModal();
        return answer == wxID_YES || answer == wxID_OK;
    }

    void message(const ZUString& message, const ZUString& caption) override {
        wxMessageBox(message.toWx(), caption.toWx(), wxOK | wxCENTRE);
    }

    ZUString getText(const ZUString& message, const ZUString& caption, const ZUString& initial) override {
        return ZUString(wxGetTextFromUser(message.toWx(), caption.toWx(), initial.toWx(), nullptr, wxDefaultCoord,
                                          wxDefaultCoord, true));
    }

    // Over the active window (a modal dialog when one runs). The working folder stays as it is:
    // other threads open files relative to it.
    ZUString chooseFile(const ZUString& message, const ZUString& folder, const ZUString& wildcard, bool save) override {
        wxWindow* parent = wxGetActiveWindow();
        if (!parent && wxTheApp) parent = wxTheApp->GetTopWindow();
        const long style = save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN | wxFD_FILE_MUST_EXIST;
        wxFileDialog dialog(parent, message.toWx(), folder.toWx(), wxEmptyString, wildcard.toWx(), style);
        return dialog.ShowModal() == wxID_OK ? ZUString(dialog.GetPath()) : ZUString();
    }
};

}  // namespace

ZUDialogProvider* wxDialogProvider() {
    static WxDialogProvider provider;
    return &provider;
}
