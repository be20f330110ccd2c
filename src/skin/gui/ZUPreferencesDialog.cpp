/*
 * Ties wx controls to keys of the settings store, in both directions. A control's event looks up
 * its key by control id and stores the new value with fromDialog set; preferenceHasChanged goes
 * the other way and puts a stored value into its control. Password fields are the exception: they
 * show the state of the stored value as a hint, never the value. Closing saves the store and hides
 * a non-modal dialog, and losing the focus closes it through a delayed check. Controls have to
 * exist and be registered before values can reach them.
 */
#include "skin/gui/ZUPreferencesDialog.h"

#include "base/common/ZULogging.h"
#include "skin/gui/ZUPreferences.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

// clang-format off
wxBEGIN_EVENT_TABLE(ZUPreferencesDialog, wxDialog)
    EVT_SLIDER(wxID_ANY, ZUPreferencesDialog::OnSlider)
    EVT_BUTTON(wxID_ANY, ZUPreferencesDialog::OnButton)
    EVT_TEXT(wxID_ANY, ZUPreferencesDialog::OnText)
    EVT_RADIOBOX(wxID_ANY, ZUPreferencesDialog::OnRadioBox)
    EVT_CHECKBOX(wxID_ANY, ZUPreferencesDialog::OnCheckBox)
    EVT_COMBOBOX(wxID_ANY, ZUPreferencesDialog::OnComboBox)
    EVT_LISTBOX(wxID_ANY, ZUPreferencesDialog::OnListBox)
    EVT_CLOSE(ZUPreferencesDialog::OnClose)
    EVT_ACTIVATE(ZUPreferencesDialog::OnActivate)
    EVT_COMBOBOX_DROPDOWN(wxID_ANY, ZUPreferencesDialog::OnDropDown)
    EVT_COMBOBOX_CLOSEUP(wxID_ANY, ZUPreferencesDialog::OnCloseUp)
    EVT_CHAR_HOOK(ZUPreferencesDialog::OnCharHook)
wxEND_EVENT_TABLE()
    // clang-format on

    ZUPreferencesDialog::ZUPreferencesDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                             const wxPoint& position, const wxSize& size, long style,
                                             const wxString& name)
    : wxDialog(parent, id, title, position, size, style, name) {}

ZUPreferencesDialog::~ZUPreferencesDialog() = default;

// One key has one control: adding a key again replaces its earlier binding.
void ZUPreferencesDialog::addPreference(const char* key, int controlId, int kind) {
    if (!key) return;
    bindings_[key] = TPreferenceBinding{kind, controlId};
}

// The reverse of the map's own lookup, by a walk over all bindings. The pointer refers into
// bindings_ and is for immediate use.
const std::pair<const std::string, TPreferenceBinding>* ZUPreferencesDialog::bindingOf(int controlId) const {
    for (const auto& entry : bindings_)
        if (entry.second.controlId == controlId) return &entry;
    return nullptr;
}

namespace {

// The store keeps UTF-8, so text goes through this and not through a conversion that depends on
// the locale.
std::string utf8(const wxString& text) {
    return text.utf8_string();
}

// A secret (a password field) is never shown: the field stays empty and the stored value is
// kept until the user types a new one.
bool isSecret(const wxTextCtrl* field) {
    return field->HasFlag(wxTE_PASSWORD);
}

}  // namespace

void ZUPreferencesDialog::OnSlider(wxCommandEvent& event) {
    auto* slider = dynamic_cast<wxSlider*>(FindWindow(event.GetId()));
    // binding is null when the control is no slider, no store is set or no key is bound to the id,
    // so the next line needs one test. The other control handlers use the same pattern.
    const auto* binding = slider && store_ ? bindingOf(event.GetId()) : nullptr;
    if (binding) store_->setValue(binding->first.c_str(), slider->GetValue(), 0, true, false);
    event.Skip();
}

void ZUPreferencesDialog::OnCheckBox(wxCommandEvent& event) {
    auto* box = dynamic_cast<wxCheckBox*>(FindWindow(event.GetId()));
    const auto* binding = box && store_ ? bindingOf(event.GetId()) : nullptr;
    if (binding) store_->setValue(binding->first.c_str(), box->GetValue() ? 1 : 0, 0, true, false);
    event.Skip();
}

void ZUPreferencesDialog::OnComboBox(wxCommandEvent& event) {
    auto* list = dynamic_cast<wxComboBox*>(FindWindow(event.GetId()));
    const auto* binding = list && store_ ? bindingOf(event.GetId()) : nullptr;
    if (binding && binding->second.kind == kGuiChoiceByIndex) {
        // With nothing selected the index is -1, which preferenceHasChanged shows as no selection
        // again.
        store_->setValue(binding->first.c_str(), list->GetSelection(), 0, true, false);
    } else if (binding && binding->second.kind == kGuiChoiceByText) {
        const int selected = list->GetSelection();
        // Takes the text of the selected item; without a selection an empty string is stored.
        const wxString text = selected >= 0 ? list->GetString(selected) : wxString();
        store_->setValue(binding->first.c_str(), utf8(text).c_str(), 0, true, false);
    }
    event.Skip();
}

void ZUPreferencesDialog::OnText(wxCommandEvent& event) {
    auto* field = dynamic_cast<wxTextCtrl*>(FindWindow(event.GetId()));
    const auto* binding = field && store_ ? bindingOf(event.GetId()) : nullptr;
    // Text events from other kinds of control end here too; the cast and the kind let only bound
    // text fields through. Each edit stores the text as it stands at that moment.
    if (binding && binding->second.kind == kGuiTextField) {
        if (!(isSecret(field) && field->IsEmpty()))
            store_->setValue(binding->first.c_str(), utf8(field->GetValue()).c_str(), 0, true, false);
        // An emptied field shows the hint again: it says what is stored now.
        if (isSecret(field)) showSecretState(binding->first);
    }
    event.Skip();
}

// Ties a button to the secret it clears. The button must already exist, and the key should be
// bound before this call, or the field gets no hint yet. A null default is kept as "", which
// showSecretState takes as having no default.
void ZUPreferencesDialog::addSecretClearButton(int buttonId, const char* key, const char* defaultValue) {
    if (!key || !FindWindow(buttonId)) return;
    secretClearers_[buttonId] = SecretClearer{key, defaultValue ? defaultValue : ""};
    showSecretState(key);
}

void ZUPreferencesDialog::showSecretState(const std::string& key) {
    auto binding = bindings_.find(key);
    auto* field =
        binding != bindings_.end() ? dynamic_cast<wxTextCtrl*>(FindWindow(binding->second.controlId)) : nullptr;
    char text[sizeof(TPreferenceValue::text)] = {};
    // A missing store, a missing key, a value of another type and an empty string all count as no
    // secret.
    const bool any = store_ && store_->getValue(key.c_str(), text) && text[0] != 0;
    bool isDefault = false;
    // If the button's default is "abc" and "abc" is stored, isDefault becomes true and saved
    // false: the hint says default and the button is disabled. Any other non-empty text counts as
    // saved.
    for (const auto& [buttonId, clearer] : secretClearers_)
        if (clearer.key == key && !clearer.defaultValue.empty() && clearer.defaultValue == text) isDefault = any;
    // Only what the user stored is theirs to clear.
    const bool saved = any && !isDefault;
    // Text being typed hides the hint, so it is renewed only while the field is empty.
    if (field && field->IsEmpty())
        field->SetHint(saved ? "(saved: type to replace)" : isDefault ? "(default: type to replace)" : "(none)");
    for (const auto& [buttonId, clearer] : secretClearers_)
        if (clearer.key == key)
            if (wxWindow* button = FindWindow(buttonId)) button->Enable(saved);
}

// Needs the dialog's sizer to be set. A dialog that already has a wxID_CLOSE button is left as it
// is, so a second call adds nothing.
void ZUPreferencesDialog::addCloseButton() {
    wxSizer* top = GetSizer();
    if (!top || FindWindow(wxID_CLOSE)) return;
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The spacer takes up the free width and pushes the button to the right edge.
    row->AddStretchSpacer();
    row->Add(new wxButton(this, wxID_CLOSE, "Close"), 0, wxALL, 8);
    top->Add(row, 0, wxEXPAND);
    // The new row makes the content taller; this fits the dialog to it and makes that the minimum
    // size.
    top->SetSizeHints(this);
}

void ZUPreferencesDialog::OnCharHook(wxKeyEvent& event) {
    // Escape takes the same way as the Close button, through OnClose, so the settings are saved.
    // Other keys must be skipped or the controls would never receive them.
    if (event.GetKeyCode() == WXK_ESCAPE)
        Close(false);
    else
        event.Skip();
}

// Close and clear buttons are dealt with here and do not reach callback_; the remaining buttons
// are handed to it.
void ZUPreferencesDialog::OnButton(wxCommandEvent& event) {
    if (event.GetId() == wxID_CLOSE) {
        Close(false);
        return;
    }
    if (auto clearer = secretClearers_.find(event.GetId()); clearer != secretClearers_.end()) {
        if (!store_) return;
        // A copy, so the key stays valid whatever the store's callback does during setValue.
        const std::string key = clearer->second.key;
        auto binding = bindings_.find(key);
        // ChangeValue sends no text event, unlike SetValue, so OnText does not run before the new
        // value is stored.
        if (auto* field =
                binding != bindings_.end() ? dynamic_cast<wxTextCtrl*>(FindWindow(binding->second.controlId)) : nullptr)
            field->ChangeValue(wxEmptyString);
        // The key stays in the store with an empty string, so a default set with onlyIfMissing
        // does not come back in its place.
        store_->setValue(key.c_str(), "", 0, true, false);
        ZULOG("preferences: %s cleared", key.c_str());
        showSecretState(key);
        return;
    }
    if (callback_) callback_(this, event.GetId());
    event.Skip();
}

// List boxes are not bound to keys here; their selection is left to callback_.
void ZUPreferencesDialog::OnListBox(wxCommandEvent& event) {
    if (callback_) callback_(this, event.GetId());
    event.Skip();
}

void ZUPreferencesDialog::OnRadioBox(wxCommandEvent& event) {
    event.Skip();
}

// The program's saver writes the file (it retries a failed save and says it once); a dialog
// without one saves the store itself.
void ZUPreferencesDialog::saveStore() {
    if (saveRequest_)
        saveRequest_();
    else if (store_)
        store_->saveAll();
}

void ZUPreferencesDialog::OnClose(wxCloseEvent& event) {
    // Runs on each way of closing, before the dialog is hidden. A modal dialog is not hidden here:
    // Skip leaves its end to wxDialog's own close handler.
    saveStore();
    ZULOG_DEBUG("OnClose");
    // Closing only hides it: the dialog lives until the main window goes. The keyboard goes
    // back to the main window (without a window manager nothing else gives it back).
    if (!IsModal() && IsShown()) {
        Hide();
        if (GetParent() && !closingOnFocusLoss) GetParent()->Raise();
    }
    event.Skip();
}

void ZUPreferencesDialog::OnActivate(wxActivateEvent& event) {
    // Shown without being modal: another window taking the focus closes and saves it. A
    // drop-down's list takes the focus too, and says it opened only around then: the loss is
    // judged once the events of the moment are handled.
    if (!IsModal() && !event.GetActive() && IsShown() && !focusLossPending) {
        // Keeps several deactivations in a row from queuing more than one check.
        focusLossPending = true;
        CallAfter(&ZUPreferencesDialog::closeIfFocusGone);
    }
    event.Skip();
}

void ZUPreferencesDialog::closeIfFocusGone() {
    // Reset before the early return, so a later loss of focus can queue a check again.
    focusLossPending = false;
    // Judged afresh, as the dialog may have been hidden or become active again since the check was
    // queued, or an open list may hold the focus.
    if (IsModal() || !IsShown() || listOpen || IsActive()) return;
    // The keyboard is already elsewhere: closing does not take it back for the main window.
    closingOnFocusLoss = true;
    // Close runs OnClose before it returns, so the flag covers exactly this one close.
    Close(false);
    closingOnFocusLoss = false;
}

void ZUPreferencesDialog::OnDropDown(wxCommandEvent& event) {
    // Read by closeIfFocusGone, so it has to be set before the queued check runs.
    listOpen = true;
    event.Skip();
}

void ZUPreferencesDialog::OnCloseUp(wxCommandEvent& event) {
    listOpen = false;
    event.Skip();
}

// Brings one control up to date with the store. A value whose type does not fit the kind of
// control makes getValue fail, and the control keeps what it shows.
void ZUPreferencesDialog::preferenceHasChanged(const char* key) {
    if (!store_ || !key) return;
    auto found = bindings_.find(key);
    if (found == bindings_.end() || store_->getValueType(key) == kPreferenceAbsent) return;
    const TPreferenceBinding binding = found->second;
    wxWindow* control = FindWindow(binding.controlId);
    if (!control || binding.kind > kGuiTextField) return;
    int number = 0;
    char text[sizeof(TPreferenceValue::text)] = {};
    switch (binding.kind) {
        // Setting a check box or slider from code sends no event, so the value is not stored a
        // second time.
        case kGuiCheckBox:
            if (auto* box = dynamic_cast<wxCheckBox*>(control); box && store_->getValue(key, number))
                box->SetValue(number != 0);
            break;
        case kGuiSlider:
            if (auto* slider = dynamic_cast<wxSlider*>(control); slider && store_->getValue(key, number))
                slider->SetValue(number);
            break;
        case kGuiChoiceByIndex:
            // An index outside the list clears the selection: with three entries, 0 to 2 select
            // one and 3 or -1 selects none.
            if (auto* list = dynamic_cast<wxComboBox*>(control); list && store_->getValue(key, number))
                list->SetSelection(number >= 0 && number < static_cast<int>(list->GetCount()) ? number : wxNOT_FOUND);
            break;
        case kGuiChoiceByText:
            if (auto* list = dynamic_cast<wxComboBox*>(control); list && store_->getValue(key, text)) {
                const wxString wanted = wxString::FromUTF8(text);
                int match = wxNOT_FOUND;
                // Compares without regard to case and takes the first match; a stored text that is
                // not in the list leaves nothing selected.
                for (unsigned i = 0; i < list->GetCount() && match == wxNOT_FOUND; ++i)
                    if (list->GetString(i).IsSameAs(wanted, false)) match = static_cast<int>(i);
                list->SetSelection(match);
            }
            break;
        case kGuiUnsupported:
            ZULOG_HERE("TODO: IMPLEMENT ME");
            break;
        case kGuiTextField:
            // For a secret only the hint and its clear button are refreshed; the text never
            // reaches the field.
            if (auto* field = dynamic_cast<wxTextCtrl*>(control); field && isSecret(field))
                showSecretState(key);
            else if (field && store_->getValue(key, text))
                field->SetValue(wxString::FromUTF8(text));
            break;
        default:
            break;
    }
}
