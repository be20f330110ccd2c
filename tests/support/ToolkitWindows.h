#pragma once
// Windows under test: the toolkit started once for the whole test program on the test display,
// its events run for a while, and pictures of what the user sees of a window.

#include <cairo.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/window.h>

#include <cstdlib>
#include <string>

namespace dravik::test {

// False without a display.
inline bool startToolkit() {
    static int state = -1;
    if (state < 0) {
        state = 0;
        if (std::getenv("DISPLAY")) {
            setenv("GDK_BACKEND", "x11", 1);
#ifdef DRAVIK_TEST_GDK_SCALE
            setenv("GDK_SCALE", DRAVIK_TEST_GDK_SCALE, 1);
#endif
            static int argc = 1;
            static char name[] = "test";
            static char* argv[] = {name, nullptr};
            wxApp::SetInstance(new wxApp);
            state = wxEntryStart(argc, argv) ? 1 : 0;
            if (state) wxInitAllImageHandlers();
        }
    }
    return state == 1;
}

inline void settle(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
}

// What the user sees of a shown window: the toolkit underneath draws it into a picture (its
// drawing functions are looked up in the running process) saved under test-artifacts.
inline void saveWindowPng(wxWindow* window, const std::string& name) {
    settle();
    using SizeOf = int (*)(void*);
    using Draw = void (*)(void*, cairo_t*);
    auto width = reinterpret_cast<SizeOf>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_width"));
    auto height = reinterpret_cast<SizeOf>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_height"));
    auto draw = reinterpret_cast<Draw>(dlsym(RTLD_DEFAULT, "gtk_widget_draw"));
    ASSERT_TRUE(width && height && draw);
    void* widget = window->GetHandle();
    // The toolkit sizes a window some passes of its loop after it is shown; until then it is 1x1.
    for (int i = 0; i < 200 && (width(widget) <= 1 || height(widget) <= 1); ++i)
        settle();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width(widget), height(widget));
    cairo_t* cr = cairo_create(surface);
    draw(widget, cr);
    cairo_destroy(cr);
    mkdir(DRAVIK_TEST_ARTIFACTS, 0755);
    const std::string path = std::string(DRAVIK_TEST_ARTIFACTS) + "/" + name + ".png";
    EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

}  // namespace dravik::test
