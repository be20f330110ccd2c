#pragma once
// A fixture base whose suite runs inside the toolkit (menus, cursors and windows need it): the
// toolkit starts before the suite's first test and is cleaned up after its last. Without a
// display it stays off; each test then checks toolkitStarted and skips.

#include <gtest/gtest.h>

#include <wx/app.h>

#include <cstdlib>

namespace dravik::test {

template <class Base = ::testing::Test>
class ToolkitSuite : public Base {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        wxApp::SetInstance(new wxApp);
        toolkitStarted = wxEntryStart(argc, argv);
    }
    static void TearDownTestSuite() {
        if (toolkitStarted) wxEntryCleanup();
        toolkitStarted = false;
    }

    static inline bool toolkitStarted = false;
};

}  // namespace dravik::test
