#pragma once
// The settings of the application: the preferences dialog set-up and the store's one
// change callback, which applies every key to the running system (engine, devices, skin,
// nodes and the dialog's own labels), the skin catalogue and skin switching, and the
// device and routing lists of the dialog.
//
// Threads: the change callback runs on the thread that sets a key; when that is not the
// main thread (a controller script on the render thread) it hands the key over to the
// main thread, where everything else here runs.

#include "base/common/ZUString.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/gui/ZUPreferencesDialog.h"

#include <atomic>
#include <string>
#include <vector>

class wxComboBox;
class wxListBox;
class wxWindow;
class ZUSkinManager;
class ZUDrawNode;

// ---- dialog set-up and skin actions
// Builds the dialog (parent: the main window), creates and loads the store at path and
// registers every default, into the installed settings' objects (ZUSettingsLinks.h). 1 when
// both exist afterwards; 0 when the dialog could not be made or no objects are installed. A
// second call changes nothing.
int createPreferencesSystem(wxWindow* parent, const char* path);
void translatePreferencesDialog(ZUPreferencesDialog* dialog);
// Handlers of the skin actions "cfg"/"cfg2" and "show_hints".
void FCfgApp(int value, int param, int deck, ZUDrawNode* node);
void FShowHints(int value, int param, int deck, ZUDrawNode* node);
// The dialog's version text.
ZUString preferencesVersionText();

// ---- applying settings
void preferenceChanged(void* context, const char* key, ZUPreferenceType type, int intValue, float floatValue,
                       const char* text, bool fromDialog, bool isReplay);
void preferenceGuiControlChanged(void* context, int controlId);
void updatePitchRangeFromSettings(int deck);
void updateCutoffFilterModeForAllDecks();
// Buffer frames for a latency in milliseconds: rounded, then down to a multiple of 32.
int latencyFrames(float milliseconds);

// ---- skins
void scanAllSkins(wxComboBox* list);
// out holds at least 256 bytes.
void getDefaultSkin(char* out);
void loadSkin(const char* key);
void reloadSkin(int value, int param, int deck, ZUDrawNode* node);
void changeSkin(const char* text);
// Handler of the skin action "reload_midi": the controller layer's re-initialisation.
void reloadMidi(int value, int param, int deck, ZUDrawNode* node);

// ---- audio devices and routing
void populateComboBox_AudioDevice(wxComboBox* list, int includeAll);
// out holds at least 4096 bytes.
void getDefaultAudioDevice(bool isOutput, char* out);
void populateComboBox_AudioDevice_Routings(wxComboBox* deviceList);
void updateLatencyTextAndSlider(bool moveSlider);
void audioRoutingChanged();
void populateComboBox_TimecodeType(wxComboBox* list);
void populateComboBox_MidiSelection(wxListBox* list);
// Any thread but the audio thread (scripts call it on the render thread).
bool tryToSetAudioDevice(const ZUString& names);
std::vector<std::string> splitByString(const std::string& text, const std::string& separator);
bool strHasEnding(const std::string& text, const std::string& ending);
