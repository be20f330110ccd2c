/*
 * Pins down how ZUExternalEffectsList keeps its table and its XML file in step. add() fills the
 * table, save() writes it, and load() parses a file and appends what it finds to the entries
 * already there. The tests compare the written file byte for byte, then feed load() incomplete,
 * refused and overfull files. Since load() appends, a test that wants just the file's entries
 * calls clear() first.
 */
#include "TempDir.h"
#include "engine/effects/ExternalEffects.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Returns an empty string for a missing file as well as an empty one, so the callers assert that
// save() succeeded before they compare.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Replaces the old content; the stream closes on return, so load() sees the complete file.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Starts with the three bytes of the UTF-8 byte order mark.
const std::string kHeader = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

class ExternalEffectsTest : public ::testing::Test {
protected:
    dravik::test::TempDir dir;
    ZUExternalEffectsList list;
};

TEST_F(ExternalEffectsTest, ListIsWrittenByteExactlyAndReadsBackTheSame) {
    ASSERT_TRUE(list.add(1, 2, 3, "/usr/lib/fx/Bit & Crush.so", "Bit \"Crush\" <v2>"));
    // The bytes EF BF BF encode U+FFFF, which XML 1.0 does not allow, so the expected file leaves
    // the character out.
    ASSERT_TRUE(list.add(-4, 0, 77, "C\xC3\xA9l\xEF\xBF\xBFine's\tfx", ""));
    const std::string path = dir.file("fx_scanned.xml");
    ASSERT_TRUE(list.save(path.c_str()));
    // The file puts name before filename, the reverse of the arguments of add(). The tab is
    // written as a character reference because an XML parser turns a literal tab in an attribute
    // into a space.
    const std::string expected =
        kHeader +
        "<exteffects version=\"100\">\n"
        "<exteffect type=\"1\" subType=\"2\" componentId=\"3\" name=\"Bit &quot;Crush&quot; &lt;v2&gt;\" "
        "filename=\"/usr/lib/fx/Bit &amp; Crush.so\" />\n"
        "<exteffect type=\"-4\" subType=\"0\" componentId=\"77\" name=\"\" "
        "filename=\"C\xC3\xA9line&#39;s&#x09;fx\" />\n"
        "</exteffects>\n";
    EXPECT_EQ(readBytes(path), expected);

    list.clear();
    ASSERT_TRUE(list.load(path.c_str()));
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.entry(0).filename, ZUString("/usr/lib/fx/Bit & Crush.so"));
    EXPECT_EQ(list.entry(0).name, ZUString("Bit \"Crush\" <v2>"));
    EXPECT_EQ(list.entry(1).type, -4);
    EXPECT_EQ(list.entry(1).componentId, 77);
    // Written again, the file is unchanged.
    const std::string again = dir.file("again.xml");
    ASSERT_TRUE(list.save(again.c_str()));
    EXPECT_EQ(readBytes(again), expected);

    // Loading appends.
    ASSERT_TRUE(list.load(path.c_str()));
    EXPECT_EQ(list.count(), 4);
}

TEST_F(ExternalEffectsTest, EmptyListAndMissingAttributes) {
    const std::string path = dir.file("fx_scanned.xml");
    ASSERT_TRUE(list.save(path.c_str()));
    EXPECT_EQ(readBytes(path), kHeader + "<exteffects version=\"100\">\n</exteffects>\n");
    EXPECT_TRUE(list.load(path.c_str()));
    EXPECT_EQ(list.count(), 0);

    // The root has no version, and between the entries lie a foreign element and loose text, both
    // skipped. Absent numbers read as -1 and absent strings as empty.
    writeBytes(path, "<exteffects><other type=\"9\"/><exteffect type=\"5\"/>text<exteffect name=\"n\"/></exteffects>");
    EXPECT_TRUE(list.load(path.c_str()));
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.entry(0).type, 5);
    EXPECT_EQ(list.entry(0).subType, -1);
    EXPECT_EQ(list.entry(0).componentId, -1);
    EXPECT_TRUE(list.entry(0).name.isEmpty());
    EXPECT_EQ(list.entry(1).type, -1);
    EXPECT_EQ(list.entry(1).name, ZUString("n"));
}

// The unclosed file holds a complete entry before its error, and even that one must not reach the
// table.
TEST_F(ExternalEffectsTest, RefusedFilesLoadNothing) {
    const std::string path = dir.file("list.xml");
    struct {
        const char* what;
        const char* content;
    } cases[] = {
        {"another root", "<effects><exteffect type=\"1\"/></effects>"},
        {"not XML", "<exteffects><exteffect type=\"1\">"},
        {"empty file", ""},
        {"external entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"http://127.0.0.1:9/x\">]><exteffects>&e;</exteffects>"},
    };
    for (const auto& c : cases) {
        writeBytes(path, c.content);
        list.clear();
        const bool loaded = list.load(path.c_str());
        // For this case the return value is left open; what counts is that no entry appears. The
        // text is wrapped in std::string because comparing two char pointers would compare
        // addresses.
        if (std::string(c.what) == "external entity") {
            EXPECT_EQ(list.count(), 0) << c.what;  // never fetched, never expanded
        } else {
            EXPECT_FALSE(loaded) << c.what;
            EXPECT_EQ(list.count(), 0) << c.what;
        }
    }
    EXPECT_FALSE(list.load(dir.file("missing.xml").c_str()));
}

TEST_F(ExternalEffectsTest, TableHoldsThreeHundredEntries) {
    for (int i = 0; i < kMaxExternalEffects; i++)
        ASSERT_TRUE(list.add(i, 0, 0, "f", "n"));
    EXPECT_FALSE(list.add(1, 1, 1, "g", "m"));
    EXPECT_EQ(list.count(), 300);
    EXPECT_EQ(list.entry(299).type, 299);
    EXPECT_EQ(list.entry(299).filename, ZUString("f"));

    // A file that overfills the table stops at the limit with false.
    const std::string path = dir.file("fx_scanned.xml");
    list.clear();
    for (int i = 0; i < 10; i++)
        list.add(i, 0, 0, "f", "n");
    ASSERT_TRUE(list.save(path.c_str()));
    list.clear();
    for (int i = 0; i < 295; i++)
        list.add(0, 0, 0, "f", "n");
    EXPECT_FALSE(list.load(path.c_str()));
    EXPECT_EQ(list.count(), 300);
    // Five places were free after 295 entries, so types 0 to 4 of the file went in, and they stay
    // although load() returned false.
    EXPECT_EQ(list.entry(299).type, 4);
}

TEST_F(ExternalEffectsTest, UnwritableFolderFails) {
    list.add(1, 2, 3, "f", "n");
    EXPECT_FALSE(list.save(dir.file("no/such/folder/fx_scanned.xml").c_str()));
    // Mode 0500 lets the owner list and enter the folder but not create files in it.
    ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0500), 0);
    if (geteuid() != 0) {  // root writes anywhere
        EXPECT_FALSE(list.save(dir.file("ro/fx_scanned.xml").c_str()));
    }
}

}  // namespace
