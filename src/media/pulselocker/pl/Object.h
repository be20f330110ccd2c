#pragma once
// The service's records as the library hands them out: every object has a type and an id,
// and a partial object carries the fields a list shows. A service object is addressed as
// "pulselocker://<type name>/<id>" (a song: "pulselocker://song/123456").

#include "media/pulselocker/pl/JSONNode.h"
#include "media/pulselocker/pl/Time.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pl {
class Object {
public:
    enum Type : int {
        Unknown = 0,
        Artist = 1,
        Chart = 2,
        Genre = 3,
        Label = 4,
        Playlist = 5,
        PlayEvent = 6,
        Release = 7,
        User = 8,
        Song = 9,
    };
    static constexpr int kTypeCount = 10;
    // The type names the service and the store use, by type.
    static const char* const s_typeStrings[kTypeCount];
};

class ObjectPartial {
public:
    ObjectPartial(int type, long long id) : type_(type), id_(id) {}
    int getType() const { return type_; }
    long long getId() const { return id_; }
    // "pulselocker://" + type name + "/" + id.
    std::string getURL() const;
    static constexpr const char* kScheme = "pulselocker://";

private:
    int type_;
    long long id_;
};

class ArtistPartial : public ObjectPartial {
public:
    // Raises the JSON errors for a record without "artist_id".
    static ArtistPartial fromJSON(const JSONNode& json);
    const std::string& getName() const { return name_; }

private:
    ArtistPartial(long long id) : ObjectPartial(Object::Artist, id) {}
    std::string name_;
};

class ReleasePartial : public ObjectPartial {
public:
    static ReleasePartial fromJSON(const JSONNode& json);
    const std::string& getTitle() const { return title_; }
    // Empty when the service gave no date or one that is no date.
    const std::optional<TimePoint>& getReleaseDate() const { return releaseDate_; }
    // The cover picture's address at one asset size; empty when there is none.
    std::string getImageURL(int assetSize) const;

private:
    ReleasePartial(long long id) : ObjectPartial(Object::Release, id) {}
    std::string title_;
    std::optional<TimePoint> releaseDate_;
    std::map<int, std::string> images_;
};

class SongPartial : public ObjectPartial {
public:
    // Raises the JSON errors for a record without "song_id" or with members of the wrong
    // kind; missing optional members read as empty or 0.
    static SongPartial fromJSON(const JSONNode& json);

    const std::string& getTitle() const { return title_; }
    int getTrackNumber() const { return track_; }
    double getBPM() const { return bpm_; }
    const std::string& getKey() const { return key_; }
    Duration getDuration() const { return duration_; }
    const std::optional<ReleasePartial>& getRelease() const { return release_; }
    const std::vector<ArtistPartial>& getArtists() const { return artists_; }

private:
    SongPartial(long long id) : ObjectPartial(Object::Song, id) {}
    std::string title_;
    int track_ = 0;
    double bpm_ = 0;
    std::string key_;
    Duration duration_{0};
    std::optional<ReleasePartial> release_;
    std::vector<ArtistPartial> artists_;
};
}  // namespace pl
