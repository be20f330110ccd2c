/*
 * Makes short audio files in a temporary folder, tags them through TagLib or byte by byte, and
 * checks what ZUTag reads from them and what its save leaves on disk. The tests that share a
 * fixture take their files from its folder, and small helpers turn ZUTag's output parameters into
 * values that can be compared. Fixtures are written by a TagLib object in its own block, so the
 * file is saved and closed before ZUTag opens it. After a save the tag is closed before anything
 * else looks at the file. The WAV edits are then judged by other readers too: FFmpeg's probe,
 * TagLib itself, the list of RIFF chunks, a hash of the audio or the raw bytes.
 */
#include "AudioFixtures.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "WavTagFixtures.h"
#include "ZUStringPrint.h"
#include "media/tags/ZUTag.h"

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using dravik::test::infoField;
using dravik::test::makeAudio;
using dravik::test::oddWav;
using dravik::test::TempDir;

namespace {

// Both lengths are given because the second literal has a zero byte inside: 11 characters, the
// zero and 9 more make 21. Built from the bare pointer, the string would end at "cover bytes" and
// a reader that stops at a zero would go unnoticed.
const std::string kPicture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("cover bytes\0 and more", 21);

// The size is passed along so the zero byte inside the picture survives; 8 + 21 = 29 bytes reach
// the tag.
TagLib::ByteVector pictureBytes() {
    return TagLib::ByteVector(kPicture.data(), static_cast<unsigned int>(kPicture.size()));
}

// The result starts as "sentinel", so a getField that returns true without writing its output
// fails the comparison, even where an empty string is expected.
ZUString field(ZUTag& tag, int index) {
    ZUString out("sentinel");
    EXPECT_TRUE(tag.getField(index, &out));
    return out;
}

std::string picture(ZUTag& tag) {
    char* data = nullptr;
    int size = 0;
    if (!tag.getPictureData(&data, &size)) return "<none>";
    std::string bytes(data, static_cast<size_t>(size));
    delete[] data;
    return bytes;
}

// The tag owns the frame once addFrame has taken it, so nothing is deleted here. The description
// is what tells several comments in one tag apart.
void addComment(TagLib::ID3v2::Tag* tag, const char* description, const char* text) {
    auto* frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
    frame->setDescription(description);
    frame->setText(text);
    tag->addFrame(frame);
}

// The id is the frame's four-character ID3v2 name, such as TBPM; as above, the tag takes ownership
// of the frame.
void addTextFrame(TagLib::ID3v2::Tag* tag, const char* id, const char* text) {
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(text);
    tag->addFrame(frame);
}

// GoogleTest builds a new fixture object for every test, so each starts with an empty folder and
// may reuse a file name.
class ZUTagFiles : public ::testing::Test {
protected:
    // Two seconds at 128 kbit/s come to about 2 * 128000 / 8 = 32000 bytes, which the length,
    // bitrate and size checks rely on. A failure is only recorded with EXPECT_TRUE, since
    // ASSERT_TRUE cannot be used in a function that returns a value.
    std::string mp3(const std::string& name) {
        std::string path = dir_.file(name);
        EXPECT_TRUE(makeAudio(path, 44100, 2, 2.0, {"-c:a", "libmp3lame", "-b:a", "128k"}));
        return path;
    }
    // Lives as long as the fixture, so paths taken from it stay usable through the whole test
    // body.
    TempDir dir_;
};

TEST_F(ZUTagFiles, Id3v2FieldsPropertiesAndCover) {
    std::string path = mp3("tagged.mp3");
    {
        // The block ends this object's life, and with it its hold on the file, before ZUTag opens
        // the same path.
        TagLib::MPEG::File f(path.c_str());
        TagLib::ID3v2::Tag* tag = f.ID3v2Tag(true);
        tag->setArtist(TagLib::String("Ärtist", TagLib::String::UTF8));
        tag->setTitle("Title");
        tag->setGenre("Rock");
        tag->setAlbum("Album");
        tag->setTrack(7);
        tag->setYear(2001);
        addTextFrame(tag, "TBPM", "128");
        addTextFrame(tag, "TKEY", "Am");
        // A player's note goes in before the user's comment and another described one after it, so
        // taking simply the first or the last comment frame would give the wrong text.
        addComment(tag, "iTunNORM", " 0000 0000");
        addComment(tag, "", "User comment");
        addComment(tag, "CDDB id", "1234");
        auto* apic = new TagLib::ID3v2::AttachedPictureFrame();
        apic->setMimeType("image/png");
        apic->setPicture(pictureBytes());
        tag->addFrame(apic);
        // A second picture with other bytes, to show which of two frames is returned.
        auto* second = new TagLib::ID3v2::AttachedPictureFrame();
        second->setPicture(TagLib::ByteVector("other", 5));
        tag->addFrame(second);
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
    }
    ZUTag tag;
    ASSERT_TRUE(tag.open(ZUString(path.c_str())));
    // A field that the file has no value for is still a success: getField returns true and gives
    // an empty string.
    EXPECT_EQ(field(tag, TagNumber), ZUString(""));
    EXPECT_EQ(field(tag, TagArtist), ZUString("Ärtist"));
    EXPECT_EQ(field(tag, TagTitle), ZUString("Title"));
    EXPECT_EQ(field(tag, TagTempo), ZUString("128"));
    EXPECT_EQ(field(tag, TagTime), ZUString(""));
    EXPECT_EQ(field(tag, TagGenre), ZUString("Rock"));
    EXPECT_EQ(field(tag, TagKey), ZUString("Am"));
    EXPECT_EQ(field(tag, TagComment), ZUString("User comment"));
    EXPECT_EQ(field(tag, TagAlbum), ZUString("Album"));
    EXPECT_EQ(field(tag, TagTrack), ZUString("7"));
    EXPECT_EQ(field(tag, TagYear), ZUString("2001"));
    EXPECT_EQ(field(tag, TagFileName), ZUString(path.c_str()));
    // Index 12 is answered the same way, with true and an empty string in place of the sentinel.
    EXPECT_EQ(field(tag, 12), ZUString(""));

    int rate, channels, depth, kbps, length, size;
    // The length is in milliseconds: the 2.0 seconds asked of the encoder read as 2000. MP3 stores
    // no sample depth, yet 16 is expected for it.
    ASSERT_TRUE(tag.getAudioProperties(rate, channels, depth, kbps, length, size));
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(depth, 16);
    // The bitrate may differ by 2, as it need not come out at exactly the 128 asked for.
    EXPECT_NEAR(kbps, 128, 2);
    EXPECT_EQ(length, 2000);
    EXPECT_GT(size, 20000);
    // Only the first picture frame counts.
    EXPECT_EQ(picture(tag), kPicture);
}

TEST_F(ZUTagFiles, CommentFallsBackToTheGeneralCommentWithOnlyPlayerNotes) {
    std::string path = mp3("notes.mp3");
    {
        TagLib::MPEG::File f(path.c_str());
        // The one comment in the file is a player's note. With no user comment to prefer, its text
        // is shown rather than an empty field.
        addComment(f.ID3v2Tag(true), "iTunNORM", "norm");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
    }
    ZUTag tag;
    ASSERT_TRUE(tag.open(ZUString(path.c_str())));
    EXPECT_EQ(field(tag, TagComment), ZUString("norm"));
    EXPECT_EQ(picture(tag), "<none>");
}

TEST_F(ZUTagFiles, Mp4TempoKeyAndCover) {
    std::string path = dir_.file("tagged.m4a");
    ASSERT_TRUE(makeAudio(path, 44100, 2, 1.0, {"-c:a", "aac"}));
    {
        TagLib::MP4::File f(path.c_str());
        TagLib::MP4::Tag* tag = f.tag();
        ASSERT_NE(tag, nullptr);
        tag->setArtist("Mp4 Artist");
        tag->setTitle("Mp4 Title");
        // MP4 holds the tempo as an integer item, not as text, so 124 has to be turned into "124".
        // The key has no standard atom and sits in a freeform item named by the long "----"
        // string.
        tag->setItem("tmpo", TagLib::MP4::Item(124));
        tag->setItem("----:com.apple.iTunes:initialkey", TagLib::MP4::Item(TagLib::StringList("F#m")));
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, pictureBytes()));
        tag->setItem("covr", TagLib::MP4::Item(covers));
        ASSERT_TRUE(f.save());
    }
    ZUTag tag;
    ASSERT_TRUE(tag.open(ZUString(path.c_str())));
    EXPECT_EQ(field(tag, TagArtist), ZUString("Mp4 Artist"));
    EXPECT_EQ(field(tag, TagTitle), ZUString("Mp4 Title"));
    EXPECT_EQ(field(tag, TagTempo), ZUString("124"));
    EXPECT_EQ(field(tag, TagKey), ZUString("F#m"));
    EXPECT_EQ(picture(tag), kPicture);
    // Closed first because TagLib is about to rewrite the same file.
    tag.close();

    {
        TagLib::MP4::File f(path.c_str());
        // A stored tempo of 0 means none is known and must read as an empty field, not as "0". The
        // same ZUTag object is opened again, so the "124" of the first reading must not linger
        // either.
        f.tag()->setItem("tmpo", TagLib::MP4::Item(0));
        ASSERT_TRUE(f.save());
    }
    ASSERT_TRUE(tag.open(ZUString(path.c_str())));
    EXPECT_EQ(field(tag, TagTempo), ZUString(""));
}

TEST_F(ZUTagFiles, FlacPicture) {
    std::string path = dir_.file("tagged.flac");
    ASSERT_TRUE(makeAudio(path, 48000, 1, 1.0, {"-c:a", "flac"}));
    {
        TagLib::FLAC::File f(path.c_str());
        // Made with new and never deleted here: addPicture hands it to the file object, which
        // frees it.
        auto* pic = new TagLib::FLAC::Picture();
        pic->setType(TagLib::FLAC::Picture::FrontCover);
        pic->setMimeType("image/png");
        pic->setData(pictureBytes());
        f.addPicture(pic);
        // Passing true creates the Xiph comment if the file has none, so the pointer can be used
        // directly.
        f.xiphComment(true)->setArtist("Flac Artist");
        ASSERT_TRUE(f.save());
    }
    ZUTag tag;
    ASSERT_TRUE(tag.open(ZUString(path.c_str())));
    EXPECT_EQ(field(tag, TagArtist), ZUString("Flac Artist"));
    EXPECT_EQ(field(tag, TagTempo), ZUString(""));
    EXPECT_EQ(picture(tag), kPicture);
    int rate, channels, depth, kbps, length, size;
    ASSERT_TRUE(tag.getAudioProperties(rate, channels, depth, kbps, length, size));
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(depth, 16);
}

// Without a title tag the names come from the file name: "Some Artist - Some Title.mp3" splits at
// " - ", while "Song.mp3" has no separator and gives a title and an empty artist.
TEST_F(ZUTagFiles, NamesWithoutTagsAndKaraokeCompanions) {
    std::string plain = mp3("Some Artist - Some Title.mp3");
    mp3("Song.mp3");
    ZUTag tag;
    ASSERT_TRUE(tag.open(ZUString(plain.c_str())));
    EXPECT_EQ(field(tag, TagArtist), ZUString("Some Artist"));
    EXPECT_EQ(field(tag, TagTitle), ZUString("Some Title"));
    // Opened again without a close in between: the artist of the file before must not show
    // through.
    ASSERT_TRUE(tag.open(ZUString(dir_.file("Song.mp3").c_str())));
    EXPECT_EQ(field(tag, TagArtist), ZUString(""));
    EXPECT_EQ(field(tag, TagTitle), ZUString("Song"));

    // A CDG file reads the tags of the MP3 beside it, else of the WAV.
    std::string kara = mp3("kara.mp3");
    {
        TagLib::MPEG::File f(kara.c_str());
        f.ID3v2Tag(true)->setTitle("Sung");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
    }
    // This name has a WAV but no MP3 beside it, which leads the CDG file to the second choice.
    ASSERT_TRUE(makeAudio(dir_.file("wavkara.wav"), 44100, 2, 1.0, {"-c:a", "pcm_s16le"}));
    {
        TagLib::FileRef f(dir_.file("wavkara.wav").c_str());
        ASSERT_NE(f.tag(), nullptr);
        f.tag()->setTitle("Wav Sung");
        ASSERT_TRUE(f.save());
    }
    // The CDG files are empty, so whatever is read for them must come from their companions.
    dravik::test::runProgram({"touch", dir_.file("kara.cdg"), dir_.file("wavkara.cdg")});
    ASSERT_TRUE(tag.open(ZUString(dir_.file("kara.cdg").c_str())));
    EXPECT_EQ(field(tag, TagTitle), ZUString("Sung"));
    // The tags are the MP3's, but the file name stays that of the CDG file that was opened.
    EXPECT_EQ(field(tag, TagFileName), ZUString(dir_.file("kara.cdg").c_str()));
    ASSERT_TRUE(tag.open(ZUString(dir_.file("wavkara.cdg").c_str())));
    EXPECT_EQ(field(tag, TagTitle), ZUString("Wav Sung"));

    // A file TagLib cannot read still opens; a missing file does not.
    dravik::test::runProgram({"sh", "-c", "echo not audio > '" + dir_.file("Junk Band - Noise.mp3") + "'"});
    // Not being readable as audio leaves the name as the only source: artist and title still come
    // from it, the genre is empty and there is no picture.
    ASSERT_TRUE(tag.open(ZUString(dir_.file("Junk Band - Noise.mp3").c_str())));
    EXPECT_EQ(field(tag, TagArtist), ZUString("Junk Band"));
    EXPECT_EQ(field(tag, TagGenre), ZUString(""));
    EXPECT_EQ(picture(tag), "<none>");
    EXPECT_FALSE(tag.open(ZUString(dir_.file("missing.mp3").c_str())));
    // A path ending in ".cda$" opens although nothing exists there, unlike the missing MP3 just
    // before.
    EXPECT_TRUE(tag.open(ZUString("/nowhere/track01.cda$")));
}

TEST_F(ZUTagFiles, SetFieldAndSave) {
    std::string path = mp3("edit.mp3");
    ZUTag tag;
    ASSERT_TRUE(tag.open(ZUString(path.c_str())));
    EXPECT_TRUE(tag.setField(TagArtist, ZUString("New Ärtist")));
    EXPECT_TRUE(tag.setField(TagGenre, ZUString("Jazz")));
    EXPECT_TRUE(tag.setField(TagComment, ZUString("Edited")));
    EXPECT_TRUE(tag.setField(TagTrack, ZUString("3")));
    // Text that is no number is accepted and stored as year 0, which reads back as an empty field.
    EXPECT_TRUE(tag.setField(TagYear, ZUString("not a number")));
    // Setting the file name reports success but neither moves the file nor changes the name shown
    // after the next open.
    EXPECT_TRUE(tag.setField(TagFileName, ZUString("/elsewhere.mp3")));
    // Tempo and key can be read but not set. Their refusal does not spoil the edit: the save below
    // still succeeds with the other fields.
    EXPECT_FALSE(tag.setField(TagTempo, ZUString("99")));
    EXPECT_FALSE(tag.setField(TagKey, ZUString("Am")));
    EXPECT_TRUE(tag.save());
    tag.close();

    ASSERT_TRUE(tag.open(ZUString(path.c_str())));
    EXPECT_EQ(field(tag, TagArtist), ZUString("New Ärtist"));
    EXPECT_EQ(field(tag, TagGenre), ZUString("Jazz"));
    EXPECT_EQ(field(tag, TagComment), ZUString("Edited"));
    EXPECT_EQ(field(tag, TagTrack), ZUString("3"));
    EXPECT_EQ(field(tag, TagYear), ZUString(""));  // set to 0
    EXPECT_EQ(field(tag, TagTempo), ZUString(""));
    EXPECT_EQ(field(tag, TagFileName), ZUString(path.c_str()));

    // A tag that was never opened refuses edits, saves and picture requests by returning false.
    ZUTag closed;
    EXPECT_FALSE(closed.setField(TagArtist, ZUString("x")));
    EXPECT_FALSE(closed.save());
    char* data = nullptr;
    int size = 0;
    EXPECT_FALSE(closed.getPictureData(&data, &size));
}

// WAV tags as other programs leave them: in the RIFF INFO list, in an ID3v2 chunk, or in both
// (where the chunk's fields come first). An edit, made as the tag editor makes it (every field
// set), leaves each field in one place that FFmpeg reads too, and the audio as it was.
TEST_F(ZUTagFiles, WavTagsInInfoAnId3ChunkOrBothReadAndEditIntoOneTag) {
    using dravik::test::TagTexts;
    // info and id3 are what the fixture writes to the two places, an empty map leaving that place
    // without fields; the strings after them are what ZUTag must show.
    struct Case {
        const char* name;
        TagTexts info, id3;
        std::string artist, title, album, genre, year;
    };
    // In both.wav the title is in both places and the chunk's "Id3 Title" wins, while the artist
    // exists only in INFO and the album only in the chunk, so the two are merged field by field. A
    // full date such as 2001-05-03 is shown as its year, 2001.
    const Case cases[] = {
        {"info.wav",
         {{"artist", "Info Ärtist"},
          {"title", "Info Title"},
          {"album", "Info Album"},
          {"genre", "Rock"},
          {"date", "2001-05-03"}},
         {},
         "Info Ärtist",
         "Info Title",
         "Info Album",
         "Rock",
         "2001"},
        {"id3.wav",
         {},
         {{"artist", "Id3 Ärtist"}, {"title", "Id3 Title"}, {"date", "1999"}},
         "Id3 Ärtist",
         "Id3 Title",
         "",
         "",
         "1999"},
        {"both.wav",
         {{"artist", "Info Artist"}, {"title", "Info Title"}, {"genre", "Rock"}},
         {{"title", "Id3 Title"}, {"album", "Id3 Album"}},
         "Info Artist",
         "Id3 Title",
         "Id3 Album",
         "Rock",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file(c.name);
        ASSERT_TRUE(dravik::test::makeTaggedWav(path, c.info, c.id3));
        // Taken before the edit for the comparison after it. An empty hash would mean the audio
        // could not be read, and two empty hashes would compare equal.
        const std::string audio = dravik::test::audioMd5(path);
        ASSERT_FALSE(audio.empty());
        ZUTag tag;
        ASSERT_TRUE(tag.open(ZUString(path.c_str())));
        EXPECT_EQ(field(tag, TagArtist), ZUString(c.artist.c_str()));
        EXPECT_EQ(field(tag, TagTitle), ZUString(c.title.c_str()));
        EXPECT_EQ(field(tag, TagAlbum), ZUString(c.album.c_str()));
        EXPECT_EQ(field(tag, TagGenre), ZUString(c.genre.c_str()));
        EXPECT_EQ(field(tag, TagYear), ZUString(c.year.c_str()));

        // Holds every field as read, so that setting them all back changes nothing but the title.
        // Results of setField are not checked here, because tempo and key are refused.
        ZUString shown[kTagFieldCount];
        for (int i = TagArtist; i <= TagFileName; ++i)
            shown[i] = field(tag, i);
        shown[TagTitle] = ZUString("Neuer Titel ä");
        for (int i = TagArtist; i <= TagFileName; ++i)
            tag.setField(i, shown[i]);
        ASSERT_TRUE(tag.save());
        tag.close();

        // FFmpeg sees the new title and what the program showed, nothing older.
        TagTexts probed = dravik::test::probeTags(path);
        EXPECT_EQ(probed["title"], "Neuer Titel ä");
        EXPECT_EQ(probed["artist"], c.artist);
        EXPECT_EQ(probed["album"], c.album);
        // The year was set back as "2001", but the stored date has to remain 2001-05-03: an
        // unchanged year must not shorten it.
        if (c.info.count("date")) {
            EXPECT_EQ(probed["date"], c.info.at("date")) << "INFO's own date form stays";
        }
        // Only the first four letters are compared, as the rest of the encoder's text is its
        // version.
        EXPECT_EQ(probed["encoder"].substr(0, 4), "Lavf") << "INFO's other items stay";
        const std::vector<std::string> chunks = dravik::test::riffChunks(path);
        // A second LIST chunk would mean the old INFO fields are still in the file beside the new
        // ones.
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "LIST"), 1);
        {
            TagLib::RIFF::WAV::File wav(path.c_str());
            ASSERT_TRUE(wav.isValid());
            TagLib::ID3v2::Tag* id3 = wav.ID3v2Tag();
            EXPECT_TRUE(id3->title().isEmpty() && id3->artist().isEmpty() && id3->album().isEmpty() && id3->year() == 0)
                << "no field left in the ID3v2 chunk beside INFO";
        }
        EXPECT_EQ(dravik::test::audioMd5(path), audio) << "the audio is byte-identical";

        // The second reading must give back what was set. The loop ends at TagYear, leaving out
        // the file name, which is no stored tag.
        ASSERT_TRUE(tag.open(ZUString(path.c_str())));
        for (int i = TagArtist; i <= TagYear; ++i)
            EXPECT_EQ(field(tag, i), shown[i]) << "field " << i;
    }
}

// Frames INFO cannot hold stay in the ID3v2 chunk through an edit; the players' comment notes too.
TEST_F(ZUTagFiles, AWavEditKeepsTheId3FramesInfoCannotHold) {
    // Starts with a title in the ID3v2 chunk and nothing in INFO, so the edit has to move fields
    // across.
    const std::string path = dir_.file("rich.wav");
    ASSERT_TRUE(dravik::test::makeTaggedWav(path, {}, {{"title", "Old"}}));
    {
        TagLib::RIFF::WAV::File wav(path.c_str());
        addTextFrame(wav.ID3v2Tag(), "TBPM", "128");
        addComment(wav.ID3v2Tag(), "iTunNORM", " 0000");
        addComment(wav.ID3v2Tag(), "", "Mine");
        ASSERT_TRUE(wav.save());
    }
    ZUTag tag;
    ASSERT_TRUE(tag.open(ZUString(path.c_str())));
    // The user's comment is preferred over the player's note here as in an MP3.
    EXPECT_EQ(field(tag, TagComment), ZUString("Mine"));
    EXPECT_TRUE(tag.setField(TagTitle, ZUString("New")));
    ASSERT_TRUE(tag.save());
    tag.close();

    TagLib::RIFF::WAV::File wav(path.c_str());
    EXPECT_EQ(wav.InfoTag()->title(), "New");
    // Only the title was edited, yet the user's comment moved to INFO with it. One COMM frame is
    // left in the chunk, the player's note, so the comment is not kept twice.
    EXPECT_EQ(wav.InfoTag()->comment(), "Mine");
    EXPECT_TRUE(wav.ID3v2Tag()->title().isEmpty());
    EXPECT_EQ(wav.ID3v2Tag()->frameListMap()["TBPM"].size(), 1u);
    ASSERT_EQ(wav.ID3v2Tag()->frameListMap()["COMM"].size(), 1u);
    EXPECT_EQ(wav.ID3v2Tag()->comment(), " 0000");
}

// WAVs as other writers leave them, made byte by byte: INFO fields without their terminating
// zero and pad byte, an artist of one byte that is no UTF-8, and a list that declares more than
// the file holds. Every field reads whole; an edit keeps every field it did not change and
// leaves one well-formed list, which FFmpeg reads whole, and a file an edit cannot be written to safely is refused and
// left byte for byte as it was.
TEST_F(ZUTagFiles, OddWavInfoListsReadWholeAndEditIntoOneListOrAreLeftAlone) {
    using dravik::test::TagTexts;
    // info is the raw body of the list, overstated makes its declared size larger than what is
    // there, and editable says whether save must succeed.
    struct Case {
        const char* name;
        std::string info;
        uint32_t overstated;
        TagTexts shown;  // as the program shows them, by FFmpeg's names
        bool editable;
    };
    // "Old", "Pop" and "Note!" have odd lengths, so with the pad byte left out the next field
    // starts one byte earlier than a strict reader looks. The single byte E9 is no valid UTF-8 and
    // is taken as Latin-1, which gives C3 A9 in UTF-8. Literals with a zero at the end carry their
    // length, or the zero would be dropped.
    const Case cases[] = {
        {"unterminated.wav",
         infoField("INAM", "Old", false) + infoField("IART", "Artist", false) + infoField("IGNR", "Pop", false) +
             infoField("ICMT", "Note!", false),
         0,
         {{"title", "Old"}, {"artist", "Artist"}, {"genre", "Pop"}, {"comment", "Note!"}},
         true},
        {"latin1.wav",
         infoField("IART", "\xE9", false) + infoField("INAM", std::string("Old\0", 4), true),
         0,
         {{"title", "Old"}, {"artist", "\xC3\xA9"}},
         true},
        {"overstated.wav",
         infoField("INAM", std::string("Old\0", 4), true) + infoField("IART", "Artist", true),
         100,
         {{"title", "Old"}, {"artist", "Artist"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file(c.name);
        const std::string bytes = oddWav(c.info, c.overstated);
        dravik::test::writeTextFile(path, bytes);
        TagTexts before = dravik::test::probeTags(path);
        // FFmpeg takes a pad byte that is not there as part of the text ("OldI") and reads on.
        ASSERT_EQ(before["title"].substr(0, 3), "Old") << "FFmpeg reads the fixture";
        ZUTag tag;
        ASSERT_TRUE(tag.open(ZUString(path.c_str())));
        const std::pair<int, const char*> kFields[] = {
            {TagTitle, "title"}, {TagArtist, "artist"}, {TagGenre, "genre"}, {TagComment, "comment"}};
        // A field the case does not list must read as empty, not as leftovers of a neighbouring
        // field.
        for (const auto& [index, name] : kFields)
            EXPECT_EQ(field(tag, index).toStdString(), c.shown.count(name) ? c.shown.at(name) : "") << name;
        // Setting works even for the file that cannot be edited, as it does not touch the disk;
        // the refusal comes from save.
        EXPECT_TRUE(tag.setField(TagTitle, ZUString("New")));
        EXPECT_EQ(tag.save(), c.editable);
        tag.close();
        if (!c.editable) {
            EXPECT_EQ(dravik::test::readTextFile(path), bytes) << "left as it was";
            continue;
        }
        TagTexts probed = dravik::test::probeTags(path);
        // What FFmpeg must read is what the program showed before, with the title replaced. This
        // also requires the Latin-1 artist to be written back as UTF-8.
        TagTexts wanted = c.shown;
        wanted["title"] = "New";
        for (const auto& [name, text] : wanted)
            EXPECT_EQ(probed[name], text) << name;
        const std::vector<std::string> chunks = dravik::test::riffChunks(path);
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "LIST"), 1);
        ASSERT_TRUE(tag.open(ZUString(path.c_str())));
        EXPECT_EQ(field(tag, TagTitle), ZUString("New"));
        EXPECT_EQ(field(tag, TagArtist).toStdString(), c.shown.at("artist"));
    }
}

// Reads a little-endian number of width bytes, starting from the last and most significant one: 10
// 02 00 00 gives 0x210, or 528. The cast to unsigned char keeps a byte above 0x7F from being
// sign-extended over the higher bits. The caller must make sure that at + width lies within the
// string.
uint64_t le(const std::string& bytes, size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// Whether an RF64 file's sizes agree with the file, read apart from the program: 0xFFFFFFFF in
// the header and the data chunk, the ds64 chunk's RIFF size the file's length less 8, and its data
// size the one that lets the chunks end exactly at the file's end.
::testing::AssertionResult rf64SizesAgree(const std::string& wav) {
    // 48 bytes are the 12 of the header, 8 of the ds64 chunk's own header and its 28 bytes of
    // content, so the fixed offsets 20 and 28 read below are inside the string.
    if (wav.size() < 48 || wav.compare(0, 4, "RF64") != 0 || wav.compare(12, 4, "ds64") != 0)
        return ::testing::AssertionFailure() << "no RF64 header with a ds64 chunk";
    if (le(wav, 4, 4) != 0xFFFFFFFFu) return ::testing::AssertionFailure() << "RIFF size " << le(wav, 4, 4);
    if (le(wav, 20, 8) != wav.size() - 8)
        return ::testing::AssertionFailure() << "ds64 RIFF size " << le(wav, 20, 8) << " of " << wav.size() - 8;
    // The real audio size, needed in the walk because the data chunk's own 32-bit field holds only
    // the marker.
    const uint64_t data = le(wav, 28, 8);
    uint64_t at = 12;
    // Goes from chunk to chunk while a full 8-byte chunk header is left to read.
    while (at + 8 <= wav.size()) {
        uint64_t size = le(wav, at + 4, 4);
        if (wav.compare(at, 4, "data") == 0) {
            if (size != 0xFFFFFFFFu) return ::testing::AssertionFailure() << "data size " << size;
            size = data;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: a chunk of 5
        // bytes takes 8 + 5 + 1 = 14.
        at += 8 + size + size % 2;
    }
    // Too large a size jumps past the end and too small a one stops short or lands inside a chunk,
    // so only an exact match is accepted.
    if (at != wav.size()) return ::testing::AssertionFailure() << "the chunks end at " << at << " of " << wav.size();
    return ::testing::AssertionSuccess();
}

// The same file with its INFO list moved behind the audio, where only the ds64 data size finds it.
std::string infoBehindData(std::string wav) {
    // wav is a copy of the caller's string and may be cut up. The walk starts after the 12-byte
    // header.
    for (size_t at = 12; at + 8 <= wav.size();) {
        const size_t size = le(wav, at + 4, 4);
        // Stops at the audio: its size field is the marker 0xFFFFFFFF and cannot be stepped over,
        // and a list behind it would need no moving.
        if (wav.compare(at, 4, "data") == 0) break;
        if (wav.compare(at, 4, "LIST") == 0) {
            // Cut out with its header and pad byte and put at the end, so the file's length, and
            // with it the RIFF size in ds64, stays right.
            const std::string list = wav.substr(at, 8 + size + size % 2);
            wav.erase(at, list.size());
            return wav + list;
        }
        at += 8 + size + size % 2;
    }
    // No list before the audio gives an empty string, which the test's check of its fixture then
    // rejects.
    return std::string();
}

// An RF64 WAV keeps its sizes in a ds64 chunk, which TagLib's save knows nothing of: its tags are
// read (the INFO list before or behind the audio), and an edit is refused with the reason and
// leaves the file byte for byte as it was.
TEST_F(ZUTagFiles, AnRf64WavIsReadButNeverEdited) {
    const std::string made = dir_.file("made.wav");
    ASSERT_TRUE(
        makeAudio(made, 44100, 1, 0.5,
                  {"-c:a", "pcm_s16le", "-rf64", "always", "-metadata", "title=Old", "-metadata", "artist=Someone"}));
    const std::string bytes = dravik::test::readTextFile(made);
    // One reading of the encoder's file serves both variants, which differ only in where the list
    // stands.
    const std::pair<const char*, std::string> files[] = {{"rf64.wav", bytes},
                                                         {"info-behind.wav", infoBehindData(bytes)}};
    for (const auto& [name, wav] : files) {
        SCOPED_TRACE(name);
        // Checked before the edit so that a badly made fixture is not mistaken for damage done by
        // save.
        ASSERT_TRUE(rf64SizesAgree(wav)) << "the fixture";
        const std::string path = dir_.file(name);
        dravik::test::writeTextFile(path, wav);
        EXPECT_EQ(dravik::test::probeTags(path)["title"], "Old") << "FFmpeg reads the fixture";
        ZUTag tag;
        ASSERT_TRUE(tag.open(ZUString(path.c_str())));
        EXPECT_EQ(field(tag, TagTitle).toStdString(), "Old");
        EXPECT_EQ(field(tag, TagArtist).toStdString(), "Someone");
        EXPECT_TRUE(tag.setField(TagTitle, ZUString("New")));
        EXPECT_FALSE(tag.save());
        // saveRefusal is read after the failed save and before close, and its text has to name the
        // format so the user learns why.
        EXPECT_NE(tag.saveRefusal().find("RF64"), std::string::npos) << tag.saveRefusal();
        tag.close();
        const std::string after = dravik::test::readTextFile(path);
        EXPECT_EQ(after, wav) << "left as it was";
        EXPECT_TRUE(rf64SizesAgree(after));
    }
}

// Genre names map to their ID3v1 numbers after surrounding blanks are cut. Blues is number 0, a
// valid genre, so an unknown or empty name has to give -1 instead.
TEST(ZUTag, GenreNumbersAndArtistTitle) {
    const struct {
        const char* text;
        int id;
    } genres[] = {{"Rock", 17}, {"  Rock  ", 17}, {"Blues", 0}, {"", -1}, {"   ", -1}, {"No Such Genre", -1}};
    for (const auto& g : genres)
        EXPECT_EQ(ZUTag::getGenreIdFromString(ZUString(g.text)), g.id) << g.text;

    // The " - " is put in only when both parts have text; with one part empty the other stands
    // alone, without a stray separator.
    EXPECT_EQ(ZUTag::composeArtistTitleString(ZUString("A"), ZUString("T")), ZUString("A - T"));
    EXPECT_EQ(ZUTag::composeArtistTitleString(ZUString(""), ZUString("T")), ZUString("T"));
    EXPECT_EQ(ZUTag::composeArtistTitleString(ZUString("A"), ZUString("")), ZUString("A"));
    EXPECT_EQ(ZUTag::composeArtistTitleString(ZUString(""), ZUString("")), ZUString(""));
}

}  // namespace
