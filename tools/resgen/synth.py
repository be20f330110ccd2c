"""Small synthesis kit of the resource generators: drums, tones and noise as numpy arrays at 44100 Hz."""

import wave

import numpy as np

RATE = 44100


def seconds(n):
    return int(round(n * RATE))


def t_axis(duration):
    return np.arange(seconds(duration)) / RATE


def env_exp(duration, decay, attack=0.002):
    t = t_axis(duration)
    env = np.exp(-t / decay)
    a = seconds(attack)
    if a > 0:
        env[:a] *= np.linspace(0, 1, a)
    return env


def lowpass_fast(x, cutoff, passes=2):
    """One-pole low-pass run `passes` times; each block is a convolution plus the carried state."""
    alpha = 1 - np.exp(-2 * np.pi * cutoff / RATE)
    y = x
    for _ in range(passes):
        out = np.empty_like(y)
        acc = 0.0
        block = 4096
        decay = (1 - alpha) ** np.arange(1, block + 1)
        for start in range(0, len(y), block):
            seg = y[start:start + block]
            n = len(seg)
            kernel = alpha * (1 - alpha) ** np.arange(n)
            conv = np.convolve(seg, kernel)[:n]
            out[start:start + n] = conv + acc * decay[:n]
            acc = out[start + n - 1]
        y = out
    return y


def highpass_fast(x, cutoff):
    return x - lowpass_fast(x, cutoff, passes=1)


def noise(duration, rng):
    return rng.uniform(-1, 1, seconds(duration))


def saw(freq, duration, phase=0.0):
    t = t_axis(duration)
    return 2 * ((freq * t + phase) % 1.0) - 1


def square(freq, duration, duty=0.5):
    t = t_axis(duration)
    return np.where((freq * t) % 1.0 < duty, 1.0, -1.0)


def sine(freq, duration, phase=0.0):
    return np.sin(2 * np.pi * freq * t_axis(duration) + phase)


def sweep(f0, f1, duration, curve=1.0):
    """A sine whose frequency moves from f0 to f1 exponentially (curve shapes the time axis)."""
    t = t_axis(duration)
    frac = (t / duration) ** curve
    freq = f0 * (f1 / f0) ** frac
    return np.sin(2 * np.pi * np.cumsum(freq) / RATE)


def midi_hz(note):
    return 440.0 * 2 ** ((note - 69) / 12)


def kick(rng=None, length=0.45):
    t = t_axis(length)
    freq = 48 + 110 * np.exp(-t / 0.035)
    body = np.sin(2 * np.pi * np.cumsum(freq) / RATE) * np.exp(-t / 0.16)
    click = np.exp(-t / 0.002) * 0.5
    return np.tanh(1.6 * (body + click)) * 0.95


def snare(rng, length=0.3):
    t = t_axis(length)
    tone = np.sin(2 * np.pi * 185 * t) * np.exp(-t / 0.05) * 0.5
    rattle = highpass_fast(noise(length, rng), 1800) * np.exp(-t / 0.09)
    return np.tanh(1.4 * (tone + rattle))


def hat(rng, length=0.06, open_hat=False):
    decay = 0.12 if open_hat else 0.018
    t = t_axis(length)
    metal = sum(square(f, length) for f in (3180, 4090, 5210, 6470, 7930)) / 5
    n = highpass_fast(noise(length, rng) * 0.6 + metal * 0.4, 7000)
    return n * np.exp(-t / decay) * 0.8


def clap(rng, length=0.35):
    t = t_axis(length)
    body = np.zeros(len(t))
    burst = highpass_fast(noise(length, rng), 900)
    for k, at in enumerate((0.0, 0.011, 0.023)):
        start = seconds(at)
        env = np.exp(-(t[: len(t) - start]) / 0.006)
        body[start:] += burst[start:] * env * (0.8 if k < 2 else 1.0)
    tail_start = seconds(0.023)
    body[tail_start:] += burst[tail_start:] * np.exp(-(t[: len(t) - tail_start]) / 0.09) * 0.7
    return np.tanh(1.5 * lowpass_fast(body, 6000, passes=1))


def place(track, sound, at_sample, gain=1.0):
    """Adds sound into track from sample at_sample on, cutting what falls past the end."""
    if at_sample >= len(track):
        return
    end = min(len(track), at_sample + len(sound))
    track[at_sample:end] += sound[: end - at_sample] * gain


def normalise(x, peak=0.89):
    m = np.max(np.abs(x))
    return x * (peak / m) if m > 0 else x


def fade(x, fade_in, fade_out):
    a, b = seconds(fade_in), seconds(fade_out)
    if a:
        x[:a] *= np.linspace(0, 1, a)[:, None] if x.ndim == 2 else np.linspace(0, 1, a)
    if b:
        x[-b:] *= np.linspace(1, 0, b)[:, None] if x.ndim == 2 else np.linspace(1, 0, b)
    return x


def stereo(mono, pan=0.0):
    """Constant-power pan, -1 left to 1 right."""
    angle = (pan + 1) * np.pi / 4
    return np.stack([mono * np.cos(angle), mono * np.sin(angle)], axis=1)


def write_wav(path, frames):
    """16-bit PCM WAV; frames is mono (n) or stereo (n, 2) on the ±1 scale."""
    if frames.ndim == 1:
        frames = np.stack([frames, frames], axis=1)
    data = np.clip(np.round(frames * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())
