/*
 * Writes small JavaScript controller scripts into temporary folders, scans them and checks the
 * metadata, table order, log lines and device matching that result. A test builds its script text,
 * often from kVersion1 and fn(), opens a ScanScope and calls scanFolder with defineRecord, which
 * gives the scripts a record() function. The recorded names travel through the global calls
 * pointer into the scope's seen list, so a ScanScope has to exist before a scan whose calls
 * matter, and two scopes must not overlap. Table indexes in the checks rely on the scan taking
 * file names in byte order.
 */
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "program/controllers/ZUControllerScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {
using dravik::test::TempDir;
using dravik::test::writeTextFile;

// The define callback of these tests: gives every script a record(name) function that
// notes the metadata calls in order.
std::vector<std::string>* calls = nullptr;

// A call without exactly one argument, or one made while calls is null, is dropped without a
// trace.
bool recordCall(int count, TJSParam* args, TJSParam*, void*) {
    if (calls && count == 1) calls->push_back(args[0].text.toStdString());
    return false;
}

void defineRecord(ZUControllerScript* script) {
    script->getScript()->defineFunction("record", 1, recordCall, script);
}

// Points calls at its own seen list for its lifetime. The destructor deletes the scripts while
// seen still exists and clears calls after that, so a record() made during the deletion would
// still land in a live list.
struct ScanScope {
    ScanScope() { calls = &seen; }
    ~ScanScope() {
        scripts.deleteAll();
        calls = nullptr;
    }
    ZUControllerScripts scripts;
    std::vector<std::string> seen;
};

// A function that notes its call and returns the value.
std::string fn(const std::string& name, const std::string& value) {
    // The value is pasted in as JavaScript source, so a text needs its own quotes: 'HID' with
    // quotes returns the text HID, while 7 returns a number.
    return "function " + name + "(){ record('" + name + "'); return " + value + "; }\n";
}

// Written without record(), so getLanguageVersion does not show up in the recorded call lists.
const std::string kVersion1 = "function getLanguageVersion(){ return 1; }\n";

TEST(ControllerScript, LoadsMetadataWithAndWithoutByteOrderMark) {
    TempDir dir;
    const std::string body = kVersion1 + fn("getFileVersion", "7") + fn("getControllerUserFriendlyName", "'Pad'") +
                             fn("getControllerType", "'HID'") + fn("getSupportedHidDeviceVID", "0x1234") +
                             fn("getSupportedHidDevicePID", "0x0042") + fn("getSupportedHidDeviceName", "'Pad HID'");
    // The three bytes are the UTF-8 byte order mark. Apart from them a.js and b.js are identical,
    // so the loop below can expect the same metadata from both.
    writeTextFile(dir.file("a.js"), "\xEF\xBB\xBF" + body);
    writeTextFile(dir.file("b.js"), body);
    ScanScope scope;
    scope.scripts.scanFolder(dir.path().c_str(), defineRecord);
    ASSERT_EQ(scope.scripts.count(), 2);
    for (int i = 0; i < 2; ++i) {
        const ZUControllerScript& s = *scope.scripts.at(i);
        EXPECT_FALSE(s.isLoaded()) << "scripts are unloaded after the scan";
        EXPECT_EQ(s.getDeviceType(), ZUControllerScript::kDeviceHid);
        EXPECT_EQ(s.getFileVersion(), 7);
        EXPECT_STREQ(s.getFriendlyName(), "Pad");
        EXPECT_STREQ(s.metadata().hidDeviceName, "Pad HID");
        // The ids compare as numbers: the script's 0x0042 equals 0x42.
        EXPECT_TRUE(s.matchesHID_USB(0x1234, 0x42));
        EXPECT_FALSE(s.matchesHID_USB(0x1234, 0x43));
    }
    // getScript reloads without reading the metadata again.
    scope.seen.clear();
    // The seen list is emptied and the log opened after the scan, so both show the reload alone.
    dravik::test::LogCapture log;
    ASSERT_NE(scope.scripts.at(0)->getScript(), nullptr);
    EXPECT_TRUE(scope.seen.empty());
    EXPECT_NE(log.text().find("reloading script '" + dir.file("a.js") + "'"), std::string::npos);
}

// The SysEx branch reads output names only; the name branch reads the second names only
// when both first names came back.
TEST(ControllerScript, MetadataCallOrderOfSysexAndNameBranches) {
    // In the order the scan calls them. The SysEx entry stands last because the calls branch
    // there: the expected list takes the first twelve and lets the case supply the rest.
    const std::vector<std::string> fixed = {"getFileVersion",
                                            "getControllerUserFriendlyName",
                                            "getControllerType",
                                            "getSupportedMidiDeviceVID",
                                            "getSupportedMidiDevicePID",
                                            "getSupportedMidiDeviceVID2",
                                            "getSupportedMidiDevicePID2",
                                            "getSupportedHidDeviceVID",
                                            "getSupportedHidDevicePID",
                                            "getSupportedHidDeviceVID2",
                                            "getSupportedHidDevicePID2",
                                            "getSupportedHidDeviceName",
                                            "getSupportedMidiSysExIdString"};
    const std::vector<std::string> names = {"getSupportedMidiDeviceNameForInput", "getSupportedMidiDeviceNameForOutput",
                                            "getSupportedMidiDeviceNameForInput2",
                                            "getSupportedMidiDeviceNameForOutput2"};
    // Builds one script. An empty sysex leaves both SysEx functions undefined, which is not the
    // same as returning an empty text, and a name in skip is undefined too. Since record() sits
    // inside the function bodies, an undefined function cannot appear in seen.
    auto all = [&](const std::string& sysex, const std::vector<std::string>& skip) {
        std::string text = kVersion1;
        for (const std::string& f : fixed)
            if (f != "getSupportedMidiSysExIdString") text += fn(f, "1");
        if (!sysex.empty())
            text += fn("getSupportedMidiSysExIdString", sysex) + fn("getSupportedMidiSysExIdString2", "'X'");
        // These functions return their own names, so inputName2 shows which function filled it.
        for (const std::string& f : names)
            if (std::find(skip.begin(), skip.end(), f) == skip.end()) text += fn(f, "'" + f + "'");
        return text;
    };
    struct Case {
        std::string sysex;
        std::vector<std::string> skip;
        std::vector<std::string> after;  // calls after getSupportedHidDeviceName
        const char* inputName2;
    };
    // In the first case the input names go uncalled although the script defines them. In the third
    // the first output name is undefined, so the second names are not asked for and inputName2
    // stays "none".
    const Case cases[] = {
        {"'00201F'",
         {},
         {"getSupportedMidiSysExIdString", "getSupportedMidiSysExIdString2", "getSupportedMidiDeviceNameForOutput",
          "getSupportedMidiDeviceNameForOutput2"},
         "none"},
        {"",
         {},
         {"getSupportedMidiDeviceNameForInput", "getSupportedMidiDeviceNameForOutput",
          "getSupportedMidiDeviceNameForInput2", "getSupportedMidiDeviceNameForOutput2"},
         "getSupportedMidiDeviceNameForInput2"},
        {"", {"getSupportedMidiDeviceNameForOutput"}, {"getSupportedMidiDeviceNameForInput"}, "none"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeTextFile(dir.file("s.js"), all(c.sysex, c.skip));
        // A fresh scope per case starts with an empty table and an empty seen list.
        ScanScope scope;
        scope.scripts.scanFolder(dir.path().c_str(), defineRecord);
        ASSERT_EQ(scope.scripts.count(), 1);
        // Twelve fixed calls plus the case's own make 16, 16 and 13 calls for the three cases.
        std::vector<std::string> expected(fixed.begin(), fixed.end() - 1);
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(scope.seen, expected) << c.sysex;
        EXPECT_STREQ(scope.scripts.at(0)->metadata().inputName2, c.inputName2);
    }
}

// The digits in front of the file names fix their places in the table: 0 to 3 are refused, 4 is
// accepted. Files 1, 2 and 4 return vendor id 5 just as file 5 does, so a refused file whose
// metadata was read anyway would match.
TEST(ControllerScript, RefusedFilesTakeAnEntryAndMatchNothing) {
    TempDir dir;
    writeTextFile(dir.file("1-version2.js"),
                  "function getLanguageVersion(){ return 2; }\n"
                  "function getSupportedMidiDeviceVID(){ return 5; }");
    writeTextFile(dir.file("2-noversion.js"), "function getSupportedMidiDeviceVID(){ return 5; }");
    writeTextFile(dir.file("3-syntax.js"), "function (");
    std::string big = kVersion1 + "function getSupportedMidiDeviceVID(){ return 5; }\n";
    // Trailing blanks do not change what the script means. They bring this file to one byte over
    // the limit and the next one to the limit exactly.
    writeTextFile(dir.file("4-oversize.js"), big + std::string(kMaxControllerScriptBytes + 1 - big.size(), ' '));
    writeTextFile(dir.file("5-fits.js"), big + std::string(kMaxControllerScriptBytes - big.size(), ' '));
    dravik::test::LogCapture log;
    ScanScope scope;
    scope.scripts.scanFolder(dir.path().c_str(), defineRecord);
    ASSERT_EQ(scope.scripts.count(), 5);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(scope.scripts.at(i)->getDeviceType(), -1) << i;
        EXPECT_FALSE(scope.scripts.at(i)->matchesMIDI_USB(5, 0)) << i;
    }
    EXPECT_TRUE(scope.scripts.at(4)->matchesMIDI_USB(5, 0));
    const std::string text = log.text();
    // The 2 comes from the first file; -1 is logged for the script that defines no
    // getLanguageVersion.
    EXPECT_NE(text.find("error - js script getLanguageVersion: 2"), std::string::npos);
    EXPECT_NE(text.find("error - js script getLanguageVersion: -1"), std::string::npos);
    EXPECT_NE(text.find("error - script was not evaluated ok BOM=0"), std::string::npos);
    EXPECT_NE(text.find("larger than 131071 bytes"), std::string::npos);
}

TEST(ControllerScript, LongTextsAreCutAtCharacterBoundaries) {
    TempDir dir;
    // 126 ASCII bytes then a two-byte character: the field keeps the 126 bytes.
    const std::string name = std::string(126, 'n') + "\xC3\xA9" + "tail";
    writeTextFile(dir.file("long.js"),
                  kVersion1 + fn("getControllerUserFriendlyName", "'" + name + "'") +
                      fn("getSupportedMidiDeviceNameForInput", "'" + std::string(2000, 'i') + "'"));
    ScanScope scope;
    scope.scripts.scanFolder(dir.path().c_str(), defineRecord);
    ASSERT_EQ(scope.scripts.count(), 1);
    // The name is 126 + 2 + 4 = 132 bytes. A field keeps up to 127 bytes, as the run of i below
    // shows, and a cut there would split the two-byte character, so the whole character goes.
    EXPECT_EQ(std::string(scope.scripts.at(0)->getFriendlyName()), std::string(126, 'n'));
    EXPECT_EQ(std::string(scope.scripts.at(0)->metadata().inputName), std::string(127, 'i'));
}

// B is 0x42, a is 0x61 and b is 0x62, so B.js comes first. The .txt and .jsx files and the
// directory named dir.js get no entry. The names b.js and B.js are two files only on a file system
// that tells case apart.
TEST(ControllerScript, FoldersScanInByteOrderUserFolderFirst) {
    TempDir user, resources;
    for (const char* n : {"b.js", "B.js", "a.js", "notes.txt", "c.jsx"})
        writeTextFile(user.file(n), kVersion1);
    std::filesystem::create_directory(user.file("dir.js"));
    writeTextFile(resources.file("0.js"), kVersion1);
    ScanScope scope;
    scope.scripts.scanFolder(user.path().c_str(), defineRecord);
    // A second scan appends to the table: 0.js has the lowest name but stays last, since its
    // folder is scanned second. The added slash must not show up in the stored path.
    scope.scripts.scanFolder((resources.path() + "/").c_str(), defineRecord);
    std::vector<std::string> order;
    for (int i = 0; i < scope.scripts.count(); ++i)
        order.push_back(scope.scripts.at(i)->getPath());
    EXPECT_EQ(order, (std::vector<std::string>{user.file("B.js"), user.file("a.js"), user.file("b.js"),
                                               resources.file("0.js")}));
}

TEST(ControllerScript, TableHoldsAtMost256Scripts) {
    TempDir dir;
    // The files run from s1000.js to s1257.js. Four digits keep byte order equal to number order,
    // so the two left without room are the last two. Empty files are enough to fill the table, as
    // they take an entry too.
    for (int i = 0; i < kMaxControllerScripts + 2; ++i)
        writeTextFile(dir.file("s" + std::to_string(1000 + i) + ".js"), "");
    dravik::test::LogCapture log;
    ScanScope scope;
    scope.scripts.scanFolder(dir.path().c_str(), defineRecord);
    EXPECT_EQ(scope.scripts.count(), kMaxControllerScripts);
    EXPECT_NE(log.text().find("s1257.js' skipped"), std::string::npos);
}

TEST(ControllerScript, MatchingRules) {
    TempDir dir;
    writeTextFile(dir.file("m.js"), kVersion1 +
                                        "function getSupportedMidiSysExIdString(){ return '00201F'; }\n"
                                        "function getSupportedMidiDeviceNameForOutput(){ return 'Pad Out'; }\n"
                                        "function getSupportedMidiDeviceVID(){ return 0x1234; }\n"
                                        "function getSupportedHidDeviceVID(){ return 0x1234; }\n");
    writeTextFile(dir.file("n.js"), kVersion1 +
                                        "function getSupportedMidiDeviceNameForInput(){ return 'Pad In'; }\n"
                                        "function getSupportedMidiDeviceNameForOutput(){ return 'x'; }\n");
    ScanScope scope;
    scope.scripts.scanFolder(dir.path().c_str(), defineRecord);
    // m.js sorts before n.js, which gives the indexes 0 and 1. Both references point into the
    // scope's table and must not be used once it is deleted.
    const ZUControllerScript& m = *scope.scripts.at(0);
    const ZUControllerScript& n = *scope.scripts.at(1);
    // The script's id has to be a prefix of the device's: 00201F begins 00201F0100, while 00201 is
    // shorter than the id and 00201E0100 differs in the sixth digit.
    EXPECT_TRUE(m.matchesMIDI_sysexid("00201F0100"));
    EXPECT_FALSE(m.matchesMIDI_sysexid("00201"));
    EXPECT_FALSE(m.matchesMIDI_sysexid("00201E0100"));
    EXPECT_TRUE(m.matchesMIDI_nameOutput("PAD OUT"));
    // The script defines no product id. With product 0 the MIDI check still matches on the vendor,
    // unlike the HID check that follows.
    EXPECT_TRUE(m.matchesMIDI_USB(0x1234, 0));
    EXPECT_FALSE(m.matchesHID_USB(0x1234, 0)) << "an id of 0 never matches a HID device";
    EXPECT_TRUE(n.matchesMIDI_nameInput("pad in"));
    // Names compare without regard to case but as a whole, so a longer name that starts the same
    // does not match.
    EXPECT_FALSE(n.matchesMIDI_nameInput("Pad In 2"));
}
}  // namespace
