// The dialogs of ZUDialogs.h as the toolkit's modal dialogs.

#include "common/ZUDialogs.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/window.h>

namespace {

class WxDialogProvider : public ZUDialogProvider {
public:
    // The top window becomes the parent when an application object exists; otherwise the dialog
    // opens without one.
    bool confirm(const ZUString& message, const ZUString& caption) override {
        wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
        wxMessageDialog dialog(top, message.toWx(), caption.toWx(), wxYES_NO | wxICON_QUESTION | wxCENTRE);
        int answer = dialog.ShowModal();
        // Yes and OK both count as agreement; another result, such as wxID_NO, gives false.
        return answer == wxID_YES || answer == wxID_OK;
    }

    void message(const ZUString& message, const ZUString& caption) override {
        wxMessageBox(message.toWx(), caption.toWx(), wxOK | wxCENTRE);
    }

    ZUString getText(const ZUString& message, const ZUString& caption, const ZUString& initial) override {
        // Cancelling gives an empty string, so the caller can't tell it from an empty entry.
        return ZUString(wxGetTextFromUser(message.toWx(), caption.toWx(), initial.toWx(), nullptr, wxDefaultCoord,
                                          wxDefaultCoord, true));
    }
};

}  // namespace

ZUDialogProvider* wxDialogProvider() {
    // Built on the first call and kept until the program ends; callers must not delete it.
    static WxDialogProvider provider;
    return &provider;
}
