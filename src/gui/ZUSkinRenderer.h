#pragma once
// The node manager's render pass: it turns the skin image (one texture per frame of an
// animated image) into the textures every node draws its sprites from, draws the node tree,
// the outlines of highlight and learn mode, and the hint node over everything.
//
// Skin loading hands a new image over with setSkinImage while it holds the node manager's
// skin lock exclusively; render takes the same lock for the whole pass, so the tree and the
// image never change under a drawing pass. The textures of the previous image are deleted by
// the next pass, on the render thread that made them.
//
// Thread: setSkinImage on the thread that loads the skin (under the lock); render and
// releaseGraphics on the render thread with the OpenGL context current.

#include <vector>

class ZUDrawNode;
class ZUNodeManager;
class ZUTexture;

class ZUSkinRenderer {
public:
    ZUSkinRenderer() = default;
    ~ZUSkinRenderer();
    ZUSkinRenderer(const ZUSkinRenderer&) = delete;
    ZUSkinRenderer& operator=(const ZUSkinRenderer&) = delete;

    // Takes over the frames (each new[]ed, 4 bytes per pixel of the image; BGRA with alpha, else
    // BGR: decode with red and blue swapped) and marks the textures stale. Caller holds the
    // node manager's skin lock exclusively.
    void setSkinImage(unsigned char** frames, int frameCount, int width, int height, bool hasAlpha);
    int getFrameCount() const { return static_cast<int>(frames.size()); }

    // Draws the tree under the skin lock, the skin's pixels (x scale) stretched over the current
    // viewport; nothing without a skin image.
    void render(ZUNodeManager& manager, double dt);

    // Frees the textures (render thread, context current); the next pass makes them again.
    void releaseGraphics();

    // The node drawn last, over everything (input routing keeps it); null draws none.
    ZUDrawNode* hintNode = nullptr;

    // Outline colours of highlight/learn mode and of the learn-focused node.
    static constexpr float kOutlineColour[4] = {0.33f, 0.33f, 1.0f, 1.0f};
    static constexpr float kLearnFocusColour[4] = {1.0f, 0.33f, 0.33f, 1.0f};

    // Four lines (x1, y1, x2, y2 each) per outlined node, as render draws them.
    static void collectBorders(ZUDrawNode* node, bool learnOnly, bool notRecursive, const ZUNodeManager& manager,
                               std::vector<float>& lines);

private:
    void freeFrames();
    void deleteTextures();
    bool makeTextures(float scale);

    std::vector<unsigned char*> frames;
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    bool stale = false;
    bool texturesWanted = false;
    std::vector<ZUTexture*> textures;
};
