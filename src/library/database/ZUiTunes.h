#pragma once
// The user's iTunes library (its XML property-list file): its tracks and playlists, read
// once at first use, and imported into a track list: every track the library does not
// know is added, and the empty details of known tracks are filled.
//
// Threads: the main thread (browser and dialogs); database and list calls take their
// own locks.

#include "base/common/ZUString.h"
#include "media/tags/ZUTag.h"

#include <libxml/tree.h>

#include <cstdint>
#include <map>
#include <vector>

class ZUList;

class ZUiTunes {
public:
    struct iTunesTrack {
        ZUString texts[kTagFieldCount];  // indexed by TagFieldTypes; 0 stays empty
        int32_t rating = 0;              // 0..5
        int32_t size = 0;
        int32_t length = 0;  // ms
        int32_t tempo = 0;
    };
    struct iTunesPlaylist {
        ZUString name;
        ZUString persistentId;
        int32_t playlistId = -1;
        bool visible = true;
        bool distinguished = false;
        bool smart = false;
        std::vector<int32_t> items;  // track ids in order
    };

    // Reads the library file at path (an empty path finds nothing).
    explicit ZUiTunes(const ZUString& path);
    ZUiTunes(const ZUiTunes&) = delete;
    ZUiTunes& operator=(const ZUiTunes&) = delete;

    // The first of the known locations below the home folder that exists, else the last.
    static ZUString getXMLFilename();

    bool isFound() const { return found_; }
    const ZUString& getPath() const { return path_; }
    int getTotalLists() const { return found_ ? static_cast<int>(playlists_.size()) : 0; }
    const std::vector<iTunesPlaylist>& getPlaylists() const { return playlists_; }
    const std::map<int32_t, iTunesTrack>& getTracks() const { return tracks_; }

    // name "-" and id -1 unless playlist n (0-based) exists.
    bool getListDetails(int n, ZUString* name, int* id) const;
    // n -1: every track in Track ID order; else playlist n's items in order.
    bool importIntoList(ZUList* list, int n);
    static void addTrackToList(ZUList* list, const iTunesTrack* t);

private:
    bool parseXML();
    void XMLProcessTrackNode(xmlNode* dict);
    void XMLProcessPlaylistNode(xmlNode* dict);
    static void AddPlaylistItems(xmlNode* array, std::vector<int32_t>& items);

    bool found_ = false;
    ZUString path_;
    std::vector<iTunesPlaylist> playlists_;
    std::map<int32_t, iTunesTrack> tracks_;
};

// The chooser (main thread, modal) over the iTunes library of list's library: the whole
// library or one playlist into list.
void iTunesImportDialog(ZUList* list);
// The chooser over a given library.
void iTunesImportDialogFor(ZUiTunes* itunes, ZUList* list);
// The chooser's entries: "iTunes Library", then every playlist's name; entry s imports s - 1.
std::vector<ZUString> iTunesChooserEntries(const ZUiTunes& itunes);
