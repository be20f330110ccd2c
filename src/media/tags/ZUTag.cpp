#include "media/tags/ZUTag.h"

#include "base/common/ZUAudioKind.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "media/tags/ZURiffLayout.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

const char* const CTagIDs[kTagFieldCount] = {"numb", "arti", "titl", "bpmt", "time", "genr",
                                             "pkey", "comm", "albm", "trck", "year", "fnam"};

namespace {

const char* const kApeCoverItem = "COVER ART (FRONT)";

ZUString fromTagLib(const TagLib::String& s) {
    return ZUString(s.toCString(true));
}

TagLib::String toTagLib(const ZUString& s) {
    return TagLib::String(s.toStdString(), TagLib::String::UTF8);
}

ZUString numberText(unsigned int n) {
    ZUString text;
    if (n > 0) text.printf("%d", static_cast<int>(n));
    return text;
}

ZUString firstFrameText(TagLib::ID3v2::Tag* tag, const char* frameId) {
    if (!tag) return ZUString();
    const TagLib::ID3v2::FrameList& frames = tag->frameListMap()[frameId];
    return frames.isEmpty() ? ZUString() : fromTagLib(frames.front()->toString());
}

// A comment frame the user wrote, not one of the players' own notes.
TagLib::ID3v2::CommentsFrame* userComment(TagLib::ID3v2::Frame* frame) {
    auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
    if (!comment) return nullptr;
    ZUString description = fromTagLib(comment->description());
    description.makeLowercase();
    if (description.contains(ZUString("itun")) || description.contains(ZUString("cddb"))) return nullptr;
    return comment;
}

// The user's comment: the last comment frame that is not one of the players' own notes.
bool id3Comment(TagLib::ID3v2::Tag* tag, ZUString* out) {
    if (!tag) return false;
    bool found = false;
    for (TagLib::ID3v2::Frame* frame : tag->frameListMap()["COMM"]) {
        if (auto* comment = userComment(frame)) {
            *out = fromTagLib(comment->text());
            found = true;
        }
    }
    return found;
}

// ---- WAV: the RIFF INFO list and the ID3v2 chunk
//
// TagLib reads the two apart and its file reference sees the ID3v2 chunk only. A field reads
// from the ID3v2 chunk and, where that has none, from INFO. An edit leaves every field in INFO
// only (the list every WAV reader knows, and the one FFmpeg prefers over the ID3v2 chunk), so no
// reader meets two disagreeing values; frames INFO cannot hold (pictures, tempo, key) stay in
// the ID3v2 chunk.

struct WavField {
    int index;
    TagLib::String (TagLib::Tag::*text)() const;  // text fields
    void (TagLib::Tag::*setText)(const TagLib::String&);
    unsigned int (TagLib::Tag::*number)() const;  // number fields
    void (TagLib::Tag::*setNumber)(unsigned int);
};

const WavField kWavFields[] = {
    {TagArtist, &TagLib::Tag::artist, &TagLib::Tag::setArtist, nullptr, nullptr},
    {TagTitle, &TagLib::Tag::title, &TagLib::Tag::setTitle, nullptr, nullptr},
    {TagGenre, &TagLib::Tag::genre, &TagLib::Tag::setGenre, nullptr, nullptr},
    {TagComment, &TagLib::Tag::comment, &TagLib::Tag::setComment, nullptr, nullptr},
    {TagAlbum, &TagLib::Tag::album, &TagLib::Tag::setAlbum, nullptr, nullptr},
    {TagTrack, nullptr, nullptr, &TagLib::Tag::track, &TagLib::Tag::setTrack},
    {TagYear, nullptr, nullptr, &TagLib::Tag::year, &TagLib::Tag::setYear},
};

const WavField* wavField(int index) {
    for (const WavField& f : kWavFields)
        if (f.index == index) return &f;
    return nullptr;
}

// What the ID3v2 chunk holds of the field; "" when nothing.
ZUString wavId3Text(TagLib::RIFF::WAV::File* wav, const WavField& f) {
    TagLib::ID3v2::Tag* id3 = wav->ID3v2Tag();
    ZUString out;
    if (f.number)
        out = numberText((id3->*f.number)());
    else if (f.index == TagComment)
        id3Comment(id3, &out);
    else
        out = fromTagLib((id3->*f.text)());
    return out;
}

ZUString wavText(TagLib::RIFF::WAV::File* wav, const WavField& f) {
    ZUString out = wavId3Text(wav, f);
    if (!out.isEmpty()) return out;
    TagLib::RIFF::Info::Tag* info = wav->InfoTag();
    return f.number ? numberText((info->*f.number)()) : fromTagLib((info->*f.text)());
}

void clearWavId3(TagLib::RIFF::WAV::File* wav, const WavField& f) {
    TagLib::ID3v2::Tag* id3 = wav->ID3v2Tag();
    if (f.number) {
        (id3->*f.setNumber)(0);
    } else if (f.index == TagComment) {
        // Only the user's comments: the players' notes are no field of ours.
        const TagLib::ID3v2::FrameList frames = id3->frameListMap()["COMM"];
        for (TagLib::ID3v2::Frame* frame : frames)
            if (userComment(frame)) id3->removeFrame(frame);
    } else {
        (id3->*f.setText)(TagLib::String());
    }
}

void setWavInfo(TagLib::RIFF::WAV::File* wav, const WavField& f, const ZUString& value, unsigned int number) {
    TagLib::RIFF::Info::Tag* info = wav->InfoTag();
    if (f.number)
        (info->*f.setNumber)(number);
    else
        (info->*f.setText)(toTagLib(value));
}

// As setField: a field goes to INFO and leaves the ID3v2 chunk. A value equal to what the file
// shows changes nothing, so an editor that sets every field keeps INFO's own forms.
bool setWavField(TagLib::RIFF::WAV::File* wav, int index, const ZUString& value) {
    const WavField* f = wavField(index);
    if (!f) return index == TagFileName;
    unsigned int number = 0;
    if (f->number) {
        const int n = toTagLib(value).toInt();
        if (n == -1) return true;
        number = n < 0 ? 0 : static_cast<unsigned int>(n);
        if (numberText(number) == wavText(wav, *f)) return true;
    } else if (value == wavText(wav, *f)) {
        return true;
    }
    setWavInfo(wav, *f, value, number);
    clearWavId3(wav, *f);
    return true;
}

// TagLib's own INFO fields replaced by those a reader of the file's bytes finds (see
// ZURiffLayout.h), so that what the program shows is what the file holds and a save writes
// every field back, each well formed. The layout's verdict on an edit is returned.
std::string takeWavLayout(TagLib::RIFF::WAV::File* wav, const std::string& path) {
    const ZURiffLayout layout = readRiffLayout(path);
    if (!layout.wave) return std::string();
    TagLib::RIFF::Info::Tag* info = wav->InfoTag();
    auto inFile = [&layout](const TagLib::ByteVector& id) {
        for (const ZURiffInfoField& f : layout.info)
            if (id == TagLib::ByteVector(f.id.data(), 4)) return true;
        return false;
    };
    for (const auto& [id, text] : info->fieldListMap())
        if (!inFile(id)) info->removeField(id);
    for (const ZURiffInfoField& f : layout.info)
        info->setFieldText(TagLib::ByteVector(f.id.data(), 4), TagLib::String(f.text, TagLib::String::UTF8));
    return layout.unsafe;
}

// Before a save: what the ID3v2 chunk still holds of the fields moves to INFO. INFO is left as
// it is where the chunk has nothing (a date "2001-05-03" stays whole).
void moveWavFieldsToInfo(TagLib::RIFF::WAV::File* wav) {
    for (const WavField& f : kWavFields) {
        const ZUString held = wavId3Text(wav, f);
        if (held.isEmpty()) continue;
        setWavInfo(wav, f, held, f.number ? static_cast<unsigned int>((wav->ID3v2Tag()->*f.number)()) : 0);
        clearWavId3(wav, f);
    }
}

ZUString mp4Key(TagLib::MP4::Tag* tag) {
    for (const char* item : {"initialkey", "----:com.apple.iTunes:initialkey"}) {
        if (!tag->contains(item)) continue;
        TagLib::StringList texts = tag->item(item).toStringList();
        if (!texts.isEmpty()) return fromTagLib(texts.front());
    }
    return ZUString();
}

bool writeCover(const TagLib::ByteVector& picture, char** data, int* size) {
    if (picture.isEmpty()) return false;
    *data = new char[picture.size()];
    std::memcpy(*data, picture.data(), picture.size());
    *size = static_cast<int>(picture.size());
    return true;
}

bool extractID3(TagLib::ID3v2::Tag* tag, char** data, int* size) {
    if (!tag) return false;
    const TagLib::ID3v2::FrameList& frames = tag->frameListMap()["APIC"];
    if (frames.isEmpty()) return false;
    auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front());
    return picture && writeCover(picture->picture(), data, size);
}

// The item holds a description ended by a zero byte, then the picture.
bool extractAPE(TagLib::APE::Tag* tag, char** data, int* size) {
    if (!tag) return false;
    const TagLib::APE::ItemListMap& items = tag->itemListMap();
    auto it = items.find(kApeCoverItem);
    if (it == items.end()) return false;
    TagLib::ByteVector bytes = it->second.binaryData();
    int zero = bytes.find('\0');
    if (zero < 0) return false;
    return writeCover(bytes.mid(static_cast<unsigned int>(zero) + 1), data, size);
}

bool extractMP4(TagLib::MP4::Tag* tag, char** data, int* size) {
    if (!tag || !tag->contains("covr")) return false;
    TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
    return !covers.isEmpty() && writeCover(covers.front().data(), data, size);
}

bool extractFLAC(TagLib::FLAC::File* file, char** data, int* size) {
    TagLib::List<TagLib::FLAC::Picture*> pictures = file->pictureList();
    if (!pictures.isEmpty()) return writeCover(pictures.front()->data(), data, size);
    return file->hasID3v2Tag() && extractID3(file->ID3v2Tag(), data, size);
}

bool extractASF(TagLib::ASF::Tag* tag, char** data, int* size) {
    if (!tag) return false;
    const TagLib::ASF::AttributeListMap& attributes = tag->attributeListMap();
    auto it = attributes.find("WM/Picture");
    if (it == attributes.end() || it->second.isEmpty()) return false;
    TagLib::ASF::Picture picture = it->second.front().toPicture();
    return picture.isValid() && writeCover(picture.picture(), data, size);
}

// The reader of the kind the file's bytes show, where its name names another: a reader picked by
// the name searches the whole file, forwards and back, for frames it never finds. nullptr where
// no reader knows the kind (an ADTS AAC stream has none).
TagLib::File* contentReader(const ZUString& path, ZUAudioKind held) {
    const std::string name = path.toFileSystem();
    const char* file = name.c_str();
    constexpr auto kStyle = TagLib::AudioProperties::Average;
    switch (held) {
        case ZUAudioKind::kMpeg:
            return new TagLib::MPEG::File(file, true, kStyle);
        case ZUAudioKind::kMp4:
            return new TagLib::MP4::File(file, true, kStyle);
        case ZUAudioKind::kOgg:
            return new TagLib::Ogg::Vorbis::File(file, true, kStyle);
        case ZUAudioKind::kAsf:
            return new TagLib::ASF::File(file, true, kStyle);
        case ZUAudioKind::kFlac:
            return new TagLib::FLAC::File(file, true, kStyle);
        case ZUAudioKind::kWav:
            return new TagLib::RIFF::WAV::File(file, true, kStyle);
        case ZUAudioKind::kAiff:
            return new TagLib::RIFF::AIFF::File(file, true, kStyle);
        case ZUAudioKind::kAdts:
        case ZUAudioKind::kAu:
        case ZUAudioKind::kUnknown:
            break;
    }
    return nullptr;
}

}  // namespace

ZUTag::ZUTag() = default;

ZUTag::~ZUTag() {
    close();
}

void ZUTag::close() {
    open_ = false;
    ref_.reset();
    wavUnsafe_.clear();
    adts_ = ZUAdtsLength();
    adtsStream_ = false;
    newId3_.reset();
    taggedPath_.clear();
}

bool ZUTag::open(const ZUString& path) {
    close();
    path_ = path;
    // Never a pipe or a device: TagLib would wait on it for ever.
    if (!path.endsWith(ZUString("$")) && !FileIsRegular(path)) return false;
    fileName_ = path.getName();
    ZUString tagged = path;
    if (path.endsWithNoCase(ZUString(".cdg"))) {
        ZUString base = path.left(path.len() - 3);
        tagged = base + ZUString("mp3");
        if (!FileExists(tagged)) tagged = base + ZUString("wav");
    }
    try {
        const ZUAudioKind held = audioKindOfContent(tagged);
        const bool misnamed = held != ZUAudioKind::kUnknown && held != audioKindOfName(tagged);
        TagLib::File* reader = misnamed ? contentReader(tagged, held) : nullptr;
        taggedPath_ = tagged.toFileSystem();
        if (misnamed && held == ZUAudioKind::kAdts) {
            // No reader measures it; its ID3v2 tag is read where it has one (without one, the
            // MPEG reader would look for one through the whole stream, and might take noise in
            // it for one: an edit then makes one of its own).
            adts_ = adtsLengthOf(tagged);
            adtsStream_ = true;
            if (adts_.soundStart > 0) {
                ref_ = std::make_unique<TagLib::FileRef>(new TagLib::MPEG::File(taggedPath_.c_str(), false));
            } else {
                ref_ = std::make_unique<TagLib::FileRef>();
                newId3_ = std::make_unique<TagLib::ID3v2::Tag>();
            }
        } else if (reader) {
            ref_ = std::make_unique<TagLib::FileRef>(reader);
        } else if ((held != ZUAudioKind::kUnknown ? held : audioKindOfName(tagged)) == ZUAudioKind::kMpeg &&
                   !mpegFramesChain(tagged)) {
            // Frames that never follow one another are noise (a damaged file): the MPEG reader
            // would search all of it for them, byte by byte, to measure a length it has not.
            ref_ = std::make_unique<TagLib::FileRef>(new TagLib::MPEG::File(tagged.toFileSystem().c_str(), false));
        } else {
            ref_ = std::make_unique<TagLib::FileRef>(tagged.toFileSystem().c_str(), true,
                                                     TagLib::AudioProperties::Average);
        }
    } catch (const std::exception&) {
        ref_.reset();
    }
    if (auto* wav = ref_ && !ref_->isNull() ? dynamic_cast<TagLib::RIFF::WAV::File*>(ref_->file()) : nullptr)
        wavUnsafe_ = takeWavLayout(wav, tagged.toFileSystem());
    getTagAndCopyToBuffer(ref_.get(), TagArtist, &artist_);
    getTagAndCopyToBuffer(ref_.get(), TagTitle, &title_);
    if (artist_.isEmpty() && title_.isEmpty()) {
        int length = 0;
        int at = fileName_.find(ZUString(" - "), &length);
        if (at >= 0) {
            artist_ = fileName_.left(at);
            title_ = fileName_.substr(at + length, fileName_.len() - at - length);
        } else {
            title_ = fileName_;
        }
    }
    open_ = true;
    return true;
}

bool ZUTag::getField(int index, ZUString* out) {
    if (!out) return false;
    switch (index) {
        case TagArtist:
        case TagTitle:
            if (open_) {
                *out = index == TagArtist ? artist_ : title_;
            } else {
                getTagAndCopyToBuffer(ref_.get(), index, out);
            }
            return true;
        case TagTempo:
        case TagGenre:
        case TagKey:
        case TagComment:
        case TagAlbum:
        case TagTrack:
        case TagYear:
            getTagAndCopyToBuffer(ref_.get(), index, out);
            return true;
        case TagFileName:
            *out = path_;
            return true;
        default:
            *out = ZUString();
            return true;
    }
}

void ZUTag::getTagAndCopyToBuffer(TagLib::FileRef* ref, int index, ZUString* out) {
    if (!out) return;
    *out = ZUString();
    if (!ref || ref->isNull() || !ref->tag()) return;
    TagLib::Tag* tag = ref->tag();
    TagLib::File* file = ref->file();
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        if (const WavField* f = wavField(index)) *out = wavText(wav, *f);
        return;
    }
    auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file);
    auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file);
    switch (index) {
        case TagArtist:
            *out = fromTagLib(tag->artist());
            break;
        case TagTitle:
            *out = fromTagLib(tag->title());
            break;
        case TagGenre:
            *out = fromTagLib(tag->genre());
            break;
        case TagAlbum:
            *out = fromTagLib(tag->album());
            break;
        case TagTempo:
            if (mpeg) {
                *out = firstFrameText(mpeg->ID3v2Tag(), "TBPM");
            } else if (mp4 && mp4->tag() && mp4->tag()->contains("tmpo")) {
                int tempo = mp4->tag()->item("tmpo").toInt();
                if (tempo > 0) *out = numberText(static_cast<unsigned>(tempo));
            }
            break;
        case TagKey:
            if (mpeg) {
                *out = firstFrameText(mpeg->ID3v2Tag(), "TKEY");
            } else if (mp4 && mp4->tag()) {
                *out = mp4Key(mp4->tag());
            }
            break;
        case TagComment:
            if (!(mpeg && id3Comment(mpeg->ID3v2Tag(), out))) *out = fromTagLib(tag->comment());
            break;
        case TagTrack:
            *out = numberText(tag->track());
            break;
        case TagYear:
            *out = numberText(tag->year());
            break;
        default:
            break;
    }
}

TagLib::Tag* ZUTag::editedTag() const {
    if (ref_ && !ref_->isNull() && ref_->tag()) return ref_->tag();
    return newId3_.get();
}

bool ZUTag::setField(int index, const ZUString& value) {
    TagLib::Tag* tag = editedTag();
    if (!tag) return false;
    if (auto* wav = ref_ && !ref_->isNull() ? dynamic_cast<TagLib::RIFF::WAV::File*>(ref_->file()) : nullptr)
        return setWavField(wav, index, value);
    switch (index) {
        case TagArtist:
            tag->setArtist(toTagLib(value));
            return true;
        case TagTitle:
            tag->setTitle(toTagLib(value));
            return true;
        case TagGenre:
            tag->setGenre(toTagLib(value));
            return true;
        case TagComment:
            tag->setComment(toTagLib(value));
            return true;
        case TagAlbum:
            tag->setAlbum(toTagLib(value));
            return true;
        case TagTrack:
        case TagYear: {
            int n = toTagLib(value).toInt();
            if (n == -1) return true;
            unsigned int number = n < 0 ? 0 : static_cast<unsigned int>(n);
            if (index == TagTrack) {
                tag->setTrack(number);
            } else {
                tag->setYear(number);
            }
            return true;
        }
        case TagFileName:
            return true;
        default:
            return false;
    }
}

bool ZUTag::save() {
    if (!ref_) return false;
    if (!wavUnsafe_.empty()) {
        // TagLib would write a second tag beside the first, which readers still take.
        ZULOG("tag: not saving the tags of '%s': %s", path_.toStdString().c_str(), wavUnsafe_.c_str());
        return false;
    }
    bool ok = false;
    try {
        auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(ref_->file());
        if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(ref_->file())) moveWavFieldsToInfo(wav);
        if (newId3_)
            ok = writeTagAhead();
        else if (adtsStream_ && mpeg)
            ok = mpeg->save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                            TagLib::File::DoNotDuplicate);
        else
            ok = !ref_->isNull() && ref_->save();
    } catch (const std::exception&) {
        ok = false;
    }
    ZULOG("tag: after saving %s", ok ? "OK" : "NOT ok");
    return ok;
}

// The file whole after the tag: the stream's bytes move, unchanged. On the copy a save writes.
bool ZUTag::writeTagAhead() {
    const TagLib::ByteVector tag = newId3_->render();
    std::fstream file(taggedPath_, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) return false;
    std::string stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.eof() && file.fail()) return false;
    file.clear();
    file.seekp(0);
    file.write(tag.data(), static_cast<std::streamsize>(tag.size()));
    file.write(stream.data(), static_cast<std::streamsize>(stream.size()));
    file.flush();
    if (!file) return false;
    // What this object read no longer describes the file: an edit after this one opens it again.
    newId3_.reset();
    ref_ = std::make_unique<TagLib::FileRef>();
    return true;
}

bool ZUTag::getAudioProperties(int& sampleRate, int& channels, int& bitDepth, int& bitRateKbps, int& lengthMs,
                               int& fileSize) {
    if (!ref_) return false;
    sampleRate = channels = bitRateKbps = lengthMs = fileSize = -1;
    if (adts_.frames > 0 && adts_.sampleRate > 0) {
        sampleRate = adts_.sampleRate;
        channels = adts_.channels;
        bitDepth = 16;
        lengthMs = static_cast<int>(adts_.frames * 1000 / adts_.sampleRate);
        bitRateKbps = lengthMs > 0 ? static_cast<int>(adts_.bytes * 8 / lengthMs) : 0;
        fileSize = static_cast<int>(adts_.fileBytes);
        return true;
    }
    if (ref_->isNull() || !ref_->audioProperties()) return false;
    TagLib::AudioProperties* p = ref_->audioProperties();
    sampleRate = p->sampleRate();
    channels = p->channels();
    bitDepth = 16;
    bitRateKbps = p->bitrate();
    lengthMs = p->lengthInSeconds() * 1000;
    fileSize = static_cast<int>(ref_->file()->length());
    return true;
}

bool ZUTag::getPictureData(char** data, int* size) {
    if (!open_ || !ref_ || ref_->isNull()) return false;
    return getTagPicture(*ref_, data, size);
}

bool ZUTag::getTagPicture(const TagLib::FileRef& ref, char** data, int* size) {
    if (!data || !size) return false;
    *data = nullptr;
    TagLib::File* file = ref.file();
    if (!file) return false;
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        if (mpeg->hasID3v2Tag() && extractID3(mpeg->ID3v2Tag(), data, size)) return true;
        return mpeg->hasAPETag() && extractAPE(mpeg->APETag(), data, size);
    }
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file))
        return mp4->hasMP4Tag() && extractMP4(mp4->tag(), data, size);
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) return extractFLAC(flac, data, size);
    if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file)) return extractASF(asf->tag(), data, size);
    if (auto* ape = dynamic_cast<TagLib::APE::File*>(file))
        return ape->hasAPETag() && extractAPE(ape->APETag(), data, size);
    if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(file))
        return mpc->hasAPETag() && extractAPE(mpc->APETag(), data, size);
    if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(file))
        return wv->hasAPETag() && extractAPE(wv->APETag(), data, size);
    return false;
}

ZUString ZUTag::composeArtistTitleString(ZUString artist, ZUString title) {
    if (!artist.isEmpty() && !title.isEmpty()) return artist + ZUString(" - ") + title;
    return artist.isEmpty() ? title : artist;
}

int ZUTag::getGenreIdFromString(ZUString genre) {
    if (genre.isEmpty()) return -1;
    genre.trim();
    if (genre.isEmpty()) return -1;
    int id = TagLib::ID3v1::genreIndex(toTagLib(genre));
    return id >= 255 || id < 0 ? -1 : id;
}

void ZUTag::getTagID(int index, char* out) {
    std::memcpy(out, CTagIDs[index], 5);
}

const char* ZUTag::getTagID2(int index) {
    return CTagIDs[index];
}

int ZUTag::getTagID(const char* id) {
    if (!id) return -1;
    for (int i = 0; i < kTagFieldCount; i++)
        if (std::strcmp(CTagIDs[i], id) == 0) return i;
    return -1;
}
