// The edit box: typing, caret moves and deletion with their reports, the caret from a click,
// the 256-character limit, focus and blinking, automatic Enter over render time, and the
// keys every text field knows (select all, copy, cut, paste, selecting with Shift, deleting
// a word).

#include "NodeTestSupport.h"
#include "drawing/gl/ZUDrawContext.h"
#include "skin/gui_nodes/ZUNodeEditText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using dravik::test::Attributes;
using dravik::test::FakeWindow;
using dravik::test::NodeTest;

// Special keys lie far above the codes of the typed characters, so key() can take both through one
// argument: 'X' is inserted, kLeft moves the caret.
constexpr int kLeft = 7169, kRight = 7170, kUp = 7171, kHome = 7175, kEnd = 7176, kEnter = 7177, kTab = 7179,
              kBackspace = 7180, kDelete = 7181;

// Codes reported by the box, in order: 1 then 2 for a typed character, 2 alone for a caption set
// from outside, 16 and 32 for gaining and losing the focus.
std::vector<int> events;
// Holds the keys the box passes on instead of using, and the Enter it produces by itself.
std::vector<int> keys;

class EditTextTest : public NodeTest {
protected:
    // The box is made directly, so the manager can do with an empty class table. Handlers are
    // attached after the attributes, which keeps reports from the setup out of events. The box is
    // declared after the manager and so is destroyed before it.
    void SetUp() override {
        manager = std::make_unique<ZUNodeManager>(&window, ZUNodeClasses{});
        NodeTest::SetUp();
        manager->setMainTexture(mainTexture);
        events.clear();
        keys.clear();
        box = std::make_unique<ZUNodeEditText>(manager.get(), nullptr, 1.0f, 1, -1, 9);
        Attributes list({{"posx", "5"}, {"posy", "5"}, {"width", "120"}, {"height", "20"}, {"fontsize", "12"}});
        box->refreshCoordinates(&list);
        box->textEventHandler = [](int code, int param, int, ZUDrawNode*) {
            EXPECT_EQ(param, 9);
            events.push_back(code);
        };
        box->keyHandler = [](int key, int, ZUDrawNode*) { keys.push_back(key); };
    }
    void key(int code, int modifiers = 0) {
        box->executeActionInternal(kEventKey, 0, 0, 0, 0, code, modifiers, 0, 0, -1, 0, -1);
    }
    void type(const std::string& text) {
        // Where char is signed, a character above 127 would be negative and, without the cast,
        // reach the box as a negative key code.
        for (char c : text)
            key(static_cast<unsigned char>(c));
    }
    // x counts from the box's own left edge: the tests pass text offsets without adding posx,
    // which is 5.
    void press(float x) { box->executeActionInternal(kEventPress, 0, x, 5, 0, -1, 0, 0, 0, -1, 0, -1); }
    std::string text() const { return box->getCaption().toStdString(); }

    FakeWindow window;
    std::unique_ptr<ZUNodeManager> manager;
    std::unique_ptr<ZUNodeEditText> box;
};

TEST_F(EditTextTest, TypingMovingAndDeleting) {
    EXPECT_EQ(text(), "text") << "a new box";
    box->setCaption(ZUString(""));
    events.clear();
    type("ab");
    EXPECT_EQ(text(), "ab");
    EXPECT_EQ(events, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(box->caret, 2);
    key(kBackspace);
    EXPECT_EQ(text(), "a");
    EXPECT_EQ(box->caret, 1);
    events.clear();
    key(kDelete);
    EXPECT_EQ(text(), "a") << "Delete at the end";
    EXPECT_TRUE(events.empty());

    type("bcd");  // "abcd", caret 4
    // Home puts the caret at 0 and Right at 1, so X lands between a and b and the caret follows it
    // to 2.
    key(kHome);
    key(kRight);
    key('X');
    EXPECT_EQ(text(), "aXbcd");
    EXPECT_EQ(box->caret, 2);
    key(kDelete);
    EXPECT_EQ(text(), "aXcd");
    key(kLeft);
    key(kLeft);
    key(kLeft);
    EXPECT_EQ(box->caret, 0) << "stops at the start";
    key(kBackspace);
    EXPECT_EQ(text(), "aXcd") << "Backspace at the start";
    key(kEnd);
    key(kBackspace);
    EXPECT_EQ(text(), "aXc");
    EXPECT_EQ(box->caret, 3);

    for (int passed : {kUp, kEnter, kTab})
        key(passed);
    // keys has not been cleared since SetUp, so this also shows that Home, End, Left, Right,
    // Backspace and Delete were used by the box and not passed on.
    EXPECT_EQ(keys, (std::vector<int>{kUp, kEnter, kTab}));
    EXPECT_EQ(text(), "aXc") << "passed keys insert nothing";
}

// Ctrl as the main window hands it over: both command bits, the letter as its control character.
constexpr int kCtrl = 1 | 16, kShift = 4;
// Takes a lowercase letter: 'a' gives 1 and 'v' gives 22, the ASCII control characters.
int ctrl(char letter) {
    return letter - 'a' + 1;
}

// The steps build on each other through the copied text: Ctrl+C leaves "minimal techno" there
// until Ctrl+X replaces it with "min". Deleting a selection does not touch it, which is why the
// later paste into the emptied box gives "min".
TEST_F(EditTextTest, TheKeysOfEveryTextField) {
    box->setCaption(ZUString("deep house"));
    events.clear();
    key(ctrl('a'), kCtrl);
    EXPECT_EQ(text(), "deep house") << "select all inserts nothing";
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(box->selectedText().toStdString(), "deep house");
    box->render(0);  // draws the selection
    type("t");
    EXPECT_EQ(text(), "t") << "typing replaces the selection";
    EXPECT_EQ(events, (std::vector<int>{1, 2}));

    box->setCaption(ZUString("minimal techno"));
    key('a', kCtrl);  // the letter itself, as some keyboards send it
    key(ctrl('c'), kCtrl);
    key(kEnd);
    EXPECT_FALSE(box->hasSelection());
    key(' ');
    key(ctrl('v'), kCtrl);
    EXPECT_EQ(text(), "minimal techno minimal techno");
    EXPECT_EQ(box->caret, box->getCaption().len());

    key(kBackspace, kCtrl);
    EXPECT_EQ(text(), "minimal techno minimal ") << "Ctrl+Backspace deletes the word before the caret";
    key(kBackspace, kCtrl);
    EXPECT_EQ(text(), "minimal techno ") << "and the spaces after the word before";

    key(kHome);
    key(kRight, kShift);
    key(kRight, kShift);
    key(kRight, kShift);
    EXPECT_EQ(box->selectedText().toStdString(), "min");
    key(ctrl('x'), kCtrl);
    EXPECT_EQ(text(), "imal techno ");
    EXPECT_EQ(box->caret, 0);
    key(kEnd, kShift);
    key(kDelete);
    EXPECT_EQ(text(), "") << "Delete takes the selection";
    key(ctrl('v'), kCtrl);
    EXPECT_EQ(text(), "min");
    // The caret now stands at 0 with "min" selected, so a plain step to the right would end at 1;
    // closing the selection takes it to 3.
    key(kHome, kShift);
    key(kRight);
    EXPECT_FALSE(box->hasSelection());
    EXPECT_EQ(box->caret, 3) << "Right closes the selection at its end";

    events.clear();
    for (int unused : {ctrl('z'), ctrl('q'), 0x7F, 27})
        key(unused, kCtrl);
    // Sent without the command bits, so the code 2 itself has to be rejected, not just the Ctrl
    // combination.
    key(ctrl('b'));
    EXPECT_EQ(text(), "min") << "control characters are never inserted";
    EXPECT_TRUE(events.empty());
}

TEST_F(EditTextTest, SetCaptionReportsOnlyRealChanges) {
    box->setCaption(ZUString("text"));
    EXPECT_TRUE(events.empty());
    box->setCaption(ZUString("other"));
    EXPECT_EQ(events, (std::vector<int>{2}));
}

TEST_F(EditTextTest, AtMost256Characters) {
    box->setCaption(ZUString(""));
    type(std::string(300, 'w'));
    EXPECT_EQ(box->getCaption().len(), ZUNodeEditText::kMaxChars);
    EXPECT_EQ(box->caret, ZUNodeEditText::kMaxChars);
    key(kHome);
    key('x');
    EXPECT_EQ(box->getCaption().units()[0], u'w') << "a full box takes nothing in front either";

    // Refused as a whole rather than cut to 256, so the old text of w remains; exactly 256 is
    // accepted.
    box->setCaption(ZUString(std::string(257, 'y').c_str()));
    EXPECT_EQ(box->getCaption().units()[0], u'w') << "a longer text is refused";
    box->setCaption(ZUString(std::string(256, 'y').c_str()));
    EXPECT_EQ(box->getCaption().units()[0], u'y');
    box->executeActionInternal(kEventFocusGained, 0, 0, 0, 0, -1, 0, 0, 0, -1, 0, -1);
    box->render(0.6);  // measures and draws the full text with the caret at its end
    // charOffsets[n] is the right edge of the first n characters, so a full box uses index 256 and
    // the table needs at least 257 entries.
    EXPECT_GT(box->charOffsets[256], box->charOffsets[255]);
}

TEST_F(EditTextTest, CaretFromAClickAndTrailingSpaces) {
    box->setCaption(ZUString("Mw"));
    box->computeStringSizeAfterChar();
    const float first = box->charOffsets[1];
    // Needed for the clicks below: with a first character of width 2 or less, first / 2 - 1 would
    // not lie inside it. For a width of 10, a click at 4 puts the caret before the letter and one
    // at 6 behind it.
    ASSERT_GT(first, 2);
    press(first / 2 - 1);
    EXPECT_EQ(box->caret, 0);
    press(first / 2 + 1);
    EXPECT_EQ(box->caret, 1);
    press(1000);
    EXPECT_EQ(box->caret, 2);

    box->setCaption(ZUString("ab "));
    box->computeStringSizeAfterChar();
    EXPECT_GT(box->charOffsets[3], box->charOffsets[2]) << "a trailing space has a width";
}

TEST_F(EditTextTest, FocusBlinksTheCaret) {
    box->setCaption(ZUString("abc"));
    box->caret = 0;
    events.clear();
    box->executeActionInternal(kEventFocusGained, 0, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0);
    EXPECT_EQ(box->caret, 3);
    EXPECT_TRUE(box->caretVisible);
    box->render(0.3);
    EXPECT_TRUE(box->caretVisible);
    box->render(0.3);
    EXPECT_FALSE(box->caretVisible) << "toggled after half a second";
    box->render(0.5);
    EXPECT_TRUE(box->caretVisible);
    box->executeActionInternal(kEventFocusLost, 0, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0);
    EXPECT_EQ(events, (std::vector<int>{16, 32}));
    // Losing the focus hides the caret at once; these four half seconds would otherwise make two
    // full blinks.
    for (int i = 0; i < 4; ++i) {
        box->render(0.5);
        EXPECT_FALSE(box->caretVisible) << "no blinking without the focus";
    }
    box->executeActionInternal(kEventEnter, 0, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0);
    EXPECT_EQ(window.cursor, 3) << "text cursor over the box";
    box->executeActionInternal(kEventLeave, 0, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0);
    EXPECT_EQ(window.cursor, 0);
}

TEST_F(EditTextTest, AutomaticEnterOneSecondAfterTheLastEdit) {
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "on" : "off");
        keys.clear();
        box->setAllowAutoEnter(allowed);
        // Steps of 1/8 s add up exactly.
        for (int i = 0; i < 3; ++i) {
            // Each key restarts the second. The third comes 0.75 s after the first and 7/8 s of
            // silence follow, 1.625 s in all, so a timer still running from the first key would
            // already have fired.
            key('a' + i);
            for (int frame = 0; frame < 3; ++frame)
                box->render(0.125);
        }
        for (int frame = 0; frame < 4; ++frame)
            box->render(0.125);
        EXPECT_TRUE(keys.empty()) << "7/8 s after the third key";
        box->render(0.125);
        EXPECT_EQ(keys.size(), allowed ? 1u : 0u) << "fires 1 s after the third key";
        for (int frame = 0; frame < 20; ++frame)
            box->render(0.125);
        EXPECT_EQ(keys.size(), allowed ? 1u : 0u) << "and once";
        if (allowed) {
            EXPECT_EQ(keys[0], kEnter);
        }
    }
    // A Return typed before the second is up is the one Enter: the automatic one would repeat it.
    box->setAllowAutoEnter(true);
    keys.clear();
    key('x');
    box->render(0.5);
    key(kEnter);
    for (int frame = 0; frame < 20; ++frame)
        box->render(0.125);
    EXPECT_EQ(keys, (std::vector<int>{kEnter}));

    box->setAllowAutoEnter(true);
    key('z');
    box->setAllowAutoEnter(false);
    keys.clear();
    for (int frame = 0; frame < 20; ++frame)
        box->render(0.1);
    EXPECT_TRUE(keys.empty()) << "turning it off disarms it";
}

}  // namespace
