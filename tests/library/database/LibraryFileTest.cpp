/*
 * Saves and loads the library's XML file through ZUDatabase and checks both directions: the exact
 * text written, and the records and lists read back from full, odd, damaged and very large files.
 * Most cases write a file into a temporary folder, load it into a fresh database and compare ids,
 * fields, list rows and log text. Lists come into being through a callback handed to the loader,
 * and a small owner object takes them out of the registry before their database goes. Other cases
 * run the load on its own thread and stop it midway, put folders or pipes in the file's place, or
 * measure heap growth. The comment filter that feeds the XML reader is also tested alone, with its
 * input cut at different points.
 */
#include "HeapPeak.h"
#include "LibraryFixture.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "ZUStringPrint.h"
#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUFileSystem.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZULibraryFileSource.h"
#include "library/database/ZUList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using dravik::test::idsOf;
using dravik::test::readTextFile;
using dravik::test::TempDir;
using dravik::test::writeTextFile;

namespace {

// Starts with the three bytes of the UTF-8 byte order mark. Saved files are compared with it byte
// for byte, so even the blank before the closing "?>" counts.
const char* const kHeader = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

// The record behind the exact text of fullRecordLine(): a value changed here must be changed there
// too. The file stamp is not filled in, and that line accordingly has no "aprint" or "fstamp".
TZUDatabaseTrack fullRecord() {
    TZUDatabaseTrack t;
    // Reset comes first, so that fields not assigned below hold the defaults and not whatever was
    // on the stack.
    ZUDatabase::resetTrack(&t, true);
    t.id = 7;
    // One text per tag, in the order in which the tags are written: "numb", "arti", "titl" and so
    // on to "fnam". Between them they hold the five characters that XML escapes (&, <, >, the
    // double quote and the apostrophe) as well as letters beyond ASCII.
    const char* tags[kTagFieldCount] = {"1",  "A & B",     "T <x> \"q\"", "128.0", "03:35", "Rock",
                                        "Am", "Ünïcode's", "Album",       "4",     "1999",  "/music/a&b.mp3"};
    for (int i = 0; i < kTagFieldCount; i++)
        t.tags[i] = ZUString(tags[i]);
    // The fractions used here and below, such as 127.5, -3.25 and -0.25, are exact in binary and
    // fit in four decimals, so they can be compared with EXPECT_EQ after a trip through text.
    t.tempo = 128;
    t.suggestedTempo = 127.5f;
    t.lengthMs = 215000;
    t.gain = -3.25f;
    t.gainValid = true;
    t.keyIndex = 5;
    t.equaliser[0] = 0.5f;
    t.equaliser[1] = -0.25f;
    t.equaliser[2] = 1;
    // Counted from 0 in memory and from 1 in the file: 3 is written as currentcue="4".
    t.currentCue = 3;
    // Slot i holds 100 * (i + 1), which makes the value name its attribute: slot 2 holds 300 and
    // is written as cue3="300".
    for (int i = 0; i < 16; i++)
        t.cuePoints[i] = 100 * (i + 1);
    t.cuePoints[0] = 0;  // at the track's start: set
    // An unset cue is left out of the file, so the expected line goes from "cue1" straight to
    // "cue3".
    t.cuePoints[1] = TZUDatabaseTrack::kNoCue;
    t.cuePoints[TZUDatabaseTrack::kCueIn] = 50;
    t.cuePoints[TZUDatabaseTrack::kCueOut] = 9000;
    t.cueInSetByUser = true;
    t.cueOutSetByUser = true;
    // Slot 0 runs from 1000 to 1500 and is written as loop1_in and loop1_out; the attribute
    // numbers start at 1.
    for (int i = 0; i < TZUDatabaseTrack::kSavedLoops; i++) {
        t.savedLoops[i][0] = 1000 * (i + 1);
        t.savedLoops[i][1] = 1000 * (i + 1) + 500;
    }
    t.size = 1234567;
    t.genreIds[0] = 17;
    // A zero between two other ids still has to be written, as gnr2="0", or the third id would
    // lose its place.
    t.genreIds[1] = 0;
    t.genreIds[2] = 3;
    t.highlightId = 2;
    t.highlightColor[0] = 1;
    t.highlightColor[1] = 0;
    // Written as two hex digits: 0.2 * 255 = 51 = 33 in hex, which with the red of 1 and the green
    // of 0 gives #FF0033. The fourth component has no digits in the file.
    t.highlightColor[2] = 0.2f;
    t.highlightColor[3] = 1;
    t.highlightColorSet = true;
    t.mediaType = 1;
    t.offlineStatus = 2;
    t.imageAddress = ZUString("http://img/x.jpg?a=1&b=2");
    t.linkedFile = ZUString("/music/a.cdg");
    t.isNew = true;
    t.isExplicit = true;
    // Two hex digits, a dash and eight hex digits: the form the reader accepts. Other forms are
    // read as no name at all.
    t.stripeName = ZUString("3F-0A1B2C3D");
    t.rating = 4;
    t.playCount = 9;
    t.bitRate = 320000;
    t.bitDepth = 16;
    t.sampleRate = 44100;
    t.channels = 2;
    t.timeAdded = 5000000000LL;  // past 2038: needs 64 bits
    t.timePlayed = 4102444800LL;
    return t;
}

// The line that saving fullRecord() must give, with attributes in their fixed order and numbers in
// their fixed format: four decimals for tempo, gain, equaliser and rating. A change of the written
// format shows up here first.
std::string fullRecordLine() {
    std::string line =
        "<track id=\"7\" numb=\"1\" arti=\"A &amp; B\" titl=\"T &lt;x&gt; &quot;q&quot;\" bpmt=\"128.0\" "
        "time=\"03:35\" genr=\"Rock\" pkey=\"Am\" comm=\"Ünïcode&#39;s\" albm=\"Album\" trck=\"4\" year=\"1999\" "
        "fnam=\"/music/a&amp;b.mp3\" bpm=\"128.0000\" suggested_bpm=\"127.5000\" duration_ms=\"215000\" "
        "pgain=\"-3.2500\" pitch_key=\"5\" eql=\"0.5000\" eqm=\"-0.2500\" eqh=\"1.0000\" currentcue=\"4\" ";
    // The cue at 0 is written because 0 is a position. The loop below starts at 3, since cue 2 is
    // the unset one.
    line += "cue1=\"0\" ";
    for (int i = 3; i <= 16; i++)
        line += "cue" + std::to_string(i) + "=\"" + std::to_string(100 * i) + "\" ";
    line += "cue_in=\"50\" cue_out=\"9000\" cue_in_user=\"true\" cue_out_user=\"true\" ";
    for (int i = 1; i <= 8; i++)
        line += "loop" + std::to_string(i) + "_in=\"" + std::to_string(1000 * i) + "\" loop" + std::to_string(i) +
                "_out=\"" + std::to_string(1000 * i + 500) + "\" ";
    line +=
        "size=\"1234567\" gnr1=\"17\" gnr2=\"0\" gnr3=\"3\" hid=\"2\" highlightColor=\"#FF0033\" mediatype=\"1\" "
        "ostatus=\"2\" imgurl=\"http://img/x.jpg?a=1&amp;b=2\" linkedfile=\"/music/a.cdg\" isnew=\"true\" "
        "explicit=\"true\" stripe=\"3F-0A1B2C3D\" rating=\"4.0000\" playCount=\"9\" bitRate=\"320000\" "
        "bitDepth=\"16\" sr=\"44100\" ch=\"2\" dtAdded=\"5000000000\" dtPlayed=\"4102444800\" />\n";
    return line;
}

// Compares field by field with EXPECT, so one run reports all the fields that differ. A new saved
// field needs a line here, or the round trip will not notice its loss. The file stamp and the
// colour's fourth component are not compared.
void expectSameRecord(const TZUDatabaseTrack& a, const TZUDatabaseTrack& b) {
    EXPECT_EQ(a.id, b.id);
    for (int i = 0; i < kTagFieldCount; i++)
        EXPECT_EQ(a.tags[i], b.tags[i]) << i;
    EXPECT_EQ(a.tempo, b.tempo);
    EXPECT_EQ(a.suggestedTempo, b.suggestedTempo);
    EXPECT_EQ(a.lengthMs, b.lengthMs);
    EXPECT_EQ(a.gain, b.gain);
    EXPECT_EQ(a.gainValid, b.gainValid);
    EXPECT_EQ(a.keyIndex, b.keyIndex);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(a.equaliser[i], b.equaliser[i]);
        EXPECT_EQ(a.genreIds[i], b.genreIds[i]);
        // A colour channel is stored in steps of 1/255, about 0.0039. Rounding to the nearest step
        // moves it by less than 0.002, which the tolerance of 0.003 admits.
        EXPECT_NEAR(a.highlightColor[i], b.highlightColor[i], 0.003);
    }
    EXPECT_EQ(a.currentCue, b.currentCue);
    for (int i = 0; i < TZUDatabaseTrack::kCuePoints; i++)
        EXPECT_EQ(a.cuePoints[i], b.cuePoints[i]) << i;
    EXPECT_EQ(a.cueInSetByUser, b.cueInSetByUser);
    EXPECT_EQ(a.cueOutSetByUser, b.cueOutSetByUser);
    for (int i = 0; i < TZUDatabaseTrack::kSavedLoops; i++) {
        EXPECT_EQ(a.savedLoops[i][0], b.savedLoops[i][0]);
        EXPECT_EQ(a.savedLoops[i][1], b.savedLoops[i][1]);
    }
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.highlightId, b.highlightId);
    EXPECT_EQ(a.highlightColorSet, b.highlightColorSet);
    EXPECT_EQ(a.mediaType, b.mediaType);
    EXPECT_EQ(a.offlineStatus, b.offlineStatus);
    EXPECT_EQ(a.imageAddress, b.imageAddress);
    EXPECT_EQ(a.linkedFile, b.linkedFile);
    EXPECT_EQ(a.isNew, b.isNew);
    EXPECT_EQ(a.isExplicit, b.isExplicit);
    EXPECT_EQ(a.stripeName, b.stripeName);
    EXPECT_EQ(a.rating, b.rating);
    EXPECT_EQ(a.playCount, b.playCount);
    EXPECT_EQ(a.bitRate, b.bitRate);
    EXPECT_EQ(a.bitDepth, b.bitDepth);
    EXPECT_EQ(a.sampleRate, b.sampleRate);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.timeAdded, b.timeAdded);
    EXPECT_EQ(a.timePlayed, b.timePlayed);
}

// Lists made by the loader; taken out of the registry at the end of a test.
struct LoadedLists {
    // The library must be declared before this object: locals are destroyed in reverse order, and
    // the lists have to go while their database still exists.
    explicit LoadedLists(ZUDatabase* library = nullptr) : library(library) {}
    ZUDatabase* library;  // the loading library, whose lists they are
    // In the order in which the loader asked for them, which is the order in the file; the tests
    // pick lists by index.
    std::vector<ZUList*> lists;
    // A list of this name is refused by create(), to see how the loader passes over it.
    ZUString skip;
    ~LoadedLists() {
        for (ZUList* l : lists) {
            // Out of the registry first, then deleted, so that the registry never holds a pointer
            // to a list that is gone.
            ZUList::removeList(l);
            delete l;
        }
    }
    // The callback given to load() and finishLoad(). The loader hands back the user pointer it was
    // given, here the LoadedLists that is to own the list. A null result tells the loader to
    // ignore that list and its rows.
    static ZUList* create(const ZUString& name, int type, int subtype, void* user) {
        auto* self = static_cast<LoadedLists*>(user);
        if (name == self->skip) return nullptr;
        // The false marks the list as one that is not saved. A test that saves its loaded lists
        // again needs a callback that passes true.
        ZUList* list = ZUList::create(self->library, name, false, type, subtype);
        self->lists.push_back(list);
        return list;
    }
};

// Wraps track elements in the same frame that a save without lists writes, so the result serves
// both as input and as the expected text.
std::string withTracks(const std::string& tracks) {
    return std::string(kHeader) + "<database version=\"1\">\n<tracks>\n" + tracks + "</tracks>\n</database>\n";
}

// Gives each test a temporary folder of its own and the path of a library file in it that does not
// exist yet.
class LibraryFile : public ::testing::Test {
protected:
    // A second library beside the ones the tests create themselves. It shows that one database's
    // lists stay out of another's file, and it is the database behind the filter test.
    ZUDatabase library_;
    TempDir dir_;
    // Uses dir_, so it must stay declared after it: members are initialised in the order of their
    // declaration.
    std::string path_ = dir_.file("database.xml");
};

TEST_F(LibraryFile, FullRecordRoundTripsThroughTheExactText) {
    ZUDatabase db;
    TZUDatabaseTrack t = fullRecord();
    db.addOrUpdate(&t);
    // The false leaves the lists out: the expected text ends right after the tracks, with no
    // "lists" section.
    ASSERT_TRUE(db.save(ZUString(path_.c_str()), false));
    EXPECT_EQ(readTextFile(path_), std::string(kHeader) + "<database version=\"1\">\n<tracks>\n" + fullRecordLine() +
                                       "</tracks>\n</database>\n");

    ZUDatabase loaded;
    ASSERT_TRUE(loaded.load(ZUString(path_.c_str()), nullptr, nullptr));
    TZUDatabaseTrack back;
    ASSERT_TRUE(loaded.getTrackIdData(7, &back));
    expectSameRecord(back, t);
    EXPECT_EQ(loaded.getLastId(), 7);
    // Found by path alone, with -1 for the id. The path has an ampersand, so it must have been
    // unescaped before it was entered for lookup.
    EXPECT_EQ(loaded.findTrackId(-1, ZUString("/music/a&b.mp3")), 7);
}

// Two nearly empty records fix which attributes are written even at their defaults and which only
// when they hold something, such as "mediatype" and the tags.
TEST_F(LibraryFile, DefaultRecordWritesOnlyTheAlwaysAttributes) {
    ZUDatabase db;
    TZUDatabaseTrack t;
    ZUDatabase::resetTrack(&t, true);
    db.addOrUpdate(&t);
    // Zero is a real media type and is written, while the value that the reset leaves is not: only
    // the second line of the expected text has mediatype="0".
    t.mediaType = 0;
    // Adding the track put its new id, 0, into t. Without this line the next call would update
    // that record and not add a second one with id 1.
    t.id = -1;
    t.tags[TagFileName] = ZUString("/x.mp3");
    db.addOrUpdate(&t);
    ASSERT_TRUE(db.save(ZUString(path_.c_str()), false));
    // The current cue, 0 in memory, appears as 1. Unset lengths and the cue-out show as -1, not as
    // missing attributes.
    const std::string always =
        "bpm=\"0.0000\" duration_ms=\"-1\" pitch_key=\"0\" eql=\"0.0000\" eqm=\"0.0000\" eqh=\"0.0000\" "
        "currentcue=\"1\" cue_in=\"0\" cue_out=\"-1\" size=\"0\" ";
    const std::string tail = "isnew=\"false\" explicit=\"false\" playCount=\"0\" dtAdded=\"0\" dtPlayed=\"0\" />\n";
    EXPECT_EQ(readTextFile(path_), withTracks("<track id=\"0\" " + always + tail + "<track id=\"1\" fnam=\"/x.mp3\" " +
                                              always + "mediatype=\"0\" " + tail));
}

TEST_F(LibraryFile, LongTextsAreCutInTheFileAndInMemory) {
    ZUDatabase db;
    TZUDatabaseTrack t;
    ZUDatabase::resetTrack(&t, true);
    std::string longTitle;
    // Alternates one-byte and two-byte letters: 5000 letters in 7500 bytes, well above the limit
    // of 4094 whichever way it is counted.
    for (int i = 0; i < 5000; i++)
        longTitle += i % 2 ? "é" : "a";
    t.tags[TagTitle] = ZUString(longTitle.c_str());
    int id = db.addOrUpdate(&t);
    ASSERT_TRUE(db.save(ZUString(path_.c_str()), false));
    TZUDatabaseTrack stored;
    ASSERT_TRUE(db.getTrackIdData(id, &stored));
    // The copy in memory is as short as the one in the file, so the library shows the same title
    // before and after a restart.
    EXPECT_EQ(stored.tags[TagTitle].len(), 4094);
    ZUDatabase loaded;
    ASSERT_TRUE(loaded.load(ZUString(path_.c_str()), nullptr, nullptr));
    ASSERT_TRUE(loaded.getTrackIdData(id, &stored));
    // The start of the text is kept, and the letter at the cut must come back intact.
    EXPECT_EQ(stored.tags[TagTitle], ZUString(longTitle.c_str()).left(4094));
}

// Loads one track per case from hand-written attributes and checks the rule for values that are
// out of range, malformed or missing. A bad value changes its own field only: the load succeeds
// and the track stays.
TEST_F(LibraryFile, ValuesAreClampedAndDefaultedOnReading) {
    struct Case {
        // Pasted unchanged into the track element, so they must already be valid XML.
        const char* attributes;
        std::function<void(const TZUDatabaseTrack&)> check;
    };
    // Current cues run from 1 to 20 in the file, and others fall back to the first: 20 gives 19,
    // while 21 and 0 give 0. The offline status is held within 0 to 4. "duration" is in seconds
    // and counts only when "duration_ms" is missing or 0: 215 gives 215000. 2147483 seconds still
    // fit an int as milliseconds, 3000000 do not and give -1, and a negative duration is kept as
    // it is.
    const Case cases[] = {
        {"currentcue=\"0\"", [](const TZUDatabaseTrack& t) { EXPECT_EQ(t.currentCue, 0); }},
        {"currentcue=\"21\"", [](const TZUDatabaseTrack& t) { EXPECT_EQ(t.currentCue, 0); }},
        {"currentcue=\"20\"", [](const TZUDatabaseTrack& t) { EXPECT_EQ(t.currentCue, 19); }},
        {"ostatus=\"9\"", [](const TZUDatabaseTrack& t) { EXPECT_EQ(t.offlineStatus, 4); }},
        {"ostatus=\"-3\"", [](const TZUDatabaseTrack& t) { EXPECT_EQ(t.offlineStatus, 0); }},
        {"cue3=\"-5\" cue_in=\"-1\" cue_out=\"-7\" playCount=\"-2\" mediatype=\"-4\"",
         [](const TZUDatabaseTrack& t) {
             // Negative values are treated field by field: a numbered cue becomes unset, the
             // cue-in, play count and media type go up to 0, but the cue-out keeps its value.
             EXPECT_EQ(t.cuePoints[2], TZUDatabaseTrack::kNoCue);
             EXPECT_EQ(t.cuePoints[TZUDatabaseTrack::kCueIn], 0);
             EXPECT_EQ(t.cuePoints[TZUDatabaseTrack::kCueOut], -7);
             EXPECT_EQ(t.playCount, 0);
             EXPECT_EQ(t.mediaType, 0);
         }},
        // No file before held a cue at 0: absent is unset, an explicit 0 the track's start.
        {"cue1=\"0\"",
         [](const TZUDatabaseTrack& t) {
             EXPECT_EQ(t.cuePoints[0], 0);
             EXPECT_EQ(t.cuePoints[1], TZUDatabaseTrack::kNoCue);
         }},
        {"duration=\"215\"", [](const TZUDatabaseTrack& t) { EXPECT_EQ(t.lengthMs, 215000); }},
        {"duration_ms=\"0\" duration=\"-3\"", [](const TZUDatabaseTrack& t) { EXPECT_EQ(t.lengthMs, -3); }},
        {"duration_ms=\"5\" duration=\"215\"", [](const TZUDatabaseTrack& t) { EXPECT_EQ(t.lengthMs, 5); }},
        {"duration=\"2147483\"", [](const TZUDatabaseTrack& t) { EXPECT_EQ(t.lengthMs, 2147483000); }},
        // Milliseconds that do not fit are no length at all.
        {"duration=\"3000000\"", [](const TZUDatabaseTrack& t) { EXPECT_EQ(t.lengthMs, -1); }},
        {"duration=\"2147483647\"", [](const TZUDatabaseTrack& t) { EXPECT_EQ(t.lengthMs, -1); }},
        {"dtAdded=\"4102444800\" dtPlayed=\"-5000000000\"",
         [](const TZUDatabaseTrack& t) {
             // Both times need 64 bits. A negative time is kept as well, not clamped.
             EXPECT_EQ(t.timeAdded, 4102444800LL);
             EXPECT_EQ(t.timePlayed, -5000000000LL);
         }},
        {"isnew=\"YES\" explicit=\"y\" cue_in_user=\"1\" cue_out_user=\"no\"",
         [](const TZUDatabaseTrack& t) {
             // "YES", "y" and "1" all count as true, besides the "true" that the library writes
             // itself; "no" is false.
             EXPECT_TRUE(t.isNew);
             EXPECT_TRUE(t.isExplicit);
             EXPECT_TRUE(t.cueInSetByUser);
             EXPECT_FALSE(t.cueOutSetByUser);
         }},
        {"unknown=\"1\" loop1_in=\"0\"",  // nothing present: the reading defaults
         [](const TZUDatabaseTrack& t) {
             // These are the defaults of reading, not those of a new record: a reset track is
             // written with pitch_key="0" and size="0", while a missing key or size is read as -1.
             EXPECT_EQ(t.lengthMs, -1);
             EXPECT_EQ(t.keyIndex, -1);
             EXPECT_EQ(t.size, -1);
             EXPECT_EQ(t.bitRate, -1);
             EXPECT_EQ(t.sampleRate, -1);
             EXPECT_EQ(t.suggestedTempo, -1);
             EXPECT_EQ(t.cuePoints[TZUDatabaseTrack::kCueOut], -1);
             // The two ends of a loop are read independently: a start of 0 is kept although its
             // end is missing and stays -1.
             EXPECT_EQ(t.savedLoops[0][0], 0);
             EXPECT_EQ(t.savedLoops[0][1], -1);
             EXPECT_EQ(t.savedLoops[1][0], -1);
             EXPECT_FALSE(t.gainValid);
             EXPECT_FALSE(t.highlightColorSet);
             EXPECT_GT(t.timeAdded, 1700000000);  // now
             EXPECT_EQ(t.timePlayed, 0);
         }},
        // Stripe names become paths: only the library's own form is kept.
        {"stripe=\"0a-0123abcd\"", [](const TZUDatabaseTrack& t) { EXPECT_EQ(t.stripeName, ZUString("0a-0123abcd")); }},
        {"stripe=\"../../../etc/passwd\"", [](const TZUDatabaseTrack& t) { EXPECT_TRUE(t.stripeName.isEmpty()); }},
        {"stripe=\"3F/0A1B2C3D\"", [](const TZUDatabaseTrack& t) { EXPECT_TRUE(t.stripeName.isEmpty()); }},
        {"stripe=\"3F-0A1B2C3D0\"", [](const TZUDatabaseTrack& t) { EXPECT_TRUE(t.stripeName.isEmpty()); }},
        {"stripe=\"3F-0A1B2C3G\"", [](const TZUDatabaseTrack& t) { EXPECT_TRUE(t.stripeName.isEmpty()); }},
        {"highlightColor=\"#00FF00\"",
         [](const TZUDatabaseTrack& t) {
             // The six digits give red, green and blue; FF is 255 / 255 = 1. The fourth component,
             // which the text lacks, is set to 1.
             EXPECT_TRUE(t.highlightColorSet);
             EXPECT_EQ(t.highlightColor[1], 1.0f);
             EXPECT_EQ(t.highlightColor[3], 1.0f);
         }},
        // Which file the library knew and the print of its audio; a stamp not whole is none.
        {"aprint=\"00000000000000ff\" fstamp=\"12345:678:1700000000123456789\"",
         [](const TZUDatabaseTrack& t) {
             // The stamp is inode, size and modification time in nanoseconds, joined by colons.
             // The print is hexadecimal: ff is 255.
             EXPECT_EQ(t.fileStamp.inode, 12345u);
             EXPECT_EQ(t.fileStamp.size, 678);
             EXPECT_EQ(t.fileStamp.modifiedNs, 1700000000123456789LL);
             EXPECT_EQ(t.fileStamp.audioPrint, 255u);
         }},
        {"fstamp=\"1:-2:3\" aprint=\"zz\"",
         [](const TZUDatabaseTrack& t) {
             // The negative size spoils the whole stamp, not only its own part. The print is
             // judged separately, and "zz" is no hex number, so it becomes 0.
             EXPECT_FALSE(t.fileStamp.taken());
             EXPECT_EQ(t.fileStamp.audioPrint, 0u);
         }},
        {"fstamp=\"99999999999999999999999:1:2\" aprint=\"123456789abcdef01\"",
         [](const TZUDatabaseTrack& t) {
             // The inode number does not fit 64 bits, and the print has 17 hex digits where 64
             // bits hold 16. Both are dropped, not cut down to what would fit.
             EXPECT_FALSE(t.fileStamp.taken());
             EXPECT_EQ(t.fileStamp.audioPrint, 0u);
         }},
        {"fstamp=\"1:2:\"", [](const TZUDatabaseTrack& t) { EXPECT_FALSE(t.fileStamp.taken()); }},
        {"fstamp=\"1:2:3x\"", [](const TZUDatabaseTrack& t) { EXPECT_FALSE(t.fileStamp.taken()); }},
    };
    for (const Case& c : cases) {
        // The file is written anew for each case, always with one track of id 3, and loaded into a
        // fresh database, so no case sees the values of another.
        writeTextFile(path_, withTracks(std::string("<track id=\"3\" ") + c.attributes + " />\n"));
        ZUDatabase db;
        ASSERT_TRUE(db.load(ZUString(path_.c_str()), nullptr, nullptr)) << c.attributes;
        TZUDatabaseTrack t;
        ASSERT_TRUE(db.getTrackIdData(3, &t)) << c.attributes;
        // The checks inside the lambdas do not name their case; this adds its attributes to their
        // failure messages.
        SCOPED_TRACE(c.attributes);
        c.check(t);
    }
}

// Many tracks, the first with more unknown attribute names than the reader remembers: every
// known attribute of every track is still read, whatever came before it.
TEST_F(LibraryFile, EveryTrackReadsItsAttributesPastManyUnknownNames) {
    // Enough tracks for three of them, 0, 500 and 1000, to carry the 300 unknown names, so the
    // reader meets those again after it has long been reading known ones.
    constexpr int kTracks = 1200;
    std::string unknown;
    for (int i = 0; i < 300; i++)
        unknown += "x" + std::to_string(i) + "=\"" + std::to_string(i) + "\" ";
    std::string tracks;
    for (int i = 0; i < kTracks; i++) {
        const std::string n = std::to_string(i);
        // The unknown attributes stand before the known ones, so a reader that gave up after too
        // many names would lose the id and title of that track. The bytes C3 AF are an i with two
        // dots in UTF-8.
        tracks += "<track " + (i % 500 == 0 ? unknown : std::string()) + "id=\"" + n + "\" titl=\"T\xC3\xAF" + n +
                  "\" fnam=\"/m/" + n + ".mp3\" bpm=\"" + n + ".5\" cue3=\"" + n + "\" gnr2=\"" + n + "\" isnew=\"" +
                  (i % 2 ? "true" : "false") + "\" />\n";
    }
    writeTextFile(path_, withTracks(tracks));
    ZUDatabase db;
    ASSERT_TRUE(db.load(ZUString(path_.c_str()), nullptr, nullptr));
    ASSERT_EQ(db.getTrackCount(), kTracks);
    for (int i = 0; i < kTracks; i++) {
        const std::string n = std::to_string(i);
        TZUDatabaseTrack t;
        ASSERT_TRUE(db.getTrackIdData(i, &t)) << i;
        EXPECT_EQ(t.tags[TagTitle].toStdString(), "T\xC3\xAF" + n);
        EXPECT_EQ(db.findTrackId(-1, ZUString(("/m/" + n + ".mp3").c_str())), i);
        // A number ending in .5 is exact in a float at this size, so plain equality is enough.
        EXPECT_EQ(t.tempo, static_cast<float>(i) + 0.5f);
        // "cue3" is slot 2 and "gnr2" is slot 1. For track 0 both are an explicit 0, which must
        // not be taken for missing.
        EXPECT_EQ(t.cuePoints[2], i);
        EXPECT_EQ(t.genreIds[1], i);
        EXPECT_EQ(t.isNew, i % 2 == 1);
    }
}

// A track without an id, or with one already taken, gets the lowest free id at the moment it is
// read. "a" takes 0, "b" wanted 0 and gets 1, "c" wanted 1 and gets 2, "d" keeps 9, and "e", the
// second 9, gets 3.
TEST_F(LibraryFile, IdsAreRenumberedSoNoRecordIsLost) {
    writeTextFile(path_, withTracks("<track titl=\"a\" />\n<track id=\"0\" titl=\"b\" />\n<track id=\"1\" titl=\"c\" "
                                    "/>\n<track id=\"9\" titl=\"d\" />\n<track id=\"9\" titl=\"e\" />\n"));
    ZUDatabase db;
    ASSERT_TRUE(db.load(ZUString(path_.c_str()), nullptr, nullptr));
    EXPECT_EQ(db.getTrackCount(), 5);
    std::vector<std::pair<int, std::string>> got;
    // The walk below takes no lock itself, as its name says, so the caller holds the reading lock
    // around it.
    db.lockDatabaseForReading();
    db.forEachTrackUnsafe([&got](TZUDatabaseTrack& t) { got.emplace_back(t.id, t.tags[TagTitle].toStdString()); });
    db.unlockDatabaseForReading();
    std::vector<std::pair<int, std::string>> expected{{0, "a"}, {1, "b"}, {2, "c"}, {9, "d"}, {3, "e"}};
    // Tracks are visited in the order of the file, not in the order of their ids: 3 comes after 9.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(db.getLastId(), 9);
}

// New ids continue from the highest one in use, so a record kept near the top of the int range
// would leave none. Such ids are replaced on loading: 2147483647 becomes 0, and 2000000000, though
// it fits an int, becomes 1.
TEST_F(LibraryFile, IdsThatLeaveNoRoomAreRenumberedAndNewIdsNeverOverflow) {
    writeTextFile(path_, withTracks("<track id=\"2147483647\" titl=\"top\" />\n<track id=\"5\" titl=\"five\" />\n"
                                    "<track id=\"2000000000\" titl=\"high\" />\n<track titl=\"none\" />\n"));
    ZUDatabase db;
    ASSERT_TRUE(db.load(ZUString(path_.c_str()), nullptr, nullptr));
    std::vector<std::pair<int, std::string>> got;
    db.lockDatabaseForReading();
    db.forEachTrackUnsafe([&got](TZUDatabaseTrack& t) { got.emplace_back(t.id, t.tags[TagTitle].toStdString()); });
    db.unlockDatabaseForReading();
    std::vector<std::pair<int, std::string>> expected{{0, "top"}, {5, "five"}, {1, "high"}, {2, "none"}};
    EXPECT_EQ(got, expected);
    // The highest id left is 5. The replaced ids must not count, or the next new track would still
    // start near the top.
    EXPECT_EQ(db.getLastId(), 5);

    // Callers with ids of their own: an unknown id without room is renumbered too.
    TZUDatabaseTrack t = dravik::test::makeTrack({});
    t.id = 2147483647;
    // An added track goes after the highest id, 5 + 1 = 6, and does not fill the gaps at 3 and 4
    // as loading would. The new id is also written back into the caller's record.
    EXPECT_EQ(db.addOrUpdate(&t), 6);
    EXPECT_EQ(t.id, 6);
    TZUDatabaseTrack fresh = dravik::test::makeTrack({});
    EXPECT_EQ(db.addOrUpdate(&fresh), 7);
    // The highest id a caller may keep stays its own.
    TZUDatabaseTrack kept = dravik::test::makeTrack({});
    kept.id = ZUDatabase::kHighestKeptId;
    EXPECT_EQ(db.addOrUpdate(&kept), ZUDatabase::kHighestKeptId);
    EXPECT_EQ(db.getLastId(), ZUDatabase::kHighestKeptId);
}

// Checks how much of a broken file survives: tracks read in full before the damage stay in the
// library although the load reports failure.
TEST_F(LibraryFile, DamagedFiles) {
    struct Case {
        const char* label;
        std::string content;  // empty: no file
        // What load() returns. True means only that the file was read to its end as XML: a file
        // with another root loads as an empty library.
        bool result;
        int tracks;
        // -1 when no track was read.
        int lastId;
    };
    // Ids with gaps, so that the highest id and the number of tracks cannot be mistaken for each
    // other.
    const std::string two = "<track id=\"4\" titl=\"a\" />\n<track id=\"12\" titl=\"b\" />\n";
    const std::string full = withTracks(two);
    // Cut before the second title, the second track has its id but no end. It must not enter the
    // library, so one track is left and 4 is the highest id. An entity between elements is
    // skipped, while one inside an attribute ends the reading before that track is stored.
    const Case cases[] = {
        {"missing", "", false, 0, -1},
        {"whole", full, true, 2, 12},
        {"truncated after two tracks", full.substr(0, full.find("</tracks>") - 0) + "<track id=\"2", false, 2, 12},
        {"truncated inside the second track", full.substr(0, full.find("titl=\"b\"")), false, 1, 4},
        {"not XML", "garbage\n", false, 0, -1},
        {"other root", std::string(kHeader) + "<other><tracks>" + two + "</tracks></other>", true, 0, -1},
        {"second tracks section ignored",
         std::string(kHeader) + "<database><tracks>" + two + "</tracks><tracks><track id=\"30\" /></tracks></database>",
         true, 2, 12},
        {"external entity not expanded",
         std::string(kHeader) + "<!DOCTYPE database [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
                                "<database><tracks><track id=\"1\" titl=\"t\" />&x;</tracks></database>",
         true, 1, 1},
        {"external entity in an attribute is refused",
         std::string(kHeader) + "<!DOCTYPE database [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
                                "<database><tracks><track id=\"1\" titl=\"&x;\" /></tracks></database>",
         false, 0, -1},
    };
    ZUDatabase::setLoadHelper(1);  // records stored on the helper: damage ends it as well
    for (const Case& c : cases) {
        // The "missing" case writes nothing, so load() is given a path where no file exists.
        if (!c.content.empty()) writeTextFile(dir_.file(c.label), c.content);
        ZUDatabase db;
        EXPECT_EQ(db.load(ZUString(dir_.file(c.label).c_str()), nullptr, nullptr), c.result) << c.label;
        EXPECT_EQ(db.getTrackCount(), c.tracks) << c.label;
        EXPECT_EQ(db.getLastId(), c.lastId) << c.label;
        if (std::string(c.label) == "external entity not expanded") {
            TZUDatabaseTrack t;
            ASSERT_TRUE(db.getTrackIdData(1, &t));
            // The title of the track before the entity is whole, and nothing of the named file has
            // got into it.
            EXPECT_EQ(t.tags[TagTitle], ZUString("t"));
        }
        // A track added after damage never takes a loaded id.
        TZUDatabaseTrack fresh = dravik::test::makeTrack({});
        EXPECT_EQ(db.addOrUpdate(&fresh), c.lastId + 1) << c.label;
        // A file that stopped loading early is kept whole beside it, and the user is told.
        const bool damaged = !c.result && !c.content.empty();
        ZUDatabase::DamagedLoad report = db.damagedLoad();
        EXPECT_EQ(report.damaged, damaged) << c.label;
        EXPECT_EQ(db.damagedLoadMessage().isEmpty(), !damaged) << c.label;
        if (damaged) {
            // The copy takes the full file name with ".damaged" added, in the same folder.
            EXPECT_EQ(report.copyPath, ZUString((dir_.file(c.label) + ".damaged").c_str())) << c.label;
            EXPECT_EQ(readTextFile(dir_.file(c.label) + ".damaged"), c.content) << c.label;
            EXPECT_EQ(report.tracks, c.tracks) << c.label;
        }
    }
    // The setting is static and so outlives this test's databases; it is put back for the tests
    // that follow.
    ZUDatabase::setLoadHelper(-1);
}

// Three rounds on the same path: a first copy, a second one for different damage, and then no free
// name for a copy at all. Saving depends on the copy, since a save would replace the only full
// version of what could not be read.
TEST_F(LibraryFile, DamagedFileIsNeverSavedOverWithoutACopy) {
    const std::string whole = withTracks("<track id=\"1\" titl=\"a\" />\n<track id=\"2\" titl=\"b\" />\n");
    // Ends inside the second track, which leaves one readable track; the message to the user has
    // to give that number.
    const std::string damaged = whole.substr(0, whole.find("titl=\"b\""));
    const std::string copy = path_ + ".damaged";
    const ZUString path(path_.c_str());
    {
        // Created before the load so that it catches what the load logs.
        dravik::test::LogCapture log;
        writeTextFile(path_, damaged);
        ZUDatabase db;
        EXPECT_FALSE(db.load(path, nullptr, nullptr));
        EXPECT_NE(log.text().find(copy), std::string::npos);
        ZUString message = db.damagedLoadMessage();
        EXPECT_NE(message.toStdString().find("1 tracks"), std::string::npos) << message.toStdString();
        EXPECT_NE(message.toStdString().find(copy), std::string::npos) << message.toStdString();
        // Allowed because the damaged bytes already lie in the copy. The checks after it show that
        // the copy has them and that the file itself has been replaced.
        EXPECT_TRUE(db.save(path, false));
        EXPECT_EQ(readTextFile(copy), damaged);
        EXPECT_NE(readTextFile(path_), damaged);
        struct stat info;
        ASSERT_EQ(stat(copy.c_str(), &info), 0);
        // The copy holds the same personal data as the library, so only its owner may read it.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    {
        // Damaged again, differently: the first copy stays, the new one goes beside it.
        const std::string other = damaged + "<track id=\"3";
        writeTextFile(path_, other);
        ZUDatabase db;
        EXPECT_FALSE(db.load(path, nullptr, nullptr));
        // A name already taken by a different damage is not reused: the number goes up from "-2".
        EXPECT_EQ(db.damagedLoad().copyPath, ZUString((copy + "-2").c_str()));
        EXPECT_EQ(readTextFile(copy), damaged);
        EXPECT_EQ(readTextFile(copy + "-2"), other);
        // The same damage read twice (no save between) makes no further copy.
        ZUDatabase again;
        EXPECT_FALSE(again.load(path, nullptr, nullptr));
        EXPECT_EQ(again.damagedLoad().copyPath, ZUString((copy + "-2").c_str()));
    }
    {
        // No copy can be written: every name is taken by something else.
        writeTextFile(path_, damaged + "<x");
        std::vector<std::string> names;
        // Builds the whole series of names the library may try: names[0] has no number, and
        // names[n - 1] ends in "-n". The copies of the earlier rounds are removed first, because
        // mkdir fails on an existing name.
        for (int n = 1; n <= ZUDatabase::kMaxDamagedCopies; n++) {
            names.push_back(copy + (n > 1 ? "-" + std::to_string(n) : std::string()));
            std::remove(names.back().c_str());
            ASSERT_EQ(mkdir(names.back().c_str(), 0755), 0);
        }
        ZUDatabase db;
        EXPECT_FALSE(db.load(path, nullptr, nullptr));
        // Damage and copy are reported separately: the load still knows the file is damaged
        // although the copy's path is empty.
        EXPECT_TRUE(db.damagedLoad().damaged);
        EXPECT_TRUE(db.damagedLoad().copyPath.isEmpty());
        EXPECT_FALSE(db.damagedLoadMessage().isEmpty());
        // Taking the failure also clears it. One left from earlier would otherwise be mistaken for
        // the result of the next save.
        takeLastSaveFailure();
        EXPECT_FALSE(db.save(path, false));
        EXPECT_EQ(readTextFile(path_), damaged + "<x");
        // A failure with its reason, which the close asks about, not a silent refusal.
        const ZUSaveFailure refused = takeLastSaveFailure();
        EXPECT_EQ(refused.path, path_);
        EXPECT_NE(refused.reason.find("no copy of it could be kept"), std::string::npos) << refused.reason;
        // Only the path of the damaged file is barred; the same library can be saved under another
        // name.
        EXPECT_TRUE(db.save(ZUString(dir_.file("elsewhere.xml").c_str()), false));
        // Once a copy can be made, the save goes ahead.
        ASSERT_EQ(rmdir(names[4].c_str()), 0);
        EXPECT_TRUE(db.save(path, false));
        EXPECT_EQ(readTextFile(names[4]), damaged + "<x");
        EXPECT_EQ(db.damagedLoad().copyPath, ZUString(names[4].c_str()));
    }
}

TEST_F(LibraryFile, SavedListsRoundTrip) {
    ZUDatabase db;
    // A new database hands out ids from 0, so these four tracks are 0 to 3, the ids the rows below
    // refer to.
    for (int i = 0; i < 4; i++)
        dravik::test::addTrack(&db, {});
    // The third argument decides whether a list is saved. "Scratch" has false there and must not
    // appear in the file, although it holds the same rows.
    ZUList* saved = ZUList::create(&db, ZUString("My <List> & Co"), true, 3, 2);
    ZUList* unsaved = ZUList::create(&db, ZUString("Scratch"), false, 1, 0);
    ZUList* empty = ZUList::create(&db, ZUString("Empty"), true, 5, 0);
    ZUList* elsewhere = ZUList::create(&library_, ZUString("Another library's"), true, 5, 0);
    // Rows out of id order, one of them selected, with three kinds of time: a real one, -1 and 0.
    // Only the real one is written; -1 and 0 both leave "added" out.
    for (auto [id, selected, added] : {std::tuple{2, false, 1700000000LL}, {0, true, -1LL}, {3, false, 0LL}}) {
        TZUListTrack row;
        row.trackId = id;
        row.selected = selected;
        row.timeAdded = added;
        saved->addLine(row, -1, false, true);
        unsaved->addLine(row, -1, false, true);
    }
    saved->setMainCursor(1, false, true);
    // The true adds the "lists" section after the tracks.
    ASSERT_TRUE(db.save(ZUString(path_.c_str()), true));
    // All four are gone before the file is loaded, so the lists found later can only come from the
    // file.
    for (ZUList* l : {saved, unsaved, empty, elsewhere}) {
        ZUList::removeList(l);
        delete l;
    }
    std::string text = readTextFile(path_);
    // A selected row is written with ins="1" and an unselected one without it. An empty list is
    // still written, with -1 as its cursor.
    EXPECT_NE(text.find("<lists>\n"
                        "  <list name=\"My &lt;List&gt; &amp; Co\" type=\"3\" subtype=\"2\" cursor=\"1\">\n"
                        "    <item id=\"2\" added=\"1700000000\"/>\n"
                        "    <item id=\"0\" ins=\"1\"/>\n"
                        "    <item id=\"3\"/>\n"
                        "  </list>\n"
                        "  <list name=\"Empty\" type=\"5\" subtype=\"0\" cursor=\"-1\">\n"
                        "  </list>\n"
                        "</lists>\n</database>\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Scratch"), std::string::npos);
    EXPECT_EQ(text.find("Another library"), std::string::npos) << "only the saved library's lists";

    ZUDatabase loaded;  // outlives its lists
    LoadedLists made(&loaded);
    ASSERT_TRUE(loaded.load(ZUString(path_.c_str()), &LoadedLists::create, &made));
    ASSERT_EQ(made.lists.size(), 2u);
    ZUList* back = made.lists[0];
    EXPECT_EQ(back->getName(), ZUString("My <List> & Co"));
    EXPECT_EQ(back->getType(), 3);
    EXPECT_EQ(back->getSubtype(), 2);
    EXPECT_EQ(idsOf(back), (std::vector<int>{2, 0, 3}));
    EXPECT_EQ(back->getMainCursor(), 1);
    // The selection returns together with its bookkeeping: the count of selected rows and the
    // first of them, not just the flag in the row.
    EXPECT_EQ(back->getTotalInserted(), 1);
    EXPECT_EQ(back->getFirstInsertedLine(), 1);
    TZUListTrack row;
    ASSERT_TRUE(back->getRowData(0, &row));
    EXPECT_EQ(row.timeAdded, 1700000000LL);
    ASSERT_TRUE(back->getRowData(2, &row));
    // This row was added with time 0. The file has no time for it, so it comes back as -1: 0 and
    // -1 are the same after a reload.
    EXPECT_EQ(row.timeAdded, -1);
    EXPECT_EQ(made.lists[1]->getCount(), 0);
}

// Many records and a long list, read in batches: loading and saving again gives the same bytes.
TEST_F(LibraryFile, LargeLibraryRoundTripsByteForByte) {
    constexpr int kTracks = 1500;
    // Like LoadedLists, but its lists are created as saved ones. With the other callback the
    // second save would leave the list out and the files would differ.
    struct SavedLists {
        explicit SavedLists(ZUDatabase* library) : library(library) {}
        ZUDatabase* library;
        std::vector<ZUList*> lists;
        ~SavedLists() {
            for (ZUList* l : lists) {
                ZUList::removeList(l);
                delete l;
            }
        }
        static ZUList* create(const ZUString& name, int type, int subtype, void* user) {
            auto* self = static_cast<SavedLists*>(user);
            ZUList* list = ZUList::create(self->library, name, true, type, subtype);
            self->lists.push_back(list);
            return list;
        }
    };
    const std::string first = dir_.file("first.xml");
    const std::string second = dir_.file("second.xml");
    {
        ZUDatabase db;
        SavedLists made(&db);
        ZUList* all = SavedLists::create(ZUString("All & more"), 200, -1, &made);
        for (int i = 0; i < kTracks; i++) {
            TZUDatabaseTrack t = fullRecord();
            // Ids 1, 4, 7 and so on up to 4498. Loading must not close the gaps, since the list's
            // rows refer to tracks by id.
            t.id = 3 * i + 1;  // gaps stay gaps
            t.tags[TagTitle] = ZUString(("T\u00eftle " + std::to_string(i)).c_str());
            t.tags[TagFileName] = ZUString(("/music/" + std::to_string(i) + ".mp3").c_str());
            // Most of these tempos are not exact in binary. What is asserted is that text made
            // from a value read from text is the same text again.
            t.tempo = 80 + i * 0.01f;
            t.playCount = i % 7;
            t.highlightColorSet = i % 2;
            // Puts one loop start at 0, in a slot that moves with i, so that a start of 0 is
            // tested in all eight places.
            t.savedLoops[i % 8][0] = 0;
            db.addOrUpdate(&t);
            TZUListTrack row;
            row.trackId = t.id;
            row.selected = i % 5 == 0;
            // Every third row has no time, so rows with and without "added" alternate through the
            // whole list.
            row.timeAdded = i % 3 ? 1700000000 + i : -1;
            all->addLine(row, -1, false, true);
        }
        all->setMainCursor(kTracks / 2, false, true);
        ASSERT_TRUE(db.save(ZUString(first.c_str()), true));
    }
    const std::string bytes = readTextFile(first);
    EXPECT_GT(bytes.size(), 1000000u);
    // Both settings of the load helper must give the same library, down to the bytes of the next
    // save.
    for (int helper : {0, 1}) {
        ZUDatabase::setLoadHelper(helper);
        ZUDatabase loaded;
        SavedLists made(&loaded);
        ASSERT_TRUE(loaded.load(ZUString(first.c_str()), &SavedLists::create, &made)) << helper;
        EXPECT_EQ(loaded.getTrackCount(), kTracks) << helper;
        EXPECT_EQ(loaded.getLastId(), 3 * (kTracks - 1) + 1) << helper;
        EXPECT_EQ(loaded.findTrackId(-1, ZUString("/music/1499.mp3")), 3 * 1499 + 1) << helper;
        ASSERT_EQ(made.lists.size(), 1u) << helper;
        EXPECT_EQ(made.lists[0]->getCount(), kTracks) << helper;
        ASSERT_TRUE(loaded.save(ZUString(second.c_str()), true)) << helper;
        // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts, each over
        // a megabyte, when they differ.
        EXPECT_TRUE(bytes == readTextFile(second)) << helper;
    }
    ZUDatabase::setLoadHelper(-1);
}

// Read on its own thread: whoever reaches the library meanwhile finds every record of the file
// (and a new track takes a new id), the lists are made by finishLoad; a stopped read makes none
// and counts as partial, not as damage.
TEST_F(LibraryFile, ReadingOnItsOwnThreadHoldsTheLibraryUntilEveryRecordIsIn) {
    constexpr int kTracks = 3000;
    std::string text = std::string(kHeader) + "<database version=\"1\">\n<tracks>\n";
    for (int i = 0; i < kTracks; i++)
        text += "<track id=\"" + std::to_string(i) + "\" fnam=\"/music/" + std::to_string(i) + ".mp3\" />\n";
    text +=
        "</tracks>\n<lists>\n  <list name=\"All\" type=\"200\" subtype=\"-1\" cursor=\"0\">\n"
        "    <item id=\"5\"/>\n  </list>\n</lists>\n</database>\n";
    writeTextFile(path_, text);
    for (int helper : {0, 1}) {
        ZUDatabase::setLoadHelper(helper);
        ZUDatabase db;
        // Atomic because the callback may run on the reading thread while this one goes on.
        std::atomic<int> readCalls{0};
        db.startLoad(ZUString(path_.c_str()), [&] { readCalls++; });
        TZUDatabaseTrack added;
        ZUDatabase::resetTrack(&added, true);
        added.tags[TagFileName] = ZUString("/music/new.mp3");
        // Called while the file may still be read. It has to wait for the records, or the new
        // track would get a low id that belongs to a track of the file; after them the next id is
        // 3000.
        EXPECT_EQ(db.addOrUpdate(&added), kTracks) << helper;
        EXPECT_EQ(db.getTrackCount(), kTracks + 1) << helper;
        EXPECT_EQ(db.findTrackId(-1, ZUString("/music/0.mp3")), 0) << helper;
        LoadedLists made(&db);
        EXPECT_TRUE(db.finishLoad(&LoadedLists::create, &made)) << helper;
        EXPECT_TRUE(db.loadRead());
        // Once the load is finished there is no progress to report, which is shown as -1.
        EXPECT_EQ(db.loadProgress(), -1.0f);
        EXPECT_EQ(readCalls.load(), 1) << helper;
        ASSERT_EQ(made.lists.size(), 1u) << helper;
        EXPECT_EQ(idsOf(made.lists[0]), std::vector<int>{5}) << helper;
    }
    ZUDatabase::setLoadHelper(-1);

    ZUDatabase stopped;
    // Stopped right after it starts, so the reading ends before it reaches the lists at the end of
    // the file.
    stopped.startLoad(ZUString(path_.c_str()));
    stopped.stopLoad();
    LoadedLists none(&stopped);
    EXPECT_FALSE(stopped.finishLoad(&LoadedLists::create, &none));
    EXPECT_TRUE(none.lists.empty());
    EXPECT_FALSE(stopped.damagedLoad().damaged);
    // A library that goes while it is read stops the reading first.
    auto gone = std::make_unique<ZUDatabase>();
    gone->startLoad(ZUString(path_.c_str()));
    // No finishLoad() was called here. The destructor alone has to end the reading thread before
    // the members it works on are destroyed.
    gone.reset();
}

// Everything a user sees of a list; a save must leave all of it as it was.
struct ListState {
    std::vector<int> ids;
    std::vector<bool> selected;
    int mainCursor, nextCursor, sortField;
    bool filtered, canResetOrder;
    // Compares all members in the order of their declaration, so a field added to the struct is
    // compared without a change here.
    bool operator==(const ListState&) const = default;
};

// The values below are matched to the members by position, so their order must follow the struct.
// The selection is filled in afterwards.
ListState stateOf(ZUList* list) {
    ListState s{idsOf(list),
                {},
                list->getMainCursor(),
                list->getNextCursor(),
                list->getSortField(),
                list->isFiltered(),
                list->canResetSortOrder()};
    TZUListTrack row;
    // Needs no row count: getRowData() returns false past the last row, which ends the loop.
    for (int i = 0; list->getRowData(i, &row); i++)
        s.selected.push_back(row.selected);
    return s;
}

// Saving has to write a filtered list in full without removing the filter the user sees. The test
// takes a picture of both lists before the save and compares it afterwards.
TEST_F(LibraryFile, SavingListsChangesNoListState) {
    // The list code filters against the process-wide database.
    ZUDatabase* db = &library_;
    using dravik::test::addTrack;
    const int a = addTrack(&library_, {{TagTitle, "a"}, {TagYear, "1990"}});
    const int b = addTrack(&library_, {{TagTitle, "b"}, {TagYear, "2010"}});
    const int c = addTrack(&library_, {{TagTitle, "c"}, {TagYear, "1991"}});
    const int d = addTrack(&library_, {{TagTitle, "d"}, {TagYear, "2011"}});
    const int e = addTrack(&library_, {{TagTitle, "e"}, {TagYear, "2012"}});
    ZUList* plain = ZUList::create(&library_, ZUString("plain"), true, 1, 0);
    ZUList* filtered = ZUList::create(&library_, ZUString("filtered"), true, 1, 0);
    // The same mixed order goes into both lists. One is then sorted and the other filtered, so
    // each is saved in a state that differs from how it was filled.
    for (int id : {d, b, a, e, c}) {
        TZUListTrack row;
        row.trackId = id;
        plain->addLine(row, -1, false, true);
        filtered->addLine(row, -1, false, true);
    }
    plain->sort(TagTitle, true);  // a b c d e
    plain->insertLines(1, 2, 1);
    plain->setMainCursor(3, false, true);
    plain->setNextCursor(4, true);
    filtered->setMainCursor(2, false, true);
    std::vector<int> genres{-1};
    // Keeps the years from 2000 on: a (1990) and c (1991) disappear, and the three left stay in
    // the order they were added.
    filtered->filter(genres.data(), -1, 2000, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, false);  // d b e
    // Row 2 of the filtered view is e, which is row 3 of the whole list. The file must mark the
    // track, not the row number seen.
    filtered->insert(2, 1);
    filtered->setMainCursor(1, false, true);
    filtered->setNextCursor(0, true);
    // Taken after the last change and before the save; anything changed in between would be blamed
    // on the save.
    const ListState plainBefore = stateOf(plain);
    const ListState filteredBefore = stateOf(filtered);

    ASSERT_TRUE(db->save(ZUString(path_.c_str()), true));
    EXPECT_EQ(stateOf(plain), plainBefore);
    EXPECT_EQ(stateOf(filtered), filteredBefore);
    EXPECT_TRUE(filtered->isFiltered());
    for (ZUList* l : {plain, filtered}) {
        ZUList::removeList(l);
        delete l;
    }

    // A filtered list is kept whole, with the selection it showed and its cursor's row.
    ZUDatabase loaded;  // outlives its lists
    LoadedLists made(&loaded);
    ASSERT_TRUE(loaded.load(ZUString(path_.c_str()), &LoadedLists::create, &made));
    ASSERT_EQ(made.lists.size(), 2u);
    ListState plainBack = stateOf(made.lists[0]);
    EXPECT_EQ(plainBack.ids, plainBefore.ids);
    EXPECT_EQ(plainBack.selected, plainBefore.selected);
    EXPECT_EQ(plainBack.mainCursor, 3);
    ListState filteredBack = stateOf(made.lists[1]);
    // All five tracks return, a and c included, in the order they were added and not in that of
    // the filtered view.
    EXPECT_EQ(filteredBack.ids, (std::vector<int>{d, b, a, e, c}));
    EXPECT_EQ(filteredBack.selected, (std::vector<bool>{false, false, false, true, false}));
    // The cursor was on b, row 1 both in the filtered view and in the whole list.
    EXPECT_EQ(filteredBack.mainCursor, 1);
    EXPECT_NE(readTextFile(path_).find("    <item id=\"" + std::to_string(e) + "\" ins=\"1\"/>\n"), std::string::npos);
}

TEST_F(LibraryFile, EmptyListElementOnlyMovesTheCursorAndSkippedListsAreIgnored) {
    writeTextFile(path_, std::string(kHeader) +
                             "<database version=\"1\">\n<tracks>\n</tracks>\n<lists>\n"
                             "  <list name=\"Skip\" type=\"1\" subtype=\"0\" cursor=\"0\">\n"
                             "    <item id=\"5\"/>\n  </list>\n"
                             "  <list name=\"Picked\" type=\"1\" subtype=\"0\" cursor=\"0\">\n"
                             "    <item id=\"5\"/>\n    <item id=\"6\" ins=\"1\"/>\n  </list>\n"
                             "  <list name=\"Side\" type=\"2\" subtype=\"0\" cursor=\"3\"/>\n"
                             "  <list name=\"Side\" type=\"2\" subtype=\"0\" cursor=\"9\"/>\n"
                             "</lists>\n</database>\n");
    ZUDatabase db;  // outlives its lists
    LoadedLists made(&db);
    // The skipped list has a row of its own, which must be passed over with it and not end up in
    // the next list, "Picked".
    made.skip = ZUString("Skip");
    ASSERT_TRUE(db.load(ZUString(path_.c_str()), &LoadedLists::create, &made));
    // Both lists named "Side" are created: the loader calls the callback once for each element and
    // does not merge equal names.
    ASSERT_EQ(made.lists.size(), 3u);
    EXPECT_EQ(idsOf(made.lists[0]), (std::vector<int>{5, 6}));
    EXPECT_EQ(made.lists[0]->getTotalInserted(), 1);
    EXPECT_EQ(made.lists[0]->getFirstInsertedLine(), 1);
    EXPECT_EQ(made.lists[1]->getCount(), 0);
    EXPECT_EQ(made.lists[1]->getMainCursor(), -1);  // clamped into no rows
}

// A library whose own list an earlier version left with repeated rows of its tracks: each track
// is listed once, in the place of its first row with that row's selection; every record stays,
// and a user's list keeps the repeats it holds.
TEST_F(LibraryFile, RepeatedRowsOfTheLibrarysListAreListedOnce) {
    writeTextFile(path_, std::string(kHeader) +
                             "<database version=\"1\">\n<tracks>\n"
                             "  <track id=\"0\" fnam=\"/m/a.mp3\"/>\n  <track id=\"1\" fnam=\"/m/b.mp3\"/>\n"
                             "  <track id=\"2\" fnam=\"/m/c.mp3\"/>\n</tracks>\n<lists>\n"
                             "  <list name=\"Library\" type=\"200\" subtype=\"-1\" cursor=\"4\">\n"
                             "    <item id=\"1\"/>\n    <item id=\"0\" ins=\"1\"/>\n    <item id=\"1\"/>\n"
                             "    <item id=\"2\"/>\n    <item id=\"0\"/>\n  </list>\n"
                             "  <list name=\"Mine\" type=\"210\" subtype=\"-1\" cursor=\"0\">\n"
                             "    <item id=\"2\"/>\n    <item id=\"2\"/>\n  </list>\n"
                             "</lists>\n</database>\n");
    dravik::test::LogCapture log;
    ZUDatabase db;  // outlives its lists
    LoadedLists made(&db);
    // Stands in for a program that knows which list is the library's own. The list must be marked
    // inside the callback, before the loader adds the rows, for the repeats to be left out.
    auto create = [](const ZUString& name, int type, int subtype, void* user) {
        ZUList* list = LoadedLists::create(name, type, subtype, user);
        if (type == 200) list->setHoldsEachTrackOnce();
        return list;
    };
    ASSERT_TRUE(db.load(ZUString(path_.c_str()), create, &made));
    ASSERT_EQ(made.lists.size(), 2u);
    // The rows 1, 0, 1, 2, 0 become 1, 0, 2: the first row of a track wins and the later ones are
    // dropped.
    EXPECT_EQ(idsOf(made.lists[0]), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(made.lists[0]->getTotalInserted(), 1);
    EXPECT_EQ(made.lists[0]->getFirstInsertedLine(), 1);
    // The saved cursor was on row 4, but only rows 0 to 2 remain, so it moves to the last of them.
    EXPECT_EQ(made.lists[0]->getMainCursor(), 2) << "clamped into the rows left";
    // The second list was not marked, so its repeated track stays twice.
    EXPECT_EQ(idsOf(made.lists[1]), (std::vector<int>{2, 2}));
    EXPECT_EQ(db.getTrackCount(), 3);
    EXPECT_NE(log.text().find("list 'Library': 2 repeated rows of its tracks left out"), std::string::npos)
        << log.text();
}

TEST_F(LibraryFile, LoadingRemovesTemporaryFilesOfKilledSaves) {
    // Gives a process id that certainly belonged to a process and no longer does, to stand for a
    // save that was killed.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit() and not exit(): the child shares the test program's state and must not run its exit
    // handlers or flush its buffers.
    if (child == 0) _exit(0);
    // An ended child keeps its process id until it is waited for; only after this is the id free.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string self = std::to_string(getpid());
    writeTextFile(path_, withTracks("<track id=\"1\" />\n"));
    // Holds a temporary file of this very process for the same path. The load has to tell it from
    // the abandoned file with this process's id below.
    ZUAtomicFileStream inFlight(ZUString(path_.c_str()));  // a save running meanwhile
    inFlight << "partial";
    struct Case {
        std::string name;
        bool removed;
    };
    // Only names of the form file name, ".tmp-", process id, dash, number are candidates, and then
    // only if nobody is writing them. A further ending, a missing number, a negative id or another
    // file's name protects the file.
    const Case cases[] = {
        {"database.xml.tmp-" + dead + "-0", true},
        {"database.xml.tmp-" + self + "-999999", true},  // ours, but no save has it open
        {"database.xml.tmp-1-3", false},                 // a process that runs
        {"database.xml.tmp-" + dead + "-0.bak", false},
        {"database.xml.tmp-" + dead, false},
        {"database.xml.tmp--5-1", false},
        {"other.xml.tmp-" + dead + "-0", false},
        {"database.xml", false},
    };
    // The library file itself is left alone here; overwriting it with x's would make the load
    // below fail.
    for (const Case& c : cases)
        if (c.name != "database.xml") writeTextFile(dir_.file(c.name), std::string(100000, 'x'));
    ZUDatabase db;
    EXPECT_TRUE(db.load(ZUString(path_.c_str()), nullptr, nullptr));
    for (const Case& c : cases)
        EXPECT_EQ(access(dir_.file(c.name).c_str(), F_OK) != 0, c.removed) << c.name;
    // Closing puts the temporary file in the library's place. That this works, with "partial" as
    // the content, shows the load did not delete it.
    EXPECT_TRUE(inFlight.close());
    EXPECT_EQ(readTextFile(path_), "partial");
}

TEST_F(LibraryFile, SaveThatCannotWriteKeepsTheOldFile) {
    ZUDatabase db;
    dravik::test::addTrack(&db, {});
    // The folder does not exist, so no temporary file can be made; the save reports this and does
    // not create the folder.
    EXPECT_FALSE(db.save(ZUString(dir_.file("no/such/folder/database.xml").c_str()), false));
    writeTextFile(path_, "previous");
    // Readable by others to begin with, so the check below shows that a save does not carry the
    // old permissions over.
    chmod(path_.c_str(), 0644);
    ASSERT_TRUE(db.save(ZUString(path_.c_str()), false));
    EXPECT_NE(readTextFile(path_), "previous");
    struct stat info;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the library is the user's alone";
}

}  // namespace

namespace {

// A comment of about 100 bytes, repeated until the run is that many bytes long.
std::string commentRun(size_t bytes) {
    // 5 + 90 + 5 = 100 bytes with the line break, so a request for 100000 bytes gives exactly 1000
    // comments. Only whole comments are added, so other sizes may come out up to 99 bytes longer.
    const std::string one = "<!-- " + std::string(90, 'c') + " -->\n";
    std::string run;
    run.reserve(bytes + one.size());
    while (run.size() < bytes)
        run += one;
    return run;
}

}  // namespace

// The filter sees the file in blocks, and a mark such as "<!--" may be split between two of them.
// The result must therefore not depend on where the text is cut.
TEST(LibraryFileSource, TheFilterDropsCommentsAndInstructionsWhateverPiecesTheTextComesIn) {
    // Comments and processing instructions go, while the XML declaration at the start, the
    // DOCTYPE, CDATA sections and quoted attribute values stay as they are, even with comment
    // marks inside. A comment ends only at "-->", not at "->" or "--", and an unclosed one
    // swallows the rest.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<?xml version=\"1.0\"?><a><!-- x --><b/></a>", "<?xml version=\"1.0\"?><a><b/></a>"},
        {"<a><!-- - -> -- --><b/><!----></a>", "<a><b/></a>"},
        {"<a><![CDATA[ <!-- kept --> ]]><b/></a>", "<a><![CDATA[ <!-- kept --> ]]><b/></a>"},
        {"<a t=\"x --> <!-- y\" u='<!--'><b/></a>", "<a t=\"x --> <!-- y\" u='<!--'><b/></a>"},
        {"<?xml-stylesheet href=\"s\"?><a><?pi <!-- ?><b/></a>", "<a><b/></a>"},
        {"<!DOCTYPE a><a>text <!-- c -->more</a>", "<!DOCTYPE a><a>text more</a>"},
        {"<a><!-- unclosed", "<a>"},
    };
    for (const auto& c : cases) {
        const std::string in = c.in;
        // Whole, in two pieces split anywhere, and a byte at a time.
        std::vector<std::vector<std::string>> splits = {{in}};
        // A text of n bytes gives n - 1 cuts in two; with the whole text and the single bytes,
        // each possible boundary is tried.
        for (size_t at = 1; at < in.size(); at++)
            splits.push_back({in.substr(0, at), in.substr(at)});
        std::vector<std::string> bytes;
        for (char ch : in)
            bytes.emplace_back(1, ch);
        splits.push_back(bytes);
        for (const auto& pieces : splits) {
            // A new source for each way of cutting, because it remembers between calls whether it
            // is inside a comment, a quote or a section.
            ZULibraryFileSource source;
            // filter() appends to this, so the output of all the pieces collects in one string.
            std::string out;
            for (const std::string& piece : pieces)
                source.filter(piece.data(), piece.size(), out);
            EXPECT_EQ(out, c.out) << c.in << " in " << pieces.size() << " pieces, first " << pieces[0].size();
        }
    }
}

// Comments, instructions and sections anywhere in the file are passed over; the tracks around
// them are read whole.
TEST_F(LibraryFile, CommentsAndInstructionsAnywhereLeaveEveryTrackRead) {
    const std::string first = "<track id=\"1\" titl=\"one\" />\n";
    // The title contains comment marks, the opening one escaped. They belong to the value and must
    // neither start nor end a comment.
    const std::string second = "<track id=\"2\" titl=\"two --> &lt;!-- 2\" />\n";
    // The track with id 9 exists only inside a comment and must not be counted. In the second
    // text, a CDATA section and an instruction each hold an opening mark that opens nothing. The
    // third puts 100000 bytes of comments between two tracks.
    const std::string body[] = {
        "<!-- before --><?pi x?><tracks>" + first + "<!-- between <track id=\"9\"/> -->" + second + "</tracks>",
        "<tracks><![CDATA[ <!-- ]]>" + first + "<?pi <!-- ?>" + second + "<!-- after --></tracks>",
        "<tracks>" + first + commentRun(100000) + second + "</tracks>",
    };
    for (const std::string& b : body) {
        writeTextFile(path_, std::string(kHeader) + "<!-- prolog -->\n<database version=\"1\">" + b +
                                 "<lists><!-- l --></lists></database>\n<!-- end -->\n");
        ZUDatabase db;
        EXPECT_TRUE(db.load(ZUString(path_.c_str()), nullptr, nullptr)) << b.substr(0, 80);
        EXPECT_EQ(db.getTrackCount(), 2) << b.substr(0, 80);
        TZUDatabaseTrack t;
        ASSERT_TRUE(db.getTrackIdData(2, &t));
        EXPECT_EQ(t.tags[TagTitle].toStdString(), "two --> <!-- 2");
    }
}

// A pipe, a device or a folder in the library file's place is neither read (a pipe would hold
// the reading, and the library, for as long as nobody writes) nor replaced by a save.
TEST_F(LibraryFile, OnlyARegularFileIsReadAndSavedOver) {
    const struct {
        const char* label;
        std::function<bool(const std::string&)> make;
    } cases[] = {
        {"named pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
        {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
        {"link to a device", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
    };
    for (const auto& c : cases) {
        const std::string path = dir_.file(std::string(c.label) + ".xml");
        ASSERT_TRUE(c.make(path)) << c.label;
        struct stat before;
        // lstat() and not stat(), so that for the link it is the link itself that is compared and
        // not the device behind it.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        dravik::test::LogCapture log;
        ZUDatabase db;
        TZUDatabaseTrack t = dravik::test::makeTrack({{TagTitle, "kept"}});
        EXPECT_FALSE(db.load(ZUString(path.c_str()), nullptr, nullptr)) << c.label;
        // The library stays usable in memory after the refused load; the added track makes sure
        // there is something to save.
        EXPECT_GE(db.addOrUpdate(&t), 0);
        const std::string message = db.damagedLoadMessage().toStdString();
        EXPECT_NE(message.find("is not a regular file"), std::string::npos) << c.label << ": " << message;
        // Empties the stored failure, so that the check below speaks only of the save that comes
        // next.
        takeLastSaveFailure();
        EXPECT_FALSE(db.save(ZUString(path.c_str()), true)) << c.label;
        EXPECT_NE(log.text().find("not saving the library over"), std::string::npos) << c.label;
        // Said at the start already: no failure for the close to ask about.
        EXPECT_TRUE(takeLastSaveFailure().path.empty()) << c.label;
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        // The same type, mode and inode: the object was neither written over nor removed and made
        // again.
        EXPECT_EQ(after.st_mode, before.st_mode) << c.label;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.label;
    }
}

// A folder or a pipe put in the library file's place while the program runs leaves the library
// unsaved: the save fails with the reason, which the running save says and the close asks
// about, and what was put there stays as it is. A damaged file held for want of a copy that is
// replaced so fails the same way, and no copy is made of the folder.
TEST_F(LibraryFile, SomethingPutInTheFilesPlaceWhileRunningIsASaveThatFailed) {
    const struct {
        const char* label;
        std::function<bool(const std::string&)> make;
        // True starts the case from a damaged file for which no copy can be made, so the library
        // already refuses to save over it when the folder takes its place.
        bool damaged;
    } cases[] = {
        {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, false},
        {"named pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, false},
        {"folder over a held damaged file", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, true},
    };
    for (const auto& c : cases) {
        // A folder of its own for each case, because its entries are counted further down.
        const TempDir dir;
        const std::string file = dir.file("database.xml");
        const ZUString path(file.c_str());
        std::vector<std::string> copies;
        if (c.damaged) {
            const std::string whole = withTracks("<track id=\"1\" titl=\"a\" />\n<track id=\"2\" titl=\"b\" />\n");
            writeTextFile(file, whole.substr(0, whole.find("titl=\"b\"")));
            // Folders take all the names a copy could have, which leaves the load without one.
            for (int n = 1; n <= ZUDatabase::kMaxDamagedCopies; n++) {
                copies.push_back(file + ".damaged" + (n > 1 ? "-" + std::to_string(n) : std::string()));
                ASSERT_EQ(mkdir(copies.back().c_str(), 0755), 0);
            }
        } else {
            writeTextFile(file, withTracks("<track id=\"1\" titl=\"a\" />\n"));
        }
        ZUDatabase db;
        EXPECT_EQ(db.load(path, nullptr, nullptr), !c.damaged) << c.label;
        EXPECT_EQ(db.damagedLoad().damaged, c.damaged) << c.label;
        // The second track of the library in both kinds of case, since the file gave one track
        // whether it was whole or cut. The last check counts on these two.
        TZUDatabaseTrack t = dravik::test::makeTrack({{TagTitle, "kept"}});
        EXPECT_GE(db.addOrUpdate(&t), 0);

        // The swap happens after the load, so only the save can notice it.
        ASSERT_EQ(std::remove(file.c_str()), 0);
        ASSERT_TRUE(c.make(file)) << c.label;
        struct stat before;
        ASSERT_EQ(lstat(file.c_str(), &before), 0);
        takeLastSaveFailure();
        EXPECT_FALSE(db.save(path, true)) << c.label;
        const ZUSaveFailure failure = takeLastSaveFailure();
        EXPECT_EQ(failure.path, file) << c.label;
        // In the damaged case too, the reason given is the folder now in the way and not the
        // missing copy.
        EXPECT_EQ(failure.error, kNotARegularFile) << c.label;
        EXPECT_EQ(failure.reason, "Not a regular file (a named pipe, a device or a folder)") << c.label;
        struct stat after;
        ASSERT_EQ(lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << c.label;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.label;
        // Nothing beside it: no temporary, and no copy of the folder.
        int entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            (void)e;
            entries++;
        }
        // One entry for the object in the file's place, plus the folders that block the copy
        // names.
        EXPECT_EQ(entries, 1 + static_cast<int>(copies.size())) << c.label;

        // Moved away by the user: the next save writes the library.
        ASSERT_EQ(std::filesystem::remove(file), true) << c.label;
        takeLastSaveFailure();
        // Nothing is left at the path to protect, not even in the damaged case, so the save goes
        // through and leaves no failure behind.
        EXPECT_TRUE(db.save(path, true)) << c.label;
        EXPECT_TRUE(takeLastSaveFailure().path.empty()) << c.label;
        ZUDatabase again;
        EXPECT_TRUE(again.load(path, nullptr, nullptr)) << c.label;
        EXPECT_EQ(again.getTrackCount(), 2) << c.label;
    }
}

// The streaming reader keeps a run of comments whole until the next element: a file of them
// took several times its size. Read now in blocks with the comments left out, and stopped
// also inside such a run.
TEST_F(LibraryFile, ARunOfCommentsTakesLittleMemoryAndAStopEndsItsReading) {
    // The limit on heap growth is a sixth of the comments' size, so a reader that held the run
    // whole could not pass.
    constexpr size_t kRunBytes = 48u << 20;
    constexpr size_t kMaxGrowth = 8u << 20;
    writeTextFile(path_, withTracks("<track id=\"1\" />\n" + commentRun(kRunBytes) + "<track id=\"2\" />\n"));
    {
        ZUDatabase db;
        // Started after the database exists, so that only the growth during the load is measured.
        dravik::test::HeapPeak heap;
        EXPECT_TRUE(db.load(ZUString(path_.c_str()), nullptr, nullptr));
        EXPECT_LT(heap.stopSampling(), kMaxGrowth);
        // One track stands on each side of the run, so both being there shows that reading went on
        // past it.
        EXPECT_EQ(db.getTrackCount(), 2);
    }
    dravik::test::LogCapture log;
    ZUDatabase db;
    dravik::test::HeapPeak heap;
    db.startLoad(ZUString(path_.c_str()));
    // The reading has 48 MB of comments before it and no element to stop at, so it must also look
    // for the stop between blocks.
    db.stopLoad();
    EXPECT_FALSE(db.finishLoad(nullptr, nullptr));
    EXPECT_LT(heap.stopSampling(), kMaxGrowth);
    EXPECT_NE(log.text().find("reading db stopped"), std::string::npos) << log.text();
    EXPECT_FALSE(db.damagedLoad().damaged) << "a stop is no damage";
}

// A damaged file is copied aside and compared with an earlier copy a block at a time, never
// held whole in memory.
TEST_F(LibraryFile, ALargeDamagedFileIsCopiedAndComparedInBlocks) {
    constexpr size_t kFileBytes = 32u << 20;
    constexpr size_t kMaxGrowth = 4u << 20;
    // The break is at the very end, behind all the comments, so the whole file has to be read
    // before the damage shows, and then copied.
    const std::string damaged = std::string(kHeader) + "<database version=\"1\">\n<tracks>\n<track id=\"1\" />\n" +
                                commentRun(kFileBytes) + "<track id=\"2";
    writeTextFile(path_, damaged);
    for (int round = 0; round < 2; round++) {  // the copy made, then the same damage found again
        ZUDatabase db;
        dravik::test::HeapPeak heap;
        EXPECT_FALSE(db.load(ZUString(path_.c_str()), nullptr, nullptr));
        EXPECT_LT(heap.stopSampling(), kMaxGrowth) << round;
        // The same name in both rounds: the second load finds the existing copy equal and makes no
        // "-2".
        EXPECT_EQ(db.damagedLoad().copyPath, ZUString((path_ + ".damaged").c_str())) << round;
        EXPECT_EQ(db.damagedLoad().tracks, 1);
    }
    EXPECT_TRUE(readTextFile(path_ + ".damaged") == damaged);
}

// Stopped anywhere (while it opens, reads tracks, skips comments or reads the lists), a load
// leaves no half record, makes no damaged copy, and the file loads whole afterwards.
TEST_F(LibraryFile, AReadStoppedAtAnyPointIsNoDamageAndTheFileLoadsWholeAfterwards) {
    constexpr int kTracks = 6000;
    std::string text = std::string(kHeader) + "<database version=\"1\">\n<tracks>\n";
    for (int i = 0; i < kTracks; i++) {
        text += "<track id=\"" + std::to_string(i) + "\" fnam=\"/music/" + std::to_string(i) + ".mp3\" />\n";
        // Sixty runs of 20000 bytes among the tracks, so that a stop at a random moment can fall
        // into comments as well as tracks.
        if (i % 100 == 0) text += commentRun(20000);
    }
    text += "</tracks>\n<lists>\n  <list name=\"All\" type=\"200\" subtype=\"-1\" cursor=\"0\">\n";
    for (int i = 0; i < kTracks; i++)
        text += "    <item id=\"" + std::to_string(i) + "\"/>\n";
    text += "  </list>\n</lists>\n</database>\n";
    writeTextFile(path_, text);
    // The fixed seed repeats the same waits from run to run; what the reading has reached by then
    // still depends on the machine.
    std::mt19937 random(63);
    int stopped = 0;
    for (int round = 0; round < 40; round++) {
        ZUDatabase db;
        db.startLoad(ZUString(path_.c_str()));
        // Waits from 0 to just under 30 milliseconds, so that stops fall at different places in
        // the file.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        db.stopLoad();
        LoadedLists made(&db);
        // The stop may come after the reading is over. The load then counts as whole and must have
        // all the tracks.
        const bool whole = db.finishLoad(&LoadedLists::create, &made);
        stopped += whole ? 0 : 1;
        EXPECT_LE(db.getTrackCount(), kTracks) << round;
        if (whole) {
            EXPECT_EQ(db.getTrackCount(), kTracks) << round;
        }
        // The ids in the file are 0, 1, 2 and so on without gaps, so a load that stopped after n
        // tracks must hold exactly the ids 0 to n - 1, each with its full path.
        for (int id = 0; id < db.getTrackCount(); id++) {
            TZUDatabaseTrack t;
            ASSERT_TRUE(db.getTrackIdData(id, &t)) << round << " id " << id;
            EXPECT_EQ(t.tags[TagFileName].toStdString(), "/music/" + std::to_string(id) + ".mp3");
        }
        EXPECT_FALSE(db.damagedLoad().damaged) << round;
    }
    // If none of the forty rounds had been cut short, the checks above would have tested nothing
    // but whole loads.
    EXPECT_GT(stopped, 0);
    EXPECT_FALSE(std::filesystem::exists(path_ + ".damaged"));
    ZUDatabase db;
    LoadedLists made(&db);
    EXPECT_TRUE(db.load(ZUString(path_.c_str()), &LoadedLists::create, &made));
    EXPECT_EQ(db.getTrackCount(), kTracks);
    ASSERT_EQ(made.lists.size(), 1u);
    EXPECT_EQ(made.lists[0]->getCount(), kTracks);
}

// A file whose name is no UTF-8 is stored by its bytes: readable in "fnam", byte for byte in
// "fnam_bytes" (whichever comes first), and the same path again after loading. Other paths are
// written as before.
TEST_F(LibraryFile, APathThatIsNoUtf8KeepsItsBytes) {
    // The byte FF cannot occur in UTF-8, so this path has no exact form as text. The percent sign
    // is there because the byte form uses it as its own mark.
    const ZUString odd = ZUString::fromFileSystem("/music/caf\xC3\xA9 \xFF%.mp3");
    ZUDatabase db;
    TZUDatabaseTrack t = dravik::test::makeTrack({});
    t.tags[TagFileName] = odd;
    const int oddId = db.addOrUpdate(&t);
    TZUDatabaseTrack plain = dravik::test::makeTrack({});
    // Also has an accented letter and a percent sign but is valid UTF-8, so neither of those alone
    // may bring in the byte form.
    plain.tags[TagFileName] = ZUString("/music/caf\xC3\xA9 100%.mp3");
    const int plainId = db.addOrUpdate(&plain);
    ASSERT_TRUE(db.save(ZUString(path_.c_str()), false));
    const std::string text = readTextFile(path_);
    // In "fnam" the bad byte becomes the replacement character, EF BF BD. In "fnam_bytes" the
    // bytes beyond ASCII and the percent sign are written as % and two hex digits: C3 A9 becomes
    // %C3%A9, FF becomes %FF and % becomes %25, while the blank stays.
    EXPECT_NE(text.find("fnam=\"/music/caf\xC3\xA9 \xEF\xBF\xBD%.mp3\" fnam_bytes=\"/music/caf%C3%A9 %FF%25.mp3\""),
              std::string::npos)
        << text;
    // The first and the last occurrence are the same one, so the attribute stands in the file
    // once.
    EXPECT_EQ(text.find("fnam_bytes"), text.rfind("fnam_bytes")) << "only the odd path has them";
    EXPECT_NE(text.find("fnam=\"/music/caf\xC3\xA9 100%.mp3\""), std::string::npos);

    ZUDatabase again;
    ASSERT_TRUE(again.load(ZUString(path_.c_str()), nullptr, nullptr));
    // The lookup by path must work with the original bytes, not with the readable form that has
    // the replacement character.
    EXPECT_EQ(again.findTrackId(-1, odd), oddId);
    EXPECT_EQ(again.findTrackId(-1, plain.tags[TagFileName]), plainId);
    TZUDatabaseTrack read;
    ASSERT_TRUE(again.getTrackIdData(oddId, &read));
    EXPECT_EQ(read.tags[TagFileName].toFileSystem(), "/music/caf\xC3\xA9 \xFF%.mp3");

    // The exact bytes come first here, so the "fnam" that follows must not overwrite them with its
    // readable form.
    writeTextFile(path_, withTracks("<track id=\"3\" fnam_bytes=\"/m/%FE.mp3\" fnam=\"/m/?.mp3\" />\n"));
    ZUDatabase reversed;
    ASSERT_TRUE(reversed.load(ZUString(path_.c_str()), nullptr, nullptr));
    ASSERT_TRUE(reversed.getTrackIdData(3, &read));
    EXPECT_EQ(read.tags[TagFileName].toFileSystem(), "/m/\xFE.mp3");
}
