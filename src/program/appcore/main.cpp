// Process entry: the toolkit on X11 (the render thread draws through GLX), then the toolkit's
// own entry, which runs the application object's start-up (which registers the node classes
// before the main window makes its nodes), its event loop and its clean-up.

#include "program/appcore/ZUStartup.h"

#include <X11/Xlib.h>

#include <cstdlib>

wxIMPLEMENT_APP_NO_MAIN(VelmoraApp);

int main(int argc, char** argv) {
    // The render thread makes Xlib calls beside the main thread.
    XInitThreads();
    setenv("GDK_BACKEND", "x11", 1);
    const int status = wxEntry(argc, argv);
    return status != 0 ? status : closeExitStatus();
}
