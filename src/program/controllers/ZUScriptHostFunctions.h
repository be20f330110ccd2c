#pragma once
// The host functions that controller scripts and the skin's script call. Each checks its
// own arguments, logs a usage text for a wrong call and never raises a script exception.
// They run on the thread of the calling script.

#include "program/controllers/ZUJavaScript.h"

class ZUControllerHost;
class ZUControllerScript;

// Defines the twenty controller functions (with the HID page functions) on the script's
// engine: those that act on the script's controllers get its layer (ZUControllerScript::owner)
// as user data, the others the layer's host. Start-up passes it as the controllers' define
// callback; nothing is defined on a script no layer scanned.
void defineFunctionCallback(ZUControllerScript* script);
// Defines the eight functions the skin's script gets, acting through host.
void defineSkinFunctions(ZUJavaScript* engine, ZUControllerHost& host);

bool js_callNode(int count, TJSParam* args, TJSParam* result, void* user);
bool js_debug(int count, TJSParam* args, TJSParam* result, void* user);
bool js_sendMidi(int count, TJSParam* args, TJSParam* result, void* user);
bool js_sendMidiSysEx(int count, TJSParam* args, TJSParam* result, void* user);
bool js_sendHid(int count, TJSParam* args, TJSParam* result, void* user);
bool js_getValue(int count, TJSParam* args, TJSParam* result, void* user);
bool js_getValueUTF16(int count, TJSParam* args, TJSParam* result, void* user);
bool js_callSendAllNotifications(int count, TJSParam* args, TJSParam* result, void* user);
bool js_getId(int count, TJSParam* args, TJSParam* result, void* user);
bool js_getSetting(int count, TJSParam* args, TJSParam* result, void* user);
bool js_setSetting(int count, TJSParam* args, TJSParam* result, void* user);
bool js_setAudioDevice(int count, TJSParam* args, TJSParam* result, void* user);
bool js_setColorTable(int count, TJSParam* args, TJSParam* result, void* user);
bool js_getNearestColorInTable(int count, TJSParam* args, TJSParam* result, void* user);
bool js_testArraysDebug(int count, TJSParam* args, TJSParam* result, void* user);

// How a script may reach a setting: secrets and paths the program writes to are closed,
// the broadcast destination is read-only (else a script could send the password elsewhere).
enum TZUScriptSettingAccess { kScriptSettingOpen = 0, kScriptSettingReadOnly = 1, kScriptSettingClosed = 2 };
TZUScriptSettingAccess scriptSettingAccess(const char* key);

// The node id of a skin control: a custom node when deck < -1 or the name begins with "_",
// else action + kNodeDeckStride x (deck + 1); -1 when none.
int GetEngineNodeId(ZUControllerHost& host, const char* name, int deck);

// The largest report sendHid writes.
constexpr int kMaxScriptHidBytes = 520;
