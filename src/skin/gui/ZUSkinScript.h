#pragma once
// The skin's script as the skin engine calls it: skin loading hands it the script text and
// runs "skinInit", custom controls call their "_onmousedown"-style functions through it.
// The scripting layer sits above this library, so it installs its engine here at start-up;
// until then (and in tests) a null script logs each call and reports that nothing ran.
// Calls come from the main thread (skin loading, mouse handlers) and the render thread
// (controller commands); the installed script serialises them itself.

class ZUSkinScript {
public:
    virtual ~ZUSkinScript() = default;
    // Replaces the previous script; false when the text did not evaluate.
    virtual bool initSkinScript(const char* text) = 0;
    // Calls "skinInit" when a script exists.
    virtual void callSkinInitFunction() = 0;
    // False without a script or when the call failed.
    virtual bool callSkinCallbackFunction(const char* name, int a, int b, int c) = 0;
};

// Not owned; null brings the null script back. The script must outlive its installation.
void setSkinScript(ZUSkinScript* script);
ZUSkinScript* getSkinScript();

bool initSkinScript(const char* text);
void callSkinInitFunction();
bool callSkinCallbackFunction(const char* name, int a, int b, int c);
