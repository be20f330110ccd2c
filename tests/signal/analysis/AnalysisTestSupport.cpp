/*
 * Synthesises test audio whose tempo, beat positions and key are known from its parameters, and
 * judges detected tempos against them; a few small helpers run outside tools, look them up and
 * dump samples. Each instrument voice adds itself into a mono float buffer at a sample position
 * and stops at the buffer's end. The track builders place these voices on a beat grid and return
 * the audio with its beats, counted in samples, and the song builders mix in chords and interleave
 * 16-bit stereo. The rate is 44100 throughout. Noisy voices share one seeded source per track, so
 * the order of calls decides which noise values each hit receives.
 */
#include "AnalysisTestSupport.h"

#include "ToolRunner.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace dravik::test {

// The tool's two output streams come back merged in one string. Pass a null exitCode when the
// status does not matter.
std::string captureToolOutput(const std::vector<std::string>& argv, int* exitCode) {
    ToolRun run = runToolCapture(argv, ToolOutput::StdoutAndStderr, 120);
    if (exitCode) *exitCode = run.exitCode;
    return run.output;
}

bool toolAvailable(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The last entry has no colon after it, so its end becomes the string's size and start then
    // moves one past it, which ends the loop. For "a:b" start goes 0, 2, 4 against a size of 3.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Writes the samples as bare floats in the machine's byte order, with no header, so a reader must
// already know the rate and the channel count. An existing file is replaced.
void writeFloats(const std::string& path, const std::vector<float>& samples) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(samples.data(), sizeof(float), samples.size(), f);
    std::fclose(f);
}

}  // namespace dravik::test

namespace dravik::test {

namespace {

// Mixes one decaying note into out, leaving what is already there. MIDI note 69 is 440 Hz and 12
// notes make an octave, so 57 gives 220 Hz.
void addTone(std::vector<float>& out, size_t start, size_t length, double midiNote, double amplitude) {
    const double f0 = 440.0 * std::pow(2.0, (midiNote - 69.0) / 12.0);
    // The inner min keeps the unsigned subtraction from wrapping: a start beyond the buffer gives
    // length 0, and a note that runs over the end is cut.
    length = std::min(length, out.size() - std::min(start, out.size()));
    std::vector<double> tone(length, 0.0);
    for (int h = 1; h <= 6; h++) {
        const double w = 2 * M_PI * f0 * h / 44100.0;
        // Partials rise with h, so the first one above 16 kHz ends the series; this keeps high
        // notes well below the 22050 Hz limit, where they would alias.
        if (f0 * h > 16000) break;
        const double a = amplitude / (h * h);  // soft tones: partials fall off fast
        // A rotating phasor: sin of the running phase without a sine per sample.
        const double c = std::cos(w), sn = std::sin(w);
        double re = 1, im = 0;
        for (size_t i = 0; i < length; i++) {
            // Reads im before the rotation, so each partial starts at sin(0) = 0 and the note
            // begins without a step.
            tone[i] += a * im;
            // The new re waits in r because the next line still needs the old one; overwriting it
            // early would distort the rotation and the amplitude would drift.
            const double r = re * c - im * sn;
            im = re * sn + im * c;
            re = r;
        }
    }
    for (size_t i = 0; i < length; i++) {
        const double t = static_cast<double>(i) / 44100.0;
        // The attack is linear over 1/50 s, or 882 samples, and the decay leaves about 22% after
        // one second.
        const double envelope = std::min(1.0, t * 50) * std::exp(-1.5 * t);
        out[start + i] += static_cast<float>(envelope * tone[i]);
    }
}

}  // namespace

std::vector<float> cadence(int tonic, bool minor, double seconds) {
    const size_t total = static_cast<size_t>(seconds * 44100);
    std::vector<float> out(total, 0.0f);
    const int root = 57 + tonic;  // A3 upward
    const int third = minor ? 3 : 4;
    // Chord roots and qualities: I (2 beats), IV, V (major in both modes), I (2 beats).
    struct Chord {
        // Both are in semitones: offset from the key's root to the chord's root, and third from
        // the chord's root to its third, 4 for major and 3 for minor.
        int offset, third;
        double beats;
    };
    const Chord chords[] = {{0, third, 2}, {5, third, 1}, {7, 4, 1}, {0, third, 2}};
    const size_t beat = 44100 / 2;
    size_t pos = 0;
    while (pos < total) {
        for (const Chord& c : chords) {
            const size_t length = static_cast<size_t>(c.beats * static_cast<double>(beat));
            const int r = root + c.offset;
            // The root an octave down is the loudest voice, which anchors the chord; the triad
            // above it uses three equal, softer notes.
            addTone(out, pos, length, r - 12, 0.25);
            addTone(out, pos, length, r, 0.15);
            addTone(out, pos, length, r + c.third, 0.15);
            addTone(out, pos, length, r + 7, 0.15);
            pos += length;
            // Leaves in the middle of a round once the buffer is full; the outer condition is only
            // tested between rounds.
            if (pos >= total) break;
        }
    }
    return out;
}

}  // namespace dravik::test

namespace dravik::test {

namespace {

// A 20 ms click: a 2 kHz sine plus noise under a 4 ms decay, which has fallen to e^-5, below 1%,
// when the loop stops. It draws one noise value per sample written.
void addClick(std::vector<float>& out, size_t at, Noise& noise) {
    for (size_t i = 0; i < 882 && at + i < out.size(); i++) {
        const double t = static_cast<double>(i) / 44100.0;
        const double envelope = std::exp(-t / 0.004);
        out[at + i] += static_cast<float>(envelope * (0.4 * std::sin(2 * M_PI * 2000 * t) + 0.3 * noise.next()));
    }
}

void addKick(std::vector<float>& out, size_t at, double level = 1) {
    double phase = 0;
    for (size_t i = 0; i < 13230 && at + i < out.size(); i++) {
        const double t = static_cast<double>(i) / 44100.0;
        const double f = 50 + 100 * std::exp(-t / 0.03);
        // The pitch falls from 150 Hz towards 50 Hz, so the phase is summed step by step.
        // Computing sin(2 * pi * f * t) from the current f would give a different sweep, since a
        // changed f would also rescale the time already passed.
        phase += 2 * M_PI * f / 44100.0;
        out[at + i] += static_cast<float>(level * 0.8 * std::exp(-t / 0.12) * std::sin(phase));
    }
}

void addNoiseHit(std::vector<float>& out, size_t at, Noise& noise, double decay, double amplitude, bool bright) {
    float previous = 0;
    // Runs for six decay times, where the envelope is down to about 0.25%: a decay of 0.05 gives
    // 0.3 s. A hit placed past the end writes nothing and draws no noise.
    for (size_t i = 0; i < static_cast<size_t>(decay * 6 * 44100) && at + i < out.size(); i++) {
        const double t = static_cast<double>(i) / 44100.0;
        const float n = noise.next();
        const float v = bright ? n - previous : n;  // a first difference brightens the hi-hat
        previous = n;
        out[at + i] += static_cast<float>(amplitude * std::exp(-t / decay) * v);
    }
}

}  // namespace

// Lays beats one after another from o.start, taking each beat's length from the tempo at its own
// time, and records where each one falls. Without drums a plain click marks the beat.
BeatTrack beatTrack(const BeatTrackOptions& o) {
    BeatTrack track;
    const size_t total = static_cast<size_t>(o.seconds * 44100);
    track.audio.assign(total, 0.0f);
    Noise noise(o.seed);
    double t = o.start;
    int beat = 0;
    while (t * 44100 < static_cast<double>(total)) {
        // The tempo swings around o.bpm with a period of 40 s. With bpm 120 and drift 0.02 it
        // peaks at 122.4 at t = 10, making that beat 0.490 s long instead of 0.5.
        const double tempo = o.bpm * (1 + o.drift * std::sin(2 * M_PI * t / 40.0));
        const double length = 60.0 / tempo;
        const size_t at = static_cast<size_t>(std::lround(t * 44100));
        track.beats.push_back(static_cast<double>(at));
        if (o.drums) {
            addKick(track.audio, at);
            // Beats count from 0, so the odd ones are the second and fourth of a four-beat bar,
            // where the snare belongs.
            if (beat % 2 == 1) addNoiseHit(track.audio, at, noise, 0.05, 0.5, false);
            addNoiseHit(track.audio, at, noise, 0.01, 0.25, true);
            // Swing delays the off-beat hi-hat as a share of half a beat: at 120 bpm, 0.15 moves
            // it from 0.25 s to 0.2875 s after the beat.
            const double offbeat = t + length * 0.5 * (1 + o.swing);
            addNoiseHit(track.audio, static_cast<size_t>(std::lround(offbeat * 44100)), noise, 0.01, 0.2, true);
        } else {
            addClick(track.audio, at, noise);
        }
        // The unrounded time is carried forward; only the sample position is rounded, so rounding
        // errors do not add up over the track.
        t += length;
        beat++;
    }
    // Background noise comes last from the same source, so changing its level leaves the hits as
    // they were.
    if (o.noise > 0)
        for (float& s : track.audio)
            s += static_cast<float>(o.noise) * noise.next();
    return track;
}

namespace {

void addBass(std::vector<float>& out, size_t at, double level) {
    for (size_t i = 0; i < 17640 && at + i < out.size(); i++) {
        const double t = static_cast<double>(i) / 44100.0;
        const double envelope = std::min(1.0, t * 200) * std::exp(-t / 0.25);
        out[at + i] += static_cast<float>(level * 0.5 * envelope * std::sin(2 * M_PI * 55 * t));
    }
}

void addClave(std::vector<float>& out, size_t at, double level) {
    for (size_t i = 0; i < 2646 && at + i < out.size(); i++) {
        const double t = static_cast<double>(i) / 44100.0;
        out[at + i] += static_cast<float>(level * 0.4 * std::exp(-t / 0.012) * std::sin(2 * M_PI * 2500 * t));
    }
}

}  // namespace

// Repeats o.bar over the track. Hit positions are in beats from the start of the bar, and the
// recorded beats form the exact grid: jitter moves the sounds, not the reference.
BeatTrack patternTrack(const PatternTrackOptions& o) {
    BeatTrack track;
    const size_t total = static_cast<size_t>(o.seconds * 44100);
    track.audio.assign(total, 0.0f);
    Noise noise(o.seed);
    const double beat = 60.0 / o.bpm * 44100;
    const double bar = beat * o.beatsPerBar;
    for (double b = o.start * 44100; b < static_cast<double>(total); b += beat)
        track.beats.push_back(std::round(b));
    // Its own source, so that a pattern without jitter sounds as it always did.
    Noise timing(o.seed + 1);
    for (double from = o.start * 44100; from < static_cast<double>(total); from += bar)
        for (const PatternHit& h : o.bar) {
            // 44.1 samples make a millisecond. The draw happens for each hit, even one skipped
            // below.
            const double off = o.jitterMs > 0 ? o.jitterMs * 44.1 * timing.next() : 0;
            // A negative offset near the start could push the position below zero, which would
            // turn into a huge index in size_t, hence the max.
            const size_t at = static_cast<size_t>(std::lround(std::max(0.0, from + h.at * beat + off)));
            // Skips the one hit and goes on, because a bar's hits need not be listed in time order
            // and a later entry may still fall inside.
            if (at >= total) continue;
            switch (h.hit) {
                case Hit::Kick:
                    addKick(track.audio, at, h.level);
                    break;
                case Hit::Bass:
                    addBass(track.audio, at, h.level);
                    break;
                case Hit::Snare:
                    addNoiseHit(track.audio, at, noise, 0.05, h.level * 0.5, false);
                    break;
                case Hit::Hat:
                    addNoiseHit(track.audio, at, noise, 0.01, h.level * 0.25, true);
                    break;
                case Hit::Clave:
                    addClave(track.audio, at, h.level);
                    break;
            }
        }
    if (o.noise > 0)
        for (float& s : track.audio)
            s += static_cast<float>(o.noise) * noise.next();
    return track;
}

namespace {

// Puts one mono signal on both channels, with the right one multiplied by rightSign. With -1 the
// channels cancel when summed to mono. Scaling by 32767 keeps the range symmetric, so the negated
// sample still fits a short.
std::vector<short> toStereo(const std::vector<float>& left, float rightSign) {
    std::vector<short> stereo(2 * left.size());
    for (size_t i = 0; i < left.size(); i++) {
        const short s = static_cast<short>(std::lround(std::clamp(left[i], -1.0f, 1.0f) * 32767));
        stereo[2 * i] = s;
        stereo[2 * i + 1] = static_cast<short>(rightSign * s);
    }
    return stereo;
}

// Drums over chords, as most songs are.
std::vector<float> withChords(std::vector<float> drums, int tonic) {
    // The chords keep cadence's own 120 bpm grid whatever the tempo of the drums, so chord changes
    // do not in general fall on the drum beats.
    const std::vector<float> chords = cadence(tonic, false, static_cast<double>(drums.size()) / 44100.0);
    for (size_t i = 0; i < drums.size(); i++)
        drums[i] = 0.6f * drums[i] + 0.4f * chords[i];
    return drums;
}

}  // namespace

// Builds 30-second cases, each with its expected tempo, an optional second accepted tempo (0 for
// none) and its true beats.
std::vector<TempoCase> harderTempoSet() {
    constexpr double kSeconds = 30;
    std::vector<TempoCase> set;
    auto plain = [&](double bpm, double swing, float rightSign, const char* name) {
        BeatTrackOptions o;
        o.bpm = bpm;
        o.seconds = kSeconds;
        o.drums = true;
        o.swing = swing;
        o.noise = 0.01;
        BeatTrack track = beatTrack(o);
        set.push_back({name, toStereo(withChords(track.audio, 3), rightSign), bpm, 0, track.beats});
    };
    auto pattern = [&](double bpm, double beatsPerBar, std::vector<PatternHit> bar, double also, const char* name) {
        PatternTrackOptions o;
        o.bpm = bpm;
        o.beatsPerBar = beatsPerBar;
        o.bar = std::move(bar);
        o.seconds = kSeconds;
        o.noise = 0.01;
        BeatTrack track = patternTrack(o);
        set.push_back({name, toStereo(withChords(track.audio, 5), 1), bpm, also, track.beats});
    };
    plain(78, 0, 1, "four-beat 78");
    plain(101, 0.2, 1, "four-beat 101 swing");
    plain(124, 0, 1, "four-beat 124");
    plain(140, 0.1, 1, "four-beat 140");
    // The downbeat's kick and bass outweigh the hi-hats that carry the beat.
    const std::vector<PatternHit> waltz = {{0, Hit::Kick}, {0, Hit::Bass}, {0, Hit::Hat}, {1, Hit::Hat}, {2, Hit::Hat}};
    pattern(96, 3, waltz, 0, "waltz 96");
    pattern(138, 3, waltz, 0, "waltz 138");
    // 7/8 as 2 + 2 + 3 eighths, hi-hats on every eighth: its pulse, or the half.
    std::vector<PatternHit> seven = {{0, Hit::Kick}, {0, Hit::Bass}, {2, Hit::Snare}, {4, Hit::Snare}};
    for (int e = 0; e < 7; e++)
        seven.push_back({static_cast<double>(e), Hit::Hat});
    // The unit of the grid is the eighth note, so a bar has 7 beats at 140 and the snares on 2 and
    // 4 mark the grouping. 70 is accepted as well.
    pattern(140, 7, seven, 70, "7/8 eighths 140");
    // A 3-2 son clave over the bass's tumbao (the "and" of 2, and 4), hi-hats on the beats.
    const std::vector<PatternHit> clave = {{0, Hit::Clave}, {0.75, Hit::Clave}, {1.5, Hit::Clave}, {2.5, Hit::Clave},
                                           {3, Hit::Clave}, {1.5, Hit::Bass},   {3, Hit::Bass},    {1.5, Hit::Kick},
                                           {3, Hit::Kick},  {0, Hit::Hat},      {1, Hit::Hat},     {2, Hit::Hat},
                                           {3, Hit::Hat}};
    pattern(104, 4, clave, 0, "son clave 104");
    pattern(122, 4, clave, 0, "son clave 122");
    {
        std::vector<float> tone(static_cast<size_t>(kSeconds * 44100));
        for (size_t i = 0; i < tone.size(); i++)
            tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 44100.0));
        // An expected tempo of 0 with no beats means that the right answer here is to find no
        // tempo.
        set.push_back({"steady 1 kHz tone", toStereo(tone, 1), 0, 0, {}});
    }
    plain(118, 0, -1, "four-beat 118 in anti-phase");
    return set;
}

// Allows 1% either side of an accepted tempo: 140 passes from 138.6 to 141.4. For a case without a
// tempo, anything not above zero is right, NaN included.
bool tempoIsRight(const TempoCase& c, double detected) {
    if (c.bpm <= 0) return !(detected > 0);
    // The bpm > 0 test keeps an unused second tempo of 0 from matching a detector that reports 0.
    auto near = [&](double bpm) { return bpm > 0 && std::fabs(detected - bpm) <= 0.01 * bpm; };
    return near(c.bpm) || near(c.alsoAccepted);
}

}  // namespace dravik::test

namespace dravik::test {

std::vector<Groove> fourBeatGrooves() {
    std::vector<PatternHit> hats;
    // Eighth notes at 0, 0.5, 1 and so on; those on the beat are louder (0.8) than those between
    // (0.5), so the beat can be told from its half.
    for (int e = 0; e < 8; e++)
        hats.push_back({e / 2.0, Hit::Hat, e % 2 ? 0.5 : 0.8});
    // Takes the bar by value and returns the extended copy, so the shared hats stay unchanged for
    // the next groove.
    auto withHats = [&](std::vector<PatternHit> bar) {
        bar.insert(bar.end(), hats.begin(), hats.end());
        return bar;
    };
    // A kit under the claves: kick on one and three, snare on two and four, hats in eighths.
    const std::vector<PatternHit> kit =
        withHats({{0, Hit::Kick}, {1, Hit::Snare, 0.8}, {2, Hit::Kick}, {3, Hit::Snare, 0.8}, {0, Hit::Bass, 0.7}});
    auto overKit = [&](std::vector<double> clave) {
        std::vector<PatternHit> bar = kit;
        for (double at : clave)
            bar.push_back({at, Hit::Clave});
        return bar;
    };
    return {
        // A kick on every beat, a bass note on every other, an off-beat hi-hat.
        {"four-on-the-floor",
         {{0, Hit::Kick},
          {1, Hit::Kick},
          {2, Hit::Kick},
          {3, Hit::Kick},
          {0, Hit::Bass},
          {2, Hit::Bass},
          {0.5, Hit::Hat},
          {1.5, Hit::Hat},
          {2.5, Hit::Hat},
          {3.5, Hit::Hat}}},
        {"breakbeat", withHats({{0, Hit::Kick},
                                {0.5, Hit::Kick, 0.7},
                                {1, Hit::Snare},
                                {1.75, Hit::Snare, 0.5},
                                {2.5, Hit::Kick},
                                {3, Hit::Snare},
                                {3.75, Hit::Snare, 0.4},
                                {0, Hit::Bass, 0.8},
                                {2.5, Hit::Bass, 0.8}})},
        // The snare on the bar's third beat only.
        {"half-time", withHats({{0, Hit::Kick}, {2, Hit::Snare}, {3.5, Hit::Kick, 0.6}, {0, Hit::Bass, 0.8}})},
        {"3-2 clave", overKit({0, 0.75, 1.5, 2.5, 3})},
        {"2-3 clave", overKit({0.5, 1, 2, 2.75, 3.5})},
    };
}

namespace {

// Sustained triads on the roots C, F, G and A, one every eight beats, on the +-1 scale.
std::vector<float> eightBeatChords(double bpm, size_t samples) {
    std::vector<float> out(samples, 0.0f);
    // Eight beats in samples: at 120 bpm 176400, or 4 seconds. Unlike cadence, these chords change
    // with the song's own tempo.
    const size_t chordLength = static_cast<size_t>(8 * 60.0 / bpm * 44100);
    const int roots[] = {48, 53, 55, 57};
    for (size_t start = 0, chord = 0; start < samples; start += chordLength, chord++) {
        const int root = roots[chord % 4];
        // Is 1 for the fourth root, A, and lowers its third from 4 to 3 semitones, so the round is
        // C, F and G major, then A minor.
        const int minorThird = chord % 4 == 3;
        for (int note : {root, root + 4 - minorThird, root + 7}) {
            const double w = 2 * M_PI * 440.0 * std::pow(2.0, (note - 69) / 12.0) / 44100;
            const double c = std::cos(w), sn = std::sin(w);
            double re = 1, im = 0;
            for (size_t i = 0; i < chordLength && start + i < samples; i++) {
                const double t = static_cast<double>(i) / 44100;
                out[start + i] += static_cast<float>(0.12 * std::min(1.0, t * 30) * std::exp(-t / 3) * im);
                const double r = re * c - im * sn;
                im = re * sn + im * c;
                re = r;
            }
        }
    }
    return out;
}

}  // namespace

std::vector<short> grooveSong(const Groove& groove, double bpm, double seconds) {
    PatternTrackOptions o;
    o.bpm = bpm;
    o.bar = groove.bar;
    o.seconds = seconds;
    o.noise = 0.01;
    const std::vector<float> drums = patternTrack(o).audio;
    const std::vector<float> chords = eightBeatChords(bpm, drums.size());
    std::vector<short> stereo(2 * drums.size());
    for (size_t i = 0; i < drums.size(); i++) {
        // The chords go in unscaled, as their three notes of 0.12 already suit the mix; the clamp
        // catches peaks before the conversion to short.
        const float s = std::clamp(0.6f * drums[i] + chords[i], -1.0f, 1.0f);
        stereo[2 * i] = stereo[2 * i + 1] = static_cast<short>(std::lround(s * 32767));
    }
    return stereo;
}

// Computes each sample directly from its time, without the pattern voices. Beats start at sample 0
// and come every 60 / bpm seconds.
std::vector<short> fourOnTheFloorSong(double bpm, double seconds) {
    constexpr double kRate = 44100;
    const double beat = 60 / bpm;
    const double bassHz = bpm < 126 ? 110 : 98;
    const size_t frames = static_cast<size_t>(kRate * seconds);
    // The seed is the whole part of bpm, so each tempo keeps its own repeatable noise, while 124
    // and 124.5 share one sequence.
    Noise noise(static_cast<uint32_t>(bpm));
    std::vector<short> stereo(2 * frames);
    for (size_t i = 0; i < frames; i++) {
        const double t = static_cast<double>(i) / kRate, phase = std::fmod(t, beat);
        const double kick = 0.55 * std::sin(2 * M_PI * (45 * t + 3 * std::exp(-phase * 25))) * std::exp(-phase * 7);
        // The bass sounds in the second beat of each pair: at 120 bpm it is silent for the first
        // 0.5 s and plays for the next.
        const double bass = std::fmod(t, 2 * beat) > beat ? 0.15 * std::sin(2 * M_PI * bassHz * t) : 0;
        // Adding half a beat shifts the decay so that it restarts midway between kicks, giving an
        // off-beat hi-hat.
        const double hat = 0.04 * noise.next() * std::exp(-std::fmod(t + beat / 2, beat) * 40);
        const double chordHz = std::fmod(t, 16 * beat) > 8 * beat ? 330 : 220;
        const double chord = 0.05 * std::sin(2 * M_PI * chordHz * t);
        // Kick, bass and chord reach at most 0.75 together, and the hi-hat adds 0.04 of a noise
        // value. Nothing clamps the sum, so louder layers must still leave it within +-1.
        const double mix = kick + bass + hat + chord;
        stereo[2 * i] = static_cast<short>(std::lround(mix * 32767));
        // The right channel is slightly quieter, so the two channels are close but not identical.
        stereo[2 * i + 1] = static_cast<short>(std::lround(0.98 * mix * 32767));
    }
    return stereo;
}

}  // namespace dravik::test
