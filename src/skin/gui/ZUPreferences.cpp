/*
 * Keeps settings as typed records in a map and moves them to and from an XML file. A setter builds
 * a cleaned record, and store puts it in the map under the lock and calls the callback after the
 * lock is released; getters copy a record out under the shared lock. loadAll parses into a map of
 * its own, falls back to a recovering read for a damaged file, then swaps the result in and
 * replays it through the callback. saveAll writes a snapshot, and the generation count tells it
 * whether a set came in meanwhile. Ranges have to be set before loadAll if the loaded values are
 * to be held to them.
 */
#include "skin/gui/ZUPreferences.h"

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUDamagedCopy.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUXml.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Copies text up to maxBytes, dropping bytes that are not UTF-8 and never splitting a
// character: either would make the saved file unreadable, and every setting with it.
std::string cleanUtf8(const char* text, size_t maxBytes) {
    std::string out;
    if (!text) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p && out.size() < maxBytes) {
        // Length 0 marks a byte that cannot start a character. lo and hi bound the second byte
        // alone, because some lead bytes allow only part of the 0x80..0xBF range.
        size_t length = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (*p < 0x80)
            length = 1;
        else if (*p >= 0xC2 && *p <= 0xDF)
            length = 2;
        else if (*p >= 0xE0 && *p <= 0xEF) {
            length = 3;
            // Lower second bytes after 0xE0 would be overlong forms, and higher ones after 0xED
            // would be surrogates; neither is valid UTF-8.
            if (*p == 0xE0) lo = 0xA0;
            if (*p == 0xED) hi = 0x9F;
        } else if (*p >= 0xF0 && *p <= 0xF4) {
            length = 4;
            // The same for four bytes: below 0x90 after 0xF0 is overlong, above 0x8F after 0xF4 is
            // past U+10FFFF.
            if (*p == 0xF0) lo = 0x90;
            if (*p == 0xF4) hi = 0x8F;
        }
        bool valid = length > 0;
        // The terminating zero fails the continuation test and ends the loop, so a character cut
        // off by the end of the text is never read past.
        for (size_t i = 1; valid && i < length; ++i) {
            unsigned char c = p[i];
            valid = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        }
        if (!valid) {
            // Only one byte is skipped, so a valid character starting right after a bad lead byte
            // is still kept.
            ++p;
            continue;
        }
        // With a limit of 127 and 126 bytes copied, a two-byte character does not fit, and the
        // result ends at 126 bytes instead of holding half of it.
        if (out.size() + length > maxBytes) break;
        out.append(reinterpret_cast<const char*>(p), length);
        p += length;
    }
    return out;
}

TPreferenceValue makeRecord(ZUPreferenceType type, int intValue, float floatValue, const char* text) {
    TPreferenceValue record;
    record.type = type;
    record.intValue = intValue;
    record.floatValue = floatValue;
    if (text) {
        // At most 127 bytes go into the zero-filled 128-byte array, so the text always keeps its
        // terminating zero without one being written.
        std::string clean = cleanUtf8(text, ZUPreferences::kMaxTextBytes);
        std::memcpy(record.text, clean.data(), clean.size());
    }
    return record;
}

// A ranged key holds a whole number: a decimal (as a script stores every number) is rounded
// to one, and either is kept within the range.
void clampToRange(const TPreferenceRange* ranges, int count, const std::string& key, TPreferenceValue& record) {
    const TPreferenceRange* range = nullptr;
    for (int i = 0; i < count && !range; ++i)
        if (key == ranges[i].key) range = &ranges[i];
    // A key without a range keeps its type and value, so a float stays a float.
    if (!range) return;
    if (record.type == kPreferenceFloat) {
        const double value = record.floatValue;
        record.type = kPreferenceInt;
        record.floatValue = 0.0f;
        // Clamping comes before rounding so that the result fits an int. With a range of 0..100,
        // 49.6 becomes 50 and 1e20 becomes 100; NaN, which clamp cannot order, becomes the
        // minimum.
        record.intValue = std::isnan(value)
                              ? range->minimum
                              : static_cast<int>(std::lround(std::clamp(value, static_cast<double>(range->minimum),
                                                                        static_cast<double>(range->maximum))));
        return;
    }
    if (record.type != kPreferenceInt) return;
    int& value = record.intValue;
    if (value >= range->minimum && value <= range->maximum) return;
    ZULOG("preferences: '%s' %d is outside %d..%d; %d is used", range->key, value, range->minimum, range->maximum,
          std::clamp(value, range->minimum, range->maximum));
    value = std::clamp(value, range->minimum, range->maximum);
}

// Copies the attribute and frees the parser's string. found tells a missing attribute from an
// empty one, as both give "".
std::string xmlAttr(xmlNode* node, const char* name, bool* found) {
    xmlChar* raw = decodeStrNode1(node, name);
    *found = raw != nullptr;
    std::string value = raw ? reinterpret_cast<const char*>(raw) : "";
    if (raw) xmlFree(raw);
    return value;
}

// Adds the direct "pref" children of root to the map. Elements with an unknown type or a refused
// name are passed over, and when a name occurs twice the later element wins.
void readPrefElements(xmlNode* root, std::map<std::string, TPreferenceValue>& into) {
    for (xmlNode* node = root ? root->children : nullptr; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), "pref") != 0)
            continue;
        int type = decodeIntNode(node, "type");
        bool found = false;
        std::string name = xmlAttr(node, "name", &found);
        // A longer name was never written by us; cutting it could merge it with another key.
        if (!ZUPreferences::isValidKey(name.c_str())) continue;
        switch (type) {
            case kPreferenceString: {
                std::string text = xmlAttr(node, "value", &found);
                // An empty value is a real setting and is kept; an element without the attribute
                // is not.
                if (found) into[name] = makeRecord(kPreferenceString, 0, 0.0f, text.c_str());
                break;
            }
            case kPreferenceFloat:
                into[name] = makeRecord(kPreferenceFloat, 0, decodeFloatNode(node, "value"), nullptr);
                break;
            case kPreferenceInt:
                into[name] = makeRecord(kPreferenceInt, decodeIntNode(node, "value"), 0.0f, nullptr);
                break;
            default:
                break;
        }
    }
}

// The damaged file is kept beside the new one, so a later save cannot wipe what it held.
void keepDamagedCopy(const std::string& path) {
    const ZUString copy = KeepDamagedCopy(ZUString(path.c_str()), kMaxSettingsCopyBytes);
    if (!copy.isEmpty())
        ZULOG("error: preferences file '%s' is damaged; a copy is kept in '%s'", path.c_str(),
              copy.toStdString().c_str());
    else
        ZULOG("error: preferences file '%s' is damaged and no copy could be written; it is not saved over",
              path.c_str());
}

}  // namespace

bool ZUPreferences::isValidKey(const char* key) {
    if (!key || !*key) return false;
    size_t length = 0;
    for (const char* c = key; *c; ++c, ++length) {
        const unsigned char b = static_cast<unsigned char>(*c);
        const bool allowed = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
        // length counts the characters before this one, so the 128th is refused and 127 pass. The
        // permitted characters are plain ASCII with no meaning in XML, which is why saveAll can
        // write keys unescaped.
        if (length >= kMaxTextBytes || !allowed) return false;
    }
    return true;
}

ZUPreferences::ZUPreferences(const char* path, ZUPreferenceChangedFunc callback)
    : path_(path ? path : ""), callback_(callback) {}

void ZUPreferences::setValue(const char* key, int value, int onlyIfMissing, bool fromDialog, bool isReplay) {
    store(key, makeRecord(kPreferenceInt, value, 0.0f, nullptr), onlyIfMissing, fromDialog, isReplay);
}

void ZUPreferences::setValue(const char* key, float value, int onlyIfMissing, bool fromDialog, bool isReplay) {
    store(key, makeRecord(kPreferenceFloat, 0, value, nullptr), onlyIfMissing, fromDialog, isReplay);
}

void ZUPreferences::setValue(const char* key, const char* text, int onlyIfMissing, bool fromDialog, bool isReplay) {
    store(key, makeRecord(kPreferenceString, 0, 0.0f, text ? text : ""), onlyIfMissing, fromDialog, isReplay);
}

void ZUPreferences::setValue(const char* key, const ZUString& text, int onlyIfMissing, bool fromDialog, bool isReplay) {
    std::string utf8 = text.toStdString();
    // The cut may split a character; cleanUtf8 drops the broken tail when the record is made.
    if (utf8.size() > 4095) utf8.resize(4095);
    setValue(key, utf8.c_str(), onlyIfMissing, fromDialog, isReplay);
}

// The path shared by all setters. Setting a key to the value it already has still marks the store
// dirty and calls the callback.
void ZUPreferences::store(const char* key, const TPreferenceValue& record, int onlyIfMissing, bool fromDialog,
                          bool isReplay) {
    if (!isValidKey(key)) {
        ZULOG("error: preference key refused (only letters, digits and _, at most 127 bytes)");
        return;
    }
    // A copy, because clamping may change type and value, and the callback has to be told what was
    // really stored.
    TPreferenceValue stored = record;
    {
        ZUExclusiveLock hold(lock_);
        auto it = values_.find(key);
        if (onlyIfMissing && it != values_.end()) return;
        // Turns a float for a ranged key into an integer, so that the integer getter finds it;
        // lookup would treat a stored float as missing.
        if (stored.type == kPreferenceFloat) clampToRange(ranges_, rangeCount_, key, stored);
        if (it != values_.end())
            it->second = stored;
        else
            values_.emplace(key, stored);
        dirty_ = true;
        ++generation_;
    }
    // Called after the lock's scope has ended, so that the callback can use the store.
    notify(key, stored, fromDialog, isReplay);
}

// The key and text pointers belong to the caller's objects and are good only during the call; a
// callback that needs them later has to copy them.
void ZUPreferences::notify(const std::string& key, const TPreferenceValue& record, bool fromDialog, bool isReplay) {
    if (!callback_) return;
    callback_(this, key.c_str(), static_cast<ZUPreferenceType>(record.type), record.intValue, record.floatValue,
              record.text, fromDialog, isReplay);
}

// A key of another type counts as not found. record is written only on success, and the getters
// rely on that: their fresh record stays absent and zeroed on failure.
bool ZUPreferences::lookup(const char* key, ZUPreferenceType type, TPreferenceValue& record) const {
    if (!key) return false;
    ZUSharedLock hold(lock_);
    auto it = values_.find(key);
    if (it == values_.end() || it->second.type != type) return false;
    record = it->second;
    return true;
}

bool ZUPreferences::getValue(const char* key, int& value) const {
    TPreferenceValue record;
    value = lookup(key, kPreferenceInt, record) ? record.intValue : 0;
    // The record has this type only if lookup filled it, so the test doubles as the found flag.
    return record.type == kPreferenceInt;
}

bool ZUPreferences::getValue(const char* key, float& value) const {
    TPreferenceValue record;
    value = lookup(key, kPreferenceFloat, record) ? record.floatValue : 0.0f;
    return record.type == kPreferenceFloat;
}

bool ZUPreferences::getValue(const char* key, char* buffer) const {
    if (!buffer) return false;
    TPreferenceValue record;
    bool found = lookup(key, kPreferenceString, record);
    // Copies all 128 bytes whatever the length of the text, so a shorter buffer would be overrun.
    std::memcpy(buffer, record.text, sizeof record.text);  // empty when not found
    return found;
}

bool ZUPreferences::getValue(const char* key, ZUString* value) const {
    if (!value || !key) return false;
    char text[sizeof(TPreferenceValue::text)];
    if (!getValue(key, text)) return false;
    *value = ZUString(text);
    return true;
}

ZUPreferenceType ZUPreferences::getValueType(const char* key) const {
    if (!key) return kPreferenceAbsent;
    ZUSharedLock hold(lock_);
    auto it = values_.find(key);
    return it == values_.end() ? kPreferenceAbsent : static_cast<ZUPreferenceType>(it->second.type);
}

bool ZUPreferences::isDirty() const {
    ZUSharedLock hold(lock_);
    return dirty_;
}

uint64_t ZUPreferences::changeCount() const {
    ZUSharedLock hold(lock_);
    return generation_;
}

// Collects the settings that can still be parsed from a damaged file. The root must still be
// "preferences", and finding no setting counts as failure, so loadAll then leaves the store as it
// was.
bool ZUPreferences::loadRecovered(const std::string& path, std::map<std::string, TPreferenceValue>& into) {
    xmlDoc* doc = readXMLFile(path.c_str(), true);
    if (!doc) return false;
    xmlNode* root = xmlDocGetRootElement(doc);
    if (root && std::strcmp(reinterpret_cast<const char*>(root->name), "preferences") == 0)
        readPrefElements(root, into);
    xmlFreeDoc(doc);
    return !into.empty();
}

// Only the pointer is kept, so the table must outlive its use here. Values already stored are not
// clamped again. A null table forces the count to 0, which keeps clampToRange from reading it.
void ZUPreferences::setRanges(const TPreferenceRange* ranges, int count) {
    ZUExclusiveLock hold(lock_);
    ranges_ = ranges;
    rangeCount_ = ranges ? count : 0;
}

// Takes no lock itself: the caller must hold lock_, which guards the ranges.
void ZUPreferences::clampToRanges(std::map<std::string, TPreferenceValue>& values) const {
    for (auto& [key, record] : values)
        clampToRange(ranges_, rangeCount_, key, record);
}

bool ZUPreferences::loadAll(const char* path) {
    std::string from = path ? path : path_;
    // Filled without the lock, so a failed load returns with the current values untouched.
    std::map<std::string, TPreferenceValue> loaded;
    xmlDoc* doc = nullptr;
    xmlNode* root = nullptr;
    if (openXMLFile(from.c_str(), "preferences", &doc, &root, 0, 0)) {
        readPrefElements(root, loaded);
        closeXMLFile(doc);
    } else {
        if (!FileHasContentToLose(ZUString(from.c_str()))) return false;  // missing or empty: nothing to lose
        // The copy is made before recovery is tried, so it is attempted even when nothing can be
        // read back.
        keepDamagedCopy(from);
        if (!loadRecovered(from, loaded)) return false;
        ZULOG("preferences: %d settings read from the damaged file", static_cast<int>(loaded.size()));
    }
    std::map<std::string, TPreferenceValue> replay;
    {
        ZUExclusiveLock hold(lock_);
        clampToRanges(loaded);
        // Replaces the whole map: keys that were set earlier but are not in the file are gone.
        values_ = std::move(loaded);
        // Marks the store dirty even though it was just read, so the next saveAll writes the
        // clamped or recovered values back.
        dirty_ = true;
        ++generation_;
        if (callback_) replay = values_;
    }
    // Walks a copy without the lock, so a callback that sets keys cannot disturb the loop. Values
    // come in key order, and one set by a callback during the replay can be followed by the older
    // loaded value of the same key.
    for (const auto& [key, record] : replay)
        notify(key, record, false, true);
    return true;
}

bool ZUPreferences::saveAll(const char* path) {
    // Taken before lock_ and held to the end, so two saves cannot write at once, while getters and
    // setters wait only for the short copy below.
    std::lock_guard<std::mutex> oneSave(saveLock_);
    std::string to = path ? path : path_;
    std::map<std::string, TPreferenceValue> snapshot;
    uint64_t generation;
    {
        ZUSharedLock hold(lock_);
        if (!dirty_) return true;
        // Values and generation are taken under one lock, so the number describes exactly this
        // copy.
        snapshot = values_;
        generation = generation_;
    }
    ZUAtomicFileStream out;
    // The file may hold secrets (broadcast password): readable by the user alone.
    if (!writeXmlHeaderUTF8(out, ZUString(to.c_str())) || !out.restrictToOwner()) {
        ZULOG("error: cannot write preferences file '%s'", to.c_str());
        out.discard();
        return false;
    }
    out << "<preferences version=\"100\">\n";
    std::vector<char> escaped;
    auto escape = [&escaped](const std::string& text) -> const char* {
        // The longest XML escape, such as &quot;, has six bytes, so a text of 127 bytes needs at
        // most 127 * 6 + 1 = 763 with its terminator.
        escaped.resize(text.size() * 6 + 1);
        EscapeStrForXML(text.c_str(), escaped.data());
        return escaped.data();
    };
    for (const auto& [key, record] : snapshot) {
        out << "\t<pref name=\"" << key << "\" value=\"";
        if (record.type == kPreferenceInt)
            out << record.intValue;
        else if (record.type == kPreferenceFloat)
            out << record.floatValue;
        else
            out << escape(record.text);
        // The type is written as its enum number and read back by readPrefElements, so renumbering
        // ZUPreferenceType would break existing files.
        out << "\" type=\"" << record.type << "\" />\n";
    }
    out << "</preferences>\n";
    if (!out.close()) {
        ZULOG("error: cannot write preferences file '%s'", to.c_str());
        // dirty_ is still set here, so a later saveAll tries again.
        return false;
    }
    ZUExclusiveLock hold(lock_);
    // If the snapshot was taken at generation 7 and a key was set during the write, the count is
    // now 8 and the store stays dirty, so the next save includes that key.
    if (generation_ == generation) dirty_ = false;
    return true;
}
