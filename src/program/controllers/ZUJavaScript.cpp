/*
 * Creates the engine behind the interface, and frees and logs the parameter trees exchanged with
 * scripts. Arrays come from allocParams and nest through items; freeParams releases a whole tree,
 * freeParamArrays only what one value holds. The print functions walk the same trees into the log.
 */
#include "program/controllers/ZUJavaScript.h"

#include "base/common/ZULogging.h"
#include "program/controllers/ZUJavaScript_Core.h"

#include <string>

ZUJavaScript* ZUJavaScript::create(const char* source) {
    return new ZUJavaScript_Core(source);
}

// A count of zero or less still gives one default element, so the pointer can be passed to
// freeParams as usual.
TJSParam* ZUJavaScript::allocParams(int count) {
    // Array new of a type with a destructor records the count ahead of the elements.
    return new TJSParam[static_cast<size_t>(count > 0 ? count : 1)];
}

// freeParams nulls items through the reference, so a second call returns at once.
void ZUJavaScript::freeParamArrays(TJSParam& param) {
    if (param.type != TJSParam::kArray || !param.items) return;
    freeParams(param.items, param.itemCount);
    param.itemCount = 0;
}

// Nested arrays go first, because deleting a TJSParam does not free its items. A count below the
// allocated one leaks nested arrays; one above it reads past the end.
void ZUJavaScript::freeParams(TJSParam*& params, int count) {
    if (!params) return;
    for (int i = 0; i < count; ++i)
        if (params[i].type == TJSParam::kArray && params[i].items) freeParams(params[i].items, params[i].itemCount);
    delete[] params;
    params = nullptr;
}

void ZUJavaScript::printFuncParams(const char* name, int count, const TJSParam* params) {
    ZULOG("%s (%d params)", name ? name : "", count);
    for (int i = 0; params && i < count; ++i)
        printParam(params[i], 2, i);
}

void ZUJavaScript::printParam(const TJSParam& param, int indent, int index) {
    const std::string pad(static_cast<size_t>(indent > 0 ? indent : 0), ' ');
    char label[32];
    if (index < 0)
        std::snprintf(label, sizeof(label), "param");
    else
        std::snprintf(label, sizeof(label), "param[%d]", index);
    switch (param.type) {
        case TJSParam::kInt:
            ZULOG("%s%s=%d (int)", pad.c_str(), label, param.intValue);
            break;
        case TJSParam::kReal:
            ZULOG("%s%s=%f (float)", pad.c_str(), label, static_cast<double>(param.realValue));
            break;
        case TJSParam::kBool:
            ZULOG("%s%s=%d (bool)", pad.c_str(), label, param.boolValue ? 1 : 0);
            break;
        case TJSParam::kText:
            ZULOG("%s%s='%s' (str)", pad.c_str(), label, param.text.toStdString().c_str());
            break;
        case TJSParam::kArray:
            ZULOG("%s%s=%d items (array)", pad.c_str(), label, param.itemCount);
            // Items indent two further than their array: one printed at 2 has its items at 4.
            for (int i = 0; param.items && i < param.itemCount; ++i)
                printParam(param.items[i], indent + 2, i);
            break;
        default:
            break;
    }
}
