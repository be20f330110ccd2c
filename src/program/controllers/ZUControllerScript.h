#pragma once
// One controller mapping script: its file, its metadata (which device it serves) and its
// script engine, plus the table of scripts in matching order. The table and the scripts are
// used by the tick (controllers thread) and by start-up and shut-down on the main thread,
// never at the same time; no lock guards them.

#include "program/controllers/ZUJavaScript.h"

#include <functional>
#include <string>

class ZUControllerScript;
class ZUControllers;

// Defines the host functions on a freshly created engine; called on every (re)load.
using ZUControllerScriptDefineCallback = std::function<void(ZUControllerScript*)>;

class ZUControllerScript {
public:
    static constexpr int kTextSize = 128;
    static constexpr int kDeviceMidi = 0;
    static constexpr int kDeviceHid = 1;

    ZUControllerScript(const char* path, ZUControllerScriptDefineCallback defineCallback);
    ~ZUControllerScript();
    ZUControllerScript(const ZUControllerScript&) = delete;
    ZUControllerScript& operator=(const ZUControllerScript&) = delete;

    bool load(const char* path, bool readMetadata);
    // The engine, reloaded (without metadata) when unloaded; null when that fails.
    ZUJavaScript* getScript();
    void unload();
    bool isLoaded() const { return engine_ != nullptr; }
    // The layer whose controllers the script serves (its host functions reach them through
    // it); null for a script no layer scanned.
    ZUControllers* owner() const { return owner_; }
    void setOwner(ZUControllers* owner) { owner_ = owner; }

    int getDeviceType() const { return deviceType_; }
    const char* getFriendlyName() const { return friendlyName_; }
    const char* getPath() const { return path_.c_str(); }
    int getFileVersion() const { return fileVersion_; }

    bool matchesMIDI_USB(int vid, int pid) const;
    bool matchesHID_USB(int vid, int pid) const;
    bool matchesMIDI_sysexid(const char* reply) const;
    bool matchesMIDI_nameInput(const char* name) const;
    bool matchesMIDI_nameOutput(const char* name) const;

    // Metadata as read at the scan (tests and the settings pages look at them).
    struct Metadata {
        int midiVid, midiPid, midiVid2, midiPid2;
        int hidVid, hidPid, hidVid2, hidPid2;
        const char* sysexId;
        const char* sysexId2;
        const char* inputName;
        const char* inputName2;
        const char* outputName;
        const char* outputName2;
        const char* hidDeviceName;
    };
    Metadata metadata() const;

private:
    void clear();
    void setDefaults(int deviceType);
    void readMetadata();
    int readInt(const char* function, int defaultValue, bool withArgument);
    bool readText(const char* function, char* field);

    std::string path_;
    ZUJavaScript* engine_ = nullptr;
    ZUControllerScriptDefineCallback defineCallback_;
    ZUControllers* owner_ = nullptr;
    int deviceType_ = -1;
    int fileVersion_ = 0;
    char friendlyName_[kTextSize];
    int midiVid_ = 0, midiPid_ = 0, midiVid2_ = 0, midiPid2_ = 0;
    char sysexId_[kTextSize], sysexId2_[kTextSize];
    char inputName_[kTextSize], inputName2_[kTextSize];
    char outputName_[kTextSize], outputName2_[kTextSize];
    int hidVid_ = 0, hidPid_ = 0, hidVid2_ = 0, hidPid2_ = 0;
    char hidDeviceName_[kTextSize];
};

constexpr int kMaxControllerScripts = 256;
// A script file must fit the read buffer with its terminating NUL.
constexpr long kMaxControllerScriptBytes = 131071;
constexpr size_t kMaxControllerScriptPathBytes = 1023;

// The controller layer's table of scripts, in scan order (ZUControllers owns one); written
// only by scanFolder and deleteAll (main thread, the tick not running), read by the tick.
class ZUControllerScripts {
public:
    ZUControllerScripts() = default;
    ~ZUControllerScripts() { deleteAll(); }
    ZUControllerScripts(const ZUControllerScripts&) = delete;
    ZUControllerScripts& operator=(const ZUControllerScripts&) = delete;

    int count() const { return total_; }
    // Null for an index outside the table.
    ZUControllerScript* at(int index) const { return index >= 0 && index < total_ ? scripts_[index] : nullptr; }
    // Adds every "*.js" file of the folder (names in byte order) to the table, unloaded.
    void scanFolder(const char* folder, const ZUControllerScriptDefineCallback& defineCallback);
    // Destroys every script and empties the table.
    void deleteAll();
    // Destroys every script's engine; metadata stay.
    void unloadAll();

private:
    ZUControllerScript* scripts_[kMaxControllerScripts] = {};
    int total_ = 0;
};
