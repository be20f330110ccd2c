#pragma once
// Helpers of the analysis tests: running a tool without a shell, writing raw sample files,
// and deterministic test signals.

#include <cstdint>
#include <string>
#include <vector>

namespace dravik::test {

// Runs argv[0] (searched in PATH) with the arguments, without a shell and under `timeout`
// (a stuck tool cannot hang the test), and returns its standard output and standard error
// together; exitCode receives the exit status (-1 when it could not start).
std::string captureToolOutput(const std::vector<std::string>& argv, int* exitCode = nullptr);
bool toolAvailable(const std::string& name);

void writeFloats(const std::string& path, const std::vector<float>& samples);

// A small deterministic noise source (uniform in [-1, 1)).
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed ? seed : 1) {}
    float next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<float>(state_ >> 8) / 8388608.0f - 1.0f;
    }

private:
    uint32_t state_;
};

}  // namespace dravik::test

namespace dravik::test {

// A cadence I-IV-V-I (major) or i-iv-V-i (minor, with the raised leading tone) in the key
// whose tonic is `tonic` semitones above A, played with harmonic tones and a bass an octave
// down, repeated to fill `seconds`; mono samples on the ±1 scale at 44100 Hz.
std::vector<float> cadence(int tonic, bool minor, double seconds);

}  // namespace dravik::test

namespace dravik::test {

struct BeatTrackOptions {
    double bpm = 120;
    double seconds = 30;
    bool drums = false;  // kick, snare and hi-hats; otherwise a click per beat
    double swing = 0;    // the off-beat hi-hat late by this fraction of half a beat
    double noise = 0;    // white-noise amplitude under the beats
    double drift = 0;    // the tempo wanders by this fraction up and down over 40 s
    double start = 0.3;  // seconds of silence before the first beat
    uint32_t seed = 1;
};

struct BeatTrack {
    std::vector<float> audio;   // mono, ±1 scale, 44100 Hz
    std::vector<double> beats;  // beat positions in samples
};

BeatTrack beatTrack(const BeatTrackOptions& options);

}  // namespace dravik::test

namespace dravik::test {

// The instruments of a rhythm pattern: a kick drum, a bass note (low and long, so that it
// adds to the kick's weight), a snare, a closed hi-hat and a clave (a short 2.5 kHz knock).
enum class Hit { Kick, Bass, Snare, Hat, Clave };

struct PatternHit {
    double at;  // position in the bar, in beats
    Hit hit;
    double level = 1;  // the hit's loudness against its instrument's usual level
};

struct PatternTrackOptions {
    double bpm = 120;  // beats per minute: the tempo a detector is to find
    double beatsPerBar = 4;
    std::vector<PatternHit> bar;
    double seconds = 30;
    double start = 0.3;
    double noise = 0;
    // Each hit lies off its place by up to this many milliseconds, at random: a player's timing.
    double jitterMs = 0;
    uint32_t seed = 1;
};

// The bar repeated from `start` to the end; beats holds every beat's position.
BeatTrack patternTrack(const PatternTrackOptions& options);

}  // namespace dravik::test

namespace dravik::test {

// A small set of generated songs that a tempo detector finds hard, with plain four-beat songs
// beside them: waltzes, a 7/8 song, son-clave songs, a steady tone (no tempo) and a song whose
// channels are in anti-phase. 16-bit stereo at 44100 Hz.
struct TempoCase {
    std::string name;
    std::vector<short> stereo;
    double bpm;                 // 0: the song has no tempo
    double alsoAccepted;        // a second right answer (the half of a 7/8 pulse), or 0
    std::vector<double> beats;  // in samples (the eighths of the 7/8 song)
};

std::vector<TempoCase> harderTempoSet();
// Whether a detected tempo is right for the case: within 1 % of its tempo (or of the other
// answer); for a song without tempo, none.
bool tempoIsRight(const TempoCase& c, double detected);

}  // namespace dravik::test

namespace dravik::test {

// Four-beat grooves a tempo detector must not read in another meter: four-on-the-floor (a
// kick on every beat, a bass note on every other, an off-beat hi-hat), a breakbeat, a
// half-time groove, and a 3-2 and a 2-3 son clave over a kit.
struct Groove {
    const char* name;
    std::vector<PatternHit> bar;
};
std::vector<Groove> fourBeatGrooves();
// The groove at bpm over chords that change every eight beats, with a little noise; 16-bit
// stereo at 44100 Hz.
std::vector<short> grooveSong(const Groove& groove, double bpm, double seconds = 30);
// A plain four-on-the-floor as a DJ's library holds it, every sound held or decaying into the
// next: a kick on every beat, a bass note held over every other beat, an off-beat hi-hat and a
// chord that changes every eight beats; 16-bit stereo at 44100 Hz.
std::vector<short> fourOnTheFloorSong(double bpm, double seconds);

}  // namespace dravik::test
