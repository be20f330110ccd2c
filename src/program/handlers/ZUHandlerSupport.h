#pragma once
// Small helpers shared by the handler files.

#include "base/actions_dj/ActionVocabulary.h"
#include "program/handlers/ZUHandlerContext.h"
#include "skin/gui/ZUPreferences.h"

class CSoundSource;

namespace handlers {

// Frames per unit of the position sliders (the decks' and the preview's): the tick sets them
// in it and their handlers seek by it.
constexpr int kFramesPerSliderUnit = 100;

// A created deck of the playing decks 0 and 1, else null.
inline CSoundSource* playerDeck(int deck) {
    return deck == 0 || deck == 1 ? handlerContext().engine->decks[deck] : nullptr;
}
// A created deck of any of the four slots, else null.
inline CSoundSource* anyDeck(int deck) {
    return deck >= 0 && deck < ZUHandlerContext::kDecks ? handlerContext().engine->decks[deck] : nullptr;
}
inline ZUDeckHandlerState* stateOf(int deck) {
    return deck >= 0 && deck < ZUHandlerContext::kDecks ? &handlerContext().deckState[deck] : nullptr;
}
// The action index of a vocabulary name, looked up once per call site.
#define HANDLER_ACTION(name)                           \
    ([]() -> int {                                     \
        static const int index = GetActionIndex(name); \
        return index;                                  \
    }())

inline bool settingInt(const char* key, int& value) {
    ZUPreferences* p = handlerContext().preferences;
    return p && p->getValue(key, value);
}
inline bool settingOn(const char* key) {
    int v = 0;
    return settingInt(key, v) && v != 0;
}
inline void storeSetting(const char* key, int value) {
    if (ZUPreferences* p = handlerContext().preferences) p->setValue(key, value, 0, false, false);
}
inline ZUHandlerControls* controls() {
    return handlerContext().controls;
}
inline void notify(const char* name, int deck, int value) {
    if (auto* n = handlerContext().notify) n(name, deck, value);
}
// The crossfader position, 0 without a main window.
inline int crossfaderPosition() {
    ZUHandlerControls* c = controls();
    return c && c->hasMainWindow() ? c->getPosition(HANDLER_ACTION("crossfader"), -1) : 0;
}

}  // namespace handlers
