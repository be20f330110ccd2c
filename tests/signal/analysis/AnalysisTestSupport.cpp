#include "AnalysisTestSupport.h"

#include "ToolRunner.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace dravik::test {

std::string captureToolOutput(const std::vector<std::string>& argv, int* exitCode) {
    ToolRun run = runToolCapture(argv, ToolOutput::StdoutAndStderr, 120);
    if (exitCode) *exitCode = run.exitCode;
    return run.output;
}

bool toolAvailable(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

void writeFloats(const std::string& path, const std::vector<float>& samples) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(samples.data(), sizeof(float), samples.size(), f);
    std::fclose(f);
}

}  // namespace dravik::test

namespace dravik::test {

namespace {

void addTone(std::vector<float>& out, size_t start, size_t length, double midiNote, double amplitude) {
    const double f0 = 440.0 * std::pow(2.0, (midiNote - 69.0) / 12.0);
    length = std::min(length, out.size() - std::min(start, out.size()));
    std::vector<double> tone(length, 0.0);
    for (int h = 1; h <= 6; h++) {
        const double w = 2 * M_PI * f0 * h / 44100.0;
        if (f0 * h > 16000) break;
        const double a = amplitude / (h * h);  // soft tones: partials fall off fast
        // A rotating phasor: sin of the running phase without a sine per sample.
        const double c = std::cos(w), sn = std::sin(w);
        double re = 1, im = 0;
        for (size_t i = 0; i < length; i++) {
            tone[i] += a * im;
            const double r = re * c - im * sn;
            im = re * sn + im * c;
            re = r;
        }
    }
    for (size_t i = 0; i < length; i++) {
        const double t = static_cast<double>(i) / 44100.0;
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
            addTone(out, pos, length, r - 12, 0.25);
            addTone(out, pos, length, r, 0.15);
            addTone(out, pos, length, r + c.third, 0.15);
            addTone(out, pos, length, r + 7, 0.15);
            pos += length;
            if (pos >= total) break;
        }
    }
    return out;
}

}  // namespace dravik::test

namespace dravik::test {

namespace {

void addClick(std::vector<float>& out, size_t at, Noise& noise) {
    for (size_t i = 0; i < 882 && at + i < out.size(); i++) {
        const double t = static_cast<double>(i) / 44100.0;
        const double envelope = std::exp(-t / 0.004);
        out[at + i] += static_cast<float>(envelope * (0.4 * std::sin(2 * M_PI * 2000 * t) + 0.3 * noise.next()));
    }
}

void addKick(std::vector<float>& out, size_t at) {
    double phase = 0;
    for (size_t i = 0; i < 13230 && at + i < out.size(); i++) {
        const double t = static_cast<double>(i) / 44100.0;
        const double f = 50 + 100 * std::exp(-t / 0.03);
        phase += 2 * M_PI * f / 44100.0;
        out[at + i] += static_cast<float>(0.8 * std::exp(-t / 0.12) * std::sin(phase));
    }
}

void addNoiseHit(std::vector<float>& out, size_t at, Noise& noise, double decay, double amplitude, bool bright) {
    float previous = 0;
    for (size_t i = 0; i < static_cast<size_t>(decay * 6 * 44100) && at + i < out.size(); i++) {
        const double t = static_cast<double>(i) / 44100.0;
        const float n = noise.next();
        const float v = bright ? n - previous : n;  // a first difference brightens the hi-hat
        previous = n;
        out[at + i] += static_cast<float>(amplitude * std::exp(-t / decay) * v);
    }
}

}  // namespace

BeatTrack beatTrack(const BeatTrackOptions& o) {
    BeatTrack track;
    const size_t total = static_cast<size_t>(o.seconds * 44100);
    track.audio.assign(total, 0.0f);
    Noise noise(o.seed);
    double t = o.start;
    int beat = 0;
    while (t * 44100 < static_cast<double>(total)) {
        const double tempo = o.bpm * (1 + o.drift * std::sin(2 * M_PI * t / 40.0));
        const double length = 60.0 / tempo;
        const size_t at = static_cast<size_t>(std::lround(t * 44100));
        track.beats.push_back(static_cast<double>(at));
        if (o.drums) {
            addKick(track.audio, at);
            if (beat % 2 == 1) addNoiseHit(track.audio, at, noise, 0.05, 0.5, false);
            addNoiseHit(track.audio, at, noise, 0.01, 0.25, true);
            const double offbeat = t + length * 0.5 * (1 + o.swing);
            addNoiseHit(track.audio, static_cast<size_t>(std::lround(offbeat * 44100)), noise, 0.01, 0.2, true);
        } else {
            addClick(track.audio, at, noise);
        }
        t += length;
        beat++;
    }
    if (o.noise > 0)
        for (float& s : track.audio)
            s += static_cast<float>(o.noise) * noise.next();
    return track;
}

}  // namespace dravik::test
