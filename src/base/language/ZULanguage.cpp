/*
 * Keeps translated texts, labels and hints in three tables, fills them from XML language files,
 * lists the usable files of a folder, and compares the printf conversions of a text with the
 * expected ones. Loading, checking and scanning share one parse step, which hands over a document
 * only if its root element has the right name. One lock guards the tables: lookups share it, and a
 * load takes it exclusively once the file has been read, so lookups wait only for the final swap.
 */
#include "base/language/ZULanguage.h"

#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZUCriticalSection.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUXml.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// The lowest targetversion accepted: 100 passes, while 99 and a missing attribute (read as -1) do
// not.
constexpr int kOldestCompatibleVersion = 100;
constexpr const char* kRootName = "languagestrings";

ZUCriticalSection& tablesLock() {
    static ZUCriticalSection lock;
    return lock;
}
// Indexed by GetTextIndex, the next two tables by GetActionIndex. An entry that a loaded file does
// not name keeps its earlier value.
ZUString XSTRING_TEXTS[TEXT_ID_COUNT];
ZUString XSTRING_LABELS[ACTION_COUNT];
ZUString XSTRING_HINTS[ACTION_COUNT];

ZUString entry(const ZUString* table, int count, int index) {
    if (index < 0 || index >= count) return ZUString();
    // The return value is made before hold is released, so a load cannot change the slot while it
    // is being read.
    ZUSharedLock hold(tablesLock());
    return table[index];
}

// Missing is kept apart from the other failures because CheckLanguageFile neither logs nor deletes
// in that case.
enum class ParseResult { Missing, BadFormed, NoRoot, WrongRoot, Ok };

// Parses quietly (only a refused entity declaration is logged): the callers decide the rest.
ParseResult parseLanguageFile(const ZUString& path, xmlDoc** doc, xmlNode** root) {
    *doc = nullptr;
    *root = nullptr;
    std::string file = path.toStdString();
    if (path.isEmpty() || DirExists(path) || !FileExists(file.c_str())) return ParseResult::Missing;
    xmlDoc* parsed = readXMLFile(file.c_str());
    // Null also stands for a file refused because it declares entities, so BadFormed covers that
    // case too.
    if (!parsed) return ParseResult::BadFormed;
    xmlNode* element = xmlDocGetRootElement(parsed);
    ParseResult result = !element ? ParseResult::NoRoot
                         : std::strcmp(reinterpret_cast<const char*>(element->name), kRootName) != 0
                             ? ParseResult::WrongRoot
                             : ParseResult::Ok;
    if (result != ParseResult::Ok) {
        xmlFreeDoc(parsed);
        return result;
    }
    *doc = parsed;
    *root = element;
    return result;
}

// A backslash followed by n becomes a blank and a line feed: the length stays the same.
ZUString withLineBreaks(const ZUString& value) {
    std::u16string units = value.units();
    // With the bound written as i + 1, an empty text never enters the loop; size() - 1 would wrap
    // around.
    for (std::size_t i = 0; i + 1 < units.size(); i++) {
        // The four units A, \, n, B become A, blank, line feed, B. A doubled backslash is no
        // escape: in \\n the second one still pairs with the n.
        if (units[i] == u'\\' && units[i + 1] == u'n') {
            units[i] = u' ';
            units[i + 1] = u'\n';
            i++;
        }
    }
    return ZUString(std::move(units));
}

struct PendingEntry {
    // Points into one of the global tables, so it stays valid after the document is freed.
    ZUString* slot;
    ZUString value;
};

// Where an element's value goes; null for elements and identifiers that are ignored.
ZUString* slotFor(xmlNode* node, const char* identifier) {
    const char* kind = reinterpret_cast<const char*>(node->name);
    if (std::strcmp(kind, "string") == 0) {
        // Results of 0 or less count as unknown, here and for actions below, so slot 0 is not
        // filled from a file.
        int id = GetTextIndex(identifier);
        return id > 0 ? &XSTRING_TEXTS[id] : nullptr;
    }
    bool label = std::strcmp(kind, "label") == 0;
    if (!label && std::strcmp(kind, "hint") != 0) return nullptr;
    int action = GetActionIndex(identifier);
    if (action <= 0) return nullptr;
    return label ? &XSTRING_LABELS[action] : &XSTRING_HINTS[action];
}

}  // namespace

ZUString getTextName(int id) {
    return entry(XSTRING_TEXTS, TEXT_ID_COUNT, id);
}
ZUString getLabelName(int action) {
    return entry(XSTRING_LABELS, ACTION_COUNT, action);
}
ZUString getHintName(int action) {
    return entry(XSTRING_HINTS, ACTION_COUNT, action);
}

// Entries are merged over what the tables hold, and a file that fails to parse leaves them
// untouched. targetversion is not looked at here; CheckLanguageFile and ScanLanguageFolder do
// that.
bool LoadLanguage(const ZUString& path) {
    xmlDoc* doc = nullptr;
    xmlNode* root = nullptr;
    if (parseLanguageFile(path, &doc, &root) != ParseResult::Ok) return false;

    // Read everything first, then swap it in under the lock in one go.
    static const int cfg = GetActionIndex("cfg");
    static const int cfg2 = GetActionIndex("cfg2");
    std::vector<PendingEntry> pending;
    for (xmlNode* node = root->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        xmlChar* identifier = decodeStrNode1(node, "action");
        if (!identifier) continue;
        ZUString* slot = slotFor(node, reinterpret_cast<const char*>(identifier));
        // slot points into a table, not into identifier, so the identifier can be freed once
        // slotFor has returned.
        xmlFree(identifier);
        bool hasValue = false;
        ZUString value = decodeStrNode2(node, "value", &hasValue);
        if (!slot || !hasValue) continue;
        value = withLineBreaks(value);
        pending.push_back({slot, value});
        // The cfg text is also queued for cfg2. Entries are applied in file order, so a cfg2
        // element after cfg replaces this copy, while one before it is overwritten.
        if (slot == &XSTRING_LABELS[cfg]) pending.push_back({&XSTRING_LABELS[cfg2], value});
        if (slot == &XSTRING_HINTS[cfg]) pending.push_back({&XSTRING_HINTS[cfg2], value});
    }
    closeXMLFile(doc);

    // Held just for the moves, so lookups do not wait for file reading. When a slot is queued
    // twice, the last value stays.
    ZUExclusiveLock hold(tablesLock());
    for (PendingEntry& e : pending)
        *e.slot = std::move(e.value);
    return true;
}

bool CheckLanguageFile(const ZUString& path, int deleteBad) {
    xmlDoc* doc = nullptr;
    xmlNode* root = nullptr;
    ParseResult result = parseLanguageFile(path, &doc, &root);
    if (result == ParseResult::Missing) return false;
    if (result == ParseResult::Ok) {
        int version = decodeIntNode(root, "targetversion");
        closeXMLFile(doc);
        if (version >= kOldestCompatibleVersion) return true;
        ZULOG("lang: xml targetversion is not correct - oldestCompatibleVer=%d, ver=%d", kOldestCompatibleVersion,
              version);
    } else if (result == ParseResult::BadFormed) {
        ZULOG("lang: xml is bad formed");
    } else if (result == ParseResult::NoRoot) {
        ZULOG("lang: xml root element does not exist");
    } else {
        ZULOG("lang: xml root element is not languagestrings");
    }
    // Reached for each failure except a missing file, including a version that is too old.
    if (deleteBad) FileDelete(path);
    return false;
}

ZULanguageScan ScanLanguageFolder(const ZUString& folder) {
    ZULanguageScan scan;
    ZUString base = folder;
    base.appendSeparatorIfNeeded();
    void* handle = nullptr;
    ZUString name;
    bool isDir = false;
    if (!findFirst(base, ZUString("*"), &handle, &name, &isDir)) return scan;
    do {
        // In a do-while loop, continue goes to the condition, so findNext still moves on.
        if (isDir) continue;
        ZUString path = base + name;
        xmlDoc* doc = nullptr;
        xmlNode* root = nullptr;
        if (parseLanguageFile(path, &doc, &root) != ParseResult::Ok) continue;
        bool hasLanguage = false, hasLocale = false;
        ZUString language = decodeStrNode2(root, "language", &hasLanguage);
        ZUString locale = decodeStrNode2(root, "locale", &hasLocale);
        int version = decodeIntNode(root, "targetversion");
        closeXMLFile(doc);
        if (!hasLanguage || version < kOldestCompatibleVersion) continue;
        // Only an accepted file can be selected: a refused english file is never listed.
        if (language == ZUString("english")) scan.select = static_cast<int>(scan.found.size());
        // select was taken from the size before this push, which is the index this record gets: 2
        // when two files were accepted earlier.
        scan.found.push_back({language, hasLocale ? locale : language, path, version});
    } while (static_cast<int>(scan.found.size()) < MAX_FOUND_LANGUAGES && findNext(handle, &name, &isDir));
    findClose(handle);
    return scan;
}

// The locale comes first, as in "Deutsch (german)". Without a locale the scan stored the language
// twice, which gives "german (german)".
ZUString ZULanguageScan::choiceText(int index) const {
    if (index < 0 || index >= static_cast<int>(found.size())) return ZUString();
    const TZUFoundLanguage& record = found[index];
    return record.locale + ZUString(" (") + record.language + ZUString(")");
}

ZUString ZULanguageScan::filename(int index) const {
    if (index < 0 || index >= static_cast<int>(found.size())) return ZUString();
    return found[index].path;
}

namespace {

// The conversions of a printf format, one letter each ("%i" as "d"); false for a "*" width or
// precision or a directive without a conversion letter.
bool conversionLetters(const std::string& format, std::string& letters) {
    for (std::size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%') continue;
        std::size_t j = i + 1;
        if (j < format.size() && format[j] == '%') {
            // Leaves i on the second percent sign, so the loop's step passes both and "%%" adds no
            // letter.
            i = j;
            continue;
        }
        while (j < format.size() && std::strchr("-+ #0'", format[j]))
            j++;
        while (j < format.size() && (std::isdigit(static_cast<unsigned char>(format[j])) || format[j] == '.'))
            j++;
        // A star takes its number from an extra argument, which the letters could not show.
        if (j < format.size() && format[j] == '*') return false;
        while (j < format.size() && std::strchr("hlLqjzt", format[j]))
            j++;
        // Positional forms such as "%1$s" are rejected here at the dollar sign, and so is "%n",
        // which is not in the set.
        if (j >= format.size() || !std::strchr("diuoxXcpfFeEgGaAsS", format[j])) return false;
        letters.push_back(format[j] == 'i' ? 'd' : format[j]);
        i = j;
    }
    return true;
}

}  // namespace

// Conversions must agree in kind, number and order: "%s: %i" fits "%s%d", but "%d %s" does not.
// Null conversions stand for no values.
bool languageFormatFits(const ZUString& text, const char* conversions) {
    std::string have, want;
    return conversionLetters(text.toStdString(), have) && conversionLetters(conversions ? conversions : "", want) &&
           have == want;
}

ZUString languageFallbackFormat(const ZUString& text, const char* conversions) {
    static std::mutex reportedLock;
    static std::set<std::u16string> reported;
    bool first;
    {
        // insert tells whether the text is new, so repeated calls log it once. The lock covers
        // only the set and is released before logging.
        std::lock_guard<std::mutex> hold(reportedLock);
        first = reported.insert(text.units()).second;
    }
    if (first) {
        ZULOG("lang: text '%s' does not take the values %s; they are shown after it", text.toStdString().c_str(),
              conversions ? conversions : "");
    }
    // Only the conversions are returned, each with a blank in front: "%s%d" becomes " %s %d". The
    // text itself is not part of the result.
    std::string spaced;
    for (const char* c = conversions ? conversions : ""; *c; c++) {
        if (*c == '%') spaced.push_back(' ');
        spaced.push_back(*c);
    }
    return ZUString(spaced.c_str());
}
