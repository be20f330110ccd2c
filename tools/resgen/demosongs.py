"""Demo songs: short synthesised club tracks at known tempos and keys, encoded to tagged MP3 files.

Each song is built bar by bar: a drum intro to mix in on, bass and chords, a breakdown without the
kick, the full groove again and a drum outro to mix out on. The chords keep the key unmistakable
(minor keys use the raised leading tone), so the key detector and the tempo detector both have an
easy, honest job.
"""

import functools
import os
import subprocess
import tempfile

import numpy as np

import synth
from synth import RATE, seconds

# Notes as MIDI numbers of the chord roots and chord types; the progression repeats every 4 bars.
MINOR, MAJOR, DOM7 = (0, 3, 7), (0, 4, 7), (0, 4, 7, 10)

SONGS = [
    {
        "file": "dravik-demo-1-harbour-lights.mp3",
        "title": "Harbour Lights", "bpm": 124, "key": "Am", "genre": "House",
        "chords": [(57, MINOR), (62, MINOR), (64, DOM7), (57, MINOR)],  # Am Dm E7 Am
        "seed": 11,
    },
    {
        "file": "dravik-demo-2-copper-skyline.mp3",
        "title": "Copper Skyline", "bpm": 128, "key": "F", "genre": "Tech House",
        "chords": [(53, MAJOR), (58, MAJOR), (60, DOM7), (53, MAJOR)],  # F Bb C7 F
        "seed": 12,
    },
    {
        "file": "dravik-demo-3-night-shift.mp3",
        "title": "Night Shift", "bpm": 132, "key": "Em", "genre": "Techno",
        "chords": [(52, MINOR), (57, MINOR), (59, DOM7), (52, MINOR)],  # Em Am B7 Em
        "seed": 13,
    },
]

# Sections in bars: (bars, kick, hats, bass, chords, arpeggio).
ARRANGEMENT = [
    (8, True, True, False, False, False),
    (8, True, True, True, False, False),
    (8, True, True, True, True, True),
    (4, False, True, False, True, False),
    (8, True, True, True, True, True),
    (8, True, True, False, False, False),
]

ARTIST = "Dravik Demo Band"
ALBUM = "Dravik Demo Songs"


@functools.lru_cache(maxsize=None)
def note_tone(freq, length, kind):
    """One note of an instrument; cached, since the songs repeat their notes."""
    t = synth.t_axis(length)
    if kind == "bass":
        wave = np.sin(2 * np.pi * freq * t) + 0.35 * synth.saw(freq, length)
        wave = synth.lowpass_fast(wave, 420)
        env = np.minimum(1, t / 0.004) * np.exp(-t / (length * 0.8))
    elif kind == "pad":
        wave = sum(synth.saw(freq * d, length, phase=p) for d, p in ((1.0, 0.0), (1.004, 0.3), (0.996, 0.7))) / 3
        wave = synth.lowpass_fast(wave, 1400)
        env = np.minimum(1, t / 0.08) * np.minimum(1, (length - t) / 0.1)
    else:  # arpeggio pluck
        wave = synth.square(freq, length, 0.3) * 0.6 + np.sin(2 * np.pi * freq * t)
        wave = synth.lowpass_fast(wave, 2600, passes=1)
        env = np.minimum(1, t / 0.002) * np.exp(-t / 0.07)
    return wave * env


def render(song):
    rng = np.random.default_rng(song["seed"])
    beat = 60.0 / song["bpm"]
    bar = 4 * beat
    total_bars = sum(section[0] for section in ARRANGEMENT)
    n = seconds(total_bars * bar) + seconds(1.0)
    drums, bass, chords, arp = (np.zeros(n) for _ in range(4))
    kick = synth.kick()
    clap = synth.clap(rng)
    closed = [synth.hat(rng) for _ in range(4)]
    open_hat = synth.hat(rng, 0.2, True)

    def at(b, beats):
        return int(round((b * bar + beats * beat) * RATE))

    b = 0
    for bars, has_kick, has_hats, has_bass, has_chords, has_arp in ARRANGEMENT:
        for local in range(bars):
            root, shape = song["chords"][b % 4]
            for k in range(4):
                if has_kick:
                    synth.place(drums, kick, at(b, k), 1.0)
                if has_hats:
                    synth.place(drums, open_hat if has_kick else closed[k], at(b, k + 0.5), 0.35)
                    synth.place(drums, closed[(k + 1) % 4], at(b, k + 0.25), 0.12)
                    synth.place(drums, closed[(k + 2) % 4], at(b, k + 0.75), 0.12)
                if has_kick and k in (1, 3):
                    synth.place(drums, clap, at(b, k), 0.45)
                if has_bass:
                    tone = note_tone(synth.midi_hz(root - 24), beat * 0.45, "bass")
                    synth.place(bass, tone, at(b, k + 0.5))
            if has_chords:
                for interval in shape:
                    tone = note_tone(synth.midi_hz(root + interval), bar * 0.98, "pad")
                    synth.place(chords, tone, at(b, 0))
            if has_arp:
                notes = [root + 12 + shape[i % len(shape)] + 12 * (i // len(shape) % 2) for i in range(16)]
                for i, note in enumerate(notes):
                    tone = note_tone(synth.midi_hz(note), beat * 0.24, "arp")
                    synth.place(arp, tone, at(b, i * 0.25))
            b += 1

    mix = (synth.stereo(drums, 0.0) * 0.9 + synth.stereo(bass, 0.0) * 0.8 + synth.stereo(chords, -0.25) * 0.30
           + synth.stereo(chords, 0.25) * 0.30 + synth.stereo(arp, 0.35) * 0.22)
    mix = np.tanh(mix * 1.1)
    mix = synth.normalise(mix, 0.89)
    return synth.fade(mix, 0.0, 0.6)


def encode(song, frames, path):
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "song.wav")
        synth.write_wav(wav, frames)
        tags = {"title": song["title"], "artist": ARTIST, "album": ALBUM, "genre": song["genre"],
                "date": "2026", "TBPM": str(song["bpm"]), "TKEY": song["key"],
                "comment": "Synthesised for Dravik; free to play and share."}
        args = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "128k",
                "-id3v2_version", "3", "-write_xing", "1"]
        for key, value in tags.items():
            args += ["-metadata", "%s=%s" % (key, value)]
        subprocess.run(args + [path], check=True)


def make(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for song in SONGS:
        print("  ", song["file"])
        encode(song, render(song), os.path.join(out_dir, song["file"]))
