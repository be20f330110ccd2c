#pragma once
// The language texts: every text the program shows comes from three process-wide tables
// filled from one language file (XML, root "languagestrings"): the texts by text id
// (TextIds.h) and a label and a hint per action (ActionVocabulary.h). Every entry is empty
// until a file is loaded. Loading and scanning run on the main thread; the getters may be
// called from any thread but the audio thread (they copy under a lock).
// A language file is outside input: texts used as printf formats go through
// formatLanguageText, which uses them as formats only when their conversions fit.

#include "base/common/ZUString.h"

#include <vector>

class wxChoice;

// A copy of the table entry; empty outside 0..273 (texts) or 0..707 (actions).
ZUString getTextName(int id);
ZUString getLabelName(int action);
ZUString getHintName(int action);

// Loads the file's texts, labels and hints over the current ones. False, with the tables
// unchanged, when the file is missing, does not parse or its root is not "languagestrings".
bool LoadLanguage(const ZUString& path);

// True when the file exists, parses, has the root "languagestrings" and a "targetversion"
// of at least 100. Otherwise logs why and, when deleteBad is not 0, deletes the file.
bool CheckLanguageFile(const ZUString& path, int deleteBad);

// A language file found by a scan of the languages folder.
struct TZUFoundLanguage {
    ZUString language;  // the file's "language" attribute
    ZUString locale;    // the name shown to the user
    ZUString path;
    int targetVersion = -1;
};
constexpr int MAX_FOUND_LANGUAGES = 32;

// What one scan found, owned by whoever asked for it (the language chooser).
struct ZULanguageScan {
    std::vector<TZUFoundLanguage> found;  // at most MAX_FOUND_LANGUAGES, in the folder's order
    int select = 0;                       // the "english" entry, else 0

    // The chooser's text of entry index: locale, " (", language, ")"; empty outside found.
    ZUString choiceText(int index) const;
    // The path of entry index; empty outside found.
    ZUString filename(int index) const;
};

// Every accepted file of the folder (at most 32).
ZULanguageScan ScanLanguageFolder(const ZUString& folder);
// Scans the folder and, when a chooser is given, refills it and selects the English entry.
ZULanguageScan ScanForLanguages(const ZUString& folder, wxChoice* chooser);

// True when text, used as a printf format, takes exactly the conversions given (such as
// "%d%d"), in order: no "*" widths, "%i" counts as "%d", "%%" is no conversion.
bool languageFormatFits(const ZUString& text, const char* conversions);
// Logs once per text that it does not fit the conversions, and returns the format that
// shows the values after the text: the conversions, each after a blank.
ZUString languageFallbackFormat(const ZUString& text, const char* conversions);

// text formatted with the values when it fits the conversions; otherwise the text followed
// by the values (a blank before each), and one log line for that text.
template <typename... Args>
ZUString formatLanguageText(const ZUString& text, const char* conversions, const Args&... args) {
    ZUString result;
    if (languageFormatFits(text, conversions)) {
        result.printf(text, args...);
        return result;
    }
    result.printf(languageFallbackFormat(text, conversions), args...);
    return text + result;
}
