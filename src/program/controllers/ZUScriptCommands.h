#pragma once
// The fixed table of commands that scripts run by name with call("name", ...), the
// dispatcher behind it, the press and move operations that act on a skin node as a
// controller would, the commands that no single node performs, and callNode.
// Runs on the thread of the calling script (the tick for controllers, the main thread for
// the skin script); reaches nodes and decks only through the controller host.

#include "program/controllers/ZUJavaScript.h"

#include <atomic>

class ZUControllerHost;

enum TheControllerActionType {
    kControllerActionNone = 0,
    kControllerActionPress = 1,
    kControllerActionClick = 2,
    kControllerActionSwitch = 3,
    kControllerActionSlider = 4,
    kControllerActionReserved = 5,
};

using TCallDjDirectFunction = void (*)(ZUControllerHost& host, int value, int value2, int deck);

struct TCallDjFunction {
    char name[64];
    TCallDjDirectFunction function;  // null: the row acts on its action's node
    TheControllerActionType kind;
    int action;  // 0 for rows with a direct function
    bool global;
    int requiredArguments;  // after the command name
    int defaultValue;
};

const TCallDjFunction* getCallDjFunctions();
int getCallDjFunctionsTotal();

// The host function "call"; its user data is the ZUControllerHost it acts through. Always answers 0.
bool callDj(int argumentCount, TJSParam* arguments, TJSParam* result, void* user);
void controllerCallFunctionCallback(ZUControllerHost& host, int kind, int action, int deck, int value, int value2);
// value -1: a full click; -2: sets the switched state; else one press with that value.
void utilFunc_PressButton(ZUControllerHost& host, int action, int deck, int value, bool switched);
void utilFunc_MoveSlider(ZUControllerHost& host, int action, int deck, int value);
// The body of the host function "callNode"; always -1.
int callNode_impl(ZUControllerHost& host, const char* nodeName, int nodeDeck, const char* action, int p1, int p2,
                  int p3, const char* p4);

void callDj_MoveLBCursorInc(ZUControllerHost& host, int value, int value2, int deck);
void callDj_SetPitchRange(ZUControllerHost& host, int value, int value2, int deck);
void callDj_RecordingAudio(ZUControllerHost& host, int value, int value2, int deck);
void callDj_SamplerPlay(ZUControllerHost& host, int value, int value2, int deck);
void callDj_SamplerStop(ZUControllerHost& host, int value, int value2, int deck);
void callDj_SamplerInstant(ZUControllerHost& host, int value, int value2, int deck);
void callDj_SamplerVolume(ZUControllerHost& host, int value, int value2, int deck);
void callDj_Hide(ZUControllerHost& host, int value, int value2, int deck);
void callDj_Show(ZUControllerHost& host, int value, int value2, int deck);
void callDj_Sleep(ZUControllerHost& host, int value, int value2, int deck);
void callDj_LBToggleSelect(ZUControllerHost& host, int value, int value2, int deck);
void callDj_LBBrowserSelect(ZUControllerHost& host, int value, int value2, int deck);
void callDj_LBListSelect(ZUControllerHost& host, int value, int value2, int deck);
void callDj_DeckSearchJW(ZUControllerHost& host, int value, int value2, int deck);
void callDj_DeckScratchJW(ZUControllerHost& host, int value, int value2, int deck);
void callDj_DeckJogWheelMove(ZUControllerHost& host, int value, int value2, int deck);
void callDj_DeckJogWheelHold(ZUControllerHost& host, int value, int value2, int deck);
void callDj_DeckIncPitch(ZUControllerHost& host, int value, int value2, int deck);
void callDj_DeckLBLoad(ZUControllerHost& host, int value, int value2, int deck);
void callDj_DeckEditBpm(ZUControllerHost& host, int value, int value2, int deck);
void callDj_DeckSaveBpm(ZUControllerHost& host, int value, int value2, int deck);
void callDj_DeckTapBpm(ZUControllerHost& host, int value, int value2, int deck);
void callDj_DeckLoopNormal64ths(ZUControllerHost& host, int value, int value2, int deck);
void callDj_DeckLoopInstant64ths(ZUControllerHost& host, int value, int value2, int deck);
void callDj_DeckCFAssign(ZUControllerHost& host, int value, int value2, int deck);

// The deck and value that the last deckTapBpm left for the main thread's tap request,
// as one value.
struct TZUTapRequest {
    int deck;
    int value;
};

// The commands' own state, the controller layer's (ZUControllers::commands()); a command
// reaches it through its host's controllers().
class ZUScriptCommandState {
public:
    // Any thread; the last request wins.
    void requestTap(int deck, int value) { tap_.store({deck, value}, std::memory_order_release); }
    // Main thread: the request, left empty (deck -1).
    TZUTapRequest takeTapRequest() { return tap_.exchange({-1, 0}, std::memory_order_acq_rel); }

private:
    std::atomic<TZUTapRequest> tap_{TZUTapRequest{-1, 0}};
};
