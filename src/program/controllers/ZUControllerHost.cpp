#include "program/controllers/ZUControllerHost.h"

#include "base/actions_dj/ActionVocabulary.h"

#include <atomic>
#include <string_view>
#include <unordered_map>

namespace {
// No window, no nodes, no decks: every command finds nothing to act on.
class NullControllerHost final : public ZUControllerHost {
public:
    bool hasMainWindow() override { return false; }
    TZUNodeRef customNode(const char*) override { return {}; }
    bool nodeExists(TZUNodeRef) override { return false; }
    void nodeControllerEvent(TZUNodeRef, int, int, double, int) override {}
    void nodeSetSwitched(TZUNodeRef, bool) override {}
    bool nodeSwitched(TZUNodeRef) override { return false; }
    void nodeSetMouseOverBlocked(TZUNodeRef, bool) override {}
    void nodeShow(TZUNodeRef, bool) override {}
    double sliderPosition(TZUNodeRef) override { return 0; }
    void setSliderPosition(TZUNodeRef, double, bool) override {}
    void gridCellClick(TZUNodeRef, int, int) override {}
    void gridCellSelect(TZUNodeRef, int, int, bool) override {}
    double meterLevelDb(TZUNodeRef) override { return 0; }
    double wheelAngle(TZUNodeRef) override { return 0; }
    void setLabelText(TZUNodeRef, const char*) override {}
    List focusedList() override { return kListOther; }
    void focusList(List) override {}
    void moveListCursor(List, int) override {}
    void expandBrowserCursor() override {}
    void loadDeckFromCursor(int) override {}
    void postMainThreadRequest(MainThreadRequest) override {}
    void requestSkinChange(const char*) override {}
    bool tempoEditorOpen() override { return false; }
    void postTempoEditorClose(bool) override {}
    void samplerPlay(int) override {}
    void samplerStop(int) override {}
    bool samplerLoaded(int) override { return false; }
    bool samplerPlaying(int) override { return false; }
    bool deckState(int, TZUDeckState&) override { return false; }
    void deckSearchJogWheelMove(int, int, int) override {}
    void deckScratchJogWheelMove(int, int, int, int) override {}
    void deckScratchJogWheelHold(int, bool) override {}
    void deckExitLoop(int, int) override {}
    void deckLoopFixed(int, int) override {}
    void deckInstantLoopFixed(int, int) override {}
    void setCrossfaderChannel(int, int) override {}
    int currentFx(int, int) override { return 0; }
    void fxSliderActions(int, int& dryWet, int& param1, int& param2) override { dryWet = param1 = param2 = 0; }
    bool tryToSetAudioDevice(const char*) override { return false; }
};

NullControllerHost nullHost;
std::atomic<ZUControllerHost*> installed{&nullHost};
}  // namespace

int actionIndexByName(const char* name) {
    static const std::unordered_map<std::string_view, int> indices = [] {
        std::unordered_map<std::string_view, int> map;
        for (int i = 0; i < ACTION_COUNT; ++i)
            if (CZUGETACTIONS[i].name && *CZUGETACTIONS[i].name) map.emplace(CZUGETACTIONS[i].name, i);
        return map;
    }();
    if (!name) return 0;
    const auto found = indices.find(std::string_view(name));
    return found == indices.end() ? 0 : found->second;
}

TZUNodeRef actionNode(int action, int deck) {
    if (action < kFirstNodeAction || action > kLastNodeAction || deck < -1 || deck > 1) return {};
    return {action + kNodeDeckStride * (deck + 1), false};
}

void setControllerHost(ZUControllerHost* host) {
    installed.store(host ? host : &nullHost, std::memory_order_release);
}

ZUControllerHost& controllerHost() {
    return *installed.load(std::memory_order_acquire);
}

bool controllerHostInstalled() {
    return installed.load(std::memory_order_acquire) != &nullHost;
}
