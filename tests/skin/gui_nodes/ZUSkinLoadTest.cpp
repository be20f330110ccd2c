/*
 * Drives ZUNodeManager::loadSkin end to end: a test writes skin XML and a PNG into a temporary
 * directory, loads them, then inspects the node tree, the generated script and the log. The
 * fixture builds the manager before the base set-up and hands it a recording script, so what the
 * skin would run is kept as text and calls. Standard nodes, found by action and deck, exist from
 * the manager's construction and are reused across loads, while custom nodes, whose names start
 * with an underscore, belong to one skin. The later tests replace the manager with one whose node
 * classes probe the skin lock from a second thread, separating the work done before the swap from
 * the swap itself.
 */
#include "LogCapture.h"
#include "NodeTestSupport.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "library/database/ZUDatabase.h"
#include "skin/gui/ZUNodeHint.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui/ZUSkinScript.h"
#include "skin/gui_nodes/ZUNodeBackImage.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeClasses.h"
#include "skin/gui_nodes/ZUNodeDropDown.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeSoundDisplay.h"
#include "skin/gui_nodes/ZUNodeText.h"
#include "skin/gui_nodes/ZUNodeVUMeter.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using dravik::test::FakeWindow;
using dravik::test::LogCapture;
using dravik::test::NodeTest;
using dravik::test::TempDir;
using dravik::test::writeTextFile;

// Takes the place of the script engine and answers true to everything, so a test can compare the
// exact program text, the number of init calls and the callbacks in order.
class RecordingScript : public ZUSkinScript {
public:
    bool initSkinScript(const char* text) override {
        // The text is copied into a string, so the record stays valid whatever happens to the
        // caller's buffer.
        texts.emplace_back(text);
        return true;
    }
    void callSkinInitFunction() override { ++inits; }
    bool callSkinCallbackFunction(const char* name, int a, int b, int c) override {
        calls.push_back({name, {a, b, c}});
        return true;
    }
    std::vector<std::string> texts;
    int inits = 0;
    std::vector<std::pair<std::string, std::vector<int>>> calls;
};

// An ASSERT in a void helper returns from the helper alone. A failed save therefore marks the test
// as failed, but the test body carries on without the image.
void writePng(const std::string& path, int width, int height) {
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 200, 100, 50);
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG));
}

class SkinLoadTest : public NodeTest {
protected:
    // The node classes are given this object's address. It is the first member, hence the last
    // destroyed, and so outlives the manager.
    ZUDatabase library_;
    static void SetUpTestSuite() {
        // Saving a PNG needs its handler registered. The lookup skips the registration when the
        // handler is already there.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    }
    void SetUp() override {
        // The manager clears the shared sprite sheet, which the base set-up then installs.
        manager = std::make_unique<ZUNodeManager>(&window, makeNodeClasses(&library_));
        NodeTest::SetUp();
        manager->setMainTexture(mainTexture);
        setSkinScript(&script);
        // The width of 64 is how later tests recognise this image among those they write with
        // widths of 16 and 128.
        writePng(image, 64, 32);
    }
    // Reverse order of set-up: the manager goes while the script is still installed, and the
    // script pointer is cleared before the fixture member it points to is destroyed.
    void TearDown() override {
        manager.reset();
        setSkinScript(nullptr);
        NodeTest::TearDown();
    }
    // Wraps the body in a skin root element, so a test spells out just the windows and any root
    // attributes. Writing the same name again in one test replaces the earlier skin.
    std::string writeSkin(const std::string& name, const std::string& body, const std::string& rootAttrs = "") {
        std::string path = dir.file(name);
        writeTextFile(path, "<?xml version=\"1.0\"?>\n<skin " + rootAttrs + ">\n" + body + "\n</skin>\n");
        return path;
    }
    // The button is a standard node with one instance for each deck, so it can be asked for before
    // any skin has placed it. An unplaced one has a null parent.
    ZUDrawNode* playPause(int deck) { return manager->getNodeForAction(GetActionIndex("deck_play_pause"), deck); }

    // Must stay above the image path, whose initialiser calls it; members are initialised in the
    // order of their declaration.
    TempDir dir;
    std::string image = dir.file("skin.png");
    RecordingScript script;
    FakeWindow window;
    std::unique_ptr<ZUNodeManager> manager;
};

TEST_F(SkinLoadTest, PlacesResizesFiltersAndBuildsTheScript) {
    // No design size: 800 x 600, shown on a 16:10 display 1024 wide.
    const std::string skin = writeSkin("a.xml", R"(
<window action="main">
  <button action="deck_play_pause" deck="0" posx="100" posy="50" width="20" height="10" hint="Play"/>
  <button action="deck_play_pause" deck="7" posx="1" posy="1"/>
  <button action="_os1" os="1"/>
  <button action="_os2" os="2"/>
  <button action="_os3" os="3"/>
  <button action="_osnone"/>
  <button action="_ar16" aspectratio="1.6"/>
  <button action="_ar133" aspectratio="1.33"/>
  <dropzone action="_nokind"/>
  <button action="notanaction"/>
  <group action="_box" posx="10" posy="10" width="50" height="50" zorder="5">
    <button action="_play" onmouseup="doIt();" posx="12" posy="12" width="8" height="8"/>
  </group>
  <textarea action="_hiddenone" hidden="1" zorder="-1"/>
</window>
<other><button action="_ignored"/></other>)",
                                       R"(hintfontsize="12" jscode="var a=1;" oninit="a=2;")");
    // The width sets the factor: 1024 / 800 = 1.28. The height would give 640 / 600, about 1.07.
    // The display's ratio is 1024 / 640 = 1.6, which is why _ar16 stays and _ar133 is dropped.
    ASSERT_TRUE(manager->loadSkin(skin.c_str(), image.c_str(), 1024, 640));

    EXPECT_EQ(manager->skinWidth, 1024);
    EXPECT_EQ(manager->skinHeight, 640);
    EXPECT_TRUE(manager->isResizingActive());
    EXPECT_DOUBLE_EQ(manager->getResizeFactor(), 1.28);
    ZUDrawNode* play = playPause(0);
    ASSERT_EQ(play->parent, manager->getRootNode());
    // Positions and sizes are both multiplied by 1.28: 100 becomes 128 and 50 becomes 64. The
    // sizes below land on fractions and show that the result is rounded, not cut.
    EXPECT_EQ(play->posX, 128);
    EXPECT_EQ(play->posY, 64);
    EXPECT_EQ(play->width, 26);   // 25.60
    EXPECT_EQ(play->height, 13);  // 12.80
    EXPECT_TRUE(play->shown);
    EXPECT_EQ(playPause(1)->parent, nullptr) << "a deck outside -1..1 places nothing";
    EXPECT_FALSE(playPause(1)->shown);
    // The font size stays a fraction, 12 * 1.28 = 15.36, unlike the node sizes, which are rounded
    // to whole pixels.
    EXPECT_FLOAT_EQ(manager->getHintNode()->getHintFontSize(), 12 * 1.28f);

    // Ids count up in the order of the skin. Elements dropped by their os or aspect ratio, and the
    // unknown action, use none: _os2 comes after the dropped _os1 and still gets 0. The button
    // under the other element is not read.
    std::vector<std::string> names;
    for (ZUDrawNode* node : manager->getExtraNodes())
        names.push_back(node->name.toStdString() + "#" + std::to_string(node->nodeId));
    // The dropzone uses up id 4 without making a node.
    EXPECT_EQ(names, (std::vector<std::string>{"_os2#0", "_os3#1", "_osnone#2", "_ar16#3", "_box#5", "_play#6",
                                               "_hiddenone#7"}));
    ZUDrawNode* box = manager->getExtraNode(ZUString("_box"), -1);
    ZUDrawNode* hidden = manager->getExtraNode(ZUString(""), 7);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(manager->getExtraNode(ZUString("_play"), -1)->parent, box);
    EXPECT_TRUE(hidden->shown) << "\"1\" is not true for a control's \"hidden\"";
    // In the skin _hiddenone comes last, yet its z-order of -1 brings it to the front of the list,
    // and the 5 of _box sends that to the back.
    const auto* rootChildren = manager->getRootNode()->getChildren();
    EXPECT_EQ(rootChildren->front(), hidden) << "sorted by z-order";
    EXPECT_EQ(rootChildren->back(), box);

    // The order of the parts matters: the root's jscode first, then oninit wrapped in skinInit,
    // then the handlers. A handler is named after its node and attribute, which is how the
    // callbacks below find it.
    const std::string expected =
        "var a=1;\nfunction skinInit(uniqueId)\n{\n  a=2;\n}\n"
        "\nfunction _play_onmouseup(xx,yy,button,value)\n{\n  doIt();\n}\n";
    ASSERT_EQ(script.texts.size(), 1u);
    EXPECT_EQ(script.texts[0], expected);
    EXPECT_EQ(script.inits, 1);

    // Any script attribute installs both button handlers: the press calls a function the script
    // does not have, and that call only fails in the script.
    auto* button = static_cast<ZUNodeButton*>(manager->getExtraNode(ZUString("_play"), -1));
    // The parameter is the node's own id, 6 in the list above, and so differs for each custom
    // button.
    EXPECT_EQ(button->handlerParam, 6);
    button->executeActionInternal(kEventPress, 0, 1, 1, 0, -1, 0, 0, 0, 0, L' ', -1);
    button->executeActionInternal(kEventRelease, 0, 1, 1, 0, -1, 0, 0, 0, 0, L' ', -1);
    ASSERT_EQ(script.calls.size(), 2u);
    EXPECT_EQ(script.calls[0].first, "_play_onmousedown");
    EXPECT_EQ(script.calls[1].first, "_play_onmouseup");
    EXPECT_EQ(script.calls[1].second, (std::vector<int>{-1, -1, -1}));
}

// With the design width equal to the display width the factor is 1. The odd sizes 21 and 9 would
// expose a stray scaling or rounding step.
TEST_F(SkinLoadTest, AtDesignWidthNothingIsScaled) {
    const std::string skin = writeSkin(
        "a.xml", R"(<window><button action="deck_play_pause" deck="1" posx="100" width="21" height="9"/></window>)",
        R"(screenwidth="1024" screenheight="768" highlightallcontrols="1")");
    ASSERT_TRUE(manager->loadSkin(skin.c_str(), image.c_str(), 1024, 768));
    EXPECT_FALSE(manager->isResizingActive());
    EXPECT_EQ(manager->skinHeight, 768);
    EXPECT_TRUE(manager->highlightAllControls);
    EXPECT_EQ(playPause(1)->posX, 100);
    EXPECT_EQ(playPause(1)->width, 21);
}

TEST_F(SkinLoadTest, ASecondSkinReusesStandardNodesAndReplacesCustomOnes) {
    // Put on the standard node before any load. If a load rebuilt the node or reset its handlers,
    // the comparison after the second skin would fail.
    ZUNodeHandler wired = [](int, int, int, ZUDrawNode*) {};
    static_cast<ZUNodeButton*>(playPause(0))->pressHandler = wired;
    const std::string first = writeSkin("a.xml", R"(<window>
  <group action="_g"><button action="deck_play_pause" deck="0"/><button action="deck_play_pause" deck="1"/></group>
  <button action="_a"/></window>)");
    const std::string second = writeSkin(
        "b.xml", R"(<window><button action="deck_play_pause" deck="0" posx="3"/><button action="_b"/></window>)");
    ASSERT_TRUE(manager->loadSkin(first.c_str(), image.c_str(), 800, 600));
    ZUDrawNode* deck0 = playPause(0);
    // The first skin hangs both standard buttons under a custom group. That group goes away with
    // the second load, so the buttons have to be detached from it or they would keep a dangling
    // parent.
    EXPECT_EQ(deck0->parent, manager->getExtraNode(ZUString("_g"), -1));
    ASSERT_TRUE(manager->loadSkin(second.c_str(), image.c_str(), 800, 600));

    EXPECT_EQ(playPause(0), deck0);
    // Deck 0 is placed again and moves to the root. Deck 1 is not mentioned in the second skin, so
    // it ends up without a parent and not shown.
    EXPECT_EQ(deck0->parent, manager->getRootNode());
    EXPECT_EQ(deck0->posX, 3);
    EXPECT_EQ(static_cast<ZUNodeButton*>(deck0)->pressHandler, wired);
    EXPECT_EQ(playPause(1)->parent, nullptr) << "its old group is gone";
    EXPECT_FALSE(playPause(1)->shown);
    ASSERT_EQ(manager->getExtraNodes().size(), 1u);
    // Custom ids start again from 0 with each skin; _b takes the id that _g had before it.
    EXPECT_EQ(manager->getExtraNodes()[0]->nodeId, 0);
    EXPECT_EQ(manager->getExtraNode(ZUString("_a"), -1), nullptr);
}

// The five cases fail at different stages: parsing, the root element, a missing image and an
// unreadable one. After each the old nodes, image and size must be as they were, so a load may
// replace nothing until its inputs have proved good.
TEST_F(SkinLoadTest, AFailedLoadLeavesThePreviousSkinWhole) {
    const std::string good = writeSkin("good.xml", R"(<window><button action="_keep" posx="5"/></window>)");
    ASSERT_TRUE(manager->loadSkin(good.c_str(), image.c_str(), 800, 600));
    ZUDrawNode* kept = manager->getExtraNode(ZUString("_keep"), -1);
    const std::string otherImage = dir.file("other.png");
    writePng(otherImage, 16, 16);

    const std::string broken = dir.file("broken.xml");
    // The text ends inside a tag, so the parser gives up part of the way through.
    writeTextFile(broken, "<skin><window><button action=\"_x\"");
    const std::string empty = dir.file("empty.xml");
    writeTextFile(empty, "");
    const std::string wrongRoot = dir.file("wrong.xml");
    writeTextFile(wrongRoot, "<notskin><window/></notskin>");
    const std::string notImage = dir.file("bad.png");
    writeTextFile(notImage, "not a picture");
    struct Case {
        std::string skin, image, log;
    } cases[] = {
        {broken, otherImage, "XML not parsed successfully"},
        {empty, otherImage, "XML not parsed successfully"},
        {wrongRoot, otherImage, "XML root node is NOT 'skin'"},
        {good, dir.file("missing.png"), "error: loadMainTexture: file does not exist"},
        {good, notImage, "error: can not load png file"},
    };
    // The log capture is made anew for each case, so a message from an earlier one can't satisfy
    // the search.
    for (const Case& c : cases) {
        LogCapture log;
        // The size asked for differs from the 800 x 600 of the kept skin, so a load that stored
        // the size before failing would show up in skinWidth.
        EXPECT_FALSE(manager->loadSkin(c.skin.c_str(), c.image.c_str(), 1024, 768)) << c.skin;
        EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
        // Comparing pointers matters for the last two cases: they load the same skin again, so a
        // rebuilt _keep would have the right name but a new address.
        EXPECT_EQ(manager->getExtraNode(ZUString("_keep"), -1), kept);
        EXPECT_EQ(kept->parent, manager->getRootNode());
        EXPECT_EQ(manager->getSkinImage().width, 64) << "the old image stays";
        EXPECT_EQ(manager->skinWidth, 800);
    }
    // One text from the good load means that no failed load got as far as the script.
    EXPECT_EQ(script.texts.size(), 1u);
}

// The browser group is nested in itself twice, once directly and once through another standard
// group. Since a standard node exists once, placing it there would close a loop in the parent
// chain, and a walk up or down the tree would not end.
TEST_F(SkinLoadTest, AStandardGroupNamedInsideItselfIsSkippedNotMadeItsOwnAncestor) {
    const std::string skin = writeSkin("cycle.xml", R"(<window>
  <group action="browser" posx="1">
    <group action="browser" posx="2"/>
    <group action="deck_play_pause" deck="0">
      <group action="browser" posx="3"><button action="_inner"/></group>
    </group>
  </group>
</window>)");
    LogCapture log;
    ASSERT_TRUE(manager->loadSkin(skin.c_str(), image.c_str(), 800, 600));
    ZUDrawNode* browser = manager->getNodeForAction(GetActionIndex("browser"), -1);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->parent, manager->getRootNode());
    // A legitimate standard group in between is still placed; just the repeated browser below it
    // is skipped.
    EXPECT_EQ(playPause(0)->parent, browser);
    EXPECT_EQ(browser->posX, 1) << "the nested elements placed nothing";
    // Skipping an element drops its whole subtree, so the button inside the nested browser is
    // never made.
    EXPECT_EQ(manager->getExtraNode(ZUString("_inner"), -1), nullptr);
    EXPECT_NE(log.text().find("skin places 'browser' inside itself"), std::string::npos) << log.text();
}

TEST_F(SkinLoadTest, RetinaDisplaysUseTheDoubleImageBesideTheSkinImage) {
    const std::string skin = writeSkin("a.xml", R"(<window><button action="_a"/></window>)");
    manager->retinaDisplay = true;
    ASSERT_TRUE(manager->loadSkin(skin.c_str(), image.c_str(), 800, 600));
    // The flag alone changes nothing: without a file of the double size the load falls back to the
    // normal image and a scale of 1.
    EXPECT_EQ(manager->getScale(), 1.0f) << "no double image yet";
    EXPECT_EQ(manager->getSkinImage().width, 64);

    // The double image is found by name, with "-x2" put before the extension, in the directory of
    // the skin image.
    writePng(dir.file("skin-x2.png"), 128, 64);
    LogCapture log;
    ASSERT_TRUE(manager->loadSkin(skin.c_str(), image.c_str(), 800, 600));
    EXPECT_NE(log.text().find("using RETINA version of the skin"), std::string::npos);
    EXPECT_EQ(manager->getScale(), 2.0f);
    EXPECT_EQ(manager->getSkinImage().width, 128);
    // The scale has to reach both kinds of node: the custom ones, made by this load, and the
    // standard ones, which existed before it with another scale.
    EXPECT_EQ(manager->getExtraNodes()[0]->scale, 2.0f);
    EXPECT_EQ(playPause(0)->scale, 2.0f);
    EXPECT_EQ(manager->getPreviousFrameCount(), 1);
    EXPECT_TRUE(manager->texturesStale);

    // The double image is still on disk, so it is the flag that brings the scale back to 1.
    manager->retinaDisplay = false;
    ASSERT_TRUE(manager->loadSkin(skin.c_str(), image.c_str(), 800, 600));
    EXPECT_EQ(manager->getScale(), 1.0f);
}

TEST_F(SkinLoadTest, OverlongNamesAndScriptsAreCutNotOverflowed) {
    const std::string longName = "_" + std::string(200, 'n');
    // Two bodies of 40000 characters come to 80000, over the 65535 checked below. The first
    // function fits and the second does not, and then not even the second one's name is in the
    // script.
    const std::string longBody(40000, 'x');
    const std::string skin =
        writeSkin("a.xml", "<window><button action=\"" + longName + "\"/><button action=\"_s1\" onmousedown=\"" +
                               longBody + "\"/><button action=\"_s2\" onmousedown=\"" + longBody + "\"/></window>");
    ASSERT_TRUE(manager->loadSkin(skin.c_str(), image.c_str(), 800, 600));
    EXPECT_EQ(manager->getExtraNodes().size(), 2u);
    EXPECT_LE(manager->getSkinScriptText().size(), 65535u);
    EXPECT_NE(manager->getSkinScriptText().find("_s1_onmousedown"), std::string::npos);
    EXPECT_EQ(manager->getSkinScriptText().find("_s2_onmousedown"), std::string::npos);
}

TEST_F(SkinLoadTest, TheNewTreeIsBuiltWithTheSkinLockFreeAndSwappedInInTheSkinsOrder) {
    // Every custom node of the next skin is made while another thread could take the lock, and
    // while the old skin is still whole: its buttons' class watches that once the first skin is in.
    bool watching = false;
    // Three counters taken at the same moment: nodes made, those made with the lock free, and
    // those made with the old skin intact. The test holds when all three agree.
    int made = 0, madeUnlocked = 0, madeBesideOldSkin = 0;
    ZUDrawNode* oldCustom = nullptr;
    ZUNodeClasses classes = makeNodeClasses(&library_);
    // Copied before the class is replaced, so the first skin still gets real buttons.
    const ZUNodeCreator button = classes.creators[kTagButton];
    classes.add(kTagButton, [&](ZUNodeManager* m, ZUDrawNode* parent, float scale, int id, int deck, int param) {
        if (!watching) return button(m, parent, scale, id, deck, param);
        ++made;
        bool free = false;
        // The try is made from another thread because the question is whether the loading thread
        // holds the lock. Joining at once makes the result safe to read and keeps the load at this
        // point meanwhile.
        std::thread([&] {
            ZUTryLock tree(m->getSkinLock());
            free = tree.shared();
        }).join();
        madeUnlocked += free ? 1 : 0;
        // The second skin moves deck 0 to the browser group at 2, so a button still in the root at
        // 7, together with the same _old node, proves that nothing has been assigned yet.
        const bool oldSkin = playPause(0)->parent == m->getRootNode() && playPause(0)->posX == 7 &&
                             m->getExtraNode(ZUString("_old"), -1) == oldCustom;
        madeBesideOldSkin += oldSkin ? 1 : 0;
        return new ZUDrawNode(m, parent, scale, id, deck, param);
    });
    // Reset first, so that the old manager is gone before the new one is built; plain assignment
    // would have both alive for a moment.
    manager.reset();
    manager = std::make_unique<ZUNodeManager>(&window, std::move(classes));
    manager->setMainTexture(mainTexture);

    const std::string first = writeSkin(
        "a.xml", R"(<window><button action="deck_play_pause" deck="0" posx="7"/><button action="_old"/></window>)");
    ASSERT_TRUE(manager->loadSkin(first.c_str(), image.c_str(), 800, 600));
    // Must be set before watching is switched on, since the creator compares against it.
    oldCustom = manager->getExtraNode(ZUString("_old"), -1);
    watching = true;
    // Deck 0 appears twice, first in the root and then in the browser group, so the later place
    // has to win. The root's elements are listed with _a first although its z-order of 1 puts it
    // behind the three that give none.
    const std::string second = writeSkin("b.xml", R"(<window>
  <button action="_a" zorder="1"/>
  <button action="deck_play_pause" deck="0" zorder="1" posx="1"/>
  <button action="_b"/>
  <group action="_g"><button action="deck_play_pause" deck="1"/><button action="_c"/></group>
  <group action="browser"><button action="_d" zorder="2"/><button action="deck_play_pause" deck="0" posx="2"/></group>
</window>)");
    ASSERT_TRUE(manager->loadSkin(second.c_str(), image.c_str(), 800, 600));
    // The four are _a, _b, _c and _d. The play buttons are standard nodes, made with the manager,
    // and the groups belong to another class.
    EXPECT_EQ(made, 4);
    EXPECT_EQ(madeUnlocked, made);
    EXPECT_EQ(madeBesideOldSkin, made);

    // A standard node's id is its action index and a custom node's is a running number, so the two
    // need different ways to a readable name.
    auto names = [&](const ZUDrawNode* node) {
        std::vector<std::string> out;
        for (const ZUDrawNode* child : *node->getChildren())
            out.push_back(child->isCustom ? child->name.toStdString() : GetActionName(child->nodeId));
        return out;
    };
    // Stable by z-order among the skin's order; a node placed twice ends in its last place.
    EXPECT_EQ(names(manager->getRootNode()), (std::vector<std::string>{"_b", "_g", "browser", "_a"}));
    ZUDrawNode* browser = manager->getNodeForAction(GetActionIndex("browser"), -1);
    // The skin lists _d first, but its z-order of 2 puts it after the button, which gives none.
    EXPECT_EQ(names(browser), (std::vector<std::string>{"deck_play_pause", "_d"}));
    EXPECT_EQ(playPause(0)->parent, browser);
    EXPECT_EQ(playPause(0)->posX, 2);
    EXPECT_EQ(names(manager->getExtraNode(ZUString("_g"), -1)), (std::vector<std::string>{"deck_play_pause", "_c"}));
    EXPECT_EQ(playPause(1)->parent, manager->getExtraNode(ZUString("_g"), -1));
    EXPECT_TRUE(playPause(1)->shown);
}

// The tick functions are passed as plain function pointers and can't capture, so they count in
// globals. The counters are atomic because a run may happen on another thread.
std::atomic<int> skippedTickWakes{0};
std::atomic<int> tickRuns{0};
void countTickRun(float) {
    ++tickRuns;
}
void countSkippedTickWake() {
    ++skippedTickWakes;
}

// A button that, while a load assigns its attributes under the skin lock, has another thread
// try a tick run, as the controllers thread would.
class TickDuringSwap : public ZUDrawNode {
public:
    // The mode is held by reference, so the test can change the behaviour of nodes that were built
    // long before.
    TickDuringSwap(ZUNodeManager* m, ZUDrawNode* parent, float scale, int id, int deck, int param, int& mode)
        : ZUDrawNode(m, parent, scale, id, deck, param), mode(mode) {}
    void refreshCoordinates(CZUParameterList* list) override {
        ZUDrawNode::refreshCoordinates(list);
        if (!mode) return;
        void (*wake)() = mode == 1 ? &countSkippedTickWake : nullptr;
        // The load holds the skin lock while it waits for this thread. The tick run must therefore
        // give up at once when the lock is taken; if it waited, neither thread could go on.
        std::thread([&] { ranInSwap = manager->runTick(&countTickRun, 0, wake); }).join();
    }
    int& mode;
    // Starts as true so that the check for false also fails if the swap never called
    // refreshCoordinates on this node.
    bool ranInSwap = true;
};

TEST_F(SkinLoadTest, ATickRunTheSwapKeptOutIsWokenAsTheSwapEnds) {
    // 0: no tick during the swap; 1: a run that hands its wake; 2: one that hands none.
    int mode = 0;
    ZUNodeClasses classes = makeNodeClasses(&library_);
    classes.add(kTagButton, [&](ZUNodeManager* m, ZUDrawNode* parent, float scale, int id, int deck, int param) {
        return new TickDuringSwap(m, parent, scale, id, deck, param, mode);
    });
    manager.reset();
    manager = std::make_unique<ZUNodeManager>(&window, std::move(classes));
    manager->setMainTexture(mainTexture);
    // The standard nodes are made along with the manager, so the node is there before any load,
    // and the cast holds because the creator above made it.
    auto* probe = static_cast<TickDuringSwap*>(playPause(0));
    const std::string skin =
        writeSkin("a.xml", R"(<window><button action="deck_play_pause" deck="0" posx="7"/></window>)");
    skippedTickWakes = 0;
    tickRuns = 0;

    mode = 1;
    ASSERT_TRUE(manager->loadSkin(skin.c_str(), image.c_str(), 800, 600));
    // The run reported that it did not take place, and tickRuns confirms it. The wake it handed
    // over is then called once the load has let go of the lock.
    EXPECT_FALSE(probe->ranInSwap);
    EXPECT_EQ(tickRuns.load(), 0);
    EXPECT_EQ(skippedTickWakes.load(), 1) << "woken once, when the swap let go";

    // A run that gets in leaves no wake behind, and a skipped run without one is left alone.
    mode = 0;
    ASSERT_TRUE(manager->runTick(&countTickRun, 0, &countSkippedTickWake));
    mode = 2;
    ASSERT_TRUE(manager->loadSkin(skin.c_str(), image.c_str(), 800, 600));
    EXPECT_FALSE(probe->ranInSwap);
    // The one run is the direct call made between the loads, and the one wake still dates from the
    // first load.
    EXPECT_EQ(tickRuns.load(), 1);
    EXPECT_EQ(skippedTickWakes.load(), 1);
}

// Where a skin load parsed the attributes of the standard nodes of the watched classes.
struct AttributeParses {
    int reads = 0;
    int readsWithTheLockFree = 0;
    int parsesInTheSwap = 0;
};
// Kept outside the nodes because readAttributes is const and the creators are plain functions. The
// probing thread writes just its local flag, so ordinary integers are enough.
AttributeParses parses;

// Sits on top of a real node class and forwards both calls, so the attributes are still read and
// assigned as usual. The inherited constructors let one creator template serve all the watched
// classes.
template <typename Node>
class Watched : public Node {
public:
    using Node::Node;
    std::unique_ptr<ZUNodeAttributes> readAttributes(CZUParameterList& list) const override {
        ++parses.reads;
        bool free = false;
        std::thread([&] {
            ZUTryLock tree(this->manager->getSkinLock());
            free = tree.shared();
        }).join();
        parses.readsWithTheLockFree += free ? 1 : 0;
        return Node::readAttributes(list);
    }
    // A class without a read of its own is parsed here, in the swap.
    void refreshCoordinates(CZUParameterList* list) override {
        // Calls without a list have no attributes to parse, and the root is not placed by an
        // element of the skin, so neither counts.
        if (list && this != this->manager->getRootNode()) ++parses.parsesInTheSwap;
        Node::refreshCoordinates(list);
    }
};

template <typename Node>
ZUDrawNode* createWatched(ZUNodeManager* m, ZUDrawNode* parent, float scale, int id, int deck, int param) {
    return new Watched<Node>(m, parent, scale, id, deck, param);
}

TEST_F(SkinLoadTest, StandardNodesReadTheirAttributesWithTheSkinLockFreeAndTheSwapOnlyAssignsThem) {
    ZUNodeClasses classes = makeNodeClasses(&library_);
    classes.add(kTagButton, createWatched<ZUNodeButton>);
    classes.add(kTagTextArea, createWatched<ZUNodeText>);
    classes.add(ZUNodeSliderKnob::kTag, createWatched<ZUNodeSliderKnob>);
    classes.add(ZUNodeVUMeter::kTag, createWatched<ZUNodeVUMeter>);
    classes.add(ZUNodeDropDown::kTag, createWatched<ZUNodeDropDown>);
    classes.add(kTagImage, createWatched<ZUNodeBackImage>);
    classes.add(ZUNodeSoundDisplay::kTag, createWatched<ZUNodeSoundDisplay>);
    manager.reset();
    manager = std::make_unique<ZUNodeManager>(&window, std::move(classes));
    manager->setMainTexture(mainTexture);
    const std::string skin = writeSkin("a.xml", R"(<window>
  <button action="deck_play_pause" deck="0" posx="7" isswitch="yes" fontsize="9" caption="Play"/>
  <textarea action="time" posx="8" multiline="yes" fontcolor="#FF0000"/>
  <slider action="cf_video" posx="9" isknob="yes" radius="20" rotation="300"/>
  <vumeter action="vm_masterl" posx="10" width="10" height="100" granularity="4" offsetbegin="3" reversed="yes"
           peakdisabled="yes"/>
  <dropdownlist action="deck_fx1_choose_fx" deck="0" posx="11" fontoffsetx="8" caption="Effect"/>
  <image action="img_background_tasks_spinner" posx="12"/>
  <sounddisplay action="sd_deck" deck="1" posx="13" width="300" height="40" datacolor="#0000FF" cursorpos="50"/>
</window>)");
    // Cleared after the manager is built, so that anything its construction did to the nodes is
    // left out and the numbers belong to the load alone.
    parses = {};
    ASSERT_TRUE(manager->loadSkin(skin.c_str(), image.c_str(), 800, 600));
    // One read for each of the seven elements, one per watched class. No read is repeated and none
    // is left to the swap.
    EXPECT_EQ(parses.reads, 7);
    EXPECT_EQ(parses.readsWithTheLockFree, parses.reads);
    EXPECT_EQ(parses.parsesInTheSwap, 0);

    // Nodes that don't belong to a deck are asked for with -1.
    auto node = [&](const char* action, int deck) { return manager->getNodeForAction(GetActionIndex(action), deck); };
    auto* button = static_cast<ZUNodeButton*>(node("deck_play_pause", 0));
    EXPECT_EQ(button->posX, 7);
    EXPECT_TRUE(button->isSwitch);
    EXPECT_EQ(button->fontSize, 9);
    EXPECT_EQ(button->caption, ZUString("Play"));
    auto* text = static_cast<ZUNodeText*>(node("time", -1));
    EXPECT_EQ(text->posX, 8);
    EXPECT_TRUE(text->multiLine);
    // Colour parts run from 0 to 1, so FF in the skin becomes 1.
    EXPECT_EQ(text->fontColor.r, 1);
    auto* knob = static_cast<ZUNodeSliderKnob*>(node("cf_video", -1));
    EXPECT_EQ(knob->posX, 9);
    EXPECT_TRUE(knob->isKnob);
    EXPECT_EQ(knob->knobRadius, 20);
    EXPECT_EQ(knob->rotation, 300);
    auto* meter = static_cast<ZUNodeVUMeter*>(node("vm_masterl", -1));
    EXPECT_EQ(meter->posX, 10);
    EXPECT_EQ(meter->granularity, 4);
    EXPECT_EQ(meter->offsetBegin, 3);
    EXPECT_TRUE(meter->reversed);
    // The attribute switches the peak off while the field says whether it is shown, so "yes" turns
    // into false.
    EXPECT_FALSE(meter->peakShown);
    // The height of 100 less the offset of 3 gives 97. A table still based on the old size or
    // offset would have another length.
    EXPECT_EQ(meter->levelSteps, 97) << "the step table follows the new size and offsets";
    auto* list = static_cast<ZUNodeDropDown*>(node("deck_fx1_choose_fx", 0));
    EXPECT_EQ(list->posX, 11);
    EXPECT_EQ(list->getCaption(), ZUString("Effect"));
    EXPECT_EQ(node("img_background_tasks_spinner", -1)->posX, 12);
    auto* waveform = static_cast<ZUNodeSoundDisplay*>(node("sd_deck", 1));
    EXPECT_EQ(waveform->posX, 13);
    EXPECT_EQ(waveform->dataColor.b, 1);
    // The skin gives just datacolor, and the second colour takes the same value.
    EXPECT_EQ(waveform->dataColor2.b, 1);
    EXPECT_EQ(waveform->getLayer(2).cursorColumn, 50) << "the layers follow the new attributes";
}

}  // namespace
