/*
 * Loads an iTunes XML property list into memory and copies its tracks, all of them or one
 * playlist's, into a ZUList and the database behind it. The first call of iTunesLibrary picks the
 * file and parses it whole; later calls share that result. Tracks go into a map by their id, while
 * playlists hold only ids, which are looked up at import, so the two sections may come in either
 * order. Both kinds of import pass through addTrackToList, which merges a track into its database
 * record or makes a new one, then appends a row for it.
 */
#include "library/database/ZUiTunes.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUUtils.h"
#include "base/common/ZUXml.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include "signal/dspcore/PitchKeys.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Tried in this order, so an earlier entry wins when several exist. They are joined straight onto
// userHomeDir, which ends in a separator, hence no leading slash.
const char* const kLibraryLocations[] = {
    "Music/iTunes/iTunes Music Library.xml",
    "Music/iTunes/iTunes Library.xml",
    "Documents/iTunes/iTunes Music Library.xml",
    "Documents/iTunes/iTunes Library.xml",
};

ZUString userHomeDir() {
    const char* home = std::getenv("HOME");
    ZUString dir(home ? home : "");
    if (!dir.isEmpty()) dir.appendSeparatorIfNeeded();
    return dir;
}

// libxml2 also keeps the white space between tags as text nodes among the siblings, so each walk
// below has to test for elements.
bool isElement(xmlNode* node) {
    return node && node->type == XML_ELEMENT_NODE;
}

// The next element after node that holds a value: text and unknown elements are passed over.
xmlNode* nextValue(xmlNode* node) {
    for (node = node->next; node; node = node->next)
        if (isElement(node) && XMLGetNodeType(node) != xmlNodeOther) return node;
    return nullptr;
}

ZUString keyName(xmlNode* key) {
    ZUString name;
    XMLGetNodeContentString(key, name);
    return name;
}

bool keyIs(const ZUString& key, const char* name) {
    return key.icmp(ZUString(name)) == 0;
}

}  // namespace

// Threads that arrive during the first read wait for it to finish. The file is not read again
// afterwards, so changes iTunes makes later do not show in this object.
ZUiTunes& ZUDatabase::iTunesLibrary() {
    std::call_once(iTunesRead_, [this] { iTunes_ = std::make_unique<ZUiTunes>(ZUiTunes::getXMLFilename()); });
    return *iTunes_;
}

// A missing file is not logged as a parsing error; it just leaves found_ false, which makes the
// imports and list queries return nothing.
ZUiTunes::ZUiTunes(const ZUString& path) : path_(path) {
    if (!path_.isEmpty() && FileExists(path_)) {
        found_ = parseXML();
        if (!found_) ZULOG("error: iTunes XML parsing");
    }
    ZULOG("iTunesIsOK = %d (xml='%s')", found_ ? 1 : 0, path_.toStdString().c_str());
}

// The system's own setting counts only if its file exists. The result can name a file that does
// not exist, so the constructor checks again.
ZUString ZUiTunes::getXMLFilename() {
    ZUString path;
    if (getSystemITunesLibraryPath(&path) && FileExists(path)) return path;
    ZUString home = userHomeDir();
    for (const char* location : kLibraryLocations) {
        path = home + ZUString(location);
        if (FileExists(path)) return path;
    }
    return path;
}

// Succeeds once a root dictionary is found, even if it holds no tracks or playlists. After the
// document is loaded there is no early return, so every path reaches xmlFreeDoc.
bool ZUiTunes::parseXML() {
    xmlDoc* doc = readXMLFile(path_.toStdString().c_str());
    if (!doc) {
        ZULOG("parseITunesXML - XML not parsed successfully");
        return false;
    }
    xmlNode* root = xmlDocGetRootElement(doc);
    bool ok = false;
    if (!root) {
        ZULOG("parseITunesXML - XML is empty");
    } else if (XMLGetNodeType(root) != xmlNodePlist) {
        ZULOG("parseITunesXML - XML root node not OK");
    } else {
        xmlNode* dict = root->children;
        while (dict && !(isElement(dict) && XMLGetNodeType(dict) == xmlNodeDict))
            dict = dict->next;
        if (!dict) {
            ZULOG("parseITunesXML - XML root dict not found");
        } else {
            // A property list writes a dictionary as alternating siblings, a key element and then
            // its value, so the loop takes two elements a turn.
            for (xmlNode* node = dict->children; node; node = node->next) {
                if (!isElement(node) || XMLGetNodeType(node) != xmlNodeKey) continue;
                xmlNode* value = nextValue(node);
                if (!value) break;
                ZUString key = keyName(node);
                int type = XMLGetNodeType(value);
                if (key == ZUString("Tracks") && type == xmlNodeDict) {
                    // The keys between these dictionaries repeat the track ids and are passed
                    // over; the id is read from inside each track.
                    for (xmlNode* t = value->children; t; t = t->next)
                        if (isElement(t) && XMLGetNodeType(t) == xmlNodeDict) XMLProcessTrackNode(t);
                } else if (key == ZUString("Playlists") && type == xmlNodeArray) {
                    for (xmlNode* p = value->children; p; p = p->next)
                        if (isElement(p) && XMLGetNodeType(p) == xmlNodeDict) XMLProcessPlaylistNode(p);
                }
                // Moves onto the value, so that the loop's own step goes on to the next key.
                node = value;
            }
            ok = true;
        }
    }
    xmlFreeDoc(doc);
    return ok;
}

namespace {
// Track keys whose text goes to a tag field as it stands.
struct KeyToTag {
    const char* key;
    TagFieldTypes tag;
};
// Keys that need a number or a conversion are left out here and have their own branches in
// XMLProcessTrackNode.
constexpr KeyToTag kPlainTextKeys[] = {
    {"Name", TagTitle},       {"Artist", TagArtist}, {"Album", TagAlbum},        {"Genre", TagGenre},
    {"Comments", TagComment}, {"Year", TagYear},     {"Track Number", TagTrack}, {"MusicalKey", TagKey},
};
}  // namespace

// Gathers the details in a local track, since the id may come after other keys, and stores it only
// if an id was seen. A second track with the same id replaces the first.
void ZUiTunes::XMLProcessTrackNode(xmlNode* dict) {
    iTunesTrack track;
    bool hasId = false;
    int32_t id = 0;
    for (xmlNode* node = dict->children; node; node = node->next) {
        if (!isElement(node) || XMLGetNodeType(node) != xmlNodeKey) continue;
        xmlNode* value = nextValue(node);
        if (!value) break;
        ZUString key = keyName(node);
        // Done before the type check, so that skipping a value of another kind still moves past
        // it.
        node = value;
        int type = XMLGetNodeType(value);
        if (type != xmlNodeInteger && type != xmlNodeString) continue;
        // The value is read both as text and as a number because keys differ in what they need: a
        // year is an integer in the XML but kept as text, and BPM uses both.
        ZUString text;
        XMLGetNodeContentString(value, text);
        int number = XMLGetNodeContentInt(value);
        const KeyToTag* plain = std::find_if(std::begin(kPlainTextKeys), std::end(kPlainTextKeys),
                                             [&](const KeyToTag& entry) { return keyIs(key, entry.key); });
        if (plain != std::end(kPlainTextKeys)) {
            track.texts[plain->tag] = text;
        } else if (keyIs(key, "Track ID")) {
            id = number;
            hasId = true;
        } else if (keyIs(key, "BPM")) {
            track.texts[TagTempo] = text;
            track.tempo = number;
        } else if (keyIs(key, "Total Time")) {
            track.length = number;
            track.texts[TagTime] = ZUDatabase::lengthText(number);
        } else if (keyIs(key, "Location")) {
            // The file is given as a URL, while the database looks tracks up by local path. If
            // this stays empty, addTrackToList passes the track over.
            convertURLToLocalFile(text, track.texts[TagFileName]);
        } else if (keyIs(key, "Size")) {
            track.size = number;
        } else if (keyIs(key, "Rating")) {
            // iTunes counts 20 for each star, so 80 becomes 4; the integer division drops half
            // stars, so 50 becomes 2.
            track.rating = number / 20;
        }
    }
    if (hasId) tracks_[id] = track;
}

// Collects all keys before deciding whether to keep the playlist, as the ones that rule it out may
// come in any order.
void ZUiTunes::XMLProcessPlaylistNode(xmlNode* dict) {
    iTunesPlaylist playlist;
    bool folder = false;
    // A key whose value is of another kind reuses the previous value.
    bool flag = false;
    int number = 0;
    ZUString text;
    for (xmlNode* node = dict->children; node; node = node->next) {
        if (!isElement(node) || XMLGetNodeType(node) != xmlNodeKey) continue;
        xmlNode* value = nextValue(node);
        if (!value) break;
        ZUString key = keyName(node);
        node = value;
        switch (XMLGetNodeType(value)) {
            case xmlNodeBool:
                flag = XMLGetNodeContentBool(value);
                break;
            case xmlNodeInteger:
                number = XMLGetNodeContentInt(value);
                break;
            case xmlNodeString:
                XMLGetNodeContentString(value, text);
                break;
            default:
                break;
        }
        if (keyIs(key, "Name")) {
            playlist.name = text;
        } else if (keyIs(key, "Playlist ID")) {
            playlist.playlistId = number;
        } else if (keyIs(key, "Playlist Persistent ID")) {
            playlist.persistentId = text;
        } else if (keyIs(key, "Visible")) {
            playlist.visible = flag;
        } else if (keyIs(key, "Master")) {
            // The key's presence counts here, not its value. This list is the whole library, which
            // importIntoList already offers as -1.
            playlist.visible = false;
        } else if (keyIs(key, "Folder")) {
            folder = flag;
        } else if (keyIs(key, "Distinguished Kind")) {
            playlist.distinguished = true;
        } else if (keyIs(key, "Smart Info") || keyIs(key, "Smart Criteria")) {
            playlist.smart = true;
        } else if (keyIs(key, "Playlist Items") && XMLGetNodeType(value) == xmlNodeArray) {
            // The kind is checked because the items are read from this node itself, not from the
            // variables filled above.
            AddPlaylistItems(value, playlist.items);
        }
    }
    // Dropped lists take no index, so the n of getListDetails and importIntoList counts only the
    // kept ones.
    if (folder || !playlist.visible || playlist.name.isEmpty()) return;
    if (playlist.smart && !playlist.distinguished) playlist.name += ZUString(" (smart list)");
    playlists_.push_back(std::move(playlist));
}

// Each entry is a small dictionary around a track id. Any integer in it is taken without looking
// at its key; order and repeats are kept.
void ZUiTunes::AddPlaylistItems(xmlNode* array, std::vector<int32_t>& items) {
    for (xmlNode* dict = array->children; dict; dict = dict->next) {
        if (!isElement(dict) || XMLGetNodeType(dict) != xmlNodeDict) continue;
        for (xmlNode* value = dict->children; value; value = value->next)
            if (isElement(value) && XMLGetNodeType(value) == xmlNodeInteger)
                items.push_back(XMLGetNodeContentInt(value));
    }
}

// The outputs are set before the checks, so they are defined on failure too; either pointer may be
// null.
bool ZUiTunes::getListDetails(int n, ZUString* name, int* id) const {
    if (name) *name = ZUString("-");
    if (id) *id = -1;
    if (!found_ || n < 0 || n >= static_cast<int>(playlists_.size())) return false;
    if (name) *name = playlists_[static_cast<size_t>(n)].name;
    if (id) *id = playlists_[static_cast<size_t>(n)].playlistId;
    return true;
}

// True means that the source existed, not that rows were added: tracks without a file are passed
// over on the way.
bool ZUiTunes::importIntoList(ZUList* list, int n) {
    if (!list || !found_) return false;
    if (n == -1) {
        for (const auto& [id, track] : tracks_)
            addTrackToList(list, &track);
        return true;
    }
    if (n < 0 || n >= static_cast<int>(playlists_.size())) return false;
    for (int32_t item : playlists_[static_cast<size_t>(n)].items) {
        // A playlist may name an id that has no entry among the tracks; such items are skipped.
        auto it = tracks_.find(item);
        if (it != tracks_.end()) addTrackToList(list, &it->second);
    }
    return true;
}

void ZUiTunes::addTrackToList(ZUList* list, const iTunesTrack* t) {
    // A track without a file (a stream, a purchase not downloaded) has nothing to play, and
    // all such tracks would share one record under the empty path.
    if (!list || !t || t->texts[TagFileName].isEmpty()) return;
    ZUDatabase* db = list->library();
    const ZUString& path = t->texts[TagFileName];
    const std::string keyName = t->texts[TagKey].toStdString();
    TZUDatabaseTrack record;
    // Looks for a record with the same path and, if there is one, starts from its current
    // contents, so what is not touched below is kept.
    if (db->getTrackIdOnlyIfFound(-1, path, &record)) {
        // These seven texts replace whatever the record held; the details after them are taken
        // only where the record lacks its own.
        for (int field : {TagArtist, TagTitle, TagGenre, TagComment, TagAlbum, TagTrack, TagYear})
            record.tags[field] = t->texts[field];
        // The key's text and its index are set together so that they cannot disagree; tempo and
        // time below are paired with their numbers in the same way.
        if (record.tags[TagKey].isEmpty()) {
            record.tags[TagKey] = t->texts[TagKey];
            record.keyIndex = getPitchKeyIndex(keyName.c_str());
        }
        if (record.tags[TagTempo].isEmpty()) {
            record.tags[TagTempo] = t->texts[TagTempo];
            record.tempo = static_cast<float>(t->tempo);
        }
        // Either half missing replaces both: a record with a time text but a length of 0 ms gets
        // the text and length from iTunes.
        if (record.tags[TagTime].isEmpty() || record.lengthMs < 1) {
            record.tags[TagTime] = t->texts[TagTime];
            record.lengthMs = t->length;
        }
        if (record.rating <= 0) record.rating = static_cast<float>(t->rating);
        if (record.size < 1) record.size = t->size;
        if (record.mediaType < 1) record.mediaType = ZUDatabase::getFileMediaType(path);
    } else {
        ZUDatabase::resetTrack(&record, true);
        // Copies every field, including the file name by which a later import finds this record
        // again.
        for (int i = 0; i < kTagFieldCount; i++)
            record.tags[i] = t->texts[i];
        record.genreIds[0] = ZUTag::getGenreIdFromString(t->texts[TagGenre]);
        if (!keyName.empty()) record.keyIndex = getPitchKeyIndex(keyName.c_str());
        record.tempo = static_cast<float>(t->tempo);
        record.lengthMs = t->length;
        record.rating = static_cast<float>(t->rating);
        record.size = t->size;
        record.mediaType = ZUDatabase::getFileMediaType(path);
    }
    // The record has to be stored first, because the row refers to it by the id returned here. A
    // negative id means there is nothing to refer to, so no row is added.
    int id = db->addOrUpdate(&record);
    if (!list || id < 0) return;
    TZUListTrack row;
    row.trackId = id;
    list->addLine(row, -1, true, true);
}

// The entries must follow getPlaylists one for one, since the chosen position becomes the import
// number: entry 0 gives -1, the whole library, and entry 3 gives playlist 2.
std::vector<ZUString> iTunesChooserEntries(const ZUiTunes& itunes) {
    std::vector<ZUString> entries{ZUString("iTunes Library")};
    for (const auto& playlist : itunes.getPlaylists())
        entries.push_back(playlist.name);
    return entries;
}

// The list must not be null, as its library is asked for at once. The first use may include the
// time to read the whole XML file.
void iTunesImportDialog(ZUList* list) {
    iTunesImportDialogFor(&list->library()->iTunesLibrary(), list);
}
