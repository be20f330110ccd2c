// Start-up of the settings: the dialog with its pages and bindings, the store, its file
// and the defaults.

#include "base/actions_dj/TextIds.h"
#include "base/common/ZUAppFlags.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "media/codecs/ZUAudioBroadcast.h"
#include "skin/settings/ZUPreferenceKeys.h"
#include "skin/settings/ZUPreferencesPages.h"
#include "skin/settings/ZUSettings.h"
#include "skin/settings/ZUSettingsDialogAccess.h"
#include "skin/settings/ZUSettingsLinks.h"

#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/thread.h>

namespace {

// Lets FCfgApp centre the dialog on its first showing and leave it where the user moved it after
// that.
bool gDialogShownOnce = false;

wxWindow* mainWindow() {
    ZUSettingsWindow* window = getSettingsWindow();
    return window ? window->window() : nullptr;
}

// Finds the lists by id, so the pages must have been built. The dynamic_cast yields null if the
// control is not a list box.
void fillLists() {
    using settings_dialog::comboBox;
    scanAllSkins(comboBox(kIdSkinList));
    populateComboBox_AudioDevice(comboBox(kIdAudioDevice), 1);
    populateComboBox_AudioDevice(comboBox(kIdAudioDevice2), 0);
    populateComboBox_TimecodeType(comboBox(kIdTimecodeList));
    populateComboBox_MidiSelection(dynamic_cast<wxListBox*>(settings_dialog::control(kIdControllerList)));
}

bool createDialog(ZUSettingsObjects& objects) {
    // Stored in objects before anything else, so that code which looks the dialog up during the
    // steps below can find it.
    objects.dialog = new ZUPreferencesDialog(mainWindow(), wxID_ANY, getTextName(txt_preferences).toWx(),
                                             wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "-");
    CfgDialogFunc(objects.dialog, true, true);
    objects.dialog->addCloseButton();
    // Sizes the dialog before fillLists runs, so long device or skin names do not widen it.
    translatePreferencesDialog(objects.dialog);
    fillLists();
    // Set after the lists are filled, so the callback is not yet in place while they change.
    objects.dialog->setCallback(preferenceGuiControlChanged);
    for (int i = 0; i < kPreferenceKeyBindingCount; ++i) {
        const TPreferenceKeyBinding& binding = kPreferenceKeyBindings[i];
        objects.dialog->addPreference(binding.key, binding.controlId, binding.kind);
    }
    return true;
}

// Numbers and fixed texts are stored directly; the other sources write into text first and share
// the last call. All three calls pass the same trailing arguments, so an entry is registered alike
// whatever its source.
void registerDefault(const TPreferenceDefault& entry) {
    char text[4096] = {};
    switch (entry.source) {
        case ZUDefaultSource::kInteger:
            settingsStore()->setValue(entry.key, entry.number, 1, false, false);
            return;
        case ZUDefaultSource::kText:
            settingsStore()->setValue(entry.key, entry.text, 1, false, false);
            return;
        case ZUDefaultSource::kDefaultSkin:
            getDefaultSkin(text);
            break;
        case ZUDefaultSource::kDefaultOutputDevice:
            getDefaultAudioDevice(true, text);
            break;
        case ZUDefaultSource::kNoDevice:
            getDefaultAudioDevice(false, text);
            break;
    }
    settingsStore()->setValue(entry.key, text, 1, false, false);
}

}  // namespace

ZUString preferencesVersionText() {
    const ZUAppFlags* flags = getSettingsAppFlags();
    return ZUString(flags && flags->runFromIDE.load() ? "v3.8.0.0 (IDE)" : "v3.8.0.0");
}

// Returns 1 when dialog and store exist and 0 when there are no settings objects. A repeated call
// changes nothing: with a store in place it returns 1 at once and ignores path.
int createPreferencesSystem(wxWindow*, const char* path) {
    ZUSettingsObjects* objects = settingsObjects();
    if (!objects) return 0;
    if (!objects->dialog && !createDialog(*objects)) return 0;
    if (objects->store) return 1;
    objects->store = new ZUPreferences(path, preferenceChanged);
    // The ranges are in place before any value arrives from the file or from the defaults.
    objects->store->setRanges(kPreferenceRanges, kPreferenceRangeCount);
    objects->dialog->setPreferencesObject(objects->store);
    // Loading comes before the defaults are registered. registerDefault uses settingsStore()
    // without a check, so the store must be assigned by then.
    objects->store->loadAll();
    for (int i = 0; i < kPreferenceDefaultCount; ++i)
        registerDefault(kPreferenceDefaults[i]);
    objects->dialog->addSecretClearButton(kIdClearBroadcastPassword, ZUAudioBroadcast::kPasswordSettingName,
                                          ZUAudioBroadcast::kPasswordSettingDefault);
    return 1;
}

// Works from the inside out: pages, notebook, sizer, dialog, since each size depends on the one
// within. Texts are not translated here; that happened when the pages were built.
void translatePreferencesDialog(ZUPreferencesDialog* dialog) {
    if (!dialog) return;
    if (auto* notebook = dynamic_cast<wxNotebook*>(dialog->FindWindow(kIdNotebook))) {
        for (size_t i = 0; i < notebook->GetPageCount(); ++i)
            notebook->GetPage(i)->Fit();
        notebook->Fit();
        if (wxSizer* sizer = notebook->GetContainingSizer()) {
            // A lower limit only: contents that need 620 by 480 still get it.
            sizer->SetMinSize(400, 300);
            sizer->SetSizeHints(dialog);
        }
    }
    dialog->Fit();
    // The master-effects note is kept up to date but not shown.
    if (wxWindow* note = dialog->FindWindow(kIdMasterFxNote)) note->Hide();
    if (auto* version = dynamic_cast<wxStaticText*>(dialog->FindWindow(kIdVersionLabel)))
        version->SetLabel(preferencesVersionText().toWx());
}

void FCfgApp(int, int, int, ZUDrawNode*) {
    // A controller's command reaches this in the tick: the window is shown on the main thread.
    if (!wxThread::IsMain() && wxTheApp) {
        // The arguments are not read, so fixed values do. The second run is on the main thread and
        // goes past this branch.
        wxTheApp->CallAfter([] { FCfgApp(1, 0, -1, nullptr); });
        return;
    }
    ZUPreferencesDialog* dialog = settingsDialog();
    if (!dialog) return;
    if (!gDialogShownOnce) {
        dialog->CentreOnParent(wxBOTH);
        gDialogShownOnce = true;
    }
    // Refilled on each showing, while fillLists fills the other lists once, when the dialog is
    // created.
    populateComboBox_MidiSelection(dynamic_cast<wxListBox*>(settings_dialog::control(kIdControllerList)));
    dialog->Show();
    // On top, with the keyboard (Escape closes it), also without a window manager.
    dialog->Raise();
}

// Does nothing while there is no store, as before createPreferencesSystem has run.
void FShowHints(int value, int, int, ZUDrawNode*) {
    if (settingsStore()) settingsStore()->setValue("ShowHints", value, 0, false, false);
}
