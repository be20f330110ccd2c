/*
 * Runs the skin's script: builds its engine, calls its init function and node callbacks, and
 * passes it the notification rows. Each method that touches the engine holds the recursive lock,
 * and the notification path gives up instead of waiting for it. Calls into the engine are counted
 * by a Call object, so that a script stopped by its limits is destroyed only after the outermost
 * call has returned.
 */
#include "program/controllers/ZUControllerSkinScript.h"

#include "base/common/ZULogging.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUScriptHostFunctions.h"
#include "skin/gui/ZUSkinScript.h"

namespace {
TJSParam intParam(int value) {
    TJSParam p;
    p.type = TJSParam::kInt;
    p.intValue = value;
    return p;
}
}  // namespace

class ZUControllerSkinScript::Call {
public:
    explicit Call(ZUControllerSkinScript& owner) : owner_(owner) { ++owner_.callDepth_; }
    ~Call() {
        // With nested calls the inner one brings the depth from 2 to 1 and leaves the engine
        // alone, because the outer call is still running in it; the outer one reaches 0 and may
        // destroy it.
        if (--owner_.callDepth_ > 0 || !owner_.scriptSkin_ || !owner_.scriptSkin_->stopped()) return;
        // Read before the reset, which destroys the engine that knows the reason.
        const bool memory = owner_.scriptSkin_->stopReason() == ZUJavaScript::kStoppedMemory;
        owner_.scriptSkin_.reset();
        ZULOG("the skin's script %s and was switched off", memory ? "used too much memory" : "ran too long");
        owner_.host_.postScriptSwitchedOff("", true, memory);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    ZUControllerSkinScript& owner_;
};

bool ZUControllerSkinScript::initSkinScript(const char* source) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    scriptSkin_.reset();
    if (!source || !*source) return false;
    std::unique_ptr<ZUJavaScript> engine(ZUJavaScript::create(source));
    if (!engine->isOk()) {
        ZULOG("error - skin script object was not created/evaluated ok");
        return false;
    }
    // The engine becomes the member only once it is ok and has its host functions, so no caller
    // meets a half-prepared one.
    defineSkinFunctions(engine.get(), host_);
    scriptSkin_ = std::move(engine);
    return true;
}

void ZUControllerSkinScript::callSkinInitFunction() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!scriptSkin_) return;
    const TJSParam id = intParam(-1);
    // Declared after the guard and so destroyed before it: the engine is dropped while the lock is
    // still held.
    Call call(*this);
    scriptSkin_->callFunction("skinInit", 1, &id, false);
}

bool ZUControllerSkinScript::callSkinCallbackFunction(const char* name, int a, int b, int c) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!scriptSkin_ || !name) return false;
    const TJSParam args[3] = {intParam(a), intParam(b), intParam(c)};
    Call call(*this);
    return scriptSkin_->callFunction(name, 3, args, false);
}

// The caller has checked that there is an engine. The script receives the real value narrowed to
// float, and an empty text in place of a null one.
void ZUControllerSkinScript::sendNotification(const TSkinNotification& row) {
    TJSParam args[6] = {intParam(-1), {}, intParam(row.deck), intParam(row.value), {}, {}};
    args[1].type = TJSParam::kText;
    args[1].text = ZUString(row.name);
    args[4].type = TJSParam::kReal;
    args[4].realValue = float(row.realValue);
    args[5].type = TJSParam::kText;
    args[5].text = ZUString(row.text ? row.text : "");
    scriptSkin_->callFunction("notificationReceived", 6, args, false);
}

bool ZUControllerSkinScript::trySendNotification(const char* name, int deck, int value, double realValue,
                                                 const char* text) {
    const TSkinNotification row{name, deck, value, realValue, text};
    return trySendNotifications(&row, 1);
}

bool ZUControllerSkinScript::trySendNotifications(const TSkinNotification* rows, size_t count) {
    std::unique_lock<std::recursive_mutex> guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) return false;
    // Without a script the rows count as delivered, so the caller has no reason to keep them for a
    // later try.
    if (!scriptSkin_ || count == 0) return true;
    ZUJavaScript* engine = scriptSkin_.get();
    Call call(*this);
    // Call surrounds the whole batch, so an engine stopped in the middle is still there for the
    // remaining rows and goes only afterwards.
    engine->batch([&] {
        for (size_t i = 0; i < count; ++i)
            sendNotification(rows[i]);
    });
    return true;
}

bool ZUControllerSkinScript::hasScript() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return scriptSkin_ != nullptr;
}

void ZUControllerSkinScript::clear() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    scriptSkin_.reset();
}

void installSkinScript(ZUControllerSkinScript& script) {
    setSkinScript(&script);
}

// Unhooked first, so that the skin engine is no longer pointed at this object when its engine
// goes; clear then waits for a call in progress on another thread.
void uninstallSkinScript(ZUControllerSkinScript& script) {
    setSkinScript(nullptr);
    script.clear();
}
