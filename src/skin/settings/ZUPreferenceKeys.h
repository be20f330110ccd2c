#pragma once
// The configuration vocabulary: every preference key bound to a control of the preferences
// dialog (with the control's kind and page), and every default that start-up registers,
// in the order it registers them.

#include "skin/gui/ZUPreferences.h"
#include "skin/gui/ZUPreferencesDialog.h"

enum ZUPreferencesPage : int { kPageGeneral = 0, kPageAudio, kPageVideo, kPageControl, kPageBroadcast, kPageCount };

struct TPreferenceKeyBinding {
    const char* key;
    int controlId;
    ZUPreferencesPage page;
    PreferenceGuiType kind;
};

// What a default is: a fixed integer or text, or worked out at registration.
enum class ZUDefaultSource {
    kInteger,
    kText,
    kDefaultSkin,          // the skin that suits the display
    kDefaultOutputDevice,  // the system's default output device
    kNoDevice,             // the device list's first entry (language text 94)
};

struct TPreferenceDefault {
    const char* key;
    ZUDefaultSource source;
    int number;
    const char* text;
};

// In binding order.
extern const TPreferenceKeyBinding kPreferenceKeyBindings[];
extern const int kPreferenceKeyBindingCount;
// In registration order.
extern const TPreferenceDefault kPreferenceDefaults[];
extern const int kPreferenceDefaultCount;

// The range of every integer key the program reads, clamped to when the file is read.
extern const TPreferenceRange kPreferenceRanges[];
extern const int kPreferenceRangeCount;

// The binding of a key, or null.
const TPreferenceKeyBinding* findPreferenceKeyBinding(const char* key);
// True for a key that has a binding or a default.
bool isKnownPreferenceKey(const char* key);
