#pragma once
// GLSL programs with a default vertex stage, the masking stages the textures draw with, and the
// names of the video effects and transitions the video mixer offers.
//
// Thread: programs are made on the render thread with the OpenGL context current.

// Passes the vertex colour and texture coordinate sets 0 and 1 on and transforms the vertex with
// the fixed-function transformation.
extern const char* const vertex_shader_default;
// Masking stages: texture unit 0 carries the source, 1 the first mask, 2 the second.
extern const char* const vertex_shader_mask1;
extern const char* const vertex_shader_mask2;
extern const char* const pixel_shader_mask1;
extern const char* const pixel_shader_mask2;

constexpr int kGLSLVideoEffectsTotal = 11;
constexpr int kGLSLVideoTransitionsTotal = 11;
extern const char* const GLSLVideoEffectName[kGLSLVideoEffectsTotal];
extern const char* const GLSLVideoTransitionName[kGLSLVideoTransitionsTotal];

// A linked program, or 0 (with a log line) when the program cannot be made or does not link.
// A null vertex source takes vertex_shader_default. A stage that fails to compile is left out
// and logged; linking decides, unless every stage is required.
unsigned shadersCreateProgram(const char* pixelSource, const char* vertexSource, bool requireEveryStage = false);
// Compiles one stage and attaches it (flagged for deletion with the program); false, with the
// compiler's log, when it does not compile. A null source does nothing (and returns false).
bool shaderAttachFromSource(unsigned program, unsigned stageType, const char* source);

int getVideoEffectsGLSLTotal();
int getVideoTransitionsGLSLTotal();
// Copy the name of index 0..10 into dst (empty text for any other index; nothing for null dst).
void getVideoEffectGLSLName(int index, char* dst);
void getVideoTransitionGLSLName(int index, char* dst);
