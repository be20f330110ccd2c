/*
 * Builds the overlay editor in a fixed order: the shared page layout creates the controls, the
 * font and colour pickers get their starting values, the dialog is sized, and only then is it
 * filled from the overlay list in the handler context. The skin handler wraps this in a modal run
 * over the main window.
 */
#include "program/dialogs/ZUVideoOverlaysDialog.h"

#include "program/dialogs/CCatchEventsDialog.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZUVideoHandlers.h"
#include "skin/gui/ZUDialogLayouts.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include <wx/button.h>
#include <wx/clrpicker.h>
#include <wx/fontpicker.h>

namespace {

// The largest text the font picker offers: overlay texts are drawn large over the video.
constexpr unsigned kMaxOverlayPointSize = 400;
constexpr int kDefaultOverlayPointSize = 48;

}  // namespace

CCatchEventsDialog* makeVideoOverlaysDialog(wxWindow* parent) {
    auto* dialog = new CCatchEventsDialog(parent, wxID_ANY, "Edit Video Overlays");
    CfgVideoOverlayPageFunc(dialog, true, true);
    if (wxWindow* save = dialog->FindWindow(kIdOverlaySave)) save->SetLabel(wxGetTranslation("Save as"));
    // FindWindow may give null and the cast fails on another control type; either way the defaults
    // are skipped.
    if (auto* font = dynamic_cast<wxFontPickerCtrl*>(dialog->FindWindow(kIdOverlayFont))) {
        font->SetMaxPointSize(kMaxOverlayPointSize);
        wxFont start(kDefaultOverlayPointSize, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
        // Where the system has no Arial the default face stands in (a failed SetFaceName
        // leaves its font invalid).
        wxFont arial = start;
        font->SetSelectedFont(arial.SetFaceName("Arial") ? arial : start);
        font->SetSelectedColour(*wxBLACK);
    }
    if (auto* colour = dynamic_cast<wxColourPickerCtrl*>(dialog->FindWindow(kIdOverlayColour)))
        colour->SetColour(wxColour(255, 255, 255, 255));
    dialog->Layout();
    // The smallest size comes from the sizer, so this follows the label and font changes, which
    // alter what the controls need.
    dialog->GetSizer()->SetSizeHints(dialog);
    refreshSimpleOverlays(dialog, 0, handlerContext().video.overlays.getTotalItems() >= 1);
    updateOverlayGraphicsDialog(dialog, 0);
    return dialog;
}

void showVideoOverlaysDialog(int, int, int, ZUDrawNode*) {
    ZUMainFrame* frame = getMainFrame();
    if (!frame) return;
    CCatchEventsDialog* dialog = makeVideoOverlaysDialog(frame);
    dialog->Centre(wxBOTH);
    dialog->ShowModal();
    // ShowModal only hides the dialog when it ends, so the caller of makeVideoOverlaysDialog has
    // to destroy it.
    dialog->Destroy();
}
