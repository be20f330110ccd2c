/*
 * Starts the toolkit without entering its main loop, shows a 64 by 64 window and makes its GL
 * context current, so the caller can draw straight away. GLEW comes last because it looks up its
 * functions through the current context.
 */
#include "BenchGL.h"

#include "drawing/gl/ZUGLUtils.h"

#include <GL/glew.h>
#include <X11/Xlib.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>

#include <cstdlib>

namespace bench {

bool startGL(const char* programName) {
    XInitThreads();
    // Must precede wxEntryStart: GTK picks its backend while starting.
    setenv("GDK_BACKEND", "x11", 1);
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(programName), nullptr};
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return false;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(64, 64));
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().DoubleBuffer().MinRGBA(8, 8, 8, 8).EndList();
    auto* canvas = new wxGLCanvas(frame, attributes, wxID_ANY, wxDefaultPosition, wxSize(64, 64));
    frame->Show();
    // Showing takes effect through events, so they are pumped here, for at most 50 rounds.
    for (int i = 0; i < 50 && !canvas->IsShownOnScreen(); ++i)
        wxTheApp->Yield(true);
    auto* context = new wxGLContext(canvas);
    return context->IsOK() && canvas->SetCurrent(*context) && initGlewLibrary();
}

}  // namespace bench
