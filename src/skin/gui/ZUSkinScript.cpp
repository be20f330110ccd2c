/*
 * Passes the skin engine's script calls on to the installed engine, or to a null script that runs
 * nothing. Each free function loads the atomic pointer anew, so a change made by setSkinScript
 * takes effect from the next call.
 */
#include "skin/gui/ZUSkinScript.h"

#include "base/common/ZULogging.h"

#include <atomic>
#include <cstring>

namespace {

class NullSkinScript : public ZUSkinScript {
public:
    bool initSkinScript(const char* text) override {
        if (text && *text)
            ZULOG("warning: no script engine installed, skin script of %zu bytes not run", std::strlen(text));
        return false;
    }
    void callSkinInitFunction() override {}
    bool callSkinCallbackFunction(const char* name, int a, int b, int c) override {
        ZULOG("warning: no script engine installed, skin call '%s'(%d, %d, %d) not run", name ? name : "", a, b, c);
        return false;
    }
};

NullSkinScript nullScript;
// Never null: it starts at the null script, and setSkinScript stores that in place of null, so
// callers need no test.
std::atomic<ZUSkinScript*> installed{&nullScript};

}  // namespace

void setSkinScript(ZUSkinScript* script) {
    installed.store(script ? script : &nullScript);
}

ZUSkinScript* getSkinScript() {
    return installed.load();
}

bool initSkinScript(const char* text) {
    return installed.load()->initSkinScript(text);
}

void callSkinInitFunction() {
    installed.load()->callSkinInitFunction();
}

bool callSkinCallbackFunction(const char* name, int a, int b, int c) {
    return installed.load()->callSkinCallbackFunction(name, a, b, c);
}
