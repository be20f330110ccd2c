// Scratch, jog wheel, bend, search, line input and timecode handlers of the decks.

#include "program/handlers/ZUScratchHandlers.h"

#include "engine/deck/CSoundSource.h"
#include "engine/liveinput/CLiveInputSource.h"
#include "output/mixer/CZUMixerChannel.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "program/handlers/ZUHandlerSupport.h"

#include <wx/utils.h>

#include <chrono>
#include <iterator>

using namespace handlers;

namespace {

// The scratch thread's step value for the deck's scratch timer.
constexpr int kScratchTimerStep = 7;
constexpr int kWheelScratch = 1;
constexpr int kMouseScratch = 0;
constexpr int kNoStartPosition = -1;

// The mouse's position on the screen; tests install their own.
void mouseOnScreen(int& x, int& y) {
    if (auto* hook = handlerContext().mouseScreenPosition) {
        hook(x, y);
        return;
    }
    wxGetMousePosition(&x, &y);
}

int mouseCoordinate(int value) {
    int x = 0, y = 0;
    mouseOnScreen(x, y);
    return value != 0 ? y : x;
}

bool deckPlays(CSoundSource* d) {
    return d->GetLength() > 0 && d->isPlaying();
}

// Runs f on the deck, or on decks 0 and 1 for -1.
template <typename F>
void forDecks(int deck, F f) {
    for (int d = 0; d <= 1; d++)
        if (deck == -1 || deck == d)
            if (CSoundSource* s = playerDeck(d)) f(s, d);
}

bool slowResetRuns(int deck) {
    ZUDeckHandlerState* s = stateOf(deck);
    return s && s->slowResetPitch.load() != 0;
}

// The decoder of each entry of the timecode type setting: kind (0 native, 1 vinyl scale,
// 2 CD scale) and the timecode decoder's vinyl generation.
struct TimecodeType {
    int kind;
    int generation;
};
constexpr TimecodeType kTimecodeTypes[] = {
    {0, 4},                          // the program's own vinyl
    {1, 4},                          // vinyl
    {2, 5},                          // CD (gen.5)
    {1, 1}, {1, 2}, {1, 3}, {1, 4},  // vinyl gen.1 ... gen.4
    {1, 7},                          // Quiver vinyl
};

// The setting chooses the decoder; without the setting the input keeps its own.
void applyTimecodeType(CLiveInputSource* input) {
    int type = 0;
    if (!settingInt("TimecodeType", type)) return;
    if (type < 0 || type >= static_cast<int>(std::size(kTimecodeTypes))) type = 1;
    input->setTimecodeType(kTimecodeTypes[type].kind, kTimecodeTypes[type].generation);
}

void switchButton(const char* action, int deck, bool on) {
    if (ZUHandlerControls* c = controls()) c->setSwitched(GetActionIndex(action), deck, on, false);
}

}  // namespace

// ---- scratch ------------------------------------------------------------------------------------

void FDeck_Scratch_Begin(int value, int, int, int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = playerDeck(deck)) d->ScratchMouseBegin(mouseCoordinate(value), kMouseScratch);
}

void FDeck_Scratch_Move(int value, int, int, int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = playerDeck(deck)) d->ScratchMouseMove(mouseCoordinate(value));
}

void FDeck_Scratch_End(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = playerDeck(deck)) d->ScratchMouseEnd();
}

void FDeck_Scratch_Begin_Wheel(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = playerDeck(deck)) d->ScratchMouseBegin(kNoStartPosition, kWheelScratch);
}

void FDeck_Scratch_Move_Wheel(int value, int, int, int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = playerDeck(deck)) d->ScratchMouseMove(value);
}

void FDeck_Scratch_End_Wheel(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = playerDeck(deck)) d->ScratchMouseEnd();
}

void FDeck_JogWheel_Scratch_Mode(int, int, int deck, ZUDrawNode*) {
    CSoundSource* d = playerDeck(deck);
    if (d && deckPlays(d) && !d->isScratching()) d->setJogScratchMode(d->getJogScratchMode() ? 0 : 1);
}

bool scratch_thread_function(void*) {
    forDecks(-1, [](CSoundSource* d, int) { d->ScratchTimerUpdate(kScratchTimerStep); });
    return true;
}

// ---- bend and search ----------------------------------------------------------------------------

void FDeck_BendDown_Click(int deck) {
    forDecks(deck, [](CSoundSource* d, int index) {
        if (!slowResetRuns(index)) d->BendDown_Click();
    });
}
void FDeck_BendUp_Click(int deck) {
    forDecks(deck, [](CSoundSource* d, int index) {
        if (!slowResetRuns(index)) d->BendUp_Click();
    });
}
void FDeck_BendDown_UnClick(int deck) {
    forDecks(deck, [](CSoundSource* d, int) { d->BendDown_UnClick(); });
}
void FDeck_BendUp_UnClick(int deck) {
    forDecks(deck, [](CSoundSource* d, int) { d->BendUp_UnClick(); });
}
namespace {
// A press and release that come together (a keyboard shortcut, a quick click) would bend for no
// time at all: such a bend goes on for a few timer passes, as a nudge of the jog wheel does, and
// a key held down renews it with each repeat.
constexpr auto kStepBendGap = std::chrono::milliseconds(60);
constexpr int kStepBendPasses = 10;
std::chrono::steady_clock::time_point bendPressedAt[ZUHandlerContext::kDecks][2];

void bendPressed(int deck, bool up) {
    if (deck >= 0 && deck < ZUHandlerContext::kDecks) bendPressedAt[deck][up] = std::chrono::steady_clock::now();
}

// True when the release was a step's and the bend now ends by itself.
bool bendStepped(int deck, bool up) {
    if (deck < 0 || deck >= ZUHandlerContext::kDecks ||
        std::chrono::steady_clock::now() - bendPressedAt[deck][up] > kStepBendGap)
        return false;
    forDecks(deck, [up](CSoundSource* d, int) { d->HoldBend(up, kStepBendPasses); });
    return true;
}
}  // namespace

void FDeck_BendDown_Click(int, int, int deck, ZUDrawNode*) {
    bendPressed(deck, false);
    FDeck_BendDown_Click(deck);
}
void FDeck_BendUp_Click(int, int, int deck, ZUDrawNode*) {
    bendPressed(deck, true);
    FDeck_BendUp_Click(deck);
}
void FDeck_BendDown_UnClick(int, int, int deck, ZUDrawNode*) {
    if (!bendStepped(deck, false)) FDeck_BendDown_UnClick(deck);
}
void FDeck_BendUp_UnClick(int, int, int deck, ZUDrawNode*) {
    if (!bendStepped(deck, true)) FDeck_BendUp_UnClick(deck);
}

void FDeck_SearchLeft_Click(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = playerDeck(deck)) d->SearchLeft_Click();
}
void FDeck_SearchRight_Click(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = playerDeck(deck)) d->SearchRight_Click();
}
void FDeck_SearchLeft_UnClick(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = playerDeck(deck)) d->SearchLeft_UnClick();
}
void FDeck_SearchRight_UnClick(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = playerDeck(deck)) d->SearchRight_UnClick();
}

// ---- line input and timecode ----------------------------------------------------------------------

void FDeck_AnalogIn(int value, int param, int deck, ZUDrawNode*) {
    ZUHandlerControls* c = controls();
    CSoundSource* d = playerDeck(deck);
    if (!c || !c->hasMainWindow() || !d) return;
    ZUHandlerContext& ctx = handlerContext();
    CZUMixerChannel* channel = ctx.engine->deckChannel[deck];
    CLiveInputSource* input = ctx.engine->deckLiveIn[deck];
    if (!channel || !input) return;
    if (value != 0) {
        input->UpdateMasterTempoStateFromOriginalSource();
        d->SetTimecodedVinylMode(1);
        channel->ChangeSource(input);
    } else {
        d->SetTimecodedVinylMode(0);
        channel->ChangeSource(d);
        if (param != kInputHandlerCall) {
            switchButton("deck_timecodein", deck, false);
            input->SetTimeCodeMode(0);
            notify("timecodeIn", deck, 0);
        }
        const int slider = -d->GetPitch();
        const bool percent = !c->skinFlag("dontusepercentonpitch");
        c->setText(HANDLER_ACTION("deck_pitch_tempo"), deck, ZUString(pitchText(slider, percent).c_str()));
    }
    notify("analogIn", deck, value);
}

void FDeck_TimecodeIn(int value, int param, int deck, ZUDrawNode*) {
    CLiveInputSource* input = playerDeck(deck) ? handlerContext().engine->deckLiveIn[deck] : nullptr;
    if (!input) return;
    if (value != 0) {
        switchButton("deck_analogin", deck, true);
        FDeck_AnalogIn(1, 0, deck);
        if (input->timeCodeMode() == 0) applyTimecodeType(input);
        input->SetTimeCodeMode(1);
    } else {
        input->SetTimeCodeMode(0);
        if (param != kInputHandlerCall) {
            switchButton("deck_analogin", deck, false);
            FDeck_AnalogIn(0, kInputHandlerCall, deck);
        }
    }
    notify("timecodeIn", deck, value);
}

void FDeck_TimecodeRelative(int value, int, int deck, ZUDrawNode*) {
    if (deck != 0 && deck != 1) return;
    if (CLiveInputSource* input = handlerContext().engine->deckLiveIn[deck]) input->relativeMode = value;
}
