/*
 * Checks a string class that holds UTF-16 units and converts from and to UTF-8, wxString and raw
 * file system names. Lengths and positions count units, not bytes. Invalid UTF-8 gives an object
 * without content, a state apart from the empty string, and several tests follow it through
 * copying, appending, joining and moving. File system names take another way in, which keeps their
 * bytes even when they are no UTF-8.
 */
#include "base/common/ZUString.h"

#include <gtest/gtest.h>
#include <wx/string.h>

namespace {

std::string s(const ZUString& text) {
    return text.toStdString();
}

TEST(ZUString, ConstructionAndLength) {
    EXPECT_EQ(ZUString(static_cast<const char*>(nullptr)).len(), 0);
    EXPECT_EQ(ZUString("").len(), 0);
    // Six bytes make five units: the accented letter takes two bytes in UTF-8 but one unit in
    // UTF-16.
    EXPECT_EQ(ZUString("h\xC3\xA9llo").len(), 5);
    EXPECT_EQ(ZUString("\xF0\x9F\x8E\xB5").len(), 2);          // outside the BMP: two units
    EXPECT_EQ(ZUString("\x01 ~\x7F").units(), u"\x01 ~\x7F");  // the whole ASCII range unit for unit
    // Where wchar_t has 32 bits, as on Linux, the last character is a single wchar_t that has to
    // become two units.
    EXPECT_EQ(s(ZUString(L"caf\u00e9 \U0001F3B5")), "caf\xC3\xA9 \xF0\x9F\x8E\xB5");
}

// One bad byte rejects the whole text, the valid "ab" before it included. The three inputs are a
// cut-off sequence, a lone continuation byte and a byte that never occurs in UTF-8.
TEST(ZUString, InvalidUtf8HasNoContent) {
    ZUString bad("ab\xC3");
    EXPECT_FALSE(bad.hasContent());
    EXPECT_FALSE(ZUString("\x80").hasContent());
    EXPECT_FALSE(ZUString("abc\xFF").hasContent());
    ZUString target("x");
    target = bad;
    // Assigning from text without content gives an empty string that has content; appending it
    // changes nothing.
    EXPECT_TRUE(target.hasContent());
    EXPECT_EQ(target.len(), 0);
    ZUString appended("abc");
    appended += bad;
    EXPECT_EQ(s(appended), "abc");
}

// A file system name keeps its bytes, whatever they are, and shows with U+FFFD for each byte
// that is no UTF-8; a valid name is the same text the UTF-8 constructor makes.
TEST(ZUString, FileSystemNamesKeepTheirBytesAndShowReadably) {
    const std::string r = "\xEF\xBF\xBD";
    // Each byte of a broken sequence gets its own mark. In "a\xC3(b" only \xC3 is marked, since
    // "(" is no continuation byte but valid by itself; \xF4\x90\x80\x80 would lie above U+10FFFF,
    // so all four are.
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"song.mp3", "song.mp3"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
        {"\xF0\x9F\x82\x80", "\xF0\x9F\x82\x80"},  // its low surrogate lies among the kept-byte units
        {"\xFF", r},
        {"a\xC3(b", "a" + r + "(b"},
        {"\xED\xB2\x80", r + r + r},  // a surrogate written as UTF-8
        {"\xC0\xAF", r + r},          // an overlong "/"
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"end \xF0\x9F\x8E", "end " + r + r + r},
    };
    for (const auto& c : cases) {
        const ZUString name = ZUString::fromFileSystem(c.bytes.c_str());
        EXPECT_EQ(name.toFileSystem(), c.bytes) << c.shown;
        EXPECT_EQ(s(name), c.shown);
        EXPECT_EQ(name.toWx(), wxString::FromUTF8(c.shown)) << c.shown;
        // A replaced byte changes the text, so both columns are equal only for a valid name.
        const bool valid = c.bytes == c.shown;
        EXPECT_EQ(name.hasKeptBytes(), !valid) << c.shown;
        if (valid) {
            EXPECT_EQ(name, ZUString(c.bytes.c_str())) << c.shown;
        }
        // Kept through the edits paths go through.
        ZUString path = ZUString("/music/") + name;
        EXPECT_EQ(path.getNameAndExt().toFileSystem(), c.bytes);
    }
    // Both show as U+FFFD, but the kept bytes differ and so the names must not be equal.
    EXPECT_FALSE(ZUString::fromFileSystem("\xFE") == ZUString::fromFileSystem("\xFF"));
}

TEST(ZUString, CopiesAndAssignmentsAgree) {
    const ZUString bad("ab\xC3"), good("text");
    for (const ZUString* source : {&bad, &good}) {
        SCOPED_TRACE(source->hasContent() ? "valid" : "invalid UTF-8");
        ZUString constructed(*source), fromPointer(source), assigned("x");
        assigned = *source;
        for (const ZUString* copy : {&constructed, &fromPointer, &assigned}) {
            // Copies by each of the three ways have content even when the source has none; they
            // become empty text.
            EXPECT_TRUE(copy->hasContent());
            EXPECT_EQ(copy->toStdString(), source->hasContent() ? "text" : "");
        }
        // Every copy takes appended text alike.
        constructed += ZUString("!");
        assigned += ZUString("!");
        EXPECT_EQ(constructed.toStdString(), assigned.toStdString());
    }
    // Joining onto text without content still gives none: a path built on a bad name
    // never becomes a different, valid path.
    EXPECT_FALSE((bad + ZUString("/x")).hasContent());
    EXPECT_EQ(ZUString(static_cast<const ZUString*>(nullptr)).toStdString(), "");
}

TEST(ZUString, MoveLeavesSourceWithoutContent) {
    ZUString a("text");
    ZUString b(std::move(a));
    EXPECT_EQ(s(b), "text");
    EXPECT_FALSE(a.hasContent());  // NOLINT(bugprone-use-after-move)
    // Moving a string onto itself must not clear it, although a move otherwise empties its source.
    b = std::move(b);
    EXPECT_EQ(s(b), "text");
}

TEST(ZUString, ToUtf8RespectsBufferSize) {
    // Room for three characters and the terminator. Text that does not fit leaves an empty buffer
    // rather than a cut-off text.
    char buffer[4];
    EXPECT_TRUE(ZUString("abc").toUTF8(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_FALSE(ZUString("abcd").toUTF8(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
}

// Leading spaces are skipped and reading stops at the first character that cannot belong to the
// number; with no number at the start the result is 0.
TEST(ZUString, NumbersAtTheStart) {
    EXPECT_EQ(ZUString("  42abc").toInt(), 42);
    EXPECT_EQ(ZUString("-7").toInt(), -7);
    EXPECT_EQ(ZUString("x1").toInt(), 0);
    EXPECT_DOUBLE_EQ(ZUString(" 120.5 bpm").toDouble(), 120.5);
    EXPECT_DOUBLE_EQ(ZUString("").toDouble(), 0.0);
}

TEST(ZUString, EditingOperations) {
    ZUString text("  padded \t");
    text.trim();
    EXPECT_EQ(s(text), "padded");
    // A length of -1 means up to the end, while 0 gives an empty string.
    EXPECT_EQ(s(ZUString("abcdef").substr(2, -1)), "cdef");
    EXPECT_EQ(ZUString("abcdef").substr(2, 0).len(), 0);
    EXPECT_EQ(s(ZUString("abcdef").left(2)), "ab");
    EXPECT_EQ(s(ZUString("abcdef").right(2)), "ef");
    EXPECT_EQ(s(ZUString("abcdef").substr(4, 10)), "ef");  // clamped
    ZUString t("abc");
    t.truncate(10);
    EXPECT_EQ(s(t), "abc");
    t.truncate(0);
    EXPECT_EQ(t.len(), 0);
    ZUString upper("\xC3\x84PFEL Song");
    upper.makeLowercase();
    EXPECT_EQ(s(upper), "\xC3\xA4pfel song");
}

TEST(ZUString, ComparisonFollowsCollation) {
    // By character code "B" (66) would come before "a" (97); collation puts the letters in
    // alphabetical order.
    EXPECT_EQ(ZUString("a").cmp(ZUString("B")), -1);
    EXPECT_EQ(ZUString("B").cmp(ZUString("a")), 1);
    EXPECT_EQ(ZUString("abc").cmp(ZUString("abc")), 0);
    // Case still counts in cmp, so it must not be used where icmp's equality is meant.
    EXPECT_NE(ZUString("abc").cmp(ZUString("ABC")), 0);
    EXPECT_EQ(ZUString("abc").icmp(ZUString("ABC")), 0);
    EXPECT_EQ(ZUString("\xC3\xA9t\xC3\xA9").cmp(ZUString("ez")), -1);  // accents sort with their letter
}

TEST(ZUString, SearchAndEnds) {
    ZUString text("Some Song.MP3");
    EXPECT_TRUE(text.contains(ZUString("Song")));
    EXPECT_FALSE(text.contains(ZUString("song")));
    EXPECT_TRUE(text.containsNoCase(ZUString("song")));
    int length = 0;
    // The result is the position in units, or -1 when nothing is found; the optional pointer
    // receives the length of the match.
    EXPECT_EQ(text.find(ZUString("Song"), &length), 5);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(text.find(ZUString("xyz")), -1);
    EXPECT_TRUE(text.endsWith(ZUString(".MP3")));
    EXPECT_FALSE(text.endsWith(ZUString(".mp3")));
    EXPECT_TRUE(text.endsWithNoCase(ZUString(".mp3")));
    EXPECT_FALSE(ZUString("a").endsWith(ZUString("longer")));
    EXPECT_TRUE(ZUString("dir/").hasSeparatorAtEnd());
    EXPECT_FALSE(ZUString("").hasSeparatorAtEnd());
    EXPECT_TRUE(ZUString("name ").hasSpaceAtEnd());
    EXPECT_FALSE(ZUString("").hasSpaceAtEnd());
}

TEST(ZUString, PrintfTakesStringObjects) {
    ZUString out;
    // Both %s and %S take a ZUString object here, which the C library's printf cannot do.
    out.printf(ZUString("%d tracks in %s, %S; %.2f%% %05u %x"), 12, ZUString("Crates"), ZUString("ok"), 99.456, 42u,
               255);
    EXPECT_EQ(s(out), "12 tracks in Crates, ok; 99.46% 00042 ff");
    // Width and precision count characters rather than bytes: %.2s keeps two accented letters,
    // four bytes in UTF-8.
    out.printf(ZUString("[%-6s|%6s|%.2s]"), ZUString("ab"), ZUString("cd"), ZUString("\xC3\xA9\xC3\xA9\xC3\xA9"));
    EXPECT_EQ(s(out), "[ab    |    cd|\xC3\xA9\xC3\xA9]");
    // A placeholder without an argument prints nothing, and the text after it still follows.
    out.printf(ZUString("missing %d and %s end"), 1);
    EXPECT_EQ(s(out), "missing 1 and  end");
    // An argument of the wrong kind prints nothing either, in both directions: a string for %d and
    // a number for %s.
    out.printf(ZUString("%d is not a string: %s"), ZUString("text"), 5);
    EXPECT_EQ(s(out), " is not a string: ");
}

// One text and what each of the five path helpers must return for it.
struct PathCase {
    const char* text;
    const char* ext;
    const char* name;
    const char* path;
    const char* pathAndName;
    const char* nameAndExt;
};

TEST(ZUString, PathHelpers) {
    // "/" is its own name and path. In "dir/.hidden" the name is empty and "hidden" is the
    // extension, so path and name together give "dir" with no separator at the end.
    const PathCase cases[] = {
        {"a/b/song.mp3", "mp3", "song", "a/b", "a/b/song", "song.mp3"},
        {"/song", "", "song", "/", "/song", "song"},
        {"song", "", "song", "", "song", "song"},
        {"a.b/file", "b/file", "file", "a.b", "a.b/file", "file.b/file"},
        {"file.", "", "file", "", "file", "file"},
        {"/", "", "/", "/", "/", "/"},
        {"", "", "", "", "", ""},
        {"dir/.hidden", "hidden", "", "dir", "dir", ".hidden"},
    };
    for (const PathCase& c : cases) {
        ZUString text(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(s(text.getExt()), c.ext);
        EXPECT_EQ(s(text.getName()), c.name);
        EXPECT_EQ(s(text.getPath()), c.path);
        EXPECT_EQ(s(text.getPathAndName()), c.pathAndName);
        EXPECT_EQ(s(text.getNameAndExt()), c.nameAndExt);
    }
}

TEST(ZUString, Separators) {
    ZUString empty;
    // Empty text becomes "/", the root folder, so a caller that means "no folder" has to test for
    // empty first.
    empty.appendSeparatorIfNeeded();
    EXPECT_EQ(s(empty), "/");
    ZUString dir("/music/");
    dir.appendSeparatorIfNeeded();
    EXPECT_EQ(s(dir), "/music/");
    dir.removeFirstSeparatorIfNeeded();
    dir.removeLastSeparatorIfNeeded();
    EXPECT_EQ(s(dir), "music");
}

TEST(ZUString, WxRoundTrip) {
    // An accented letter and a character outside the BMP must both survive the way to wxString and
    // back.
    ZUString text("B\xC3\xA9la \xF0\x9F\x8E\xB5");
    EXPECT_EQ(s(ZUString(text.toWx())), s(text));
}

}  // namespace
