// Tempo on real songs, as a user's library holds them: Debian's packaged game music of several
// styles (the packages are in tools/bench-packages.txt; the songs are read from /usr/share at
// run time and stay out of the project), each file analysed and stored by the batch analyser,
// beside the aubio tempo tool and bpm-tools on the same file. A song's tempo is marked where
// the two peers agree; every song is listed, those where this detector differs from both peers
// by more than 4 % marked. The peers' agreement is not the truth: on several songs aubio's own
// beats fall at the tempo this detector reads while its summary agrees with bpm-tools' (whose
// range stops at 146). So the benchmark exits non-zero on what a user would call wrong: a
// four-beat song given another meter that the last release's reading (kept in kLastRelease)
// gave its own, a song of kMustRead off both peers, fewer songs near a peer than a peer has,
// or a song near a peer in the last release's reading and near neither now. Every meter
// switch is listed and counted. "--record FILE" writes this run's readings in that file's
// form.

#include "BenchTool.h"
#include "TempoPeers.h"
#include "library/batchanalysis/ZUBatchAudioDetection.h"
#include "library/database/ZUDatabase.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Two tempi this close (as a fraction of the second) are the same tempo.
constexpr double kNear = 0.04;
// Songs once read wrong (a four-beat song read as three, a song with drums read as having no
// tempo) that must stay within 4 % of a peer.
const char* const kMustRead[] = {"track7.ogg", "track15.ogg"};

// The workers analysing songs side by side (the peers run as their own processes).
constexpr unsigned kWorkers = 3;

// The last release's reading of each song: package, song and tempo, tab-separated.
const char* const kLastRelease = DRAVIK_SOURCE_TREE "/bench/tempo_last_release.tsv";

// Where each package keeps its songs: a folder of files, or an archive the songs are taken
// out of into the benchmark's own temporary folder.
struct SongSource {
    const char* package;
    const char* path;
    bool archive;
};

const SongSource kSources[] = {
    {"drascula-music", "/usr/share/scummvm/drascula/audio", false},
    {"planetblupi-music-ogg", "/usr/share/planetblupi/music", false},
    {"singularity-music", "/usr/share/games/singularity/music", false},
    {"nexuiz-music", "/usr/share/games/nexuiz/data/music.pk3", true},
    {"hyperrogue-music", "/usr/share/hyperrogue/music", false},
    {"asc-music", "/usr/share/games/asc/music", false},
    {"lincity-ng-data", "/usr/share/games/lincity-ng/music", false},
    {"extremetuxracer-data", "/usr/share/games/etr/music", false},
    {"hedgewars-data", "/usr/share/games/hedgewars/Data/Music", false},
    {"supertux-data", "/usr/share/games/supertux2/music", false},
};

bool isSong(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".ogg" || extension == ".mp3";
}

struct Song {
    std::string package, name, path;
    double ours = 0, aubio = -1, bpmTools = -1;
    // False when the batch analyser stored nothing: a file of 20 minutes or more, or one it
    // cannot read. Such songs are listed but not counted, and the peers do not hear them.
    bool analysed = false;
};

bool near(double a, double b) {
    return a > 0 && b > 0 && std::fabs(a - b) <= kNear * b;
}

std::vector<Song> findSongs(const std::string& folder) {
    std::vector<Song> songs;
    for (const SongSource& source : kSources) {
        std::string root = source.path;
        if (!fs::exists(root)) {
            std::printf("real songs: %s not installed\n", source.package);
            continue;
        }
        if (source.archive) {
            root = folder + "/" + source.package;
            fs::create_directories(root);
            if (bench::outputOf({"unzip", "-q", "-o", source.path, "-d", root}).empty() &&
                !fs::exists(root + "/sound")) {
                std::printf("real songs: %s could not be unpacked\n", source.package);
                continue;
            }
        }
        std::vector<Song> found;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && isSong(entry.path()))
                found.push_back({source.package, fs::relative(entry.path(), root).string(), entry.path().string()});
        std::sort(found.begin(), found.end(), [](const Song& a, const Song& b) { return a.path < b.path; });
        songs.insert(songs.end(), found.begin(), found.end());
    }
    return songs;
}

// bpm-tools hears the song as its tagging script feeds it: decoded to mono 32-bit float.
double bpmToolsTempo(const Song& song, const std::string& raw) {
    if (!bench::run({"ffmpeg", "-nostdin", "-v", "quiet", "-y", "-i", song.path, "-f", "f32le", "-ac", "1", "-ar",
                     "44100", raw}))
        return -1;
    const double tempo = bench::lastTempoIn(bench::outputOf({"bpm"}, raw));
    fs::remove(raw);
    return tempo;
}

// Each worker has its own library and analyser and takes the next song not yet taken.
void analyseSongs(std::vector<Song>& songs, const std::string& folder) {
    std::atomic<size_t> next{0};
    auto work = [&](unsigned worker) {
        const std::string stripes = folder + "/Stripes" + std::to_string(worker);
        const std::string raw = folder + "/song" + std::to_string(worker) + ".f32";
        fs::create_directories(stripes);
        ZUDatabase library;
        ZUBatchAudioDetection batch(ZUString(stripes.c_str()), false, false, &library);
        for (size_t i = next++; i < songs.size(); i = next++) {
            Song& song = songs[i];
            const ZUString path(song.path.c_str());
            TZUDatabaseTrack record;
            record.tags[TagFileName] = path;
            library.addOrUpdate(&record);
            batch.analyzeFileAndUpdateDatabase(path, 0);
            TZUDatabaseTrack stored;
            song.analysed =
                library.getTrackIdOnlyIfFound(-1, path, &stored) && (stored.tempo > 0 || stored.tempoNotFound);
            if (!song.analysed) continue;
            song.ours = stored.tempo;
            song.aubio = bench::lastTempoIn(bench::outputOf({"aubio", "tempo", "-i", song.path}));
            song.bpmTools = bpmToolsTempo(song, raw);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < kWorkers; w++)
        workers.emplace_back(work, w);
    for (std::thread& t : workers)
        t.join();
}

// A four-beat song read in another meter: three or seven beats in its bar's time, two thirds
// of its tempo (a dotted figure taken for the beat), or the half or double of those: the tempo
// over the peers' folded into one octave is 4/3, 3/2 or 7/4.
bool meterSwitched(double ours, double agreed) {
    if (!(ours > 0) || !(agreed > 0)) return false;
    double ratio = ours / agreed;
    while (ratio < 1)
        ratio *= 2;
    while (ratio >= 2)
        ratio /= 2;
    return near(ratio, 4.0 / 3) || near(ratio, 1.5) || near(ratio, 1.75);
}

using Readings = std::map<std::string, double>;

std::string songKey(const Song& song) {
    return song.package + "\t" + song.name;
}

Readings lastRelease() {
    Readings readings;
    std::ifstream in(kLastRelease);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.rfind('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
        readings[line.substr(0, tab)] = std::atof(line.c_str() + tab + 1);
    }
    return readings;
}

void record(const std::vector<Song>& songs, const std::string& path) {
    std::ofstream out(path);
    out << "# package\tsong\ttempo read by the last release's detector (0: no tempo)\n";
    for (const Song& s : songs)
        if (s.analysed) out << songKey(s) << '\t' << s.ours << '\n';
}

}  // namespace

// Without arguments, the packaged songs; with file names, those files alone.
int main(int argc, char** argv) {
    char folder[] = "/tmp/dravik-bench-realmusic-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::string recordTo;
    std::vector<Song> songs;
    for (int i = 1; i < argc; i++) {
        if (std::string(argv[i]) == "--record" && i + 1 < argc) {
            recordTo = argv[++i];
            continue;
        }
        songs.push_back({"given", fs::path(argv[i]).filename().string(), argv[i]});
    }
    if (songs.empty()) songs = findSongs(folder);
    if (songs.empty()) {
        std::printf("tempo: real songs within 4 %% of a peer: no songs installed\n");
        fs::remove_all(folder);
        return 1;
    }
    analyseSongs(songs, folder);
    if (!recordTo.empty()) record(songs, recordTo);
    const Readings before = lastRelease();

    int n = 0, left = 0, unrecorded = 0, ours = 0, aubio = 0, bpmTools = 0, agreedSongs = 0, agreedRight = 0,
        switches = 0, newSwitches = 0, mustReadMissed = 0;
    std::printf("%-22s %-40s %7s %7s %7s %9s %7s  %s\n", "package", "song", "ours", "before", "aubio", "bpm-tools",
                "agreed", "");
    for (const Song& s : songs) {
        if (!s.analysed) {
            std::printf("%-22s %-40s not analysed (20 minutes or longer, or unreadable)\n", s.package.c_str(),
                        s.name.c_str());
            continue;
        }
        n++;
        const bool oursNear = near(s.ours, s.aubio) || near(s.ours, s.bpmTools);
        ours += oursNear;
        aubio += near(s.aubio, s.ours) || near(s.aubio, s.bpmTools);
        bpmTools += near(s.bpmTools, s.ours) || near(s.bpmTools, s.aubio);
        const double agreed = near(s.aubio, s.bpmTools) ? (s.aubio + s.bpmTools) / 2 : 0;
        std::string note = oursNear ? "" : "differs from both peers";
        if (!oursNear && s.package == "drascula-music" &&
            std::find(std::begin(kMustRead), std::end(kMustRead), s.name) != std::end(kMustRead)) {
            mustReadMissed++;
            note += " (once read wrong)";
        }
        if (agreed > 0) {
            agreedSongs++;
            if (near(s.ours, agreed)) {
                agreedRight++;
            } else {
                note += note.empty() ? "misses the agreed tempo" : ", misses the agreed tempo";
            }
        }
        const auto last = before.find(songKey(s));
        if (meterSwitched(s.ours, agreed)) {
            switches++;
            note += ", another meter";
            if (last == before.end() || !meterSwitched(last->second, agreed)) {
                newSwitches++;
                note += " (new)";
            }
        }
        char beforeText[16] = "-";
        if (last == before.end()) {
            unrecorded++;
        } else {
            std::snprintf(beforeText, sizeof beforeText, "%.2f", last->second);
            if (!oursNear && (near(last->second, s.aubio) || near(last->second, s.bpmTools))) {
                left++;
                note += note.empty() ? "left the peers" : ", left the peers";
            }
        }
        char agreedText[16] = "-";
        if (agreed > 0) std::snprintf(agreedText, sizeof agreedText, "%.1f", agreed);
        std::printf("%-22s %-40s %7.2f %7s %7.2f %9.2f %7s  %s\n", s.package.c_str(), s.name.c_str(), s.ours,
                    beforeText, s.aubio, s.bpmTools, agreedText, note.c_str());
    }
    std::printf("tempo: real songs within 4 %% of a peer: %d/%d, aubio %d/%d, bpm-tools %d/%d\n", ours, n, aubio, n,
                bpmTools, n);
    std::printf("tempo: real songs within 4 %% of the tempo both peers agree on: %d/%d\n", agreedRight, agreedSongs);
    std::printf("tempo: meter switches on four-beat songs: %d (%d the last release did not make)\n", switches,
                newSwitches);
    fs::remove_all(folder);
    std::printf("tempo: songs once read wrong now off both peers: %d\n", mustReadMissed);
    std::printf("tempo: real songs near a peer in the last release and near neither now: %d (%d not in its readings)\n",
                left, unrecorded);
    const bool miss = newSwitches > 0 || mustReadMissed > 0 || ours < aubio || ours < bpmTools || left > 0;
    return miss ? 1 : 0;
}
