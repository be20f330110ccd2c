/*
 * Holds the GLSL sources and name tables, and builds programs from source text.
 * shadersCreateProgram passes each stage to shaderAttachFromSource, links what was attached and
 * returns a program that the caller must delete. Compile and link failures are logged with the
 * driver's own text and come back as false or 0.
 */
#include "drawing/gl/ZUShaders.h"

#include "base/common/ZULogging.h"

#include <GL/glew.h>

#include <cstring>
#include <vector>

// No version line: GLSL 1.10 rules link with user pixel stages of any 1.x version.
const char* const vertex_shader_default =
    "void main() {\n"
    "    gl_FrontColor = gl_Color;\n"
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    gl_TexCoord[1] = gl_MultiTexCoord1;\n"
    "    gl_Position = ftransform();\n"
    "}\n";

// Writes no front colour, unlike the default stage, so a pixel stage linked with it must not rely
// on gl_Color; the masking pixel stages read textures alone.
const char* const vertex_shader_mask1 =
    "#version 120\n"
    "void main() {\n"
    "    gl_Position = gl_ProjectionMatrix * gl_ModelViewMatrix * gl_Vertex;\n"
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    gl_TexCoord[1] = gl_MultiTexCoord1;\n"
    "}\n";

const char* const vertex_shader_mask2 =
    "#version 120\n"
    "void main() {\n"
    "    gl_Position = gl_ProjectionMatrix * gl_ModelViewMatrix * gl_Vertex;\n"
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    gl_TexCoord[1] = gl_MultiTexCoord1;\n"
    "    gl_TexCoord[2] = gl_MultiTexCoord2;\n"
    "}\n";

// A mask texel lets through the smaller of the mean of its colour and its alpha.
const char* const pixel_shader_mask1 =
    "#version 120\n"
    "uniform sampler2D texture;\n"
    "uniform sampler2D textureMask;\n"
    "void main() {\n"
    "    vec4 source = texture2D(texture, gl_TexCoord[0].st);\n"
    "    vec4 mask = texture2D(textureMask, gl_TexCoord[1].st);\n"
    "    float m = (mask.r + mask.g + mask.b) / 3.0;\n"
    "    gl_FragColor = vec4(source.rgb, source.a * min(m, mask.a));\n"
    "}\n";

// The smaller mask factor wins; they are not multiplied. Factors of 0.5 and 0.4 leave 0.4 of the
// source's alpha, not 0.2.
const char* const pixel_shader_mask2 =
    "#version 120\n"
    "uniform sampler2D texture;\n"
    "uniform sampler2D textureMask;\n"
    "uniform sampler2D textureMask2;\n"
    "void main() {\n"
    "    vec4 source = texture2D(texture, gl_TexCoord[0].st);\n"
    "    vec4 mask1 = texture2D(textureMask, gl_TexCoord[1].st);\n"
    "    vec4 mask2 = texture2D(textureMask2, gl_TexCoord[2].st);\n"
    "    float m1 = min((mask1.r + mask1.g + mask1.b) / 3.0, mask1.a);\n"
    "    float m2 = min((mask2.r + mask2.g + mask2.b) / 3.0, mask2.a);\n"
    "    gl_FragColor = vec4(source.rgb, source.a * min(m1, m2));\n"
    "}\n";

// The position in the table is the index callers pass, so reordering changes what a stored index
// means. A total larger than the list would leave null entries, which copyName cannot copy.
const char* const GLSLVideoEffectName[kGLSLVideoEffectsTotal] = {"None", "Water", "ZoomBlur", "Invert", "Toon", "Tiles",
                                                                 "Red",  "Green", "Blue",     "B/W",    "Sepia"};

const char* const GLSLVideoTransitionName[kGLSLVideoTransitionsTotal] = {
    "Fade", "Cut", "Slide H", "Slide V", "Wave", "Circle", "Swipe H", "Swipe V", "Pixelate", "Blinds", "Blur"};

namespace {

std::string infoLog(GLuint object, bool isProgram) {
    GLint length = 0;
    if (isProgram)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return {};
    // The extra zero byte keeps the text terminated even if the driver writes nothing.
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    if (isProgram)
        glGetProgramInfoLog(object, length, nullptr, text.data());
    else
        glGetShaderInfoLog(object, length, nullptr, text.data());
    return text.data();
}

// No size is passed: dst must hold the longest name and its terminator, 9 bytes for "ZoomBlur" or
// "Pixelate".
void copyName(const char* const* table, int total, int index, char* dst) {
    if (!dst) return;
    if (index < 0 || index >= total) {
        dst[0] = '\0';
        return;
    }
    std::strcpy(dst, table[index]);
}

}  // namespace

bool shaderAttachFromSource(unsigned program, unsigned stageType, const char* source) {
    if (!source) return false;
    GLuint shader = glCreateShader(stageType);
    if (shader == 0) {
        ZULOG("error: (shaderCompileFromSource) cannot create shader");
        return false;
    }
    const GLint length = static_cast<GLint>(std::strlen(source));
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        ZULOG("shaderCompileFromSource(): Unable to compile:\n%s\nSOURCE:\n%s\n", infoLog(shader, false).c_str(),
              source);
        // Not attached yet, so this frees the shader at once.
        glDeleteShader(shader);
        return false;
    }
    glAttachShader(program, shader);
    // Flagged now, deleted with the program.
    glDeleteShader(shader);
    return true;
}

unsigned shadersCreateProgram(const char* pixelSource, const char* vertexSource, bool requireEveryStage) {
    GLuint program = glCreateProgram();
    if (program == 0) {
        ZULOG("error: GLSL cannot create program");
        return 0;
    }
    // Both stages are tried even when the first fails, so one run logs the errors of both.
    const bool vertex =
        shaderAttachFromSource(program, GL_VERTEX_SHADER, vertexSource ? vertexSource : vertex_shader_default);
    const bool pixel = shaderAttachFromSource(program, GL_FRAGMENT_SHADER, pixelSource);
    // Without this demand a program may link with one stage, and in a compatibility context the
    // fixed-function pipeline does the work of the absent one.
    if (requireEveryStage && !(vertex && pixel)) {
        glDeleteProgram(program);
        return 0;
    }
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        ZULOG("sceneInit(): Program linking failed: %s\n", infoLog(program, true).c_str());
        // Deleting the program also frees the attached shaders, which are already flagged for
        // deletion.
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

int getVideoEffectsGLSLTotal() {
    return kGLSLVideoEffectsTotal;
}
int getVideoTransitionsGLSLTotal() {
    return kGLSLVideoTransitionsTotal;
}

void getVideoEffectGLSLName(int index, char* dst) {
    copyName(GLSLVideoEffectName, kGLSLVideoEffectsTotal, index, dst);
}

void getVideoTransitionGLSLName(int index, char* dst) {
    copyName(GLSLVideoTransitionName, kGLSLVideoTransitionsTotal, index, dst);
}
