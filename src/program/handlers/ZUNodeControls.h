#pragma once
// The handlers' view of the skin's controls, over the node manager's standard nodes.

#include "program/handlers/ZUHandlerContext.h"

#include <set>
#include <string>

class ZUNodeManager;
class ZUDrawNode;
class wxTopLevelWindow;

class ZUNodeControls : public ZUHandlerControls {
public:
    // manager may be null (no main window); it is not owned.
    explicit ZUNodeControls(ZUNodeManager* manager) : manager_(manager) {}
    // The loaded skin's settings flags; the program sets them after each skin load.
    void setSkinFlags(std::set<std::string> flags) { flags_ = std::move(flags); }
    // The main window, for minimising and closing it; not owned.
    void setMainWindow(wxTopLevelWindow* window) { window_ = window; }

    bool hasMainWindow() override { return manager_ != nullptr; }
    bool hasControl(int action, int deck) override { return node(action, deck) != nullptr; }
    void setText(int action, int deck, const ZUString& text) override;
    int getPosition(int action, int deck) override;
    void setPosition(int action, int deck, int value) override;
    void setSwitched(int action, int deck, bool on, bool callHandlers) override;
    bool getSwitched(int action, int deck) override;
    void setRange(int action, int deck, int min, int max) override;
    bool getRange(int action, int deck, int& min, int& max) override;
    void setMarked(int action, int deck, bool marked) override;
    void setIndicator(int action, int deck, float value) override;
    bool skinFlag(const char* name) override { return flags_.count(name) != 0; }
    void selectItem(int action, int deck, int index, bool callHandlers) override;
    int getSelectedItem(int action, int deck) override;
    void openDropDown(int action, int deck) override;
    void setItems(int action, int deck, const std::vector<ZUString>& items) override;
    int getItemCount(int action, int deck) override;
    ZUString getText(int action, int deck) override;
    void setGraph(int action, int deck, float* values, int count, float scale) override;
    bool isFullScreen() override;
    void toggleFullScreen() override;
    void minimizeWindow() override;
    void closeWindow() override;
    int getZoom(int action, int deck) override;
    void setZoom(int action, int deck, int zoom) override;
    void setArtwork(int action, int deck, const ZUString& audioFile) override;

private:
    ZUDrawNode* node(int action, int deck) const;
    ZUNodeManager* manager_;
    wxTopLevelWindow* window_ = nullptr;
    std::set<std::string> flags_;
};
