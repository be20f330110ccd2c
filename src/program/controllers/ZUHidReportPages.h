#pragma once
// HID report pages: a mapping script declares input pages (told apart by fixed values at
// known places, the detects) and output pages, each holding named actions at typed places.
// Input reports become "actionReceived" events for the actions whose values changed;
// output actions set by name are written into their pages, sent at the next tick.
// Everything here runs in the tick (controllers thread) or in script calls made from it.

#include "program/controllers/ZUJavaScript.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

enum ZUControllerDataType { kHidBit = 0, kHidByte = 1, kHidUByte = 2, kHidWord = 3, kHidUWord = 4, kHidDWord = 5 };
enum ZUControllerDataSpecialType { kHidPlain = 0, kHidEncoder = 1, kHidJogWheel = 2 };

ZUControllerDataType getControllerDataTypeFromString(const char* name);
ZUControllerDataSpecialType getControllerDataSpecialTypeFromString(const char* name);

// deck, then name as bytes (a prefix first): the order std::pair of std::string gives.
using TZUControllerKey = std::pair<int, std::string>;

struct TZUControllerData {
    ZUControllerDataSpecialType specialType = kHidPlain;
    ZUControllerDataType dataType = kHidBit;
    int offset = 0;  // in units of the data type
    int size = 0;    // only -1, 0 and 1 are usable
    int value = 0;   // a detect's expected value, an action's last value
    float minimum = 0.0f;
    float maximum = 0.0f;
    bool hasValue = false;
};

struct ZUHidReportPage {
    static constexpr int kBufferSize = 256;
    std::map<TZUControllerKey, TZUControllerData> detects;
    std::map<TZUControllerKey, TZUControllerData> actions;
    unsigned char buffer[kBufferSize] = {};  // output pages: byte 0 is the report id
    bool dirty = false;
};

using ZUHidReportPages = std::map<std::string, ZUHidReportPage>;

// Bytes of an output page that offsets address (after the report id byte).
constexpr int kHidOutputPayloadBytes = ZUHidReportPage::kBufferSize - 1;

// Reads a value from the first length bytes of buffer; false for a size above 1, a
// negative offset or a place outside those bytes.
bool getBufferSpecificValue(const unsigned char* buffer, int length, ZUControllerDataType type, int offset, int size,
                            int& value);
// Writes a value into the first length bytes of buffer, with the same refusals.
bool setBufferSpecificValue(unsigned char* buffer, int length, ZUControllerDataType type, int offset, int size,
                            int value);
// 0 ... 1 (signed types 0.5 at 0); a zero end of the range maps to 0.
float convertSpecificValueToFloat(int value, ZUControllerDataType type, float minimum, float maximum);
// The real an input action reports for a new reading, or false when it reports nothing.
// Updates the entry's last value.
bool takeHidActionValue(TZUControllerData& action, int newValue, double& reported);

// Receives the changed actions of one report.
using ZUHidActionSink = void (*)(void* context, const std::string& actionName, int deck, double value);
// Decodes one input report against the pages (the first matching page in name order).
void processHidReport(ZUHidReportPages& inputPages, const unsigned char* report, int length, ZUHidActionSink sink,
                      void* context);

// The four script functions; user data is the calling script's layer (ZUControllers).
bool js_defineHidPage(int count, TJSParam* args, TJSParam* result, void* user);
bool js_defineHidPageDetect(int count, TJSParam* args, TJSParam* result, void* user);
bool js_defineHidPageAction(int count, TJSParam* args, TJSParam* result, void* user);
bool js_callHidPageAction(int count, TJSParam* args, TJSParam* result, void* user);
class ZUControllerScript;
// Defines the four HID page functions on an engine.
void defineHidPageFunctions(ZUJavaScript* engine, void* user);
// A script define callback giving just the four HID page functions.
void defineHidPageCallback(ZUControllerScript* script);
