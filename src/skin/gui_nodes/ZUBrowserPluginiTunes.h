#pragma once
// The iTunes branch of the library browser: one line per playlist of the user's iTunes library,
// each with an empty list that is filled the first time its line is chosen.
//
// Threads: the browser calls it on the main or the render thread, under the browser's lock.

#include "skin/gui_nodes/ZUBrowserPlugin.h"

class ZUBrowserPluginiTunes : public ZUBrowserPlugin {
public:
    static constexpr int kIcon = 7;

    explicit ZUBrowserPluginiTunes(ZUNodeBrowser* browser) : ZUBrowserPlugin(browser) {}

    ZUString getName() override { return ZUString("iTunes plugin"); }
    int getPluginId() override { return kBrowserPluginITunes; }
    void init(int rootNodeId) override;
    void clicked(TBrowserLine line, bool secondary, float x, float y) override;
};
