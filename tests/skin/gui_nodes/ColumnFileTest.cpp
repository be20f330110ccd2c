/*
 * Writes column layouts as XML files, loads them into a playlist table and checks the columns,
 * locks and total width that result; saving is checked by comparing whole files. Each test starts
 * from a fresh table with its default columns, so a load is judged by how it changes those. A
 * refused file returns false and leaves the columns alone, while bad values or columns inside a
 * readable file are replaced or dropped and the load still succeeds.
 */
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dravik::test::readTextFile;
using dravik::test::TempDir;
using dravik::test::writeTextFile;

// Starts with the UTF-8 byte order mark. The last hex escape ends at the angle bracket, which is
// no hex digit, so it swallows none of the text.
const std::string kHeader = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

// A layout as the program writes it, made by hand: the reference the writer must match.
const std::string kLayout =
    kHeader +
    "<columns version=\"1\" sortBlocked=\"1\" resizeBlocked=\"0\">\n"
    "<column name=\"Title &amp; &quot;Name&quot;\" visible=\"1\" allowhide=\"0\" width=\"180\" minwidth=\"40\" "
    "maxwidth=\"400\" align=\"7\" actualColumn=\"titl\" />\n"
    "<column name=\"#\" visible=\"0\" allowhide=\"0\" width=\"60\" minwidth=\"60\" maxwidth=\"300\" align=\"3\" "
    "actualColumn=\"numb\" />\n"
    "<column name=\"Tempo\" visible=\"1\" allowhide=\"1\" width=\"50\" minwidth=\"30\" maxwidth=\"300\" "
    "align=\"3\" actualColumn=\"bpmt\" />\n"
    "</columns>\n";

class ColumnFileTest : public ::testing::Test {
protected:
    ZUNodePlaylist table{nullptr, nullptr, 1, 703, -1, -1};
    // Must stay above path, whose initializer calls dir.file(): members are built in the order
    // they are declared.
    TempDir dir;
    std::string path = dir.file("columns_currentlist.xml");
};

TEST_F(ColumnFileTest, ALayoutLoadsAndSavesByteForByte) {
    writeTextFile(path, kLayout);
    ASSERT_TRUE(table.loadColumns(ZUString(path.c_str())));
    std::vector<TZUColumn> columns = table.getColumns();
    ASSERT_EQ(columns.size(), 3u) << "just the file's columns, hidden ones included";
    EXPECT_EQ(columns[0].name.toStdString(), "Title & \"Name\"");
    EXPECT_EQ(columns[0].field, TagTitle);
    EXPECT_EQ(columns[1].field, TagNumber);
    EXPECT_FALSE(columns[1].visible);
    EXPECT_EQ(columns[2].align, textAlignRight);
    EXPECT_TRUE(table.getSortLocked());
    EXPECT_FALSE(table.getResizeLocked());
    // 180 for the title plus 50 for Tempo; the hidden column's 60 does not count.
    EXPECT_EQ(table.getTotalWidth(), 230);

    const std::string copy = dir.file("copy.xml");
    ASSERT_TRUE(table.saveColumns(ZUString(copy.c_str())));
    // Compares the whole text, so the byte order mark, attribute order, escaping and line ends all
    // have to match.
    EXPECT_EQ(readTextFile(copy), kLayout);
}

TEST_F(ColumnFileTest, TheDefaultLayoutSurvivesARoundTrip) {
    // Moves away from the defaults first: a load that did nothing would leave the second table at
    // its defaults, and its file would differ from the first.
    table.setVisibleColumn(7, false);
    table.moveColumn(4, true);
    table.resizeColumn(2, 222);
    table.setResizeLocked(true);
    ASSERT_TRUE(table.saveColumns(ZUString(path.c_str())));
    const std::string first = readTextFile(path);

    ZUNodePlaylist other(nullptr, nullptr, 1, 705, -1, -1);
    ASSERT_TRUE(other.loadColumns(ZUString(path.c_str())));
    const std::string second = dir.file("second.xml");
    ASSERT_TRUE(other.saveColumns(ZUString(second.c_str())));
    EXPECT_EQ(readTextFile(second), first);
    EXPECT_EQ(other.getTotalWidth(), table.getTotalWidth());
    EXPECT_TRUE(other.getResizeLocked());
}

// Three of the six elements stay: zzzz is no known field, one column names no field, and one
// element is not a column at all.
TEST_F(ColumnFileTest, OutOfRangeValuesTakeTheirDefaultsAndUnknownFieldsDrop) {
    writeTextFile(path, kHeader +
                            "<columns>\n"
                            "<column actualColumn=\"arti\" width=\"20\" minwidth=\"5\" maxwidth=\"2000\" />\n"
                            "<column actualColumn=\"zzzz\" visible=\"1\" />\n"
                            "<column visible=\"1\" />\n"
                            "<column actualColumn=\"genr\" visible=\"1\" width=\"99999999\" align=\"42\" />\n"
                            "<other actualColumn=\"year\" />\n"
                            "<column actualColumn=\"titl\" visible=\"0\" width=\"2000000\" minwidth=\"2000000\" "
                            "maxwidth=\"2000000\" />\n"
                            "</columns>\n");
    ASSERT_TRUE(table.loadColumns(ZUString(path.c_str())));
    std::vector<TZUColumn> columns = table.getColumns();
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_FALSE(columns[0].visible) << "no visible attribute: hidden";
    // The limits 5 and 2000 are refused and become 30 and 300. A width of 20 is then below the
    // minimum and gives the default 100, not 30.
    EXPECT_EQ(columns[0].width, 100);
    EXPECT_EQ(columns[0].minWidth, 30);
    EXPECT_EQ(columns[0].maxWidth, 300);
    EXPECT_EQ(columns[0].align, textAlignLeft);
    EXPECT_EQ(columns[1].width, 300) << "kept within the column's limits";
    EXPECT_EQ(columns[1].align, textAlignLeft);
    // A minimum wider than any column may be is no minimum: shown, the column would be that wide.
    EXPECT_EQ(columns[2].minWidth, 30);
    EXPECT_EQ(columns[2].maxWidth, 300);
    EXPECT_EQ(columns[2].width, 300);
    // Just the second column is visible, at 300; the other two add nothing.
    EXPECT_EQ(table.getTotalWidth(), 300);
}

TEST_F(ColumnFileTest, AFieldListedAgainIsLeftOutSoTheTableStaysNarrow) {
    // Every column as wide as a column may be, repeated: the table's canvases follow its width.
    std::string body;
    // Makes 4000 elements for two fields: the first of each stays, giving 2 * 1000 in width, and
    // the other 3998 are counted in the log.
    for (int i = 0; i < 2000; ++i)
        for (const char* field : {"arti", "titl"})
            body += std::string("<column actualColumn=\"") + field +
                    "\" visible=\"1\" width=\"1000\" minwidth=\"900\" maxwidth=\"1000\" />\n";
    writeTextFile(path, kHeader + "<columns>\n" + body + "</columns>\n");
    dravik::test::LogCapture log;
    ASSERT_TRUE(table.loadColumns(ZUString(path.c_str())));
    const std::vector<TZUColumn> columns = table.getColumns();
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].field, TagArtist);
    EXPECT_EQ(columns[1].field, TagTitle);
    EXPECT_EQ(table.getTotalWidth(), 2000);
    EXPECT_NE(log.text().find("3998 repeated columns left out"), std::string::npos) << log.text();
}

TEST_F(ColumnFileTest, UnreadableFilesKeepTheColumns) {
    dravik::test::LogCapture log;
    const std::vector<TZUColumn> before = table.getColumns();
    // In order: an empty file, a wrong root element, text cut off inside a tag, and a document
    // type that declares an entity.
    const std::string cases[] = {
        "",
        kHeader + "<layout><column actualColumn=\"arti\" visible=\"1\" /></layout>\n",
        kHeader + "<columns><column actualColumn=\"arti\"",
        "<!DOCTYPE columns [<!ENTITY a \"aaaaaaaa\">]><columns><column name=\"&a;\" actualColumn=\"arti\" "
        "/></columns>",
    };
    for (const std::string& text : cases) {
        writeTextFile(path, text);
        EXPECT_FALSE(table.loadColumns(ZUString(path.c_str()))) << text;
    }
    EXPECT_FALSE(table.loadColumns(ZUString(dir.file("missing.xml").c_str())));
    EXPECT_EQ(table.getColumns().size(), before.size());
    // The column count alone would miss a column hidden or resized by a refused file; the total
    // width would show it.
    EXPECT_EQ(table.getTotalWidth(), 1021);

    // A file without accepted columns still gives the locks.
    writeTextFile(path, kHeader + "<columns sortBlocked=\"1\" resizeBlocked=\"1\"></columns>\n");
    // The root element is right, so the load succeeds; with no column to take over, the 12
    // defaults stay instead of an empty table.
    ASSERT_TRUE(table.loadColumns(ZUString(path.c_str())));
    EXPECT_EQ(table.getColumns().size(), 12u);
    EXPECT_TRUE(table.getSortLocked());
    EXPECT_TRUE(table.getResizeLocked());

    // saveColumns does not create missing folders: it returns false and logs the failure.
    EXPECT_FALSE(table.saveColumns(ZUString(dir.file("no/such/folder/columns.xml").c_str())));
    EXPECT_NE(log.text().find("error saving columns to"), std::string::npos);
}

}  // namespace
