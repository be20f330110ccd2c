/*
 * A scripted provider takes the place of the real dialogs, records what each free dialog function
 * hands it and returns a prepared answer. The provider is a process-wide pointer, so the test
 * removes its own before the local object goes out of scope.
 */
#include "base/modal/ZUDialogs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each call overwrites seen with its arguments joined by "|", so a test reads it before opening
// the next dialog.
class ScriptedDialogs : public ZUDialogProvider {
public:
    bool confirm(const ZUString& message, const ZUString& caption) override {
        seen = message.toStdString() + "|" + caption.toStdString();
        return answer;
    }
    void message(const ZUString& message, const ZUString& caption) override {
        seen = message.toStdString() + "|" + caption.toStdString();
    }
    ZUString getText(const ZUString& message, const ZUString& caption, const ZUString& initial) override {
        seen = message.toStdString() + "|" + caption.toStdString() + "|" + initial.toStdString();
        return typed;
    }
    bool answer = true;
    ZUString typed;
    std::string seen;
};

TEST(ZUDialogs, GoThroughTheInstalledProvider) {
    ScriptedDialogs dialogs;
    setDialogProvider(&dialogs);
    // The empty caption is replaced by the program's title before the provider sees it.
    EXPECT_TRUE(showConfirmationDialog(ZUString("Load deck?"), ZUString("")));
    EXPECT_EQ(dialogs.seen, "Load deck?|DRAVIK 3 LE");
    dialogs.answer = false;
    EXPECT_FALSE(showConfirmationDialog(ZUString("Clear?"), ZUString("List")));
    EXPECT_EQ(dialogs.seen, "Clear?|List");

    showMessageDialog(ZUString("Done"), ZUString("Info"));
    EXPECT_EQ(dialogs.seen, "Done|Info");
    // A message without a title of its own is the program's, not a window with an empty title.
    showMessageDialog(ZUString("Saved"), ZUString(""));
    EXPECT_EQ(dialogs.seen, "Saved|DRAVIK 3 LE");

    dialogs.typed = ZUString("My list");
    EXPECT_EQ(showGetTextFromUserDialog(ZUString("Name"), ZUString("New"), ZUString("x")).toStdString(), "My list");
    EXPECT_EQ(dialogs.seen, "Name|New|x");

    // Null does not leave the program without dialogs: another provider takes over, as the two
    // checks show.
    setDialogProvider(nullptr);
    EXPECT_NE(getDialogProvider(), &dialogs);
    EXPECT_NE(getDialogProvider(), nullptr);
}

}  // namespace
