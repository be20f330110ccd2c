#pragma once
// The script engine interface that controller mappings and the skin's script run on.
// An engine is used by one thread at a time (the tick, or the thread loading scripts and
// skins); it takes no lock. Host functions run on the thread that called into the script.
// Never call an engine from the audio thread: script calls allocate.

#include "base/common/ZUString.h"

#include <type_traits>

// One argument or result exchanged with a script. Copies are shallow: the item array
// belongs to one copy, freed with ZUJavaScript::freeParamArrays / freeParams.
struct TJSParam {
    enum Type { kInt = 0, kReal = 1, kBool = 2, kText = 3, kArray = 4 };

    int type = kInt;
    int intValue = 0;
    float realValue = 0.0f;
    bool boolValue = false;
    ZUString text;
    TJSParam* items = nullptr;  // from ZUJavaScript::allocParams
    int itemCount = 0;
};

// Returns true when *result is to be handed back to the script, false for undefined.
using TJSHostFunction = bool (*)(int argumentCount, TJSParam* arguments, TJSParam* result, void* userData);

class ZUJavaScript {
public:
    virtual ~ZUJavaScript() = default;
    virtual bool isOk() = 0;
    // argumentCount documents the call only; each host function checks the count itself.
    virtual bool defineFunction(const char* name, int argumentCount, TJSHostFunction hostFunction, void* userData) = 0;
    virtual bool testFunctionExists(const char* name) = 0;
    virtual bool callFunction(const char* name, int argumentCount, const TJSParam* arguments, bool mustBeFunction) = 0;
    virtual bool callFunctionGetResultAsInt(const char* name, int argumentCount, const TJSParam* arguments, int& result,
                                            int defaultValue, bool mustBeFunction) = 0;
    // result holds at least kResultTextSize bytes.
    virtual bool callFunctionGetResultAsString(const char* name, int argumentCount, const TJSParam* arguments,
                                               char* result, const char* defaultText, bool mustBeFunction) = 0;

    static constexpr int kResultTextSize = 1024;

    // Runs work with the script entered once. Every entry from outside starts the run-time
    // limit, which reads the thread's CPU clock (a system call dearer than a small script
    // call); calls that work makes on this engine are nested entries and start nothing, and
    // the limit bounds the batch as a whole. Batches nest. work must not throw.
    virtual void runBatch(void (*work)(void* data), void* data) = 0;
    template <class Work>
    void batch(Work&& work) {
        using Callable = std::remove_reference_t<Work>;
        runBatch([](void* w) { (*static_cast<Callable*>(w))(); }, &work);
    }

    // The run time a script may use in any one second (its CPU time and the pauses it asks
    // for); one entry running longer is stopped at once. A script that overruns, or that asks
    // for or keeps more memory than it may, is stopped for good: every later call is refused
    // (stopped() tells its owner, which switches it off). Read when an engine is created. 0
    // restores the default.
    static void setTimeLimitSeconds(double seconds);
    enum StopReason { kRunning, kStoppedTime, kStoppedMemory };
    virtual StopReason stopReason() const { return kRunning; }
    // True once a limit has stopped this engine.
    bool stopped() const { return stopReason() != kRunning; }

    // The pause a script may take now, in ms, charged to the script entered on this thread:
    // at most kMaxSleepMs at once and kMaxSleepPerEntryMs in one entry.
    static int grantSleepMs(int requestedMs);
    static constexpr int kMaxSleepMs = 100;
    static constexpr int kMaxSleepPerEntryMs = 200;

    // Always returns an object; isOk tells whether the source compiled and ran.
    static ZUJavaScript* create(const char* source);
    // An array whose count is kept by the allocation, so it can be freed from the pointer alone.
    static TJSParam* allocParams(int count);
    static void freeParamArrays(TJSParam& param);
    static void freeParams(TJSParam*& params, int count);
    static void printFuncParams(const char* name, int count, const TJSParam* params);
    static void printParam(const TJSParam& param, int indent, int index);
};
