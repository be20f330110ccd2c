#pragma once
// Starts the toolkit once per test program for the windows of the skin host (X11, so that
// GLX can draw from the render thread), and writes fixture skins: a description file and its
// sprite sheet, made in the test.

#include "skin/gui/ZUMainFrame.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace dravik::test {

// False (with the reason) when there is no display to open windows on; with a display, a
// toolkit that does not start also fails the test.
bool startHostToolkit(std::string& reason);
// Runs the toolkit's pending events until done() or the time runs out; returns done().
bool pumpUntil(const std::function<bool()>& done, int timeoutMs);

// The fixture sprite sheet, 512 x 304 with alpha: the skin's background (the root draws the
// sheet's top left corner at the skin's size, 480 x 270) in kBackground, and below it 64 x 32
// sprites in red at (0, 272), green at (64, 272) and blue at (128, 272); transparent elsewhere.
constexpr int kSheetWidth = 512;
constexpr int kSheetHeight = 304;
constexpr int kSpriteRow = 272;
constexpr unsigned char kBackground[3] = {32, 32, 48};
void writeSpriteSheet(const std::string& path);
// A skin description file: the root's attributes, the main window's controls and any other
// children of the root (the catalogue's header).
void writeSkinFile(const std::string& path, const std::string& rootAttributes, const std::string& controls,
                   const std::string& otherChildren = "");

}  // namespace dravik::test
