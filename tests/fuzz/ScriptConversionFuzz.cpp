// Values crossing between scripts and the host: the input is a script expression handed to
// a host function, whose converted arguments go back to the script as its result.
#include "FuzzSupport.h"
#include "program/controllers/ZUJavaScript.h"

#include <memory>
#include <string>

namespace {
// Assigning the struct copies the items pointer too, so it is cleared and nested arrays get
// storage of their own, level by level; otherwise the result would share arrays with the
// arguments.
TJSParam copy(const TJSParam& p) {
    TJSParam c = p;
    c.items = nullptr;
    if (p.type == TJSParam::kArray && p.items && p.itemCount > 0) {
        c.items = ZUJavaScript::allocParams(p.itemCount);
        for (int i = 0; i < p.itemCount; ++i)
            c.items[i] = copy(p.items[i]);
    }
    return c;
}

// Wraps the arguments in one array: echo([1, 2]) gives an array whose single item is a copy of [1,
// 2].
bool echo(int count, TJSParam* args, TJSParam* result, void*) {
    ZUJavaScript::printFuncParams("echo", count, args);
    if (count < 1) return false;
    result->type = TJSParam::kArray;
    result->itemCount = count;
    result->items = ZUJavaScript::allocParams(count);
    for (int i = 0; i < count; ++i)
        result->items[i] = copy(args[i]);
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    ZUJavaScript::setTimeLimitSeconds(0.2);
    const std::string expression(reinterpret_cast<const char*>(data), size);
    // The newline ends a // comment at the end of the expression: without it, "1 // x" would
    // swallow the closing bracket.
    const std::string source = "function run() { return echo(" + expression + "\n); }";
    std::unique_ptr<ZUJavaScript> engine(ZUJavaScript::create(source.c_str()));
    // run looks echo up when it is called, so defining it after the script is created is early
    // enough.
    if (!engine->isOk() || !engine->defineFunction("echo", 1, &echo, nullptr)) return 0;
    char text[ZUJavaScript::kResultTextSize];
    engine->callFunctionGetResultAsString("run", 0, nullptr, text, "", true);
    int number = 0;
    engine->callFunctionGetResultAsInt("run", 0, nullptr, number, 0, true);
    return 0;
}
