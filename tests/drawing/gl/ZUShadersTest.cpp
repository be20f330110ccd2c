// Shader programs on a real context: what links, what is refused and the log texts; and the
// video effect and transition name tables.

#include "GLTestContext.h"
#include "LogCapture.h"
#include "drawing/gl/ZUShaders.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

namespace {

using dravik::test::GLTest;
using dravik::test::LogCapture;

// Covers two separate things: the name lookups for effects and transitions, which need no GL
// context, and the building of shader programs, which does. The program tests pass sources to
// shadersCreateProgram, then ask GL what is attached and read the captured log for the failure
// texts. One test calls shaderAttachFromSource directly on a bare program.
TEST(GLSLNames, IndexesOutsideTheTablesGiveEmptyText) {
    EXPECT_EQ(getVideoEffectsGLSLTotal(), 11);
    EXPECT_EQ(getVideoTransitionsGLSLTotal(), 11);
    struct Case {
        void (*get)(int, char*);
        int index;
        const char* expected;
    } cases[] = {
        {getVideoEffectGLSLName, 0, "None"},      {getVideoEffectGLSLName, 3, "Invert"},
        {getVideoEffectGLSLName, 10, "Sepia"},    {getVideoEffectGLSLName, 11, ""},
        {getVideoEffectGLSLName, -1, ""},         {getVideoTransitionGLSLName, 1, "Cut"},
        {getVideoTransitionGLSLName, 10, "Blur"}, {getVideoTransitionGLSLName, 11, ""},
        {getVideoTransitionGLSLName, -5, ""},
    };
    for (const Case& c : cases) {
        // The buffer starts with text in it, so an index outside the table passes only if the
        // lookup writes an empty string; a buffer left untouched would still read "stale".
        char name[32] = "stale";
        c.get(c.index, name);
        EXPECT_STREQ(name, c.expected) << "index " << c.index;
    }
    // Index 3 lies inside both tables, so the range check cannot be what handles the null buffer.
    // There is no result to compare: returning from the calls is the test.
    getVideoEffectGLSLName(3, nullptr);
    getVideoTransitionGLSLName(3, nullptr);
}

class Shaders : public GLTest {};

// Reads no varying and compiles by itself, so in the "no main" case the failure comes from the
// vertex stage.
constexpr const char* kRedPixels = "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n";

TEST_F(Shaders, APixelStageLinksWithTheDefaultVertexStage) {
    LogCapture log;
    unsigned program = shadersCreateProgram(kRedPixels, nullptr);
    ASSERT_NE(program, 0u);
    EXPECT_TRUE(glIsProgram(program));
    GLint attached = 0;
    glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    // One source was passed, yet two stages are attached: the second is the default vertex stage,
    // used when the vertex source is null.
    EXPECT_EQ(attached, 2);
    EXPECT_EQ(log.text(), "");
    glDeleteProgram(program);
}

TEST_F(Shaders, ABrokenPixelStageIsLeftOutAndLogged) {
    LogCapture log;
    const char* broken = "void main() { gl_FragColor = undefinedThing; }\n";
    unsigned program = shadersCreateProgram(broken, nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("shaderCompileFromSource(): Unable to compile:\n"), std::string::npos) << text;
    // The log repeats the source after the "SOURCE:" mark, so the whole text of the failing stage
    // is expected there.
    EXPECT_NE(text.find("SOURCE:\n" + std::string(broken)), std::string::npos) << text;
    // Mesa links a program with the vertex stage alone.
    if (program) {
        GLint attached = 0;
        glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
        EXPECT_EQ(attached, 1);
        glDeleteProgram(program);
    }
}

TEST_F(Shaders, ALinkFailureGivesZeroAndTheLinkLog) {
    struct Case {
        const char* name;
        const char* pixel;
        const char* vertex;
    } cases[] = {
        // Reads a varying no vertex stage writes.
        {"unmatched varying", "varying vec4 mystery;\nvoid main() { gl_FragColor = mystery; }\n", nullptr},
        // A vertex stage without main.
        {"no main", kRedPixels, "void helper() {}\n"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps the first failure's log from satisfying the second
        // check.
        LogCapture log;
        EXPECT_EQ(shadersCreateProgram(c.pixel, c.vertex), 0u) << c.name;
        EXPECT_NE(log.text().find("sceneInit(): Program linking failed: "), std::string::npos) << c.name;
    }
}

TEST_F(Shaders, AttachingANullSourceDoesNothing) {
    GLuint program = glCreateProgram();
    EXPECT_FALSE(shaderAttachFromSource(program, GL_FRAGMENT_SHADER, nullptr));
    // Starting at -1 shows that the 0 below was written by GL.
    GLint attached = -1;
    glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 0);
    glDeleteProgram(program);
}

}  // namespace
