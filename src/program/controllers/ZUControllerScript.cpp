/*
 * Loads a mapping script into an engine, asks it which devices it serves and keeps the answers as
 * plain fields. The engine is disposable: scanFolder drops it straight after the metadata are
 * read, and getScript builds it again from the file when it is next needed. The matching methods
 * therefore work on the stored fields and need no engine. A load that fails leaves the script
 * without an engine, but the object and its path remain.
 */
#include "program/controllers/ZUControllerScript.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {
constexpr const char* kNone = "none";
constexpr size_t kReadBlockBytes = 8192;

// Copies UTF-8 text into a fixed field, cut at a character boundary.
void copyText(char* field, const char* text) {
    size_t length = std::strlen(text);
    if (length >= ZUControllerScript::kTextSize) {
        length = ZUControllerScript::kTextSize - 1;
        // The byte at the cut decides: while it is a continuation byte (10xxxxxx) the cut moves
        // back to that character's first byte, which is then dropped too. A text of 130 bytes is
        // cut at 127, or up to three bytes earlier if a character straddles that point.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(field, text, length);
    field[length] = '\0';
}

// Closes the file on every return path of readScriptFile; unique_ptr does not call it for a null
// pointer.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The file's text, or false with the reason logged.
bool readScriptFile(const char* path, std::string& text) {
    std::unique_ptr<FILE, FileCloser> file(OpenRegularFile(path));
    if (!file) {
        ZULOG("error reading js script '%s'", path);
        return false;
    }
    // One byte more than the limit, so that an oversized file can be told from a full one. With
    // 131071 bytes the sixteenth read gets 8191 of 8192 and ends the loop; with 131072 the buffer
    // fills, want becomes 0 and the file is refused.
    std::vector<char> buffer(kMaxControllerScriptBytes + 1);
    size_t used = 0;
    while (true) {
        const size_t want = std::min(kReadBlockBytes, buffer.size() - used);
        if (want == 0) {
            ZULOG("error - js script '%s' is larger than %ld bytes", path, kMaxControllerScriptBytes);
            return false;
        }
        const size_t got = std::fread(buffer.data() + used, 1, want, file.get());
        used += got;
        // A short read means end of file or an error; ferror below tells the two apart.
        if (got < want) break;
    }
    if (std::ferror(file.get())) {
        ZULOG("error reading js script '%s'", path);
        return false;
    }
    text.assign(buffer.data(), used);
    return true;
}

TJSParam integerOne() {
    TJSParam one;
    one.type = TJSParam::kInt;
    one.intValue = 1;
    return one;
}
}  // namespace

ZUControllerScript::ZUControllerScript(const char* path, ZUControllerScriptDefineCallback defineCallback)
    : defineCallback_(std::move(defineCallback)) {
    // The text fields have no initialisers, so they are filled here before load can fail and leave
    // them unset. The result of load is not looked at: a script that could not be read still
    // exists, with device type -1 and "none" in its texts.
    clear();
    if (path) path_ = path;
    load(path, true);
}

ZUControllerScript::~ZUControllerScript() {
    clear();
}

void ZUControllerScript::clear() {
    unload();
    path_.clear();
    setDefaults(-1);
}

// Type -1 marks a script whose metadata were not read; readMetadata passes the MIDI type instead,
// as the starting point for a script that names no type.
void ZUControllerScript::setDefaults(int deviceType) {
    deviceType_ = deviceType;
    fileVersion_ = 0;
    for (char* text :
         {friendlyName_, sysexId_, sysexId2_, inputName_, inputName2_, outputName_, outputName2_, hidDeviceName_})
        copyText(text, kNone);
    midiVid_ = midiPid_ = midiVid2_ = midiPid2_ = 0;
    hidVid_ = hidPid_ = hidVid2_ = hidPid2_ = 0;
}

// Pointers handed out by getScript are invalid after this.
void ZUControllerScript::unload() {
    delete engine_;
    engine_ = nullptr;
}

bool ZUControllerScript::load(const char* path, bool readMetadataToo) {
    // The old engine goes first, so after any failure below isLoaded() is false rather than
    // reporting an engine of the previous load.
    unload();
    if (!path) return false;
    if (path_ != path) path_ = path;
    if (!readMetadataToo) ZULOG("reloading script '%s'", path);

    std::string text;
    if (!readScriptFile(path, text)) return false;
    // A NUL inside the file would end the source early; the engine sees what precedes it.
    const bool bom = text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
                     static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
    // A leading UTF-8 byte order mark (EF BB BF) is skipped, so that the source starts at its
    // first real character.
    engine_ = ZUJavaScript::create(text.c_str() + (bom ? 3 : 0));
    if (!engine_) {
        ZULOG("error - script object was not created ok BOM=%d '%s'", bom ? 1 : 0, path);
        return false;
    }
    // The callback receives only the script, so engine_ has to be set by now. It runs before isOk
    // is looked at and can therefore be given an engine whose script did not evaluate.
    if (defineCallback_) defineCallback_(this);
    if (!engine_->isOk()) {
        ZULOG("error - script was not evaluated ok BOM=%d '%s'", bom ? 1 : 0, path);
        unload();
        return false;
    }
    // A reload ends here: the version is not asked again and the device ids stay those of the
    // scan, even if the file has changed since.
    if (!readMetadataToo) return true;

    // Only the answer 1 is accepted; the default of -1 turns a missing answer into a refusal.
    const int languageVersion = readInt("getLanguageVersion", -1, false);
    if (languageVersion != 1) {
        ZULOG("error - js script getLanguageVersion: %d", languageVersion);
        unload();
        return false;
    }
    readMetadata();
    return true;
}

// Callers must check for null, and should fetch the engine again rather than keep it across an
// unload.
ZUJavaScript* ZUControllerScript::getScript() {
    if (engine_) return engine_;
    if (path_.empty()) {
        ZULOG("fatal error: could not reload script: empty filename");
        return nullptr;
    }
    // A copy, so that the text passed to load does not point into the member that load may assign.
    const std::string path = path_;
    if (!load(path.c_str(), false)) {
        ZULOG("fatal error: could not reload script '%s'", path.c_str());
        return nullptr;
    }
    return engine_;
}

// Needs a live engine; load and readMetadata call it only after creating one.
int ZUControllerScript::readInt(const char* function, int defaultValue, bool withArgument) {
    int result = defaultValue;
    const TJSParam one = integerOne();
    engine_->callFunctionGetResultAsInt(function, withArgument ? 1 : 0, withArgument ? &one : nullptr, result,
                                        defaultValue, true);
    return result;
}

// The field's present text serves as the default and is overwritten only on success, so a question
// without an answer leaves "none" standing. The answer goes through a buffer of the engine's
// result size and is then cut to fit the field.
bool ZUControllerScript::readText(const char* function, char* field) {
    char result[ZUJavaScript::kResultTextSize];
    const TJSParam one = integerOne();
    const bool got = engine_->callFunctionGetResultAsString(function, 1, &one, result, field, true);
    if (got) copyText(field, result);
    return got;
}

void ZUControllerScript::readMetadata() {
    // Starting from the defaults matters because the questions at the end are conditional: a field
    // that is not asked for must read "none", not an earlier answer.
    setDefaults(kDeviceMidi);
    fileVersion_ = readInt("getFileVersion", 0, false);
    char text[ZUJavaScript::kResultTextSize];
    if (engine_->callFunctionGetResultAsString("getControllerUserFriendlyName", 0, nullptr, text, kNone, true))
        copyText(friendlyName_, text);
    // Just these three spellings select HID; any other answer means MIDI.
    if (engine_->callFunctionGetResultAsString("getControllerType", 0, nullptr, text, "midi", true)) {
        const bool hid = !std::strcmp(text, "hid") || !std::strcmp(text, "HID") || !std::strcmp(text, "Hid");
        deviceType_ = hid ? kDeviceHid : kDeviceMidi;
    }
    midiVid_ = readInt("getSupportedMidiDeviceVID", 0, true);
    midiPid_ = readInt("getSupportedMidiDevicePID", 0, true);
    midiVid2_ = readInt("getSupportedMidiDeviceVID2", 0, true);
    midiPid2_ = readInt("getSupportedMidiDevicePID2", 0, true);
    hidVid_ = readInt("getSupportedHidDeviceVID", 0, true);
    hidPid_ = readInt("getSupportedHidDevicePID", 0, true);
    hidVid2_ = readInt("getSupportedHidDeviceVID2", 0, true);
    hidPid2_ = readInt("getSupportedHidDevicePID2", 0, true);
    readText("getSupportedHidDeviceName", hidDeviceName_);

    // A SysEx id takes precedence: once the script gives one, the input names are not asked for
    // and stay "none". Otherwise both the first input and the first output name must be answered
    // before the second pair is tried.
    if (readText("getSupportedMidiSysExIdString", sysexId_)) {
        readText("getSupportedMidiSysExIdString2", sysexId2_);
        if (readText("getSupportedMidiDeviceNameForOutput", outputName_))
            readText("getSupportedMidiDeviceNameForOutput2", outputName2_);
    } else if (readText("getSupportedMidiDeviceNameForInput", inputName_) &&
               readText("getSupportedMidiDeviceNameForOutput", outputName_)) {
        readText("getSupportedMidiDeviceNameForInput2", inputName2_);
        readText("getSupportedMidiDeviceNameForOutput2", outputName2_);
    }
}

bool ZUControllerScript::matchesMIDI_USB(int vid, int pid) const {
    return (vid == midiVid_ && pid == midiPid_) || (vid == midiVid2_ && pid == midiPid2_);
}

bool ZUControllerScript::matchesHID_USB(int vid, int pid) const {
    // Zero is what an unanswered id question leaves behind, so without this test a device
    // reporting 0:0 would match every script that has no HID ids.
    if (vid == 0 || pid == 0) return false;
    // Vendor and product must come from the same pair; the first vendor with the second product is
    // no match.
    return (vid == hidVid_ && pid == hidPid_) || (vid == hidVid2_ && pid == hidPid2_);
}

bool ZUControllerScript::matchesMIDI_sysexid(const char* reply) const {
    if (!reply) return false;
    // The id need only be the beginning of the reply, and case counts here, unlike in the name
    // comparisons below.
    for (const char* id : {sysexId_, sysexId2_})
        if (!std::strncmp(reply, id, std::strlen(id))) return true;
    return false;
}

bool ZUControllerScript::matchesMIDI_nameInput(const char* name) const {
    return name && (!strcasecmp(name, inputName_) || !strcasecmp(name, inputName2_));
}

bool ZUControllerScript::matchesMIDI_nameOutput(const char* name) const {
    return name && (!strcasecmp(name, outputName_) || !strcasecmp(name, outputName2_));
}

ZUControllerScript::Metadata ZUControllerScript::metadata() const {
    // The order must follow the declaration of Metadata. The texts are pointers into this script's
    // own fields, so the result must not outlive the script.
    return {midiVid_, midiPid_,  midiVid2_,  midiPid2_,   hidVid_,     hidPid_,      hidVid2_,      hidPid2_,
            sysexId_, sysexId2_, inputName_, inputName2_, outputName_, outputName2_, hidDeviceName_};
}

void ZUControllerScripts::scanFolder(const char* folder, const ZUControllerScriptDefineCallback& defineCallback) {
    if (!folder || !*folder) return;
    std::string base = folder;
    if (base.back() != '/') base += '/';
    std::vector<std::string> names;
    // POSIX rather than std::filesystem: its shared state type, instrumented in our build,
    // would also serve the script engine's library and trip the sanitizer there.
    if (DIR* dir = opendir(folder)) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat info;
            // The length test keeps size() - 3 from wrapping around for names of one or two
            // characters, such as the "." entry.
            if (name.size() < 3 || name.compare(name.size() - 3, 3, ".js") != 0) continue;
            // stat follows symbolic links, so a link to a regular file is accepted. An entry that
            // stat cannot read is kept as well, and its load then logs the failure.
            if (stat((base + name).c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
                // A named pipe would keep the start waiting for a writer.
                if (!S_ISDIR(info.st_mode))
                    ZULOG("controller script '%s%s' is not a regular file: skipped", base.c_str(), name.c_str());
                continue;
            }
            names.push_back(name);
        }
        closedir(dir);
    }
    // The folder lists in no fixed order; scripts are tried in table order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = base + name;
        if (path.size() > kMaxControllerScriptPathBytes) {
            ZULOG("controller script path longer than %zu bytes skipped: '%.200s...'", kMaxControllerScriptPathBytes,
                  path.c_str());
            continue;
        }
        if (total_ >= kMaxControllerScripts) {
            ZULOG("more than %d controller scripts: '%s' skipped", kMaxControllerScripts, path.c_str());
            continue;
        }
        auto* script = new ZUControllerScript(path.c_str(), defineCallback);
        // The constructor has already read the metadata; dropping the engine here keeps a full
        // table from holding 256 engines at once.
        script->unload();
        scripts_[total_++] = script;
    }
}

void ZUControllerScripts::deleteAll() {
    for (int i = 0; i < total_; ++i) {
        delete scripts_[i];
        scripts_[i] = nullptr;
    }
    total_ = 0;
}

// The next getScript of each script reads its file again, so edited code takes effect without a
// new scan.
void ZUControllerScripts::unloadAll() {
    for (int i = 0; i < total_; ++i)
        if (scripts_[i]) scripts_[i]->unload();
}
