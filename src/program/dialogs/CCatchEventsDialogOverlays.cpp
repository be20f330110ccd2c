// The overlay editor's handlers of CCatchEventsDialog: every edit goes to the user's overlay
// list at once and from there to the video output's layer.

#include "base/actions_dj/TextIds.h"
#include "base/common/ZUUtils.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "program/dialogs/CCatchEventsDialog.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZUVideoHandlers.h"
#include "skin/gui/ZUDialogLayouts.h"
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include <wx/checklst.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

namespace {

const char* const kOverlayListsWildcard = "Overlays List (*.xml)|*.xml";
const char* const kMediaPatterns =
    "|*.jpg;*.jpeg;*.png;*.mp4;*.mpg;*.m4v;*.avi;*.asf;*.wmv;*.m2v;*.mkv;*.flv;*.mpeg;*.divx;*.mov";

// The position grid's cells, row by row from the top left, and their alignments.
constexpr textAlign kCellAlign[] = {textAlignTopLeft,    textAlignTop,    textAlignTopRight,
                                    textAlignLeft,       textAlignCenter, textAlignRight,
                                    textAlignBottomLeft, textAlignBottom, textAlignBottomRight};

// Refills the editor's list with row selected, after rebuilding the layer.
void refreshWithDialog(wxWindow* dialog, int row) {
    refreshSimpleOverlays(dialog, row, true);
}

void refreshLayer(int row) {
    refreshSimpleOverlays(nullptr, row, true);
}

}  // namespace

int CCatchEventsDialog::selectedOverlayRow() {
    auto* list = dynamic_cast<wxCheckListBox*>(FindWindow(kIdOverlayList));
    return list ? list->GetSelection() : -1;
}

ZUSimpleOverlays::Overlay* CCatchEventsDialog::selectedOverlay() {
    return handlerContext().video.overlays.getItem(selectedOverlayRow());
}

bool CCatchEventsDialog::overlayButton(int id) {
    int row = selectedOverlayRow();
    switch (id) {
        case kIdOverlayAdd:
            row = handlerContext().video.overlays.add(false, -1);
            if (row >= 0) {
                refreshWithDialog(this, row);
                updateOverlayGraphicsDialog(this, row);
            }
            return true;
        case kIdOverlayRemove:
            if (handlerContext().video.overlays.remove(row)) {
                const int count = handlerContext().video.overlays.getTotalItems();
                if (row >= count) row = count > 0 ? count - 1 : 0;
                refreshWithDialog(this, row);
                updateOverlayGraphicsDialog(this, row);
            }
            return true;
        case kIdOverlayUp:
            if (handlerContext().video.overlays.moveUp(row)) refreshWithDialog(this, row - 1);
            return true;
        case kIdOverlayDown:
            if (handlerContext().video.overlays.moveDown(row)) refreshWithDialog(this, row + 1);
            return true;
        case kIdOverlayClear:
            if (handlerContext().video.overlays.getTotalItems() > 0 &&
                !showConfirmationDialog(getTextName(txt_confirm_clear_list), getTextName(txt_confirm_clear)))
                return true;
            if (handlerContext().video.overlays.clear()) refreshSimpleOverlays(this, -1, false);
            return true;
        case kIdOverlayLoad:
            loadOverlayList();
            return true;
        case kIdOverlaySave:
            saveOverlayList();
            return true;
        case kIdOverlaySetText:
            setOverlayText();
            return true;
        case kIdOverlayChooseFile:
            chooseOverlayMedia();
            return true;
        default:
            return false;
    }
}

void CCatchEventsDialog::loadOverlayList() {
    const ZUString path =
        chooseFileDialog(getTextName(txt_addfile_title), videoOverlaysFolder(), ZUString(kOverlayListsWildcard), false);
    if (path.isEmpty() || !loadOverlaysList(path, ZUString(""))) return;
    refreshVideoOverlaysFiles(videoOverlaysFolder(), true);
    refreshWithDialog(this, 0);
    updateOverlayGraphicsDialog(this, 0);
}

void CCatchEventsDialog::saveOverlayList() {
    ZUString path = chooseFileDialog(getTextName(txt_saveas_list_title), videoOverlaysFolder(),
                                     ZUString(kOverlayListsWildcard), true);
    if (path.isEmpty()) return;
    ZUString lower = path;
    lower.makeLowercase();
    if (!lower.contains(ZUString(".xml"))) path += ZUString(".xml");
    if (saveOverlaysListAs(path)) refreshVideoOverlaysFiles(videoOverlaysFolder(), true);
}

void CCatchEventsDialog::setOverlayText() {
    auto* field = dynamic_cast<wxTextCtrl*>(FindWindow(kIdOverlayName));
    ZUSimpleOverlays::Overlay* overlay = selectedOverlay();
    const ZUString text = field ? ZUString(field->GetValue()) : ZUString();
    if (!overlay || text.isEmpty()) return;
    overlay->nameText = text;
    refreshWithDialog(this, selectedOverlayRow());
}

void CCatchEventsDialog::chooseOverlayMedia() {
    const ZUString path = chooseFileDialog(getTextName(txt_addfile_title), ZUString(""),
                                           getTextName(txt_all_supported_files) + ZUString(kMediaPatterns), false);
    if (path.isEmpty()) return;
    if (auto* field = dynamic_cast<wxTextCtrl*>(FindWindow(kIdOverlayFile))) field->ChangeValue(path.toWx());
    ZUSimpleOverlays::Overlay* overlay = selectedOverlay();
    if (!overlay) return;
    overlay->file = path;
    overlay->type = 1;
    const int row = selectedOverlayRow();
    refreshWithDialog(this, row);
    updateOverlayGraphicsDialog(this, row);
}

void CCatchEventsDialog::OnSlider(wxScrollEvent& event) {
    event.Skip();
    ZUSimpleOverlays::Overlay* overlay = selectedOverlay();
    auto* slider = dynamic_cast<wxSlider*>(FindWindow(event.GetId()));
    if (!overlay || !slider || slider->GetMax() == 0) return;
    const float p = static_cast<float>(event.GetPosition());
    const float m = static_cast<float>(slider->GetMax());
    switch (event.GetId()) {
        case kIdOverlaySize:
            overlay->width = overlay->height = p / (m * 0.5f);
            break;
        case kIdOverlayRotation:
            overlay->rotation = (180.0f / m) * -p;
            break;
        case kIdOverlayOpacity:
            overlay->opacity = p / m;
            break;
        default:
            return;
    }
    refreshLayer(selectedOverlayRow());
}

void CCatchEventsDialog::OnRadioButton(wxCommandEvent& event) {
    const int id = event.GetId();
    auto* radio = dynamic_cast<wxRadioButton*>(FindWindow(id));
    if (!radio || !radio->GetValue()) return;
    ZUSimpleOverlays::Overlay* overlay = selectedOverlay();
    if (!overlay) return;
    const int row = selectedOverlayRow();
    if (id == kIdOverlayTypeText || id == kIdOverlayTypeMedia) {
        overlay->type = id == kIdOverlayTypeText ? 0 : 1;
        refreshWithDialog(this, row);
    } else if (id >= kIdOverlayPositionFirst && id <= kIdOverlayPositionLast) {
        overlay->textAlign = kCellAlign[id - kIdOverlayPositionFirst];
        refreshLayer(row);
    }
}

void CCatchEventsDialog::OnFontPicker(wxFontPickerEvent& event) {
    event.Skip();
    ZUSimpleOverlays::Overlay* overlay = selectedOverlay();
    if (event.GetId() != kIdOverlayFont || !overlay) return;
    const wxFont font = event.GetFont();
    const bool bold = font.GetNumericWeight() >= wxFONTWEIGHT_BOLD;
    const bool italic = font.GetStyle() == wxFONTSTYLE_ITALIC || font.GetStyle() == wxFONTSTYLE_SLANT;
    overlay->font = ZUString(font.GetFaceName());
    overlay->fontSize = font.GetPointSize();
    overlay->textStyle = bold && italic ? textStyleItalicBold
                         : bold         ? textStyleBold
                         : italic       ? textStyleItalic
                                        : textStylePlain;
    refreshLayer(selectedOverlayRow());
}

void CCatchEventsDialog::OnColourPicker(wxColourPickerEvent& event) {
    event.Skip();
    ZUSimpleOverlays::Overlay* overlay = selectedOverlay();
    if (event.GetId() != kIdOverlayColour || !overlay) return;
    const wxColour colour = event.GetColour();
    overlay->cr = colour.Red() / 255.0f;
    overlay->cg = colour.Green() / 255.0f;
    overlay->cb = colour.Blue() / 255.0f;
    refreshLayer(selectedOverlayRow());
}

void CCatchEventsDialog::OnCheckListBox(wxCommandEvent& event) {
    event.Skip();
    auto* list = dynamic_cast<wxCheckListBox*>(FindWindow(kIdOverlayList));
    const int row = event.GetInt();
    ZUSimpleOverlays::Overlay* overlay = handlerContext().video.overlays.getItem(row);
    if (event.GetId() != kIdOverlayList || !list || !overlay) return;
    overlay->enabled = list->IsChecked(static_cast<unsigned>(row));
    refreshLayer(row);
}

void CCatchEventsDialog::OnListBox(wxCommandEvent& event) {
    event.Skip();
    if (event.GetId() == kIdOverlayList) updateOverlayGraphicsDialog(this, event.GetInt());
}
