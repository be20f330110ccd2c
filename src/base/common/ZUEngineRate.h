#pragma once
// The one rate the engine works at. Decks, effects, players, the mixer, the recorders and the
// analysis all count frames at this rate; files are resampled to it when they are opened and the
// device layer converts at its edge, so no other rate reaches the engine.

inline constexpr int kEngineRate = 44100;
// The same rate for arithmetic in seconds.
inline constexpr double kEngineRateHz = kEngineRate;

// The longest block the engine renders at once, a tenth of a second: the device layer splits
// longer periods, so every per-block buffer (decks, effects, live inputs) holds this many frames.
inline constexpr int kEngineMaxBlockFrames = kEngineRate / 10;
