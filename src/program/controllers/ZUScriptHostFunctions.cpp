/*
 * Binds the names scripts can call to native handlers and turns script arguments into actions on
 * the program and values back to the script. The engine enters a handler with an argument array
 * and the untyped pointer given at registration; the handler checks the count, narrows the
 * arguments, acts through the controller host or the controller layer behind that pointer, and
 * fills the result. A skin script gets the set that needs only the host, while a controller script
 * gets that set plus the functions that address a controller by its id. Access to settings runs
 * through one constant rule table consulted before reading or writing. The colour table is state
 * kept on the controller between calls, so a script has to set it before a nearest-colour search
 * can find anything.
 */
#include "program/controllers/ZUScriptHostFunctions.h"

#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUUtils.h"
#include "program/controllers/CZUMidiOut.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllerScript.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUEngineValues.h"
#include "program/controllers/ZUHardwareController.h"
#include "program/controllers/ZUHidReportPages.h"
#include "program/controllers/ZUScriptCommands.h"
#include "skin/gui/ZUPreferences.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {
constexpr int kMaxSysExBytes = 256;
// The text limits count the terminating zero, so 128 leaves room for 127 bytes of text once
// textArg has cut it.
constexpr int kNameBytes = 128;
constexpr int kSettingNameBytes = 256;
constexpr int kColorValueBytes = 16;

struct SettingRule {
    const char* key;
    TZUScriptSettingAccess access;
};
// Only exceptions are listed: a key without a row is open. Closed keys can be neither read nor
// written by scripts, read-only keys can be read but not written.
constexpr SettingRule kSettingRules[] = {
    {"BroadcastPass", kScriptSettingClosed},        {"LinkVideoFolder", kScriptSettingClosed},
    {"KSRBackgroundFile", kScriptSettingClosed},    {"CurrentOverlaysFilename", kScriptSettingClosed},
    {"BroadcastHost", kScriptSettingReadOnly},      {"BroadcastPort", kScriptSettingReadOnly},
    {"BroadcastMount", kScriptSettingReadOnly},     {"BroadcastUser", kScriptSettingReadOnly},
    {"BroadcastType", kScriptSettingReadOnly},      {"BroadcastAllowPlain", kScriptSettingReadOnly},
    {"DisablePulselocker", kScriptSettingReadOnly},
};

void setInt(TJSParam* result, int value) {
    result->type = TJSParam::kInt;
    result->intValue = value;
}

void setText(TJSParam* result, const char* text) {
    result->type = TJSParam::kText;
    result->text = ZUString(text);
}

// The argument's text cut to size - 1 bytes at a character boundary; "" for a non-text.
std::string textArg(const TJSParam& arg, size_t size) {
    // A number or boolean is not converted: it yields an empty string, so handlers that need text
    // see it as missing.
    if (arg.type != TJSParam::kText) return "";
    std::string text = arg.text.toStdString();
    if (text.size() >= size) {
        size_t cut = size - 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back until it no
        // longer splits one. With size 4, "abé" is the four bytes 61 62 C3 A9: the cut starts at
        // 3, finds A9, moves to 2 and leaves "ab". Without this step the text could end in half a
        // character.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    return text;
}

// The user data of the functions every script gets: the host they act through.
ZUControllerHost& hostOf(void* user) {
    return *static_cast<ZUControllerHost*>(user);
}

// The user data of a controller script's own functions: its layer. The controller a script
// names by its uniqueId is one of that layer's.
ZUHardwareController* controllerOf(void* user, int uniqueId) {
    // The result has to be tested for null before use, since the id comes straight from the
    // script.
    return static_cast<ZUControllers*>(user)->at(uniqueId);
}

// The items of an array argument as bytes, when the call has exactly three arguments and
// the array exactly size items; logs the matching usage text otherwise.
bool bytesArgument(int count, const TJSParam* args, const char* usage, std::vector<unsigned char>& bytes) {
    // The count comes first because the checks below read args[1] and args[2].
    if (count != 3) {
        ZULOG("js params error -- should be: %s;", usage);
        return false;
    }
    const int size = args[2].intValue;
    // The stated size must equal the array's length, not merely fit in it: three items with size 2
    // are refused. An empty array with size 0 passes and gives no bytes, which the senders then
    // ignore.
    if (args[1].type != TJSParam::kArray || args[1].itemCount != size) {
        ZULOG("js params error -- should be: %s; -- data should be an array!", usage);
        return false;
    }
    bytes.resize(size_t(size > 0 ? size : 0));
    // The cast keeps the low eight bits, so 256 becomes 0 and -1 becomes 255.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(args[1].items[i].intValue);
    return true;
}

// Reads name, deck (default -1) and scroll size (default -1); false when the deck is past 1.
bool engineValue(ZUControllerHost& host, int count, TJSParam* args, int& kind, int& integer, double& real, char* text) {
    const std::string name = textArg(args[0], kEngineValueTextBytes);
    const int deck = count > 1 ? args[1].intValue : -1;
    const int scroll = count > 2 ? args[2].intValue : -1;
    kind = kEngineValueUnknown;
    // Decks 0 and 1 and negative values go on to the lookup. On false the outputs hold no value
    // that the caller may use.
    if (deck > 1) return false;
    GetEngineValue(host, name.c_str(), deck, integer, real, text, kind, scroll);
    return true;
}

// Deep copy: arrays are allocated anew at each level of nesting, so the copy shares no item array
// with the source.
void copyParam(const TJSParam& from, TJSParam& to) {
    to = from;
    // The assignment may have brought over the source's array pointer. It is cleared first, so an
    // empty array or a non-array ends with no items.
    to.items = nullptr;
    to.itemCount = 0;
    if (from.type == TJSParam::kArray && from.itemCount > 0) {
        to.items = ZUJavaScript::allocParams(from.itemCount);
        to.itemCount = from.itemCount;
        for (int i = 0; i < from.itemCount; ++i)
            copyParam(from.items[i], to.items[i]);
    }
}

void logRefused(const char* function, const std::string& key) {
    ZULOG("js %s: the setting '%s' is not open to scripts", function, key.c_str());
}

// The value of a setting by its stored type; false when absent.
bool readSetting(ZUPreferences& prefs, const char* key, TJSParam* result) {
    switch (prefs.getValueType(key)) {
        case kPreferenceInt: {
            int value = 0;
            if (!prefs.getValue(key, value)) return false;
            setInt(result, value);
            return true;
        }
        case kPreferenceFloat: {
            float value = 0;
            if (!prefs.getValue(key, value)) return false;
            result->type = TJSParam::kReal;
            result->realValue = value;
            return true;
        }
        case kPreferenceString: {
            char text[ZUPreferences::kMaxTextBytes + 1];
            if (!prefs.getValue(key, text)) return false;
            setText(result, text);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

// A null key is closed, the strictest answer. Open means only that no rule forbids the key;
// writing also requires that the host knows it.
TZUScriptSettingAccess scriptSettingAccess(const char* key) {
    if (!key) return kScriptSettingClosed;
    for (const SettingRule& rule : kSettingRules)
        if (std::strcmp(rule.key, key) == 0) return rule.access;
    return kScriptSettingOpen;
}

// Answers the id of an existing node, or -1 for an empty name, no main window, an unknown name or
// a node that is not there.
int GetEngineNodeId(ZUControllerHost& host, const char* name, int deck) {
    if (!name || !*name) return -1;
    if (!host.hasMainWindow()) return -1;
    // Custom nodes are found by name alone. A deck below -1 selects them, and so does a leading
    // underscore whatever the deck, so "_x" with deck 0 is still looked up as a custom node.
    if (deck < -1 || name[0] == '_') {
        const TZUNodeRef node = host.customNode(name);
        return node.id >= 0 && host.nodeExists(node) ? node.id : -1;
    }
    const int action = GetActionIndex(name);
    // Index 0 stands for no action, so it must not reach actionNode.
    if (action == 0) return -1;
    const TZUNodeRef node = actionNode(action, deck);
    return node.id >= 0 && host.nodeExists(node) ? node.id : -1;
}

bool js_callNode(int count, TJSParam* args, TJSParam* result, void* user) {
    // The script sees -1 whether or not the call did anything; the return value of callNode_impl
    // is not passed on.
    setInt(result, -1);
    if (count < 3) {
        ZULOG(
            "js params error -- should be: callNode('nodeName', nodeDeck, 'action'[, param1, param2, param3, "
            "'param4']); where nodeDeck is -2 (for custom controls), -1 (global controls) or >=0 (per deck "
            "controls)");
        return true;
    }
    // These strings own the text behind the pointers handed to callNode_impl, which are valid only
    // until this handler returns. Numeric parameters left out arrive as -1 and a missing fourth
    // one as empty text.
    const std::string name = textArg(args[0], kNameBytes), action = textArg(args[2], kNameBytes);
    const std::string p4 = count > 6 ? textArg(args[6], kNameBytes) : "";
    callNode_impl(hostOf(user), name.c_str(), args[1].intValue, action.c_str(), count > 3 ? args[3].intValue : -1,
                  count > 4 ? args[4].intValue : -1, count > 5 ? args[5].intValue : -1, p4.c_str());
    return true;
}

bool js_debug(int count, TJSParam* args, TJSParam* result, void*) {
    setInt(result, 0);
    // Text is logged up to 127 bytes. Any other number of arguments logs nothing and still answers
    // 0.
    if (count == 1) ZULOG("js debug '%s'", textArg(args[0], kNameBytes).c_str());
    return true;
}

bool js_sendMidi(int count, TJSParam* args, TJSParam* result, void* user) {
    setInt(result, 0);
    if (count != 5) {
        ZULOG("js params error -- should be: sendMidi(uniqueId,status,channel,data1,data2);");
        return true;
    }
    const int status = args[1].intValue, channel = args[2].intValue;
    ZUHardwareController* c = controllerOf(user, args[0].intValue);
    // The tests run from left to right: the controller before its output, the output before its
    // open state. A status or channel of -1 means nothing is to be sent, and must be caught before
    // the OR below, where -1 would set every bit.
    if (!c || status == -1 || channel == -1 || !c->midiOut() || !c->midiOut()->isOpen()) return true;
    // Status and channel share one byte, so the channel has to be zero-based: status 0x90 with
    // channel 2 gives 0x92. The data values are reduced to their low eight bits.
    c->midiOut()->out((status | channel) & 0xFF, args[3].intValue & 0xFF, args[4].intValue & 0xFF);
    return true;
}

bool js_sendMidiSysEx(int count, TJSParam* args, TJSParam* result, void* user) {
    setInt(result, 0);
    std::vector<unsigned char> bytes;
    if (!bytesArgument(count, args, "sendMidiSysEx(uniqueId,data,size)", bytes)) return true;
    ZUHardwareController* c = controllerOf(user, args[0].intValue);
    // A message that is empty or longer than 256 bytes is dropped whole and without a log line,
    // never shortened. The bytes are sent as the script gave them, with no framing added here.
    if (!c || bytes.empty() || bytes.size() > kMaxSysExBytes || !c->midiOut()) return true;
    c->midiOut()->outlong(bytes.data(), int(bytes.size()));
    return true;
}

bool js_sendHid(int count, TJSParam* args, TJSParam* result, void* user) {
    setInt(result, 0);
    std::vector<unsigned char> bytes;
    if (!bytesArgument(count, args, "sendHid(uniqueId,data,size)", bytes)) return true;
    // The length is checked before the controller is looked up, so an oversized report is logged
    // even when the id matches nothing.
    if (bytes.size() > kMaxScriptHidBytes) {
        ZULOG("js params error -- should be: sendHid(uniqueId,data,size); -- size should be at most %d",
              kMaxScriptHidBytes);
        return true;
    }
    ZUHardwareController* c = controllerOf(user, args[0].intValue);
    if (c && !bytes.empty()) c->SendHID(bytes.data(), int(bytes.size()));
    return true;
}

bool js_getValue(int count, TJSParam* args, TJSParam* result, void* user) {
    if (count < 1) return false;
    int kind = 0, integer = 0;
    double real = 0;
    char text[kEngineValueTextBytes];
    // This 0 is also the answer when the deck is refused or the value's kind stays unknown, so a
    // script can't tell those cases from a real integer 0.
    setInt(result, 0);
    if (!engineValue(hostOf(user), count, args, kind, integer, real, text)) return true;
    if (kind == kEngineValueText) {
        setText(result, text);
    } else if (kind == kEngineValueReal) {
        result->type = TJSParam::kReal;
        result->realValue = float(real);
    } else if (kind == kEngineValueInt) {
        setInt(result, integer);
    }
    return true;
}

// Gives text as an array of byte values, low byte of each UTF-16 unit first. Numeric values pass
// through unchanged from js_getValue, so the script must be ready for either form.
bool js_getValueUTF16(int count, TJSParam* args, TJSParam* result, void* user) {
    if (count < 1) {
        ZULOG("js params error -- should be: var array1 = getValueUTF16(name[,deck=-1,useScrollingSize=-1]);");
        result->type = TJSParam::kBool;
        result->boolValue = false;
        return true;
    }
    if (!js_getValue(count, args, result, user) || result->type != TJSParam::kText) return true;
    const std::string utf8 = result->text.toStdString();
    const std::u16string units = result->text.units();
    // The array is sized from the UTF-8 length, which is never less than the number of UTF-16
    // units, plus two zeros as terminator. "é" has two UTF-8 bytes and one unit, 0x00E9, so it
    // gets 6 items: 233, 0, 0, 0, 0, 0. The array's length is therefore not the text's length; the
    // end is the first pair of zeros.
    const int items = int(utf8.size()) * 2 + 2;
    TJSParam* array = ZUJavaScript::allocParams(items);
    for (int i = 0; i < items; ++i)
        setInt(&array[i], 0);
    // The bound keeps the last two items at zero. A character outside the basic plane takes two
    // units, hence four items.
    for (size_t i = 0; i < units.size() && 2 * i + 1 < size_t(items) - 2; ++i) {
        array[2 * i].intValue = units[i] & 0xFF;
        array[2 * i + 1].intValue = (units[i] >> 8) & 0xFF;
    }
    result->type = TJSParam::kArray;
    result->text = ZUString("");
    result->items = array;
    result->itemCount = items;
    return true;
}

bool js_callSendAllNotifications(int count, TJSParam* args, TJSParam* result, void* user) {
    setInt(result, 0);
    if (count != 2) {
        ZULOG("js params error -- should be: callSendAllNotifications(uniqueId,useCurrentState);");
        return true;
    }
    // The lookup only confirms that the id belongs to this layer; the notification call takes the
    // id itself.
    if (controllerOf(user, args[0].intValue))
        SendAllControllerNotifications(*static_cast<ZUControllers*>(user), args[1].intValue, args[0].intValue);
    return true;
}

bool js_getId(int count, TJSParam* args, TJSParam* result, void* user) {
    setInt(result, -1);
    if (count < 1) {
        ZULOG(
            "js params error -- should be: getId('name'[,deckNumber=-2]); where deckNumber is -2 (for custom "
            "controls), -1 (global controls) or >=0 (per deck controls)");
        return true;
    }
    const std::string name = textArg(args[0], kNameBytes);
    // The default deck is -2, so getId with a name alone searches custom nodes. A global control
    // needs an explicit -1.
    setInt(result, GetEngineNodeId(hostOf(user), name.c_str(), count > 1 ? args[1].intValue : -2));
    return true;
}

bool js_getSetting(int count, TJSParam* args, TJSParam* result, void* user) {
    ZUPreferences* prefs = hostOf(user).settings();
    if (!prefs) {
        ZULOG("js getSetting error: Preferences object doesn't exist (yet)");
        setInt(result, 0);
        return true;
    }
    if (count < 1) {
        ZULOG("js getSetting error: getSetting(name[,defaultValue]);");
        return false;
    }
    // The same shortened key is used for the access check and the read, so the rule applies to the
    // name actually looked up.
    const std::string key = textArg(args[0], kEngineValueTextBytes);
    const bool closed = scriptSettingAccess(key.c_str()) == kScriptSettingClosed;
    if (closed) logRefused("getSetting", key);
    // A closed key takes the same path as an absent one: the script receives its own default, or
    // -1 without one, and only the log shows the difference.
    if (!closed && readSetting(*prefs, key.c_str(), result)) return true;
    if (count > 1)
        copyParam(args[1], *result);
    else
        setInt(result, -1);
    return true;
}

bool js_setSetting(int count, TJSParam* args, TJSParam* result, void* user) {
    ZUPreferences* prefs = hostOf(user).settings();
    if (!prefs) {
        ZULOG("js setSetting error: Preferences object doesn't exist (yet)");
        setInt(result, 0);
        return true;
    }
    if (count != 2) {
        ZULOG("js setSetting error: setSetting(nameOfSetting, valueOfSetting);");
        return false;
    }
    // 0 is the answer for a stored value, a refused key and an unsupported type alike, so it tells
    // the script nothing about success.
    setInt(result, 0);
    const std::string key = textArg(args[0], kSettingNameBytes);
    // Only the program's own keys: a script adding keys would grow the file without bound.
    if (scriptSettingAccess(key.c_str()) != kScriptSettingOpen || !hostOf(user).isSettingKnown(key.c_str())) {
        logRefused("setSetting", key);
        return true;
    }
    const TJSParam& value = args[1];
    switch (value.type) {
        case TJSParam::kInt:
            prefs->setValue(key.c_str(), value.intValue, 0, false, false);
            break;
        case TJSParam::kReal:
            prefs->setValue(key.c_str(), value.realValue, 0, false, false);
            break;
        case TJSParam::kBool:
            // Booleans are stored as the integers 1 and 0, so getSetting later gives back a
            // number.
            prefs->setValue(key.c_str(), value.boolValue ? 1 : 0, 0, false, false);
            break;
        case TJSParam::kText:
            prefs->setValue(key.c_str(), textArg(value, kSettingNameBytes).c_str(), 0, false, false);
            break;
        // An array leaves the setting as it was.
        case TJSParam::kArray:
            ZULOG("js setSetting error: setting value can not be an array");
            break;
        default:
            ZULOG("js setSetting error: setting value unknown data type");
            break;
    }
    return true;
}

bool js_setAudioDevice(int count, TJSParam* args, TJSParam* result, void* user) {
    if (!hostOf(user).settings()) {
        ZULOG("js setAudioDevice error: Preferences object doesn't exist (yet)");
        setInt(result, 0);
        return true;
    }
    if (count != 1 || args[0].type != TJSParam::kText) {
        ZULOG("js setAudioDevice error: setSetting('audio device name1|||audio device name2|||name3, etc');");
        return false;
    }
    result->type = TJSParam::kBool;
    // The name list is passed on undivided, and the host's answer reaches the script as a boolean.
    result->boolValue = hostOf(user).tryToSetAudioDevice(textArg(args[0], kEngineValueTextBytes).c_str());
    return true;
}

bool js_setColorTable(int count, TJSParam* args, TJSParam* result, void* user) {
    setInt(result, 0);
    if (count != 3) {
        ZULOG("js params error -- should be: setColorTable(uniqueId,data,size);");
        return true;
    }
    const int size = args[2].intValue;
    // The size counts pairs while the array is flat, colour then value, so size 2 needs four
    // items: "#FF0000", "5", "#00FF00", "20". Items beyond the pairs are ignored; fewer refuse the
    // whole table.
    if (args[0].intValue == -1 || size < 1 || args[1].type != TJSParam::kArray || args[1].itemCount < 2 * size) {
        ZULOG("js params error -- should be: setColorTable(uniqueId,data,size); -- data should be an array!");
        return true;
    }
    std::vector<ZUHardwareController::ColorPair> pairs(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        const ZUColorFloat c = decodeColorStr2(textArg(args[1].items[2 * i], kNameBytes).c_str());
        pairs[size_t(i)] = {c.r, c.g, c.b, c.a, {}};
        // The value must be passed as text, since a plain number would become an empty string. It
        // is cut to 15 bytes so that it fits 16 with its terminator.
        const std::string value = textArg(args[1].items[2 * i + 1], kColorValueBytes);
        // The extra byte copies the terminating zero, which the search relies on when it returns
        // this field as a string.
        std::memcpy(pairs[size_t(i)].value, value.c_str(), value.size() + 1);
    }
    ZUHardwareController* c = controllerOf(user, args[0].intValue);
    if (!c) {
        ZULOG("error: callSetColorTable cannot find owner object!");
        return true;
    }
    // The new table replaces the old one in full. It is built aside first, so a refused call
    // leaves the current table untouched.
    c->colorTable() = std::move(pairs);
    ZULOG("setColorTable with %d colors", size);
    return true;
}

// Answers the value paired with the closest colour. Wrong arguments give the integer 0, whereas an
// unknown controller or an empty table gives empty text.
bool js_getNearestColorInTable(int count, TJSParam* args, TJSParam* result, void* user) {
    setInt(result, 0);
    if (count != 2) {
        ZULOG("js params error -- should be: getNearestColorInTable(uniqueId,originalColor);");
        return true;
    }
    const std::string text = textArg(args[1], kNameBytes);
    if (args[0].intValue == -1 || text.empty()) {
        ZULOG(
            "js params error -- should be: getNearestColorInTable(uniqueId,originalColor); -- color should be in "
            "HTML format eg. '#00FF00'");
        return true;
    }
    setText(result, "");
    ZUHardwareController* c = controllerOf(user, args[0].intValue);
    if (!c || c->colorTable().empty()) return true;
    const ZUColorFloat want = decodeColorStr2(text.c_str());
    double best = std::numeric_limits<double>::max();
    const char* bestValue = "";
    for (const ZUHardwareController::ColorPair& p : c->colorTable()) {
        // The weights apply before squaring, so the channels count as 0.16, 0.36 and 0.04 of their
        // squared differences. A green difference of 0.5 costs 0.09 and a blue one of 1.0 only
        // 0.04, so the blue miss is the nearer match. Alpha plays no part.
        const double dr = 0.4 * (p.red - want.r), dg = 0.6 * (p.green - want.g), db = 0.2 * (p.blue - want.b);
        const double distance = dr * dr + dg * dg + db * db;
        // The strict comparison lets the earlier entry win a tie, so table order matters. The
        // pointer kept here refers into the table and is copied to the result once the loop ends.
        if (distance < best) {
            best = distance;
            bestValue = p.value;
        }
    }
    setText(result, bestValue);
    return true;
}

// Logs its arguments and returns a fixed array of an integer, a real, a boolean, a text and a
// nested array, which exercises the conversion of each of these types in both directions.
bool js_testArraysDebug(int count, TJSParam* args, TJSParam* result, void*) {
    ZUJavaScript::printFuncParams("testArraysDebug", count, args);
    TJSParam* items = ZUJavaScript::allocParams(5);
    setInt(&items[0], 123);
    items[1].type = TJSParam::kReal;
    items[1].realValue = 123.456f;
    items[2].type = TJSParam::kBool;
    items[2].boolValue = true;
    setText(&items[3], "testString");
    items[4].type = TJSParam::kArray;
    items[4].itemCount = 2;
    items[4].items = ZUJavaScript::allocParams(2);
    setInt(&items[4].items[0], 456);
    items[4].items[1].type = TJSParam::kReal;
    items[4].items[1].realValue = 456.789f;
    result->type = TJSParam::kArray;
    result->items = items;
    result->itemCount = 5;
    return true;
}

// The pointer registered with a function must be of the type its handler casts back to, because a
// cast from void* checks nothing: functions using hostOf need the host. It is passed raw, so the
// host has to outlive the script's calls. The two functions that ignore it get null.
void defineSkinFunctions(ZUJavaScript* engine, ZUControllerHost& host) {
    if (!engine) return;
    engine->defineFunction("call", 1, callDj, &host);
    engine->defineFunction("callNode", 3, js_callNode, &host);
    engine->defineFunction("debug", 1, js_debug, nullptr);
    engine->defineFunction("getValue", 1, js_getValue, &host);
    engine->defineFunction("getId", 2, js_getId, &host);
    engine->defineFunction("getSetting", 1, js_getSetting, &host);
    engine->defineFunction("setSetting", 2, js_setSetting, &host);
    engine->defineFunction("testArraysDebug", 1, js_testArraysDebug, nullptr);
}

void defineFunctionCallback(ZUControllerScript* script) {
    ZUJavaScript* engine = script ? script->getScript() : nullptr;
    ZUControllers* owner = script ? script->owner() : nullptr;
    // Without an engine or an owning layer nothing is defined, not even the skin set.
    if (!engine || !owner) return;
    ZUControllerHost& host = owner->host();
    defineSkinFunctions(engine, host);
    // Functions that look up a controller by id receive the layer, the others the host. Swapping
    // the two would compile and then misread the object.
    engine->defineFunction("sendMidi", 5, js_sendMidi, owner);
    engine->defineFunction("sendMidiSysEx", 3, js_sendMidiSysEx, owner);
    engine->defineFunction("sendHid", 3, js_sendHid, owner);
    engine->defineFunction("getValueUTF16", 1, js_getValueUTF16, &host);
    engine->defineFunction("callSendAllNotifications", 2, js_callSendAllNotifications, owner);
    engine->defineFunction("setAudioDevice", 1, js_setAudioDevice, &host);
    engine->defineFunction("setColorTable", 3, js_setColorTable, owner);
    engine->defineFunction("getNearestColorInTable", 2, js_getNearestColorInTable, owner);
    defineHidPageFunctions(engine, owner);
}
