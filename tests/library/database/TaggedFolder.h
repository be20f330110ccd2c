#pragma once
// A music folder for adding to the library: ten artists' folders, each song a copy of one short
// MP3 file with tags of its own (artist, title, album, genre, year).

#include "AudioFixtures.h"
#include "media/tags/ZUTag.h"

#include <filesystem>
#include <string>

namespace dravik::test {

struct TaggedSong {
    std::string artist, title, album;
};

// The tags song i of a tagged folder gets.
inline TaggedSong taggedSong(int i, int count) {
    const int perArtist = count < 10 ? 1 : count / 10;
    return {"Artist " + std::to_string(i / perArtist), "Song " + std::to_string(i), "Album " + std::to_string(i / 10)};
}

// Makes folder/music with `count` songs of `seconds` each and returns its path; empty when the
// ffmpeg tool is missing.
inline std::string makeTaggedFolder(const std::string& folder, int count, double seconds) {
    const std::string source = folder + "/source.mp3";
    if (!makeAudio(source, 44100, 2, seconds, {"-c:a", "libmp3lame", "-b:a", "128k"})) return "";
    const int perArtist = count < 10 ? 1 : count / 10;
    for (int i = 0; i < count; i++) {
        const TaggedSong song = taggedSong(i, count);
        const std::string dir = folder + "/music/" + song.artist;
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/" + std::to_string(i % perArtist + 1) + " - " + song.title + ".mp3";
        std::filesystem::copy_file(source, path);
        ZUTag tag;
        if (!tag.open(ZUString(path.c_str()))) continue;
        tag.setField(TagArtist, ZUString(song.artist.c_str()));
        tag.setField(TagTitle, ZUString(song.title.c_str()));
        tag.setField(TagAlbum, ZUString(song.album.c_str()));
        tag.setField(TagGenre, ZUString("House"));
        tag.setField(TagYear, ZUString("2024"));
        tag.save();
    }
    std::filesystem::remove(source);
    return folder + "/music";
}

}  // namespace dravik::test
