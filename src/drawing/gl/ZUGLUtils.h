#pragma once
// The one-time GLEW start and the helpers that switch OpenGL into and out of 2D drawing in
// pixels.
//
// Thread: render thread, with an OpenGL context current.

// true at once when GLEW is already started; otherwise starts it for the current context (false,
// with a log line, on failure: the next call tries again).
bool initGlewLibrary();

// Pushes an orthographic projection over the rectangle (0, 0, width x scale, height x scale), or
// over the current viewport when either side truncates below 1; y grows downward with
// topLeftOrigin. Pushes an identity model view and turns depth test and lighting off.
void glEnable2D(bool topLeftOrigin, int width, int height, float scale);
// Undoes glEnable2D.
void glDisable2D();
