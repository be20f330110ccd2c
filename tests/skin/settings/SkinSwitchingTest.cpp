/*
 * Exercises how a skin is picked at start-up, switched through the settings and found by name.
 * Each test writes its skin files, and any display size or stored settings, before build(),
 * because the first choice depends on them. Results are then read back from the window's recorded
 * calls, the stored "UserInterface" value, the messages and the log.
 */
#include "SettingsTestSupport.h"
#include "skin/settings/ZUPreferencesPages.h"
#include "skin/settings/ZUSettingsDialogAccess.h"

#include <wx/combobox.h>

namespace dravik::test {
namespace {

using Strings = std::vector<std::string>;

class Skins : public SettingsTest {
protected:
    std::string defaultSkin() {
        // "unset" stays in the buffer if getDefaultSkin writes nothing, so a missing answer shows
        // up in the comparison.
        char key[256] = "unset";
        getDefaultSkin(key);
        return key;
    }
};

TEST_F(Skins, TheDefaultIsTheNamedSkinWhoseKeySortsFirst) {
    writeSkin(resources + "/skins-zola", "zola", "Ziro Vodud (2 decks)", 1024, 640);
    writeSkin(resources + "/skins", "plain", "Ziro Vodud (2 decks)", 1024, 640);
    writeSkin(userSkins, "mine", "Mine", 800, 500);
    build();
    EXPECT_EQ(defaultSkin(), "Ziro Vodud (2 decks)");
    wxComboBox* list = settings_dialog::comboBox(kIdSkinList);
    ASSERT_NE(list, nullptr);
    Strings keys;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        keys.push_back(list->GetString(i).ToStdString());
    // A key is the skin's name plus a suffix for its place: "[u]" for the user's folder, "[zola]"
    // for skins-zola, none for skins. The bare key is a prefix of the zola one, so it sorts before
    // it.
    EXPECT_EQ(keys, (Strings{"Mine [u]", "Ziro Vodud (2 decks)", "Ziro Vodud (2 decks) [zola]"}));
    // The user's choice among them is loaded.
    EXPECT_EQ(window.lastDescription, resources + "/skins/plain.xml");
    settingsStore()->setValue("UserInterface", "Ziro Vodud (2 decks) [zola]", 0, true, false);
    EXPECT_EQ(window.lastDescription, resources + "/skins-zola/zola.xml");
}

TEST_F(Skins, WithoutTheNamedSkinTheLargestThatFitsTheDisplay) {
    writeSkin(resources + "/skins", "a", "Small", 1024, 768);
    writeSkin(resources + "/skins", "b", "Exact", 1280, 800);
    // 1440x900 exceeds the 1280x800 display in both directions, while "Exact" equals it and still
    // counts as fitting.
    writeSkin(resources + "/skins", "c", "Large", 1440, 900);
    window.displayWidth = 1280;
    window.displayHeight = 800;
    build();
    EXPECT_EQ(defaultSkin(), "Exact");
    // A skin as large as the display turns a window into full screen.
    EXPECT_TRUE(window.has("toggleFullScreen"));
    window.calls.clear();
    // Already in full screen, the smaller skin is only loaded and centred, with no second toggle.
    window.fullScreen = true;
    settingsStore()->setValue("UserInterface", "Small", 0, false, false);
    EXPECT_EQ(window.calls, (Strings{"loadSkin 1024 768", "centre"}));
}

TEST_F(Skins, ASkinThatIsGoneFallsBackToTheDefaultAndKeepsTheKey) {
    writeSkin(resources + "/skins", "zirovodud", "Ziro Vodud (2 decks)", 1024, 640);
    writeTextFile(settingsFile,
                  "<preferences><pref name=\"UserInterface\" value=\"Removed [u]\" type=\"3\"/>"
                  "</preferences>");
    build();
    EXPECT_EQ(window.lastDescription, resources + "/skins/zirovodud.xml");
    // The fallback must not overwrite the stored choice.
    EXPECT_EQ(textValue("UserInterface"), "Removed [u]");
    // No skin suits: the message, and the skin stays.
    window.calls.clear();
    messages.shown.clear();
    delete objects.skins;
    // The fresh manager holds no skins, so neither the key that loaded above nor a default can be
    // found.
    objects.skins = new ZUSkinManager();
    loadSkin("Ziro Vodud (2 decks)");
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(messages.shown,
              (Strings{"error - cannot get a suitable skin image for the current resolution/aspect ratio"}));
}

TEST_F(Skins, ChangeSkinPrefersAnExactFileNameAndStoresTheKey) {
    // "compact" is also part of "compact-dark", whose name "Alpha" sorts before "Beta", so taking
    // the first partial match would pick the wrong skin.
    writeSkin(resources + "/skins", "compact-dark", "Alpha", 1024, 640);
    writeSkin(resources + "/skins", "compact", "Beta", 1024, 640);
    build();
    changeSkin("compact");
    EXPECT_EQ(textValue("UserInterface"), "Beta");
    EXPECT_EQ(window.lastDescription, resources + "/skins/compact.xml");
    // No file is called "dark", so the partial match decides.
    changeSkin("dark");
    EXPECT_EQ(textValue("UserInterface"), "Alpha");
    LogCapture log;
    changeSkin("nothing like it");
    EXPECT_EQ(textValue("UserInterface"), "Alpha");
    EXPECT_NE(log.text().find("ERROR - skin 'nothing like it' was NOT found"), std::string::npos);
    // "reload_skin" loads the stored skin again.
    window.calls.clear();
    // "Alpha" is still stored here, since the failed change left it alone.
    reloadSkin(1, 0, -1, nullptr);
    EXPECT_EQ(window.calls.front(), "loadSkin 1024 640");
}

}  // namespace
}  // namespace dravik::test
