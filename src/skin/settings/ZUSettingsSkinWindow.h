#pragma once
// The skin-node half of what the settings act on, over the main window's node manager:
// buttons switched, captions, slider positions and ranges, and the hint display. The main
// window derives from it and adds its own half (skin loading, full screen, the video
// window). A node the loaded skin lacks, or of another class, is skipped.
//
// Thread: main thread (the settings apply keys there).

#include "skin/settings/ZUSettingsLinks.h"

class ZUDrawNode;
class ZUNodeManager;

class ZUSettingsSkinWindow : public ZUSettingsWindow {
public:
    explicit ZUSettingsSkinWindow(ZUNodeManager* manager = nullptr) : manager_(manager) {}
    void setNodeManager(ZUNodeManager* manager) { manager_ = manager; }

    void setButtonSwitched(const char* action, int deck, bool on) override;
    void setTextCaption(const char* action, int deck, const ZUString& text) override;
    void setSliderPos(const char* action, int deck, int position) override;
    void setSliderRange(const char* action, int deck, int minimum, int maximum) override;
    void setHintsShown(bool on) override;

protected:
    // The standard node of the action for the deck (-1 global), or null.
    ZUDrawNode* node(const char* action, int deck) const;

    ZUNodeManager* manager_;
};
