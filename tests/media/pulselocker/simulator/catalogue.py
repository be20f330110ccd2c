"""The simulated service's catalogue, users and media, made from a seed.

Songs are made on demand from their id, so a catalogue of any size costs only its
title index. Media are tones whose pitch follows the song id.
"""

import array
import hashlib
import io
import math
import random
import sys
import threading
import wave

WORDS = (
    "amber night river echo velvet neon storm gold summer shadow crystal ocean "
    "fire dream pulse motion silver rain city heart wild blue light deep sky "
    "lost drift rise fall moon sun star dust wave bloom frost glow"
).split()

ARTISTS = (
    "Mara Vell", "The Quiet Hours", "Oskar Lind", "Nova Drive", "Ela Brant", "Kite Season",
    "Juno Park", "Low Tide Club", "Remy Stone", "Satellite Choir", "Ivy Marsh", "Delta Frame",
)
KEYS = [f"{n}{m}" for n in range(1, 13) for m in "AB"]
SAMPLE_RATE = 44100


def _unit(seed, song_id, salt):
    """A number in [0, 1) fixed by seed, id and salt."""
    digest = hashlib.blake2b(f"{seed}:{song_id}:{salt}".encode(), digest_size=8).digest()
    return int.from_bytes(digest, "big") / 2**64


class Catalogue:
    def __init__(self, seed, songs):
        self.seed = seed
        self.song_count = songs
        self._rng = random.Random(seed)
        words = [self._rng.sample(WORDS, 2) for _ in range(64)]
        # Title i: two words picked by the id, and the id, so every title is unique.
        self._title_words = words
        self._index = {}
        for song_id in range(1, songs + 1):
            for word in words[song_id % 64]:
                self._index.setdefault(word, []).append(song_id)

    def exists(self, song_id):
        return 1 <= song_id <= self.song_count

    def title(self, song_id):
        first, second = self._title_words[song_id % 64]
        return f"{first.title()} {second.title()} {song_id}"

    def song(self, song_id):
        release_id = (song_id + 9) // 10
        label_id = (song_id + 99) // 100
        artist = int(_unit(self.seed, song_id, "artist") * len(ARTISTS))
        year = 1990 + int(_unit(self.seed, release_id, "year") * 35)
        return {
            "__pl_type__": "song",
            "song_id": song_id,
            "song_title": self.title(song_id),
            "updated_on": "2024-01-01T00:00:00Z",
            # Microseconds.
            "duration": 120_000_000 + int(_unit(self.seed, song_id, "length") * 240_000_000),
            "track": (song_id - 1) % 10 + 1,
            "disk": 1,
            "bpm": round(80 + _unit(self.seed, song_id, "bpm") * 90, 1),
            "song_key": KEYS[int(_unit(self.seed, song_id, "key") * len(KEYS))],
            "parental_advisory": False,
            "label": {"label_id": label_id, "label_name": f"Label {label_id}", "updated_on": "", "images": {}},
            "release": {
                "release_id": release_id,
                "release_title": f"Release {release_id}",
                "updated_on": "",
                "release_date": f"{year}-06-01",
                "album_art": {},
            },
            "artists": [{"artist_id": artist + 1, "artist_name": ARTISTS[artist], "updated_on": "", "images": {}}],
            "territories": ["GB", "US", "DE"],
        }

    def search(self, text):
        """Song ids whose title holds every word of the text, in id order."""
        words = [w.lower() for w in text.split() if w]
        if not words:
            return []
        found = None
        for word in words:
            if word.isdigit():
                ids = [int(word)] if self.exists(int(word)) else []
            else:
                ids = self._index.get(word, [])
            found = set(ids) if found is None else found & set(ids)
        return sorted(found)


def tone_frequency(song_id):
    """A semitone per id, over two octaves from 220 Hz."""
    return 220.0 * 2 ** ((song_id % 24) / 12)


class MediaCache:
    """WAV tones made on demand; uploaded media (MP3 from a test) replace them."""

    def __init__(self, seconds):
        self.seconds = seconds
        self._lock = threading.Lock()
        self._made = {}
        self._uploaded = {}

    def upload(self, song_id, data, kind):
        with self._lock:
            self._uploaded[song_id] = (data, kind)

    def change(self, song_id):
        """The song's media is replaced by other bytes of the same size and kind."""
        data, kind = self.get(song_id)
        head = 44 if kind == "wav" else 0
        with self._lock:
            self._uploaded[song_id] = (data[:head] + bytes(b ^ 0x55 for b in data[head:]), kind)

    def get(self, song_id):
        with self._lock:
            if song_id in self._uploaded:
                return self._uploaded[song_id]
            if song_id in self._made:
                return self._made[song_id]
        data = self._tone(song_id)
        with self._lock:
            if len(self._made) > 16:
                self._made.clear()
            self._made[song_id] = (data, "wav")
        return data, "wav"

    def _tone(self, song_id):
        # A whole number of hertz repeats exactly every second: one second is made and repeated.
        frequency = round(tone_frequency(song_id))
        step = 2 * math.pi * frequency / SAMPLE_RATE
        second = array.array("h")
        for i in range(SAMPLE_RATE):
            value = int(12000 * math.sin(step * i))
            second.append(value)
            second.append(value)
        if sys.byteorder != "little":
            second.byteswap()
        one = second.tobytes()
        frames = int(SAMPLE_RATE * self.seconds)
        samples = one * (frames // SAMPLE_RATE) + one[:(frames % SAMPLE_RATE) * 4]
        out = io.BytesIO()
        with wave.open(out, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(SAMPLE_RATE)
            w.writeframes(samples)
        return out.getvalue()
