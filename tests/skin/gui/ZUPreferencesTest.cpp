/*
 * Takes a preference store through its life: values are set and read by type, saved as sorted XML,
 * loaded back and replayed through a callback. Tests that look at the callback pass recordCall,
 * which copies its arguments into the fixture's vector by way of a file-level pointer. A dirty
 * flag links setting, loading and saving: a stored value or a successful load sets it, a
 * successful save clears it, and saving a clean store writes nothing.
 */
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::readTextFile;
using dravik::test::TempDir;
using dravik::test::writeTextFile;

// Holds the arguments of one callback. Key and text are copied into strings because the pointers
// handed to the callback need not outlive the call.
struct Call {
    std::string key;
    int type;
    int intValue;
    float floatValue;
    std::string text;
    bool fromDialog;
    bool isReplay;
};

// recordCall is a plain function without access to the fixture, so it finds the current test's
// vector here; while this is null, calls are dropped.
std::vector<Call>* calls = nullptr;

void recordCall(void* context, const char* key, ZUPreferenceType type, int intValue, float floatValue, const char* text,
                bool fromDialog, bool isReplay) {
    EXPECT_NE(context, nullptr);
    // Text becomes a std::string, which cannot be built from null, so the store has to pass a real
    // string for int and float values too.
    if (calls) calls->push_back({key, type, intValue, floatValue, text, fromDialog, isReplay});
}

class Preferences : public ::testing::Test {
protected:
    void SetUp() override { calls = &seen; }
    void TearDown() override { calls = nullptr; }

    TempDir dir;
    std::string path = dir.file("preferences.xml");
    std::vector<Call> seen;
};

const char* const kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

TEST_F(Preferences, ThreeTypesWithoutConversion) {
    ZUPreferences store(path.c_str(), recordCall);
    // The third argument is 0 for a plain set and 1 for a default, which is stored only when the
    // key is missing; the fourth reaches the callback as fromDialog.
    store.setValue("Count", 27, 0, false, false);
    store.setValue("Gain", 0.5f, 0, true, false);
    store.setValue("Name", "deck \xC3\xA9", 0, false, false);
    store.setValue("Wide", ZUString("wide"), 0, false, false);
    // A null text is stored as an empty string, whereas a null key is refused.
    store.setValue("Null", static_cast<const char*>(nullptr), 0, false, false);

    int i = 5;
    float f = 5.0f;
    // 128 bytes hold the longest stored text, 127 bytes, and its terminator; getValue is given no
    // size.
    char text[128] = "junk";
    ZUString s("unchanged");
    EXPECT_TRUE(store.getValue("Count", i));
    EXPECT_EQ(i, 27);
    EXPECT_TRUE(store.getValue("Gain", f));
    EXPECT_EQ(f, 0.5f);
    EXPECT_TRUE(store.getValue("Name", text));
    EXPECT_STREQ(text, "deck \xC3\xA9");
    EXPECT_TRUE(store.getValue("Wide", &s));
    EXPECT_EQ(s.toStdString(), "wide");
    EXPECT_TRUE(store.getValue("Null", text));
    EXPECT_STREQ(text, "");

    // Wrong type or absent: false with a zeroed out-value; the ZUString stays.
    EXPECT_FALSE(store.getValue("Gain", i));
    EXPECT_EQ(i, 0);
    EXPECT_FALSE(store.getValue("Count", f));
    EXPECT_EQ(f, 0.0f);
    std::strcpy(text, "junk");
    EXPECT_FALSE(store.getValue("Count", text));
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(store.getValue("Missing", &s));
    EXPECT_EQ(s.toStdString(), "wide");
    EXPECT_FALSE(store.getValue("Name", static_cast<char*>(nullptr)));
    EXPECT_FALSE(store.getValue("Name", static_cast<ZUString*>(nullptr)));

    EXPECT_EQ(store.getValueType("Count"), kPreferenceInt);
    EXPECT_EQ(store.getValueType("Gain"), kPreferenceFloat);
    EXPECT_EQ(store.getValueType("Name"), kPreferenceString);
    EXPECT_EQ(store.getValueType("Missing"), kPreferenceAbsent);

    // A key takes the type of its last set.
    store.setValue("Count", 1.5f, 0, false, false);
    EXPECT_EQ(store.getValueType("Count"), kPreferenceFloat);
    EXPECT_FALSE(store.getValue("Count", i));

    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].key, "Count");
    EXPECT_EQ(seen[0].type, 1);
    EXPECT_EQ(seen[0].intValue, 27);
    EXPECT_EQ(seen[1].type, 2);
    EXPECT_EQ(seen[1].floatValue, 0.5f);
    // The value fields that do not belong to the type arrive as zero.
    EXPECT_EQ(seen[1].intValue, 0);
    EXPECT_TRUE(seen[1].fromDialog);
    EXPECT_EQ(seen[2].type, 3);
    EXPECT_EQ(seen[2].text, "deck \xC3\xA9");
    EXPECT_EQ(seen[2].floatValue, 0.0f);
}

TEST_F(Preferences, DefaultsAndRepeatedValues) {
    ZUPreferences store(path.c_str(), recordCall);
    EXPECT_FALSE(store.isDirty());
    store.setValue("Volume", 3, 1, false, false);  // a default for a missing key is stored
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(store.isDirty());
    ASSERT_TRUE(store.saveAll());
    EXPECT_FALSE(store.isDirty());

    store.setValue("Volume", 9, 1, false, false);  // the key exists: nothing stored, nothing called
    // The check goes by key alone: this float default is ignored as well, although Volume holds an
    // int.
    store.setValue("Volume", 9.0f, 1, false, false);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(store.isDirty());
    int v = 0;
    store.getValue("Volume", v);
    EXPECT_EQ(v, 3);

    store.setValue("Volume", 3, 0, false, false);  // the same value again still counts
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(store.isDirty());
}

TEST_F(Preferences, LongAndBrokenTextIsCutAtCharacters) {
    ZUPreferences store(path.c_str(), nullptr);
    char text[128];
    store.setValue("Long", std::string(200, 'x').c_str(), 0, false, false);
    store.getValue("Long", text);
    EXPECT_EQ(std::string(text), std::string(127, 'x'));

    // A two-byte character across the limit is left out whole, not split.
    std::string accents = std::string(126, 'a') + "\xC3\xA9";
    store.setValue("Accent", accents.c_str(), 0, false, false);
    store.getValue("Accent", text);
    // 126 bytes plus the two of the accent make 128, one over the limit; a cut at 127 would leave
    // a lone lead byte.
    EXPECT_EQ(std::string(text), std::string(126, 'a'));

    // Bytes that are not UTF-8 are dropped, so the file stays readable.
    store.setValue("Bad",
                   "a\xFF"
                   "b\xC3"
                   "c",
                   0, false, false);
    // FF cannot occur in UTF-8, and C3 opens a two-byte character but is followed by a plain c, so
    // just those two bytes go. The literal is split because a hex escape would otherwise swallow
    // the b and the c after it.
    store.getValue("Bad", text);
    EXPECT_STREQ(text, "abc");

    ASSERT_TRUE(store.saveAll());
    ZUPreferences back(path.c_str(), nullptr);
    ASSERT_TRUE(back.loadAll());
    back.getValue("Bad", text);
    EXPECT_STREQ(text, "abc");
    back.getValue("Long", text);
    EXPECT_EQ(std::string(text), std::string(127, 'x'));
}

TEST_F(Preferences, SavesTheExactFormatAndReadsItBack) {
    ZUPreferences store(path.c_str(), nullptr);
    store.setValue("b", -1, 0, false, false);
    store.setValue("a", 0.5f, 0, false, false);
    store.setValue("Z", -12.0f, 0, false, false);
    // The double quote, < and & would break the markup, and a raw tab or line break in an
    // attribute would be read back as a space, so they are written as references. The last
    // character, 01, is not allowed in XML 1.0 at all and is saved as a space.
    store.setValue("s", "q\"l\nt\t<&>'\r\x01", 0, false, false);
    ASSERT_TRUE(store.saveAll());
    // Keys are sorted by byte value, not by the order of the sets, so Z comes before a; floats get
    // four decimals, as in 0.5000.
    const std::string expected = std::string(kHead) +
                                 "<preferences version=\"100\">\n"
                                 "\t<pref name=\"Z\" value=\"-12.0000\" type=\"2\" />\n"
                                 "\t<pref name=\"a\" value=\"0.5000\" type=\"2\" />\n"
                                 "\t<pref name=\"b\" value=\"-1\" type=\"1\" />\n"
                                 "\t<pref name=\"s\" value=\"q&quot;l&#x0A;t&#x09;&lt;&amp;&gt;&#39;&#x0D; \" "
                                 "type=\"3\" />\n"
                                 "</preferences>\n";
    EXPECT_EQ(readTextFile(path), expected);

    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);  // may hold a broadcast password

    ZUPreferences back(path.c_str(), recordCall);
    ASSERT_TRUE(back.loadAll());
    char text[128];
    back.getValue("s", text);
    EXPECT_STREQ(text, "q\"l\nt\t<&>'\r ");
    // Widening the mode shows that a save over an existing file brings it back to 0600 instead of
    // keeping what it finds.
    chmod(path.c_str(), 0644);    // written by an older version
    ASSERT_TRUE(back.saveAll());  // a load always makes the store dirty
    EXPECT_EQ(readTextFile(path), expected);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Preferences, SavesOnlyWhenDirty) {
    ZUPreferences store(path.c_str(), nullptr);
    EXPECT_TRUE(store.saveAll());  // clean: no file written
    EXPECT_FALSE(std::ifstream(path).good());
    store.setValue("k", 1, 0, false, false);
    ASSERT_TRUE(store.saveAll());
    // A marker the store knows nothing about: if the next save wrote the file, this text would be
    // gone.
    writeTextFile(path, "changed on disk");
    EXPECT_TRUE(store.saveAll());  // the second save finds the store clean
    EXPECT_EQ(readTextFile(path), "changed on disk");

    // Another path gets the same content.
    store.setValue("k", 2, 0, false, false);
    std::string other = dir.file("other.xml");
    ASSERT_TRUE(store.saveAll(other.c_str()));
    ZUPreferences back(nullptr, nullptr);
    ASSERT_TRUE(back.loadAll(other.c_str()));
    int v = 0;
    EXPECT_TRUE(back.getValue("k", v));
    EXPECT_EQ(v, 2);
}

TEST_F(Preferences, FailedSaveKeepsTheStoreDirty) {
    std::string blocked = dir.file("missing-folder/preferences.xml");
    ZUPreferences store(blocked.c_str(), nullptr);
    store.setValue("k", 1, 0, false, false);
    EXPECT_FALSE(store.saveAll());
    EXPECT_TRUE(store.isDirty());
    // A save to another path also clears the flag, though the store's own file was never written.
    ASSERT_TRUE(store.saveAll(path.c_str()));  // a later try succeeds
    EXPECT_FALSE(store.isDirty());
}

TEST_F(Preferences, LoadReplaysEveryKeyInKeyOrder) {
    writeTextFile(path, std::string(kHead) +
                            "<preferences version=\"7\">\n"
                            "<pref name=\"Zeta\" value=\"2.25\" type=\"2\"/>\n"
                            "<other name=\"Skip\" value=\"1\" type=\"1\"/>\n"
                            "<pref name=\"Alpha\" value=\"5\" type=\"1\"/>\n"
                            "<pref name=\"Mid\" value=\"text\" type=\"3\"/>\n"
                            "<pref name=\"Alpha\" value=\"6x\" type=\"1\"/>\n"
                            "<pref name=\"Four\" value=\"1\" type=\"4\"/>\n"
                            "<pref value=\"1\" type=\"1\"/>\n"
                            "<pref name=\"\" value=\"1\" type=\"1\"/>\n"
                            "<pref name=\"NoText\" type=\"3\"/>\n"
                            "<pref name=\"NoInt\" type=\"1\"/>\n"
                            "<pref name=\"NoFloat\" type=\"2\"/>\n"
                            "<pref name=\"NoType\" value=\"1\"/>\n"
                            "<pref name=\"" +
                            std::string(128, 'k') +
                            "\" value=\"1\" type=\"1\"/>\n"
                            "</preferences>\n");
    ZUPreferences store(path.c_str(), recordCall);
    store.setValue("Before", 1, 0, false, false);  // replaced by the file's content
    seen.clear();
    ASSERT_TRUE(store.loadAll());
    EXPECT_TRUE(store.isDirty());
    EXPECT_EQ(store.getValueType("Before"), kPreferenceAbsent);

    std::vector<std::string> keys;
    for (const Call& call : seen) {
        keys.push_back(call.key);
        EXPECT_TRUE(call.isReplay);
        EXPECT_FALSE(call.fromDialog);
    }
    // Skipped are the element with another name, an unknown or absent type, a missing, empty or
    // 128-character name, and a text without a value. Replay goes by key, so Zeta, first in the
    // file, comes last.
    EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "Mid", "NoFloat", "NoInt", "Zeta"}));
    EXPECT_EQ(seen[0].intValue, 6);  // the last occurrence wins, leading digits read
    EXPECT_EQ(seen[1].text, "text");
    EXPECT_EQ(seen[2].floatValue, 0.0f);
    // A missing value does not drop a number: an int reads as -1, a float as 0.
    EXPECT_EQ(seen[3].intValue, -1);
    EXPECT_EQ(seen[4].floatValue, 2.25f);

    // Defaults registered afterwards leave the loaded keys alone.
    seen.clear();
    store.setValue("Alpha", 1, 1, false, false);
    store.setValue("New", 1, 1, false, false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].key, "New");
    EXPECT_FALSE(seen[0].isReplay);
}

TEST_F(Preferences, UnreadableFilesLeaveTheStoreAlone) {
    struct Case {
        const char* what;
        const char* content;  // null: no file
        // Whether the load should leave a copy of the file with .damaged added to its name. A
        // missing file or one of zero bytes leaves none; a file holding just blanks still does.
        bool keepsCopy;
    };
    const Case cases[] = {
        {"missing", nullptr, false},
        {"empty", "", false},
        {"foreign root", "<shortcuts><pref name=\"A\" value=\"1\" type=\"1\"/></shortcuts>", true},
        {"not XML", "\x01\x02 binary \xFF\xFE", true},
        {"no elements", "   \n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that a copy left by one case cannot pass for the next
        // one's.
        TempDir here;
        std::string file = here.file("preferences.xml");
        if (c.content) writeTextFile(file, c.content);
        seen.clear();
        ZUPreferences store(file.c_str(), recordCall);
        store.setValue("Kept", 4, 0, false, false);
        // Saving elsewhere clears the dirty flag without creating or changing the file to be
        // loaded, so the check after the failed load can tell that the load did not set it.
        ASSERT_TRUE(store.saveAll(here.file("elsewhere.xml").c_str()));
        seen.clear();
        EXPECT_FALSE(store.loadAll());
        EXPECT_TRUE(seen.empty());
        EXPECT_FALSE(store.isDirty());
        EXPECT_EQ(store.getValueType("Kept"), kPreferenceInt);
        EXPECT_EQ(std::ifstream(file + ".damaged").good(), c.keepsCopy);
        if (c.keepsCopy) {
            EXPECT_EQ(readTextFile(file + ".damaged"), c.content);
        }
    }
}

TEST_F(Preferences, DamagedFileKeepsWhatCanBeReadAndACopy) {
    const std::string damaged = std::string(kHead) +
                                "<preferences version=\"100\">\n"
                                "\t<pref name=\"BroadcastPass\" value=\"secret\" type=\"3\" />\n"
                                "\t<pref name=\"Volume\" value=\"7\" type=\"1\" />\n"
                                "\t<pref name=\"Zoom\" val";  // cut off by a crash or a full disk
    writeTextFile(path, damaged);
    ZUPreferences store(path.c_str(), recordCall);
    // The cut falls inside the third pref, so the first two are whole and the load still succeeds
    // with them.
    ASSERT_TRUE(store.loadAll());
    int volume = 0;
    EXPECT_TRUE(store.getValue("Volume", volume));
    EXPECT_EQ(volume, 7);
    EXPECT_EQ(store.getValueType("BroadcastPass"), kPreferenceString);
    EXPECT_EQ(seen.size(), 2u);

    // The damaged original survives the next save, readable by the user alone.
    ASSERT_TRUE(store.saveAll());
    EXPECT_EQ(readTextFile(path + ".damaged"), damaged);
    struct stat info;
    ASSERT_EQ(stat((path + ".damaged").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ZUPreferences back(path.c_str(), nullptr);
    EXPECT_TRUE(back.loadAll());
    EXPECT_TRUE(back.getValue("Volume", volume));
}

// Keys reach the store from files and scripts: only letters, digits and "_" are taken.
TEST_F(Preferences, KeysOtherThanLettersDigitsAndUnderscoreAreRefused) {
    writeTextFile(path,
                  "<preferences><pref name=\"a&quot;b&lt;c\" value=\"1\" type=\"1\"/>"
                  "<pref name=\"Good_Key2\" value=\"2\" type=\"1\"/></preferences>");
    ZUPreferences store(path.c_str(), recordCall);
    // A refused key drops its own entry, not the load: Good_Key2 after it is still read.
    ASSERT_TRUE(store.loadAll());
    EXPECT_EQ(store.getValueType("a\"b<c"), kPreferenceAbsent);
    EXPECT_EQ(store.getValueType("Good_Key2"), kPreferenceInt);
    seen.clear();
    // 128 characters is one over the longest key, as the 127 accepted below show. The accented e
    // is refused too, so letters here means the unaccented ones.
    for (const std::string& bad : {std::string(""), std::string("two words"), std::string("dot.ted"),
                                   std::string("caf\xC3\xA9"), std::string(128, 'k')})
        store.setValue(bad.c_str(), 1, 0, false, false);
    store.setValue(static_cast<const char*>(nullptr), 1, 0, false, false);
    EXPECT_TRUE(seen.empty());
    store.setValue(std::string(127, 'k').c_str(), 1, 0, false, false);
    EXPECT_EQ(seen.size(), 1u);
    ASSERT_TRUE(store.saveAll());
    EXPECT_EQ(readTextFile(path).find("a&quot;b"), std::string::npos);
}

TEST_F(Preferences, ExternalEntitiesAreNotRead) {
    std::string secret = dir.file("secret.txt");
    writeTextFile(secret, "TOPSECRET");
    writeTextFile(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE preferences [<!ENTITY x SYSTEM \"file://" + secret +
                            "\">]>\n<preferences><pref name=\"Leak\" value=\"&x;\" type=\"3\"/>"
                            "<pref name=\"Ok\" value=\"1\" type=\"1\"/></preferences>");
    ZUPreferences store(path.c_str(), nullptr);
    // The result is not checked: whether the load takes or refuses a document with such an entity,
    // the other file's contents must not turn up in a value.
    store.loadAll();
    char text[128] = "";
    store.getValue("Leak", text);
    EXPECT_EQ(std::string(text).find("TOPSECRET"), std::string::npos);
}

// Settings are set from the main and the render thread while others read them.
TEST_F(Preferences, ConcurrentReadersAndAWriter) {
    calls = nullptr;
    // Static so that the callback can use it without a capture and still convert to a plain
    // function pointer. It keeps its value if the test is repeated in one process, hence the
    // reset.
    static std::atomic<int> callbacks{0};
    callbacks = 0;
    ZUPreferences store(path.c_str(),
                        [](void* context, const char* key, ZUPreferenceType, int, float, const char*, bool, bool) {
                            // The callback may read the store it is called from.
                            int value = 0;
                            // If the store held a non-recursive lock across the callback, this
                            // read would block the very thread that is setting the value. For the
                            // Float and Text keys the read just returns false.
                            static_cast<ZUPreferences*>(context)->getValue(key, value);
                            ++callbacks;
                        });
    constexpr int kSets = 500;
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done) {
                int i = 0;
                float f = 0;
                char text[128];
                store.getValue("Int", i);
                store.getValue("Float", f);
                store.getValue("Text", text);
                // Int reads as 0 while absent and then runs from 0 to 499, so a negative value
                // would be one that was never set.
                EXPECT_GE(i, 0);
                store.getValueType("Int");
                std::this_thread::yield();
            }
        });
    std::thread saver([&] {
        // A set that lands during a save must leave the store dirty; otherwise the last save below
        // would write nothing and the file could end on an older Int than 499.
        while (!done)
            store.saveAll();
    });
    for (int n = 0; n < kSets; ++n) {
        store.setValue("Int", n, 0, false, false);
        store.setValue("Float", static_cast<float>(n), 0, false, false);
        store.setValue("Text", std::to_string(n).c_str(), 0, false, false);
    }
    done = true;
    for (auto& t : readers)
        t.join();
    saver.join();
    // Three sets in each of 500 rounds give 1500 callbacks, and nothing waits for them here, so
    // each must have run by the time its set returned.
    EXPECT_EQ(callbacks, 3 * kSets);
    // The saver may have stopped before the last sets were written, so one more save brings the
    // file up to date; it also returns true when nothing is left to write.
    ASSERT_TRUE(store.saveAll());
    EXPECT_FALSE(store.isDirty());
    ZUPreferences back(path.c_str(), nullptr);
    ASSERT_TRUE(back.loadAll());
    int last = 0;
    back.getValue("Int", last);
    EXPECT_EQ(last, kSets - 1);
}

}  // namespace
