#include "program/dialogs/CCatchEventsDialog.h"

#include "engine/deck/CSoundSource.h"
#include "skin/gui/ZUDialogLayouts.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <charconv>
#include <cmath>

namespace {

CSoundSource* (*deckLookup)(int) = nullptr;

// The tempo accepted by hand lies strictly between these.
constexpr double kManualBpmLow = 45.0;
constexpr double kManualBpmHigh = 180.0;
// A tap later than this after the previous one starts a new series.
constexpr int64_t kTapSeriesGapMs = 1501;
// The automatic modes of the mode box, by its selection: the deck's forced tempo value.
constexpr float kAutomaticModeBpm[] = {-1.0f, -2.0f, -3.0f};

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CCatchEventsDialog, wxDialog)
    EVT_COMMAND_SCROLL(wxID_ANY, CCatchEventsDialog::OnSlider)
    EVT_BUTTON(wxID_ANY, CCatchEventsDialog::OnButton)
    EVT_TEXT(wxID_ANY, CCatchEventsDialog::OnText)
    EVT_RADIOBUTTON(wxID_ANY, CCatchEventsDialog::OnRadioButton)
    EVT_RADIOBOX(wxID_ANY, CCatchEventsDialog::OnRadioBox)
    EVT_CHECKBOX(wxID_ANY, CCatchEventsDialog::OnCheckBox)
    EVT_FONTPICKER_CHANGED(wxID_ANY, CCatchEventsDialog::OnFontPicker)
    EVT_COLOURPICKER_CHANGED(wxID_ANY, CCatchEventsDialog::OnColourPicker)
    EVT_CHECKLISTBOX(wxID_ANY, CCatchEventsDialog::OnCheckListBox)
    EVT_LISTBOX(wxID_ANY, CCatchEventsDialog::OnListBox)
    EVT_LISTBOX_DCLICK(wxID_ANY, CCatchEventsDialog::OnListBoxDClick)
    EVT_CLOSE(CCatchEventsDialog::OnClose)
wxEND_EVENT_TABLE();
// clang-format on

double parseBpmText(const wxString& text) {
    const wxScopedCharBuffer bytes = text.mb_str();
    const char* begin = bytes.data();
    const char* end = begin + bytes.length();
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    if (begin < end && *begin == '+') ++begin;
    double value = 0.0;
    const auto parsed = std::from_chars(begin, end, value);
    return parsed.ec == std::errc() && std::isfinite(value) ? value : 0.0;
}

CCatchEventsDialog::CCatchEventsDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                                       const wxSize& size, long style, const wxString& name)
    : wxDialog(parent, id, title, position, size, style, name) {}

CCatchEventsDialog::~CCatchEventsDialog() = default;

void installDialogsLinks(const ZUDialogsLinks& links) {
    deckLookup = links.deckAt;
}

void uninstallDialogsLinks() {
    deckLookup = nullptr;
}

wxTextCtrl* CCatchEventsDialog::bpmField() {
    if (!bpmTextCtrl) bpmTextCtrl = dynamic_cast<wxTextCtrl*>(FindWindow(kIdBpmValue));
    return bpmTextCtrl;
}

void CCatchEventsDialog::OnButton(wxCommandEvent& event) {
    const int id = event.GetId();
    if ((id == wxID_OK || id == wxID_YES) && isTempoEditor()) {
        applyTempo();
        Close();
        return;
    }
    if ((id == wxID_CANCEL || id == wxID_NO) && isTempoEditor()) {
        Close();
        return;
    }
    if (overlayButton(id)) {
        event.Skip();
        return;
    }
    switch (id) {
        case kIdColumnsUp:
        case kIdColumnsDown:
            moveColumn(id == kIdColumnsUp);
            break;
        case kIdBpmTap:
            tapTempo();
            break;
        default:
            break;
    }
    event.Skip();
}

void CCatchEventsDialog::moveColumn(bool towardsFront) {
    auto* box = dynamic_cast<wxListBox*>(FindWindow(kIdColumnsList));
    if (box && columnsPlaylist) columnsPlaylist->moveColumnAndUpdateListBox(box->GetSelection(), towardsFront, box);
}

void CCatchEventsDialog::applyTempo() {
    wxTextCtrl* field = bpmField();
    auto* mode = dynamic_cast<wxRadioBox*>(FindWindow(kIdBpmMode));
    CSoundSource* deck = deckLookup ? deckLookup(deckIndex) : nullptr;
    if (!field || !mode || !deck) return;
    const int selection = mode->GetSelection();
    if (selection == 0) {
        const double value = parseBpmText(field->GetValue());
        if (static_cast<float>(value) != bpmAtOpen && value > kManualBpmLow && value < kManualBpmHigh)
            deck->SetForceLockBPM(static_cast<float>(value));
    } else if (selection >= 1 && selection <= 3) {
        deck->SetForceLockBPM(kAutomaticModeBpm[selection - 1]);
    }
}

int64_t CCatchEventsDialog::takeTapReading() {
    return tapClock ? tapTimer.addMeasurement(tapClock()) : tapTimer.takeNewMeasurement();
}

void CCatchEventsDialog::tapTempo() {
    const int before = tapCount++;
    double tempo = 0.0;
    if (before == 0) {
        tapTimer.count = 0;
        takeTapReading();
    } else {
        takeTapReading();
        const int64_t series = tapTimer.latest - tapTimer.first;
        if (tapTimer.latest - tapTimer.previous < kTapSeriesGapMs) {
            // A tap in the first tap's millisecond has no tempo yet (and no division by zero).
            if (series > 0) tempo = (tapCount - 1) * 60000.0 / static_cast<double>(series);
        } else {
            tapTimer.count = 0;
            takeTapReading();
            tapCount = 1;
        }
    }
    if (wxTextCtrl* field = bpmField()) field->ChangeValue(wxString::Format("%.2f", static_cast<float>(tempo)));
}

void CCatchEventsDialog::OnText(wxCommandEvent& event) {
    if (event.GetId() != kIdBpmValue) return;
    wxTextCtrl* field = bpmField();
    if (!field) return;
    const wxString text = field->GetValue();
    if (!text.empty() && static_cast<float>(parseBpmText(text)) == 0.0f) field->ChangeValue(lastBpmText);
    lastBpmText = field->GetValue();
}

void CCatchEventsDialog::OnRadioBox(wxCommandEvent& event) {
    if (event.GetId() != kIdBpmMode) return;
    wxWindow* label = FindWindow(kIdBpmLabel);
    wxWindow* tap = FindWindow(kIdBpmTap);
    auto* mode = dynamic_cast<wxRadioBox*>(FindWindow(kIdBpmMode));
    wxTextCtrl* field = bpmField();
    if (!label || !tap || !mode || !field) return;
    const bool manual = mode->GetSelection() == 0;
    label->Enable(manual);
    field->Enable(manual);
    tap->Enable(manual);
}

void CCatchEventsDialog::OnCheckBox(wxCommandEvent&) {}

void CCatchEventsDialog::OnListBoxDClick(wxCommandEvent& event) {
    event.Skip();
}

void CCatchEventsDialog::OnClose(wxCloseEvent& event) {
    tempoEditor = false;
    if (IsModal()) {
        event.Skip();
        return;
    }
    Destroy();
}
