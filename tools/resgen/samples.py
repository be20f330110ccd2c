"""The sampler's default bank: eight short synthesised sounds and the banks file naming them."""

import os

import numpy as np

import synth
from synth import RATE, seconds

BANK_TEMPO = 128.0  # the looped and beat-long sounds are cut to this tempo
BEAT = 60.0 / BANK_TEMPO


def hat_loop(rng):
    """One bar of sixteenth hi-hats with an open hat on every off-beat."""
    length = seconds(4 * BEAT)
    bar = np.zeros(length + seconds(0.25))
    step = 4 * BEAT / 16
    for k in range(16):
        open_hat = k % 4 == 2
        sound = synth.hat(rng, 0.2 if open_hat else 0.06, open_hat)
        synth.place(bar, sound, seconds(k * step), 0.9 if k % 2 == 0 else 0.55)
    # What rings past the bar's end sounds again at the loop's start.
    bar[: len(bar) - length] += bar[length:]
    return bar[:length]


def horn(rng):
    """Three blasts of a detuned, slightly bending brass chord."""
    out = np.zeros(seconds(1.9))
    for at, length in ((0.0, 0.22), (0.3, 0.22), (0.6, 1.2)):
        t = synth.t_axis(length)
        bend = 1 + 0.02 * np.exp(-t / 0.05)
        tone = np.zeros(len(t))
        for freq, detune in ((415.3, 0.0), (523.25, 0.3), (622.25, 0.6)):
            phase = np.cumsum(freq * bend * (1 + 0.003 * np.sin(2 * np.pi * (5 + detune) * t))) / RATE
            tone += 2 * (phase % 1.0) - 1
        env = np.minimum(1, t / 0.015) * np.minimum(1, (length - t) / 0.04)
        tone = np.tanh(2.5 * synth.lowpass_fast(tone, 2600) * env)
        synth.place(out, tone, seconds(at))
    return out


def riser(rng):
    """Eight beats of noise and a sweeping tone climbing to the drop."""
    length = 8 * BEAT
    t = synth.t_axis(length)
    grow = (t / length) ** 2
    air = synth.highpass_fast(synth.noise(length, rng), 500)
    air = air - synth.highpass_fast(air, 9000)
    tone = synth.sweep(110, 1760, length, curve=1.6)
    tone += 0.5 * synth.sweep(165, 2640, length, curve=1.6)
    out = (air * 0.6 + tone * 0.5) * grow
    out[-seconds(0.01):] *= np.linspace(1, 0, seconds(0.01))
    return out


def siren(rng):
    length = 2.6
    t = synth.t_axis(length)
    freq = 850 + 380 * np.sin(2 * np.pi * 1.6 * t - np.pi / 2)
    tone = np.sin(2 * np.pi * np.cumsum(freq) / RATE)
    tone = np.tanh(3 * tone) * 0.7
    env = np.minimum(1, t / 0.05) * np.minimum(1, (length - t) / 0.25)
    return tone * env


def vocal_chop(rng):
    """A sung "ah-oh": a buzzing source shaped by moving formant peaks."""
    length = 0.62
    t = synth.t_axis(length)
    f0 = 220 * (1 + 0.012 * np.sin(2 * np.pi * 5.5 * t))
    phase = np.cumsum(f0) / RATE
    out = np.zeros(len(t))
    glide = np.clip((t - 0.2) / 0.25, 0, 1)
    formants = [((800, 1150, 2900), (450, 800, 2830))]  # "ah" to "oh"
    start, end = formants[0]
    for h in range(1, 40):
        fh = h * f0
        gain = np.zeros(len(t))
        for (fa, fb), bw, level in zip(zip(start, end), (90, 110, 160), (1.0, 0.6, 0.25)):
            centre = fa + (fb - fa) * glide
            gain += level * np.exp(-0.5 * ((fh - centre) / bw) ** 2)
        out += gain * np.sin(2 * np.pi * h * phase) / h ** 0.3
    env = np.minimum(1, t / 0.02) * np.minimum(1, (length - t) / 0.06)
    return out * env


# file, maker, beats, autosync, loop, volume (0..127): one slot each, in slot order.
BANK = [
    ("kick.wav", lambda rng: synth.kick(rng, 0.5), 0, 0, 0, 110),
    ("snare.wav", synth.snare, 0, 0, 0, 110),
    ("hats-loop.wav", hat_loop, 4, 1, 1, 100),
    ("clap.wav", synth.clap, 0, 0, 0, 110),
    ("horn.wav", horn, 0, 0, 0, 100),
    ("riser.wav", riser, 8, 1, 0, 100),
    ("siren.wav", siren, 0, 0, 0, 95),
    ("vocal-chop.wav", vocal_chop, 0, 0, 0, 110),
]


def make(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    lines = ['\ufeff<?xml version="1.0" encoding="UTF-8"?>', '<sampler version="2">']
    for index, (name, maker, beats, autosync, loop, volume) in enumerate(BANK, start=1):
        rng = np.random.default_rng(index)
        sound = synth.normalise(np.asarray(maker(rng), dtype=float))
        synth.write_wav(os.path.join(out_dir, name), sound)
        lines.append('<sample index="%d" file="%s" beats="%d" autosync="%d" loop="%d" pitch="0" volume="%d" />'
                     % (index, name, beats, autosync, loop, volume))
    lines.append("</sampler>")
    with open(os.path.join(out_dir, "sampler.xml"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
