#pragma once
// The script engine on JavaScriptCore's plain function interface. One global context per
// engine, in its own context group; used by one thread at a time.

#include "ZUJavaScript.h"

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

private:
    struct HostEntry {
        TJSHostFunction function;
        void* userData;
    };

    // The value the call returned (protected; the caller unprotects it), or null.
    JSValueRef call(const char* name, int argumentCount, const TJSParam* arguments, bool mustBeFunction);
    static JSValueRef dispatch(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argumentCount,
                               const JSValueRef arguments[], JSValueRef* exception);

    // The property name of an event, made once per engine.
    JSStringRef propertyName(const char* name);

    static constexpr int kStackArguments = 16;
    static constexpr size_t kCachedNames = 32;

    std::map<std::string, HostEntry> functions_;
    std::vector<std::pair<std::string, JSStringRef>> propertyNames_;
    JSStringRef scratchName_ = nullptr;
    bool ok_ = false;
    JSGlobalContextRef context_ = nullptr;
};
