/*
 * Checks that the free skin script functions forward to the object given to setSkinScript(), and
 * that without one they return false and log the callback's name. The first checks rely on no
 * script being installed yet.
 */
#include "LogCapture.h"
#include "skin/gui/ZUSkinScript.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dravik::test::LogCapture;

TEST(SkinScript, NullScriptLogsAndReportsNothingRan) {
    LogCapture log;
    EXPECT_FALSE(initSkinScript("function skinInit(id) {}"));
    callSkinInitFunction();
    EXPECT_FALSE(callSkinCallbackFunction("_pad_onmousedown", -1, -1, -1));
    EXPECT_NE(log.text().find("_pad_onmousedown"), std::string::npos);

    struct Recorder : ZUSkinScript {
        bool initSkinScript(const char*) override { return true; }
        void callSkinInitFunction() override { ++inits; }
        // True only if the arguments add up to 6, as 1, 2 and 3 do.
        bool callSkinCallbackFunction(const char*, int a, int b, int c) override { return a + b + c == 6; }
        int inits = 0;
    } recorder;
    setSkinScript(&recorder);
    EXPECT_TRUE(initSkinScript(""));
    callSkinInitFunction();
    EXPECT_TRUE(callSkinCallbackFunction("f", 1, 2, 3));
    EXPECT_EQ(recorder.inits, 1);
    // The recorder lives on the stack, so it must be uninstalled before the test returns.
    setSkinScript(nullptr);
    EXPECT_FALSE(callSkinCallbackFunction("f", 1, 2, 3));
}

}  // namespace
