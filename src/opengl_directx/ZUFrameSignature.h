#pragma once
// What a frame would show, as one number: while a signature is being taken, the drawing calls
// of textures, bulk lines and outlines that would reach the screen add what they would draw
// (which texture at which content, where, how) to it instead of drawing. Drawing into a texture
// (between drawToTexture(true) and (false)) still happens, as do uploads: both change the
// texture's content stamp, which the signature of a later draw of it includes. A render pass
// takes the signature of its tree and draws (and swaps) only when it differs from the last frame
// it drew.
//
// Thread: render thread only.

#include <cstddef>
#include <cstdint>

class ZUFrameSignature {
public:
    // Starts a signature; drawing to the screen is suppressed until end().
    static void begin();
    static uint64_t end();
    // True while a signature is taken and nothing is being drawn into a texture: a draw call
    // then only adds itself.
    static bool recording();
    static void add(const void* data, size_t bytes);
    template <typename T>
    static void addValue(const T& value) {
        add(&value, sizeof value);
    }
    // Textures being drawn into (nested drawToTexture calls).
    static void enterTextureTarget();
    static void leaveTextureTarget();
    // A new content stamp, unique for the process: a texture takes one on every change.
    static uint64_t nextContentStamp();
};
