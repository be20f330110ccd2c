#pragma once
// The typed settings store: text keys mapped to one integer, float or string each, kept in
// "preferences.xml", with one change callback called for every value set.
//
// Threads: the main thread (start-up, dialogs, node handlers, shut-down) and the render
// thread (controller scripts) get and set keys; a lock makes that safe. The callback runs
// on the thread that sets the value, outside the lock, so it may read and set keys itself.
// Never used on the audio thread: setting a key locks and allocates.

#include "base/common/ZUCriticalSection.h"
#include "base/common/ZUString.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

enum ZUPreferenceType : int {
    kPreferenceAbsent = 0,
    kPreferenceInt = 1,
    kPreferenceFloat = 2,
    kPreferenceString = 3,
};

struct TPreferenceValue {
    int32_t type = kPreferenceAbsent;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    char text[128] = {};
};

// The values an integer key may take, both ends included.
struct TPreferenceRange {
    const char* key;
    int minimum;
    int maximum;
};

// context is always the store; text is empty for integers and floats.
using ZUPreferenceChangedFunc = void (*)(void* context, const char* key, ZUPreferenceType type, int intValue,
                                         float floatValue, const char* text, bool fromDialog, bool isReplay);

class ZUPreferences {
public:
    // Longest string value and longest key read from a file, in bytes.
    static constexpr size_t kMaxTextBytes = 127;

    // Letters, digits and "_", 1 to 127 bytes. Keys come from scripts and files too; any
    // other key is refused (logged, not stored), so no key can break the file.
    static bool isValidKey(const char* key);

    ZUPreferences(const char* path, ZUPreferenceChangedFunc callback);
    ~ZUPreferences() = default;
    ZUPreferences(const ZUPreferences&) = delete;
    ZUPreferences& operator=(const ZUPreferences&) = delete;

    // onlyIfMissing non-zero: a key that exists is left alone and nothing is called (defaults).
    void setValue(const char* key, int value, int onlyIfMissing, bool fromDialog, bool isReplay);
    void setValue(const char* key, float value, int onlyIfMissing, bool fromDialog, bool isReplay);
    // Longer text is cut to 127 bytes (at a character boundary); null stores "".
    void setValue(const char* key, const char* text, int onlyIfMissing, bool fromDialog, bool isReplay);
    void setValue(const char* key, const ZUString& text, int onlyIfMissing, bool fromDialog, bool isReplay);

    // The getters never convert between types; out-values are zeroed or emptied on failure
    // (the ZUString one is left unchanged). buffer holds at least 128 bytes.
    bool getValue(const char* key, int& value) const;
    bool getValue(const char* key, float& value) const;
    bool getValue(const char* key, char* buffer) const;
    bool getValue(const char* key, ZUString* value) const;
    ZUPreferenceType getValueType(const char* key) const;

    // The ranges of the known integer keys (the table stays the caller's). An integer read
    // from a file is clamped to its key's range before anyone sees it: code acting on a key
    // may index tables with it or do arithmetic on it.
    void setRanges(const TPreferenceRange* ranges, int count);

    // Null path: the store's own. True when the file was read; then every key is replayed
    // through the callback with isReplay set. A damaged file is copied aside first (see .cpp).
    bool loadAll(const char* path = nullptr);
    // Writes only when dirty; true when nothing needed writing or the file was written.
    bool saveAll(const char* path = nullptr);

    bool isDirty() const;
    // Grows with every value stored (and every load): a saver compares it with what it wrote.
    uint64_t changeCount() const;
    const std::string& filePath() const { return path_; }

private:
    void store(const char* key, const TPreferenceValue& record, int onlyIfMissing, bool fromDialog, bool isReplay);
    bool lookup(const char* key, ZUPreferenceType type, TPreferenceValue& record) const;
    void notify(const std::string& key, const TPreferenceValue& record, bool fromDialog, bool isReplay);
    bool loadRecovered(const std::string& path, std::map<std::string, TPreferenceValue>& into);
    void clampToRanges(std::map<std::string, TPreferenceValue>& values) const;

    mutable ZUCriticalSection lock_;  // guards the fields below path_
    std::mutex saveLock_;             // one save at a time
    bool dirty_ = false;
    const std::string path_;
    ZUPreferenceChangedFunc callback_;
    std::map<std::string, TPreferenceValue> values_;
    const TPreferenceRange* ranges_ = nullptr;
    int rangeCount_ = 0;
    uint64_t generation_ = 0;  // counts stores, so a save only clears what it wrote
};
