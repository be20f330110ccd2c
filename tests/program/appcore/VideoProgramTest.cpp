// The program's links for video and the small dialogs: the list handlers' dialogs open the
// dialogs library's windows, whose buttons act on the program's decks.

#include "LogCapture.h"
#include "TempDir.h"
#include "engine/deck/CSoundSource.h"
#include "library/database/ZUDatabase.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUNodeWiringVideo.h"
#include "program/appcore/ZUProgramLinks.h"
#include "program/dialogs/CCatchEventsDialog.h"
#include "program/dialogs/DialogTestSupport.h"
#include "program/dialogs/ZUDialogFactories.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "skin/gui/ZUInfoWindow.h"

#include <wx/textctrl.h>

#include <memory>

namespace dravik::test {
namespace {

// Both tests reach the windows through the list handlers' dialogs object built here, with the deck
// placed in the shared engine object. Members are destroyed in reverse order, so the deck goes
// before the library whose address it was given.
class VideoProgramLinks : public ::testing::Test {
protected:
    ZUDatabase library_;
    void SetUp() override {
        if (!startToolkit()) GTEST_SKIP() << "needs a display";
        deck = std::make_unique<CSoundSource>(0, ZUString(dir.path().c_str()), &library_);
        engine().decks[0] = deck.get();
        // The lambda captures nothing and reads the engine's slot at each call, so it follows
        // whatever the slot holds then; an index other than 0 gives null.
        installDialogsLinks({.deckAt = [](int index) { return index == 0 ? engine().decks[0] : nullptr; }});
    }
    void TearDown() override {
        // gtest runs TearDown even after SetUp skipped, and in that case nothing was installed.
        if (!deck) return;
        // Destroy on a top-level window is deferred to the event loop, so settling has to come
        // before the links are uninstalled and the deck leaves the engine.
        if (CCatchEventsDialog* open = openTempoEditor()) open->Destroy();
        settle(2);
        uninstallDialogsLinks();
        engine().decks[0] = nullptr;
    }
    ZUHandlerDialogs& listDialogs() { return *dialogs; }
    TempDir dir;
    std::unique_ptr<CSoundSource> deck;
    std::unique_ptr<ZUHandlerDialogs> dialogs = makeToolkitDialogs(programDialogParts());
};

TEST_F(VideoProgramLinks, TheTempoWindowOfTheListHandlersForcesTheDecksTempo) {
    LogCapture log;
    listDialogs().openTempoWindow(0, 120.0f, ZUString("120.00"));
    ASSERT_TRUE(listDialogs().tempoWindowOpen());
    ASSERT_NE(openTempoEditor(), nullptr);
    // ChangeValue sets the text without sending a text event, so the test leans on OK to take the
    // new tempo.
    static_cast<wxTextCtrl*>(openTempoEditor()->FindWindow(10098))->ChangeValue("126.5");
    ASSERT_TRUE(listDialogs().pressTempoWindowButton(kTempoWindowOk));
    settle(2);
    EXPECT_TRUE(log.contains("SetForceLockBPM -- value=126.5"));
    EXPECT_FALSE(listDialogs().tempoWindowOpen()) << "OK closes the window";
    EXPECT_EQ(openTempoEditor(), nullptr);
}

TEST_F(VideoProgramLinks, TheInformationWindowComesBackAfterItsCloseBox) {
    const std::string picture = dir.file("info.png");
    wxImage image(64, 40);
    ASSERT_TRUE(image.SaveFile(picture, wxBITMAP_TYPE_PNG));
    listDialogs().showInfoWindow(ZUString(picture.c_str()));
    // The cast gives null both when no window has that label and when it is of another class.
    auto* shown = dynamic_cast<ZUInfoWindow*>(wxFindWindowByLabel("Info"));
    ASSERT_NE(shown, nullptr);
    saveWindowPng(shown, "info-window-from-the-list-handlers");  // on screen, as for a user
    EXPECT_TRUE(shown->IsShown());
    EXPECT_GE(shown->GetClientSize().x, 64);
    EXPECT_GT(shown->closeButton->GetPosition().y, 40) << "the picture, and the close button under it";
    EXPECT_FALSE(shown->Close(false)) << "the user's close is refused";
    settle(2);
    EXPECT_FALSE(shown->IsShown());
    // The refused close left the window hidden but alive, so the pointer still holds and this call
    // must show the same object, not a second one.
    listDialogs().showInfoWindow(ZUString(picture.c_str()));
    EXPECT_EQ(wxFindWindowByLabel("Info"), shown);
    EXPECT_TRUE(shown->IsShown());
}

}  // namespace
}  // namespace dravik::test
