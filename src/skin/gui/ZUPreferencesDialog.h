#pragma once
// The preferences window: a dialog whose controls are bound one per key to the settings
// store. A change in a control is stored at once (as coming from the dialog); a change made
// elsewhere reaches the control through preferenceHasChanged, which the store's callback
// calls. Buttons and list boxes go to one callback the application installs. Shown without
// being modal; closing it (its close button, Escape, the frame's close box), or losing the
// focus to another window, saves the store. The list of one of its own drop-downs taking the
// focus while open does not close it. The save is the program's to make (its running saver, the
// one writer of the file, which says a failure once and tries again later).
//
// Thread: main thread only (the application hands mirroring from other threads over).

#include <wx/dialog.h>

#include <functional>
#include <map>
#include <string>
#include <utility>

class ZUPreferences;

enum PreferenceGuiType : int {
    kGuiCheckBox = 0,
    kGuiSlider = 1,
    kGuiChoiceByIndex = 2,
    kGuiChoiceByText = 3,
    kGuiUnsupported = 4,
    kGuiTextField = 5,
};

struct TPreferenceBinding {
    int kind = kGuiCheckBox;
    int controlId = -1;
};

// (dialog, control id) for button clicks and list box selections.
using ZUPreferencesDialogCallback = void (*)(void* context, int controlId);

class ZUPreferencesDialog : public wxDialog {
public:
    ZUPreferencesDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                        long style = wxDEFAULT_DIALOG_STYLE, const wxString& name = "-");
    ~ZUPreferencesDialog() override;

    // Binding a key again replaces its control and kind.
    void addPreference(const char* key, int controlId, int kind);
    void setPreferencesObject(ZUPreferences* store) { store_ = store; }
    ZUPreferences* getPreferencesObject() const { return store_; }
    void setCallback(ZUPreferencesDialogCallback callback) { callback_ = callback; }
    // What closing the dialog calls to have the store saved; unset, the dialog saves it itself.
    void setSaveRequest(std::function<void()> request) { saveRequest_ = std::move(request); }
    // Copies the key's stored value into its control without raising a toolkit event
    // (a text field excepted: its notifying set stores the same text again).
    void preferenceHasChanged(const char* key);
    const std::map<std::string, TPreferenceBinding>& getBindings() const { return bindings_; }
    // A close button under the pages (without a window manager there is no close box). Call
    // once, after the layout has set the dialog's sizer.
    void addCloseButton();
    // A button that empties the stored secret of a password field's key (the field itself never
    // shows it, and an emptied field keeps it). The field's hint says whether the user stored one
    // or the key holds its default (`defaultValue`, which is no secret of the user's to clear).
    void addSecretClearButton(int buttonId, const char* key, const char* defaultValue);

    void OnSlider(wxCommandEvent& event);
    void OnCheckBox(wxCommandEvent& event);
    void OnComboBox(wxCommandEvent& event);
    void OnText(wxCommandEvent& event);
    void OnButton(wxCommandEvent& event);
    void OnListBox(wxCommandEvent& event);
    void OnRadioBox(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnDropDown(wxCommandEvent& event);
    void OnCloseUp(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);

private:
    // The first binding (in key order) of the control id, or null.
    const std::pair<const std::string, TPreferenceBinding>* bindingOf(int controlId) const;

    std::map<std::string, TPreferenceBinding> bindings_;
    ZUPreferences* store_ = nullptr;
    ZUPreferencesDialogCallback callback_ = nullptr;
    bool closingOnFocusLoss = false;
    // A drop-down's list is open (it takes the focus while it is).
    bool listOpen = false;
    // Losing the focus is judged once the events of the moment are handled.
    bool focusLossPending = false;

    void closeIfFocusGone();
    // The hint of the key's password field and its clear button follow whether a secret is stored.
    void showSecretState(const std::string& key);

    struct SecretClearer {
        std::string key;
        std::string defaultValue;
    };
    std::map<int, SecretClearer> secretClearers_;  // by button id

    void saveStore();
    std::function<void()> saveRequest_;

    wxDECLARE_EVENT_TABLE();
};
