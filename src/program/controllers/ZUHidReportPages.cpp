/*
 * Turns raw HID input reports into named action events, and action values from scripts into bytes
 * of output reports, following page layouts that scripts define at run time. A script defines a
 * page first, then its detects and actions, since both look the page up by name and refuse an
 * unknown one. An incoming report goes to the first input page whose detects match, and each
 * action there decides whether its new value is worth an event. In the other direction a call
 * writes into the page's buffer and marks it dirty, without sending. Both directions locate values
 * by the same placement rule.
 */
#include "program/controllers/ZUHidReportPages.h"

#include "base/common/ZULogging.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUHardwareController.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {
struct TypeName {
    const char* name;
    int type;
};
constexpr TypeName kDataTypeNames[] = {
    {"byte", kHidByte}, {"ubyte", kHidUByte}, {"word", kHidWord}, {"uword", kHidUWord}, {"dword", kHidDWord}};
constexpr TypeName kSpecialTypeNames[] = {{"encoder", kHidEncoder},
                                          {"enc", kHidEncoder},
                                          {"jog-wheel", kHidJogWheel},
                                          {"jogwheel", kHidJogWheel},
                                          {"jw", kHidJogWheel}};

// Width in bytes of one offset unit, and the default range, by data type.
struct DataTypeLayout {
    int unitBytes;
    float minimum;
    float maximum;
    bool isSigned;
};
// Indexed by the data type's number, so the rows must stay in the order of the enum.
constexpr DataTypeLayout kLayouts[] = {
    {0, 0.0f, 1.0f, false},                    // bit (offset counts bits)
    {1, -128.0f, 127.0f, true},                // byte
    {1, 0.0f, 255.0f, false},                  // ubyte
    {2, -32768.0f, 32767.0f, true},            // word
    {2, 0.0f, 65535.0f, false},                // uword
    {4, -2147483648.0f, 2147483647.0f, true},  // dword
};

// Includes the terminating zero, so names hold at most 127 bytes.
constexpr size_t kNameBufferBytes = 128;

// A type outside the enum's range is treated as a bit instead of reading past the table.
const DataTypeLayout& layoutOf(ZUControllerDataType type) {
    return kLayouts[type >= kHidBit && type <= kHidDWord ? type : kHidBit];
}

// Where a value of the type lies: first byte and byte count (a bit lies in one byte).
bool placeOf(int length, ZUControllerDataType type, int offset, int size, int& first, int& bytes) {
    // Only single values are supported. Sizes below 1 pass, which matters because an action
    // defined without a size gets -1.
    if (size > 1 || offset < 0) return false;
    const DataTypeLayout& layout = layoutOf(type);
    // Offsets count in units of the type: word offset 3 starts at byte 6, bit offset 10 lies in
    // byte 1. The product is taken in 64 bits so that a huge script offset fails the length check
    // instead of wrapping.
    const int64_t start = layout.unitBytes == 0 ? offset / 8 : int64_t(offset) * layout.unitBytes;
    bytes = layout.unitBytes == 0 ? 1 : layout.unitBytes;
    if (start + bytes > length) return false;
    first = int(start);
    return true;
}

// A text argument as the 128-byte name buffers hold it, cut at a character boundary.
std::string nameArg(const TJSParam& param) {
    std::string text = param.type == TJSParam::kText ? param.text.toStdString() : std::string();
    if (text.size() >= kNameBufferBytes) {
        // text[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves
        // back to the lead byte, so the whole split character goes. Page and action names pass
        // through here both when defined and when looked up, so long names still match themselves.
        size_t cut = kNameBufferBytes - 1;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    return text;
}

// The controller a script names by its uniqueId, among those of the script's layer (the user data).
ZUHardwareController* controllerArg(void* user, const TJSParam& param) {
    // The cast relies on user being the ZUControllers pointer given at registration; callers must
    // check for null.
    return user ? static_cast<ZUControllers*>(user)->at(param.intValue) : nullptr;
}

// Converting a double outside int's range is undefined in C++, so large values saturate and NaN
// becomes 0.
int truncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= double(INT_MAX)) return INT_MAX;
    if (value <= double(INT_MIN)) return INT_MIN;
    return int(value);
}

// Page names are unique across both maps because js_defineHidPage refuses a name found in either.
// isInput is set only when a page is found.
ZUHidReportPage* findPage(ZUHardwareController& controller, const std::string& name, bool& isInput) {
    if (auto it = controller.inputPages().find(name); it != controller.inputPages().end()) {
        isInput = true;
        return &it->second;
    }
    if (auto it = controller.outputPages().find(name); it != controller.outputPages().end()) {
        isInput = false;
        return &it->second;
    }
    ZULOG("error: HID page name='%s' does NOT exist (looked in both in/out pages)", name.c_str());
    return nullptr;
}
}  // namespace

// A null or unknown name silently becomes a bit, so a misspelt type raises no error. The
// comparison is case-sensitive.
ZUControllerDataType getControllerDataTypeFromString(const char* name) {
    for (const TypeName& entry : kDataTypeNames)
        if (name && !std::strcmp(name, entry.name)) return ZUControllerDataType(entry.type);
    return kHidBit;
}

ZUControllerDataSpecialType getControllerDataSpecialTypeFromString(const char* name) {
    for (const TypeName& entry : kSpecialTypeNames)
        if (name && !std::strcmp(name, entry.name)) return ZUControllerDataSpecialType(entry.type);
    return kHidPlain;
}

// Returns false and leaves value untouched when the place does not fit in the buffer. Multi-byte
// values are read low byte first.
bool getBufferSpecificValue(const unsigned char* buffer, int length, ZUControllerDataType type, int offset, int size,
                            int& value) {
    int first = 0, bytes = 0;
    if (!placeOf(length, type, offset, size, first, bytes)) return false;
    const unsigned char* p = buffer + first;
    switch (type) {
        case kHidByte:
            value = int8_t(p[0]);
            break;
        case kHidUByte:
            value = p[0];
            break;
        case kHidWord:
            // The step through int16_t restores the sign: bytes 0xFF 0xFF read as 65535 and become
            // -1.
            value = int16_t(uint16_t(p[0] | p[1] << 8));
            break;
        case kHidUWord:
            value = uint16_t(p[0] | p[1] << 8);
            break;
        case kHidDWord:
            // Each byte is widened to unsigned before shifting, since a high top byte shifted by
            // 24 would overflow a signed int.
            value = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
            break;
        default:
            // Bit offsets count from the most significant bit. The result is the masked bit, not
            // 1: offset 10 gives 0x20, that is 32, when set and 0 when clear.
            value = p[0] & (0x80 >> (offset % 8));
            break;
    }
    return true;
}

// Counterpart of getBufferSpecificValue with the same offsets and byte order. Returns false
// without writing when the place does not fit.
bool setBufferSpecificValue(unsigned char* buffer, int length, ZUControllerDataType type, int offset, int size,
                            int value) {
    int first = 0, bytes = 0;
    if (!placeOf(length, type, offset, size, first, bytes)) return false;
    unsigned char* p = buffer + first;
    if (type == kHidBit || type < kHidBit || type > kHidDWord) {
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (offset % 8));
        // Any non-zero value sets the bit; the other seven bits of the byte keep their state.
        p[0] = static_cast<unsigned char>(value ? (p[0] | mask) : (p[0] & ~mask));
        return true;
    }
    // Only the low bytes that fit the type are written, without clamping: 300 sent to a ubyte is
    // stored as 44.
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(bits >> (8 * i));
    return true;
}

// Maps a raw value to a fraction, without clamping values outside the given range. A zero bound
// yields 0 instead of a division by zero.
float convertSpecificValueToFloat(int value, ZUControllerDataType type, float minimum, float maximum) {
    if (type == kHidBit || type < kHidBit || type > kHidDWord) return value ? 1.0f : 0.0f;
    const double v = value;
    // Unsigned types scale from zero and ignore minimum: 51 with a maximum of 255 gives 0.2.
    if (!layoutOf(type).isSigned) return maximum == 0.0f ? 0.0f : float(v / maximum);
    // Positive and negative halves scale separately, so raw 0 lands exactly on 0.5 although the
    // range is lopsided. For a byte, 127 gives 1.0, -64 gives 0.25 and -128 gives 0.
    if (v >= 0) return maximum == 0.0f ? 0.0f : float((v / maximum + 1.0) * 0.5);
    return minimum == 0.0f ? 0.0f : float((-v / minimum + 1.0) * 0.5);
}

// Stores the new raw value in the action and returns whether it should be reported. Encoders and
// jog wheels report the signed change since the last report, other actions the converted value.
bool takeHidActionValue(TZUControllerData& action, int newValue, double& reported) {
    if (action.hasValue && newValue == action.value) return false;
    // The first value has no predecessor, so it serves as its own. An encoder then sees a change
    // of 0 and stays silent, while a plain action still reports its starting position.
    if (!action.hasValue) {
        action.value = newValue;
        action.hasValue = true;
    }
    bool report = true;
    if (action.specialType == kHidEncoder || action.specialType == kHidJogWheel) {
        // 64 bits: a dword's change and its range overflow int.
        double change = double(int64_t(newValue) - int64_t(action.value));
        // A type holds at most 2^bits values, whatever its (float) range rounds to.
        const DataTypeLayout& layout = layoutOf(action.dataType);
        const double span = layout.unitBytes == 0 ? 2.0 : std::ldexp(1.0, 8 * layout.unitBytes);
        // The number of distinct counter positions: 16 for a range of 0 to 15. The span limits it
        // because a dword's maximum rounds up as a float and would make the range one too large.
        const double range = std::min(span, double(action.maximum) - double(action.minimum) + 1.0);
        // A jump of more than half the range is taken as a wrap in the other direction. For a
        // ubyte going from 250 to 5 the change is -245, and adding 256 gives 11 steps forward.
        // Truncation keeps the steps whole when a script sets a fractional range.
        if (std::fabs(change) > range / 2) change = std::trunc(change > 0 ? change - range : change + range);
        reported = change;
        report = change != 0;
    } else {
        reported = convertSpecificValueToFloat(newValue, action.dataType, action.minimum, action.maximum);
    }
    action.value = newValue;
    return report;
}

void processHidReport(ZUHidReportPages& inputPages, const unsigned char* report, int length, ZUHidActionSink sink,
                      void* context) {
    // All detects of a page must match. A page without detects matches every report, so pages that
    // come after it in the map are not reached.
    for (auto& [name, page] : inputPages) {
        bool matches = true;
        for (const auto& [key, detect] : page.detects) {
            int value = 0;
            if (!getBufferSpecificValue(report, length, detect.dataType, detect.offset, detect.size, value) ||
                value != detect.value) {
                matches = false;
                break;
            }
        }
        if (!matches) continue;
        for (auto& [key, action] : page.actions) {
            int value = 0;
            double reported = 0;
            // An action whose place lies beyond a short report is skipped and keeps its last
            // value.
            if (getBufferSpecificValue(report, length, action.dataType, action.offset, action.size, value) &&
                takeHidActionValue(action, value, reported))
                sink(context, key.second, key.first, reported);
        }
        // One report serves one page only, even if others would match as well.
        return;
    }
}

// Like the other three script functions here, it returns false on success too, so the result does
// not tell whether the call worked.
bool js_defineHidPage(int count, TJSParam* args, TJSParam*, void* user) {
    if (count != 3) {
        ZULOG("js params error -- should be: defineHidPage(uniqueId,pageName,isInputPage);");
        return false;
    }
    ZUHardwareController* controller = controllerArg(user, args[0]);
    if (!controller) return false;
    const std::string name = nameArg(args[1]);
    if (controller->inputPages().count(name)) {
        ZULOG("error: HID page name='%s' already exists (defined as an 'IN' page)", name.c_str());
        return false;
    }
    if (controller->outputPages().count(name)) {
        ZULOG("error: HID page name='%s' already exists (defined as an 'OUT' page)", name.c_str());
        return false;
    }
    (args[2].intValue != 0 ? controller->inputPages() : controller->outputPages())[name] = ZUHidReportPage();
    return false;
}

bool js_defineHidPageDetect(int count, TJSParam* args, TJSParam*, void* user) {
    if (count != 6) {
        ZULOG("js params error -- should be: defineHidPageDetect(uniqueId,pageName,type,offset,size,value);");
        return false;
    }
    ZUHardwareController* controller = controllerArg(user, args[0]);
    if (!controller) return false;
    const std::string pageName = nameArg(args[1]);
    bool isInput = false;
    ZUHidReportPage* page = findPage(*controller, pageName, isInput);
    if (!page) return false;
    const ZUControllerDataType type = getControllerDataTypeFromString(nameArg(args[2]).c_str());
    const int offset = args[3].intValue, size = args[4].intValue;
    if (offset < 0) {
        ZULOG("error: HID detect on page '%s' with negative offset %d refused", pageName.c_str(), offset);
        return false;
    }
    char name[kNameBufferBytes];
    std::snprintf(name, sizeof(name), "type%d-offset%d-size%d", int(type), offset, size);
    // The key is built from the place alone, so a second detect at the same type, offset and size
    // replaces the first one's value. Deck -1 is just a filler, as detects belong to no deck.
    TZUControllerData& detect = page->detects[{-1, name}];
    detect = TZUControllerData{kHidPlain, type, offset, size, args[5].intValue, -1.0f, -1.0f, true};
    // Output detects are the fixed bytes of the output report.
    if (!isInput) setBufferSpecificValue(page->buffer + 1, kHidOutputPayloadBytes, type, offset, size, detect.value);
    return false;
}

// Adds one action to an existing page; everything after offset is optional. A duplicate of the
// same name and deck is refused and the first definition stays.
bool js_defineHidPageAction(int count, TJSParam* args, TJSParam*, void* user) {
    if (count < 6) {
        ZULOG(
            "js params error -- should be: "
            "defineHidPageAction(uniqueId,pageName,actionName,deck,type,offset[,size,min,max,specialTypeName]);");
        return false;
    }
    ZUHardwareController* controller = controllerArg(user, args[0]);
    const int deck = args[3].intValue;
    // Deck numbers above 1 are dropped without a log entry; negative ones are accepted.
    if (!controller || deck > 1) return false;
    const std::string pageName = nameArg(args[1]);
    const std::string actionName = nameArg(args[2]);
    bool isInput = false;
    ZUHidReportPage* page = findPage(*controller, pageName, isInput);
    if (!page) return false;
    const TZUControllerKey key{deck, actionName};
    if (page->actions.count(key)) {
        ZULOG("error: HID action name='%s' already exists", actionName.c_str());
        return false;
    }
    const int offset = args[5].intValue;
    if (offset < 0) {
        ZULOG("error: HID action '%s' with negative offset %d refused", actionName.c_str(), offset);
        return false;
    }
    TZUControllerData action;
    action.dataType = getControllerDataTypeFromString(nameArg(args[4]).c_str());
    action.offset = offset;
    action.size = count > 6 ? args[6].intValue : -1;
    float minimum = count > 7 ? args[7].realValue : -1.0f;
    float maximum = count > 8 ? args[8].realValue : -1.0f;
    // -1 stands for "use the type's default", so a script cannot ask for a bound of exactly -1: a
    // byte given minimum -1 gets -128.
    if (minimum == -1.0f) minimum = layoutOf(action.dataType).minimum;
    if (maximum == -1.0f) maximum = layoutOf(action.dataType).maximum;
    action.minimum = minimum;
    action.maximum = maximum;
    action.specialType = count > 9 ? getControllerDataSpecialTypeFromString(nameArg(args[9]).c_str()) : kHidPlain;
    // A bit starts out as already having a value, so the first report raises no event for a bit
    // that equals it. Wider types wait for their first report.
    action.hasValue = action.dataType == kHidBit;
    page->actions[key] = action;
    return false;
}

// Sets an output action's value in every output page that has this name and deck, so one call can
// make several pages dirty.
bool js_callHidPageAction(int count, TJSParam* args, TJSParam*, void* user) {
    if (count != 4) {
        ZULOG("js params error -- should be: callHidPageAction(uniqueId,actionName,deck,value);");
        return false;
    }
    ZUHardwareController* controller = controllerArg(user, args[0]);
    const int deck = args[2].intValue;
    if (!controller || deck > 1) return false;
    const std::string actionName = nameArg(args[1]);
    const double real = args[3].realValue;
    // The script's number loses its fraction here, so 0.9 sent to a bit clears it.
    const int value = truncateToInt(real);
    bool found = false;
    for (auto& [name, page] : controller->outputPages()) {
        auto it = page.actions.find({deck, actionName});
        if (it == page.actions.end()) continue;
        found = true;
        it->second.value = value;
        // Byte 0 of the buffer is kept for the report id, so output offsets count from the byte
        // after it.
        setBufferSpecificValue(page.buffer + 1, kHidOutputPayloadBytes, it->second.dataType, it->second.offset,
                               it->second.size, value);
        page.dirty = true;
    }
    if (!found)
        ZULOG("error: action NOT found - callHidPageAction actionName=%s, deck=%d, value=%f", actionName.c_str(), deck,
              real);
    return false;
}

// user must be the layer's ZUControllers pointer, because controllerArg casts it back from void*
// unchecked.
void defineHidPageFunctions(ZUJavaScript* engine, void* user) {
    if (!engine) return;
    engine->defineFunction("defineHidPage", 3, js_defineHidPage, user);
    engine->defineFunction("defineHidPageDetect", 6, js_defineHidPageDetect, user);
    engine->defineFunction("defineHidPageAction", 6, js_defineHidPageAction, user);
    engine->defineFunction("callHidPageAction", 4, js_callHidPageAction, user);
}

// Does nothing for a null or unloaded script, or one without an owner, since the functions need
// both an engine and a layer to look controllers up in.
void defineHidPageCallback(ZUControllerScript* script) {
    if (script && script->isLoaded() && script->owner()) defineHidPageFunctions(script->getScript(), script->owner());
}
