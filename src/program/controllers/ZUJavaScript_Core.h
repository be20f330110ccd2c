#pragma once
// The script engine on JavaScriptCore's plain function interface. One global context per
// engine, in its own context group; used by one thread at a time.

#include "program/controllers/ZUJavaScript.h"

#include <JavaScriptCore/JavaScript.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class ZUJavaScript_Core : public ZUJavaScript {
public:
    explicit ZUJavaScript_Core(const char* source);
    ~ZUJavaScript_Core() override;
    ZUJavaScript_Core(const ZUJavaScript_Core&) = delete;
    ZUJavaScript_Core& operator=(const ZUJavaScript_Core&) = delete;

    bool isOk() override { return ok_; }
    bool defineFunction(const char* name, int argumentCount, TJSHostFunction hostFunction, void* userData) override;
    bool testFunctionExists(const char* name) override;
    bool callFunction(const char* name, int argumentCount, const TJSParam* arguments, bool mustBeFunction) override;
    bool callFunctionGetResultAsInt(const char* name, int argumentCount, const TJSParam* arguments, int& result,
                                    int defaultValue, bool mustBeFunction) override;
    bool callFunctionGetResultAsString(const char* name, int argumentCount, const TJSParam* arguments, char* result,
                                       const char* defaultText, bool mustBeFunction) override;
    void runBatch(void (*work)(void* data), void* data) override;
    StopReason stopReason() const override { return stopReason_; }

    // The part of a pause of ms this entry may still take (see grantSleepMs), now charged to it.
    int chargeSleep(int ms);

private:
    // A host function object's private data: its entry stays at one address while the
    // engine lives, and a redefinition replaces the function behind every object of the name.
    struct HostEntry {
        TJSHostFunction function;
        void* userData;
    };
    struct Batch {
        void (*work)(void*);
        void* data;
    };

    // The value the call returned, or null. Like the arguments, it is kept alive by the
    // collector's scan of this thread's stack while the caller holds it in a local.
    JSValueRef call(const char* name, int argumentCount, const TJSParam* arguments, bool mustBeFunction);
    static JSValueRef dispatch(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argumentCount,
                               const JSValueRef arguments[], JSValueRef* exception);
    static JSValueRef enterBatch(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argumentCount,
                                 const JSValueRef arguments[], JSValueRef* exception);

    void limitTime();
    static bool stopScript(JSContextRef ctx, void* engine);
    void stop(StopReason reason);
    bool guardMemory();
    // The guarded built-ins ask here before they allocate: false refuses and stops the script.
    static JSValueRef charge(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argumentCount,
                             const JSValueRef arguments[], JSValueRef* exception);
    bool chargeMemory(double bytes);
    double heapBytes();
    void checkHeap(double now);
    // Around every entry into the script: false (and nothing to leave) once stopped. The
    // outermost entry measures the thread's CPU time and the pauses taken against the budget.
    // Loading the source is charged to no second's budget: it runs once, under the watchdog's limit.
    bool enter();
    void leave(bool charged = true);

    // The property name of an event, made once per engine.
    JSStringRef propertyName(const char* name);

    static constexpr int kStackArguments = 16;
    static constexpr size_t kCachedNames = 32;

    std::map<std::string, HostEntry> functions_;
    std::vector<std::pair<std::string, JSStringRef>> propertyNames_;
    JSStringRef scratchName_ = nullptr;
    // Called to enter a batch; never reachable from the script.
    JSObjectRef batchFunction_ = nullptr;
    const Batch* batch_ = nullptr;
    int batchDepth_ = 0;
    // Set by a limit; every later entry is refused.
    StopReason stopReason_ = kRunning;
    // What the guarded built-ins allocated in this entry.
    double entryBytes_ = 0;
    double heapCheckedAt_ = -1e9;
    double bytesSinceHeapCheck_ = 0;
    double timeLimit_;
    int entryDepth_ = 0;
    // The engine entered on this thread before this one's outermost entry.
    ZUJavaScript_Core* outerEngine_ = nullptr;
    double entryCpuSeconds_ = 0;
    int entrySleepMs_ = 0;
    bool sleepCutLogged_ = false;
    // The run time used since windowStart_, one second at most.
    double windowStart_ = -1e9;
    double windowUsed_ = 0;
    bool ok_ = false;
    JSGlobalContextRef context_ = nullptr;
};
