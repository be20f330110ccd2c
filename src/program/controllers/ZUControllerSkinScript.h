#pragma once
// The skin's script engine: made from the script text of each loaded skin, with the eight
// skin host functions, installed into the skin engine at start-up (installSkinScript).
//
// Threads: the main thread loads skins and calls node callbacks; the tick on the render
// thread sends notifications. One recursive lock serves both, so a reload never destroys
// an engine in use; the tick only tries the lock and, when it is busy, leaves the skin's
// rows for a later pass.

#include "program/controllers/ZUJavaScript.h"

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

class ZUControllerSkinScript {
public:
    // Replaces the engine; false (and no engine) when the source does not evaluate.
    bool initSkinScript(const char* source);
    void callSkinInitFunction();
    bool callSkinCallbackFunction(const char* name, int a, int b, int c);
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

    int callDepth_ = 0;

    std::recursive_mutex lock_;
    std::unique_ptr<ZUJavaScript> scriptSkin_;
};

ZUControllerSkinScript& controllerSkinScript();
// Hands the skin engine's calls to controllerSkinScript(); null-safe to call more than once.
void installSkinScript();
void uninstallSkinScript();
