#pragma once
// The skin's script engine: made from the script text of each loaded skin, with the eight
// skin host functions acting through the controller layer's host. The layer owns it
// (ZUControllers::skinScript); start-up installs it into the skin engine (installSkinScript).
//
// Threads: the main thread loads skins and calls node callbacks; the tick on the
// controllers thread sends notifications. One recursive lock serves both, so a reload never
// destroys an engine in use; the tick only tries the lock and, when it is busy, leaves the
// skin's rows for a later run.

#include "program/controllers/ZUJavaScript.h"
#include "skin/gui/ZUSkinScript.h"

#include <cstddef>
#include <memory>
#include <mutex>

struct TSkinNotification {
    const char* name;
    int deck;
    int value;
    double realValue;
    const char* text;
};

class ZUControllerHost;

class ZUControllerSkinScript final : public ZUSkinScript {
public:
    // Not owned; outlives the script.
    explicit ZUControllerSkinScript(ZUControllerHost& host) : host_(host) {}
    ZUControllerSkinScript(const ZUControllerSkinScript&) = delete;
    ZUControllerSkinScript& operator=(const ZUControllerSkinScript&) = delete;

    // Replaces the engine; false (and no engine) when the source does not evaluate.
    bool initSkinScript(const char* source) override;
    void callSkinInitFunction() override;
    bool callSkinCallbackFunction(const char* name, int a, int b, int c) override;
    // From the tick: false when the engine was busy and nothing was sent.
    bool trySendNotification(const char* name, int deck, int value, double realValue, const char* text);
    // From the tick: the rows in one batch of the engine; false when it was busy and nothing was sent.
    bool trySendNotifications(const TSkinNotification* rows, size_t count);
    bool hasScript();
    void clear();

private:
    // With the lock held.
    void sendNotification(const TSkinNotification& row);
    // With the lock held, around every call into the engine: once the run-time limit has
    // stopped the script, the outermost call drops it and the user is told.
    class Call;

    ZUControllerHost& host_;
    int callDepth_ = 0;

    std::recursive_mutex lock_;
    std::unique_ptr<ZUJavaScript> scriptSkin_;
};

// Hands the skin engine's calls to script; safe to call more than once.
void installSkinScript(ZUControllerSkinScript& script);
// Takes it back from the skin engine and drops its engine.
void uninstallSkinScript(ZUControllerSkinScript& script);
