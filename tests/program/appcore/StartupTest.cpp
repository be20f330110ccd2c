// Start-up's pieces that need no window: the resources folder and its subfolders, the data
// folder with the copies made into its empty folders, the requests that only log, and the
// accessors before the settings exist.

#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUFirstStart.h"
#include "program/appcore/ZUMainThreadRequests.h"
#include "program/appcore/ZUStartup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using dravik::test::TempDir;
namespace fs = std::filesystem;

// HOME, the XDG folders and the resources pointed at temporary folders for one test.
class StartupFolders : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& [name, value] : saved)
            if (const char* now = std::getenv(name.c_str())) value = now;
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.file(".config").c_str(), 1);
        unsetenv("XDG_DOCUMENTS_DIR");
        setenv("DRAVIK_RESOURCES", resources.path().c_str(), 1);
        for (const char* folder : {"samples", "demo_songs", "overlays"}) {
            fs::create_directories(resources.file(folder));
            dravik::test::writeTextFile(resources.file(folder) + "/bundled-" + folder, folder);
        }
        appFlags().isFirstRun = false;
    }
    void TearDown() override {
        for (const auto& [name, value] : saved)
            value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
        appFlags().isFirstRun = false;
    }
    std::string data() const { return home.file("Documents/ZOLA-DRAVIK3LE"); }

    TempDir home, resources;
    std::vector<std::pair<std::string, std::string>> saved = {
        {"HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_DOCUMENTS_DIR", ""}, {"DRAVIK_RESOURCES", ""}};
};

TEST_F(StartupFolders, ResourceSubfoldersGetOneSeparatorWhateverTheyAreGiven) {
    const std::string base = resources.path() + "/";
    const struct {
        const char* subfolder;
        std::string expected;
    } cases[] = {
        {"", base},
        {"/", base},
        {"languages", base + "languages/"},
        {"/languages", base + "languages/"},
        {"languages/", base + "languages/"},
        {"/languages/", base + "languages/"},
        {"images/x", base + "images/x/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getResourcesDir(ZUString(c.subfolder)).toStdString(), c.expected) << "'" << c.subfolder << "'";
}

TEST_F(StartupFolders, AFirstRunMakesTheDataFolderAndCopiesTheBundleIntoEmptyFolders) {
    dravik::test::LogCapture log;
    InitializeApplicationFolders();
    EXPECT_TRUE(appFlags().isFirstRun);
    for (const char* sub :
         {"Database", "Settings", "Controllers", "Skins", "Overlays", "Stripes", "Samples", "DemoSongs"})
        EXPECT_TRUE(fs::is_directory(data() + "/" + sub)) << sub;
    EXPECT_TRUE(fs::exists(data() + "/Samples/bundled-samples"));
    EXPECT_TRUE(fs::exists(data() + "/DemoSongs/bundled-demo_songs"));
    EXPECT_TRUE(fs::exists(data() + "/Overlays/bundled-overlays"));
    const std::string text = log.text();
    for (const char* line : {"copying samples", "copying demo_songs", "copying overlays"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(GetAppDataDir().toStdString(), data() + "/");
    EXPECT_EQ(GetSamplesDir().toStdString(), data() + "/Samples/");
    EXPECT_EQ(appFolders().settingsDir.toStdString(), data() + "/Settings/");
    EXPECT_EQ(GetUserHomeDir().toStdString(), home.path() + "/");
    EXPECT_EQ(GetAppDir().toStdString(), fs::current_path().string());
}

TEST_F(StartupFolders, TheDataFolderIsTheUsersAloneNewOrMadeBefore) {
    for (bool existing : {false, true}) {
        if (existing) {
            fs::remove_all(data());
            fs::create_directories(data());
            fs::permissions(data(), fs::perms(0755));
        }
        InitializeApplicationFolders();
        struct stat info;
        ASSERT_EQ(stat(data().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << (existing ? "made before" : "new");
    }
}

TEST_F(StartupFolders, AnEmptiedFolderIsFilledAgainWithoutAFirstRunAndAFilledOneIsLeftAlone) {
    InitializeApplicationFolders();
    appFlags().isFirstRun = false;
    fs::remove(data() + "/" + kFirstStartMarkerName);  // the first start finished
    // Samples holds only what does not count; the demo songs are the user's own.
    fs::remove_all(data() + "/Samples");
    fs::create_directories(data() + "/Samples/kit");
    dravik::test::writeTextFile(data() + "/Samples/.DS_Store", "");
    fs::remove(data() + "/DemoSongs/bundled-demo_songs");
    dravik::test::writeTextFile(data() + "/DemoSongs/mine.mp3", "mine");

    InitializeApplicationFolders();
    EXPECT_FALSE(appFlags().isFirstRun);
    EXPECT_TRUE(fs::exists(data() + "/Samples/bundled-samples"));
    EXPECT_FALSE(fs::exists(data() + "/DemoSongs/bundled-demo_songs"));
    EXPECT_EQ(dravik::test::readTextFile(data() + "/DemoSongs/mine.mp3"), "mine");
}

// A first start cut off (killed, crashed) before its work was stored is a first start again,
// which finishes the copies its marker does not name as done, adding what the data folder lacks
// of the bundle and keeping what is there; a copy named done is not redone (what the user removed
// since stays removed), nor one into a folder in use under a marker of the earlier form (empty).
// A folder whose first start finished, or one made before there were markers, is no first start.
TEST_F(StartupFolders, AFirstStartCutOffIsAFirstStartAgainThatOnlyFinishesWhatIsNotDone) {
    const std::string marker = data() + "/" + kFirstStartMarkerName;
    const std::string header = "first start, steps done:\n";
    const std::string everyCopy = "samples copied\ndemo songs copied\noverlays copied\n";
    const struct {
        const char* left;    // what the cut-off start left in the data folder
        const char* marker;  // the marker then, or null for none
        bool firstRun;
        bool samplesCopied;  // a bundled sample the folder lacks is copied
    } cases[] = {
        {"nothing: cut off as soon as the folder was made", nullptr, true, true},
        {"the lock only", nullptr, true, true},
        {"a marker naming only the demo songs' copy", "demo songs copied\n", true, true},
        {"a marker naming every copy", "every copy", true, false},
        {"a marker of the earlier form", "", true, false},
        {"a finished first start", nullptr, false, false},
        {"a folder of before the markers", nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        fs::remove_all(data());
        const std::string left = c.left;
        if (left.rfind("nothing", 0) == 0) {
            fs::create_directories(data());
        } else if (left == "the lock only") {
            fs::create_directories(data());
            dravik::test::writeTextFile(data() + "/running.lock", "");
        } else {
            InitializeApplicationFolders();
            ASSERT_EQ(dravik::test::readTextFile(marker), header + everyCopy);
            if (!c.marker) fs::remove(marker);
            const std::string named = c.marker ? c.marker : "";
            if (named == "every copy")
                dravik::test::writeTextFile(marker, header + everyCopy);
            else if (c.marker)
                dravik::test::writeTextFile(marker, named.empty() ? "" : header + named);
            // One bundled file missing beside one of the user's, one the user changed.
            fs::remove(data() + "/Samples/bundled-samples");
            dravik::test::writeTextFile(data() + "/Samples/mine.wav", "mine");
            dravik::test::writeTextFile(data() + "/Overlays/bundled-overlays", "the user's");
        }
        appFlags().isFirstRun = !c.firstRun;
        InitializeApplicationFolders();
        EXPECT_EQ(appFlags().isFirstRun, c.firstRun);
        EXPECT_EQ(fs::exists(marker), c.firstRun) << "the marker stays until the work is stored";
        if (c.firstRun) {
            const std::string now = dravik::test::readTextFile(marker);
            EXPECT_EQ(now.find(header), 0u) << "written in this form";
            for (const char* copy : {"samples copied", "demo songs copied", "overlays copied"}) {
                EXPECT_NE(now.find(copy), std::string::npos) << copy;
            }
        }
        EXPECT_TRUE(fs::exists(data() + "/DemoSongs/bundled-demo_songs"));
        EXPECT_EQ(fs::exists(data() + "/Samples/bundled-samples"), c.samplesCopied);
        if (left.rfind("nothing", 0) == 0 || left == "the lock only") continue;
        EXPECT_EQ(dravik::test::readTextFile(data() + "/Samples/mine.wav"), "mine");
        EXPECT_EQ(dravik::test::readTextFile(data() + "/Overlays/bundled-overlays"), "the user's");
    }
}

TEST(MainThreadRequests, CodesThatDoNotActOnlyLog) {
    const struct {
        int code;
        const char* line;
    } cases[] = {
        {7, "error: unknown async messsage"},
        {42, "error: unknown async messsage"},
        {-1, "error: unknown async internal messsage"},
    };
    for (const auto& c : cases) {
        dravik::test::LogCapture log;
        asyncInMainThreadFunctionCallback(c.code, -1);
        EXPECT_NE(log.text().find(c.line), std::string::npos) << c.code;
    }
}

TEST(Accessors, PreferencesReadAsTheirDefaultsBeforeTheSettingsExist) {
    EXPECT_EQ(getIntPreference("ShowHints", 7), 7);
    EXPECT_EQ(getIntPreference(nullptr, -3), -3);
    EXPECT_EQ(GetApplicationMainWindow(), nullptr);
    setRunFromIDE(true);
    EXPECT_TRUE(getRunFromIDE());
    setRunFromIDE(false);
    EXPECT_FALSE(getRunFromIDE());
}

}  // namespace
