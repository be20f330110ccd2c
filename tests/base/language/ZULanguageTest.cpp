/*
 * Language files are written into temporary folders, then loaded, checked or scanned, and the
 * results are read back through the text, label and hint getters. Those tables belong to the
 * process, not to a test, so a text set by one load stays until a later load names it again.
 * Checking can delete a refused file, while loading just reports failure and leaves the tables
 * alone. The last test covers translated texts used as printf formats, which are formatted only if
 * their conversions match what the caller passes.
 */
#include "base/language/ZULanguage.h"

#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "base/actions_dj/ActionVocabulary.h"
#include "base/actions_dj/TextIds.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

using dravik::test::LogCapture;
using dravik::test::TempDir;
using dravik::test::writeTextFile;

std::string s(const ZUString& text) {
    return text.toStdString();
}

// Both arguments are inserted without escaping, so a caller has to write XML entities such as
// &amp; itself.
std::string languageFile(const std::string& attributes, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<languagestrings " + attributes + ">\n" + body +
           "</languagestrings>\n";
}

int action(const char* name) {
    return GetActionIndex(name);
}

// Texts used as printf formats, with the conversions their callers pass.
struct FormatUse {
    // Text ids and action indices are separate number ranges that can overlap, so this flag says
    // which one id belongs to: true for an action's label, false for a text.
    bool label;
    int id;
    // One conversion for each argument, in the order passed and without separators: "%d%d" stands
    // for two integers.
    const char* conversions;
};
const FormatUse kFormatUses[] = {
    {false, txt_deadfiles_removed, "%d"},
    {false, txt_pl_locker_total, "%d"},
    {false, txt_pl_locker_updating_progress, "%d%d"},
    {false, txt_pl_playlists_total, "%d"},
    {false, txt_pl_search_results_total, "%d"},
    {false, txt_pl_search_results_more, "%d%d"},
    {false, txt_pl_search_error_reason, "%s"},
    {false, txt_pl_locker_updating_error_reason, "%s"},
    {false, txt_pl_playlists_error_reason, "%s"},
    {true, GetActionIndex("label_deck"), "%c"},
};

// Both the flag and the number must match. A text that is not in the table yields "", which means
// that no argument is passed and the text may not contain a conversion that takes one. A new
// formatted text therefore needs a row in the table, or the completeness test rejects it.
const char* formatUse(bool label, int id) {
    for (const FormatUse& use : kFormatUses) {
        if (use.label == label && use.id == id) return use.conversions;
    }
    return "";
}

TEST(ZULanguage, ShippedEnglishFileIsCompleteAndItsFormatsFit) {
    char resources[4096];
    getResourcesFolder(resources, sizeof resources);
    ZUString path = ZUString(resources) + ZUString("languages/language.xml");
    // Zero keeps the file on disk even if it is refused, which matters here because this is the
    // shipped resource and not a temporary copy.
    ASSERT_TRUE(CheckLanguageFile(path, 0));
    ASSERT_TRUE(LoadLanguage(path));
    for (int id = 1; id < TEXT_ID_COUNT; id++) {
        // Numbers with an empty name are gaps in the range and need no text; the same holds for
        // the actions below.
        if (!*GetTextIdName(id)) continue;
        ZUString text = getTextName(id);
        EXPECT_FALSE(text.isEmpty()) << GetTextIdName(id);
        EXPECT_TRUE(languageFormatFits(text, formatUse(false, id))) << GetTextIdName(id) << ": " << s(text);
    }
    for (int a = 1; a < ACTION_COUNT; a++) {
        if (!*GetActionName(a)) continue;
        EXPECT_FALSE(getLabelName(a).isEmpty()) << GetActionName(a);
        EXPECT_FALSE(getHintName(a).isEmpty()) << GetActionName(a);
        EXPECT_TRUE(languageFormatFits(getLabelName(a), formatUse(true, a))) << GetActionName(a);
        // Hints are shown as they are, so none of them may hold a conversion that takes an
        // argument.
        EXPECT_TRUE(languageFormatFits(getHintName(a), "")) << GetActionName(a);
    }
    EXPECT_EQ(s(formatLanguageText(getLabelName(action("label_deck")), "%c", 'A')), "DECK A");
    EXPECT_EQ(s(getTextName(txt_ok)), "OK");
}

TEST(ZULanguage, LoadingFillsTheTablesByTheFileRules) {
    TempDir dir;
    std::string first = dir.file("first.xml");
    // The body mixes valid entries with ones to be skipped: unknown names, an element of another
    // kind and a hint without a value. None of them makes the load fail. In the value of txt_no
    // the file holds a backslash and the letter n, two characters that become a blank and a line
    // break. Of the two labels for deck_play_pause the later one wins.
    writeTextFile(first, languageFile("language=\"english\" targetversion=\"100\"",
                                      "<string action=\"txt_yes\" value=\"Yes\"/>\n"
                                      "<string action=\"txt_no\" value=\"first\\nsecond\"/>\n"
                                      "<string action=\"_txt_none\" value=\"none\"/>\n"
                                      "<string action=\"txt_unknown\" value=\"x\"/>\n"
                                      "<label action=\"no_such_action\" value=\"x\"/>\n"
                                      "<label action=\"action_none\" value=\"x\"/>\n"
                                      "<label action=\"cfg\" value=\"Settings\"/>\n"
                                      "<hint action=\"cfg\" value=\"Open the settings.\"/>\n"
                                      "<label action=\"deck_play_pause\" value=\"old\"/>\n"
                                      "<label action=\"deck_play_pause\" value=\"Play\"/>\n"
                                      "<hint action=\"deck_play_pause\"/>\n"
                                      "<other action=\"txt_save\" value=\"x\"/>\n"
                                      "<string action=\"txt_save\" value=\"a &amp; b\"/>\n"));
    // What an earlier file of this process set stays where the file gives no value.
    const std::string hintBefore = s(getHintName(action("deck_play_pause")));
    ASSERT_TRUE(LoadLanguage(ZUString(first.c_str())));
    EXPECT_EQ(s(getTextName(txt_yes)), "Yes");
    EXPECT_EQ(s(getTextName(txt_no)), "first \nsecond");  // same length, the first line ends in a blank
    EXPECT_EQ(s(getTextName(0)), "");
    EXPECT_EQ(s(getLabelName(0)), "");
    EXPECT_EQ(s(getLabelName(action("cfg"))), "Settings");
    // The file names just cfg, yet cfg2 shows the same label and hint.
    EXPECT_EQ(s(getLabelName(action("cfg2"))), "Settings");
    EXPECT_EQ(s(getHintName(action("cfg2"))), "Open the settings.");
    EXPECT_EQ(s(getLabelName(action("deck_play_pause"))), "Play");
    EXPECT_EQ(s(getHintName(action("deck_play_pause"))), hintBefore);  // no value: ignored
    EXPECT_EQ(s(getTextName(txt_save)), "a & b");
    // Indices below zero or at the end of the table give an empty text instead of reading outside
    // it.
    EXPECT_EQ(s(getTextName(-1)), "");
    EXPECT_EQ(s(getHintName(ACTION_COUNT)), "");

    // A second file replaces only what it names; a failing one changes nothing.
    std::string second = dir.file("second.xml");
    writeTextFile(second, languageFile("language=\"german\" targetversion=\"100\"",
                                       "<string action=\"txt_yes\" value=\"Ja\"/>\n"));
    ASSERT_TRUE(LoadLanguage(ZUString(second.c_str())));
    EXPECT_EQ(s(getTextName(txt_yes)), "Ja");
    EXPECT_EQ(s(getLabelName(action("deck_play_pause"))), "Play");

    std::string broken = dir.file("broken.xml");
    // The root element is never closed, but the string before the error is well formed. Since
    // txt_yes must still be "Ja" afterwards, no entry may be applied before the whole file has
    // parsed.
    writeTextFile(broken, "<languagestrings><string action=\"txt_yes\" value=\"Si\"/>");
    std::string wrongRoot = dir.file("wrong.xml");
    writeTextFile(wrongRoot, "<strings><string action=\"txt_yes\" value=\"Si\"/></strings>");
    LogCapture log;
    // Four ways to fail: malformed XML, a wrong root element, a file that does not exist and a
    // folder in place of a file.
    EXPECT_FALSE(LoadLanguage(ZUString(broken.c_str())));
    EXPECT_FALSE(LoadLanguage(ZUString(wrongRoot.c_str())));
    EXPECT_FALSE(LoadLanguage(ZUString(dir.file("missing.xml").c_str())));
    EXPECT_FALSE(LoadLanguage(ZUString(dir.path().c_str())));
    EXPECT_EQ(s(getTextName(txt_yes)), "Ja");
    EXPECT_EQ(log.text(), "");  // loading never logs
}

// The value of 20000 characters is cut and the load still succeeds. The bounds are loose on
// purpose of the check: any length from 4001 to 9999 passes, so the exact limit is not fixed here.
// The entry with a name of 10000 characters is ignored like an unknown one.
TEST(ZULanguage, OverlongValuesAndIdentifiersAreCutOrIgnored) {
    TempDir dir;
    std::string longValue(20000, 'v');
    std::string longName(10000, 'n');
    std::string path = dir.file("long.xml");
    writeTextFile(path, languageFile("language=\"english\" targetversion=\"100\"",
                                     "<string action=\"txt_retry\" value=\"" + longValue + "\"/>\n<string action=\"" +
                                         longName + "\" value=\"x\"/>\n"));
    ASSERT_TRUE(LoadLanguage(ZUString(path.c_str())));
    ZUString text = getTextName(txt_retry);
    EXPECT_GT(text.len(), 4000);
    EXPECT_LT(text.len(), 10000);
}

TEST(ZULanguage, CheckingRefusesBadFilesWithOneLogLine) {
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        const char* logLine;
    };
    // Version 100 is the oldest accepted and has no upper counterpart, so 250 passes and 99 does
    // not. A missing attribute is reported as -1 and refused by the same comparison. An empty file
    // counts as malformed XML.
    const Case cases[] = {
        {"good.xml", languageFile("language=\"english\" targetversion=\"100\"", ""), true, ""},
        {"newer.xml", languageFile("language=\"english\" targetversion=\"250\"", ""), true, ""},
        {"old.xml", languageFile("language=\"english\" targetversion=\"99\"", ""), false,
         "lang: xml targetversion is not correct - oldestCompatibleVer=100, ver=99"},
        {"noversion.xml", languageFile("language=\"english\"", ""), false,
         "lang: xml targetversion is not correct - oldestCompatibleVer=100, ver=-1"},
        {"broken.xml", "<languagestrings targetversion=\"100\">", false, "lang: xml is bad formed"},
        {"empty.xml", "", false, "lang: xml is bad formed"},
        {"wrong.xml", "<strings targetversion=\"100\"/>", false, "lang: xml root element is not languagestrings"},
    };
    // Each case runs twice, first keeping and then deleting refused files.
    for (int deleteBad = 0; deleteBad <= 1; deleteBad++) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (deleteBad ? " deleting" : ""));
            // The folder and the log capture are made anew for each case, so a deleted file or an
            // earlier log line cannot affect the next one.
            TempDir dir;
            std::string path = dir.file(c.name);
            writeTextFile(path, c.content);
            LogCapture log;
            EXPECT_EQ(CheckLanguageFile(ZUString(path.c_str()), deleteBad), c.ok);
            std::string logged = log.text();
            if (*c.logLine) {
                EXPECT_NE(logged.find(c.logLine), std::string::npos) << logged;
                // The first line break must be the last character, so there is exactly one line.
                // An empty log would also satisfy this, because npos equals 0 - 1 in unsigned
                // arithmetic; the search for the message before it rules that out.
                EXPECT_EQ(logged.find('\n'), logged.size() - 1) << logged;  // one line
            } else {
                EXPECT_EQ(logged, "");
            }
            // A file disappears only if it was refused and deletion was asked for; an accepted
            // file stays in both rounds.
            EXPECT_EQ(FileExists(ZUString(path.c_str())), c.ok || !deleteBad);
        }
    }
    TempDir dir;
    LogCapture log;
    // Nothing can be read in these two calls, so they fail without a log line. The folder must
    // survive although deletion is requested.
    EXPECT_FALSE(CheckLanguageFile(ZUString(dir.file("missing.xml").c_str()), 1));
    EXPECT_FALSE(CheckLanguageFile(ZUString(dir.path().c_str()), 1));
    EXPECT_TRUE(DirExists(ZUString(dir.path().c_str())));
    EXPECT_EQ(log.text(), "");
}

TEST(ZULanguage, ScanListsAcceptedFilesAndSelectsEnglish) {
    TempDir dir;
    writeTextFile(dir.file("de.xml"), languageFile("language=\"german\" locale=\"Deutsch\" targetversion=\"100\"", ""));
    writeTextFile(dir.file("en.lang"),
                  languageFile("language=\"english\" locale=\"English\" targetversion=\"100\"", ""));
    // The file name plays no part in acceptance: this one has no extension and the English one
    // ends in .lang. Without a locale the language name takes its place, which gives "klingon
    // (klingon)".
    writeTextFile(dir.file("xx"), languageFile("language=\"klingon\" targetversion=\"120\"", ""));
    // From here on nothing may be listed: a version that is too old, a missing language, a wrong
    // root, broken XML, plain text and a subfolder.
    writeTextFile(dir.file("old.xml"),
                  languageFile("language=\"french\" locale=\"Francais\" targetversion=\"99\"", ""));
    writeTextFile(dir.file("nolang.xml"), languageFile("locale=\"Nobody\" targetversion=\"100\"", ""));
    writeTextFile(dir.file("wrong.xml"), "<strings language=\"italian\" targetversion=\"100\"/>");
    writeTextFile(dir.file("broken.xml"), "<languagestrings language=\"dutch\"");
    writeTextFile(dir.file("notes.txt"), "plain text");
    DirCreate(ZUString(dir.file("sub").c_str()));

    const ZULanguageScan scan = ScanLanguageFolder(ZUString(dir.path().c_str()));
    const int select = scan.select;
    ASSERT_EQ(scan.found.size(), 3u);
    EXPECT_EQ(s(scan.found[select].language), "english");
    EXPECT_EQ(s(scan.choiceText(select)), "English (english)");
    // The order in which a folder is read is not fixed, so the shown texts are compared as a set.
    std::set<std::string> shown;
    for (int i = 0; i < 3; i++)
        shown.insert(s(scan.choiceText(i)));
    EXPECT_EQ(shown, (std::set<std::string>{"Deutsch (german)", "English (english)", "klingon (klingon)"}));
    EXPECT_EQ(s(scan.filename(select)), dir.file("en.lang"));
    // Indices outside the result give an empty string, so a chooser without a selection, which
    // reports -1, can be passed straight in.
    EXPECT_EQ(s(scan.filename(-1)), "");
    EXPECT_EQ(s(scan.filename(3)), "");
    EXPECT_EQ(s(scan.choiceText(3)), "");

    // The folder given with a trailing separator gives the same paths.
    const ZULanguageScan again = ScanLanguageFolder(ZUString((dir.path() + "/").c_str()));
    EXPECT_EQ(again.found.size(), 3u);
    // The separator is added only where the folder lacks one, so no path contains a doubled slash.
    EXPECT_EQ(s(again.filename(again.select)).find("//"), std::string::npos);
}

TEST(ZULanguage, ScanSelectsOnlyAnAcceptedEnglishFileAndStopsAt32) {
    TempDir dir;
    // Version 50 is refused, so the English file is not there to be selected and the selection
    // falls back to index 0, the German one.
    writeTextFile(dir.file("en.xml"), languageFile("language=\"english\" targetversion=\"50\"", ""));
    writeTextFile(dir.file("de.xml"), languageFile("language=\"german\" targetversion=\"100\"", ""));
    const ZULanguageScan one = ScanLanguageFolder(ZUString(dir.path().c_str()));
    EXPECT_EQ(one.select, 0);
    ASSERT_EQ(one.found.size(), 1u);
    EXPECT_EQ(s(one.found[0].language), "german");

    TempDir many;
    // More files than the limit are written, and the scan stops adding once MAX_FOUND_LANGUAGES
    // are found.
    for (int i = 0; i < 40; i++) {
        writeTextFile(
            many.file(std::string("l") += std::to_string(i) + ".xml"),
            languageFile(std::string("language=\"lang") += std::to_string(i) + "\" targetversion=\"100\"", ""));
    }
    EXPECT_EQ(ScanLanguageFolder(ZUString(many.path().c_str())).found.size(), size_t{MAX_FOUND_LANGUAGES});
    EXPECT_TRUE(ScanLanguageFolder(ZUString(many.file("missing").c_str())).found.empty());
    // Without a chooser the scan still returns its result; there is just no control to fill.
    EXPECT_EQ(ScanForLanguages(ZUString(many.path().c_str()), nullptr).found.size(), size_t{MAX_FOUND_LANGUAGES});
}

TEST(ZULanguage, FormatsAreUsedOnlyWhenTheirConversionsFit) {
    struct Case {
        const char* text;
        bool fits;
        const char* shown;
    };
    // The caller passes one integer, 7.
    const Case cases[] = {
        {"%d files", true, "7 files"},       {"%i files", true, "7 files"}, {"%5d files", true, "    7 files"},
        {"100%% of %d", true, "100% of 7"},  {"files", false, "files 7"},   {"%s files", false, "%s files 7"},
        {"%d of %d", false, "%d of %d 7"},   {"%*d", false, "%*d 7"},       {"50% sure", false, "50% sure 7"},
        {"ends in %", false, "ends in % 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(languageFormatFits(ZUString(c.text), "%d"), c.fits);
        EXPECT_EQ(s(formatLanguageText(ZUString(c.text), "%d", 7)), c.shown);
    }
    EXPECT_EQ(s(formatLanguageText(ZUString("Locker (%d%%, %d%%)"), "%d%d", 40, 40)), "Locker (40%, 40%)");
    // One conversion for two arguments does not fit, so both values are appended and even "%%"
    // stays as written.
    EXPECT_EQ(s(formatLanguageText(ZUString("Locker (%d%%)"), "%d%d", 40, 41)), "Locker (%d%%) 40 41");
    EXPECT_TRUE(languageFormatFits(ZUString("plain"), ""));
    // A null list of conversions means the same as an empty one.
    EXPECT_TRUE(languageFormatFits(ZUString("plain"), nullptr));

    LogCapture log;
    // A text that does not fit is logged once, not at each use: the second call adds nothing, and
    // neither does the third, whose text fits. The capture starts after the cases above, so their
    // lines are not counted.
    formatLanguageText(ZUString("once only %s"), "%d", 1);
    formatLanguageText(ZUString("once only %s"), "%d", 2);
    formatLanguageText(ZUString("fits %d"), "%d", 3);
    std::string logged = log.text();
    EXPECT_NE(logged.find("once only %s"), std::string::npos);
    EXPECT_EQ(logged.find('\n'), logged.size() - 1) << logged;
}

}  // namespace
