/*
 * Turns the service's JSON records into partial objects and forms their addresses. Each fromJSON
 * starts with the id, which must be there, then fills the fields the record has. A song's record
 * may hold its release and artists nested; these go through their own fromJSON, and an error they
 * raise ends the reading of the song.
 */
#include "media/pulselocker/pl/Object.h"

#include <cstdlib>

namespace pl {
// Indexed by Object::Type, so the order must follow the enum: Song = 9 finds "song".
const char* const Object::s_typeStrings[Object::kTypeCount] = {"unknown",  "artist",    "chart",   "genre", "label",
                                                               "playlist", "playEvent", "release", "user",  "song"};

std::string ObjectPartial::getURL() const {
    // A type outside 0 to 9 reads as "unknown" instead of indexing past the table.
    const char* name = type_ >= 0 && type_ < Object::kTypeCount ? Object::s_typeStrings[type_] : "unknown";
    return std::string(kScheme) + name + "/" + std::to_string(id_);
}

namespace {
std::string textOr(const JSONNode& json, const char* name) {
    return json.has(name) ? json.textAt(name) : std::string();
}
}  // namespace

ArtistPartial ArtistPartial::fromJSON(const JSONNode& json) {
    ArtistPartial artist(json.intAt("artist_id"));
    artist.name_ = textOr(json, "artist_name");
    return artist;
}

ReleasePartial ReleasePartial::fromJSON(const JSONNode& json) {
    ReleasePartial release(json.intAt("release_id"));
    release.title_ = textOr(json, "release_title");
    std::string date = textOr(json, "release_date");
    if (!date.empty()) {
        try {
            release.releaseDate_ = parseDate(date);
        } catch (const Error&) {
        }
    }
    if (json.has("album_art") && json.at("album_art").isObject()) {
        json.at("album_art").forEachMember([&](const std::string& size, const JSONNode& address) {
            char* end = nullptr;
            long number = std::strtol(size.c_str(), &end, 10);
            // Only a key that is wholly a number counts, and only with a text value: "500" is kept
            // under 500, while "500x" stops at the x and is skipped.
            if (!size.empty() && *end == '\0' && address.kind() == JSONNode::Kind::Text)
                release.images_[static_cast<int>(number)] = address.asString();
        });
    }
    return release;
}

std::string ReleasePartial::getImageURL(int assetSize) const {
    auto found = images_.find(assetSize);
    return found == images_.end() ? std::string() : found->second;
}

SongPartial SongPartial::fromJSON(const JSONNode& json) {
    SongPartial song(json.intAt("song_id"));
    song.title_ = textOr(json, "song_title");
    if (json.has("track")) song.track_ = static_cast<int>(json.intAt("track"));
    if (json.has("bpm")) song.bpm_ = json.doubleAt("bpm");
    song.key_ = textOr(json, "song_key");
    if (json.has("duration")) song.duration_ = Duration(json.intAt("duration"));
    if (json.has("release") && json.at("release").isObject())
        song.release_ = ReleasePartial::fromJSON(json.at("release"));
    if (json.has("artists"))
        for (const JSONNode& artist : json.at("artists").elements())
            song.artists_.push_back(ArtistPartial::fromJSON(artist));
    return song;
}
}  // namespace pl
