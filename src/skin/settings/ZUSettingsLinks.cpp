/*
 * Holds the one installed set of links, hands out its parts, and adapts the engine objects to the
 * settings' calls. The free functions answer null or an empty string while no set is installed, so
 * a caller tests the result it gets. The store and the dialog are reached in two steps, through
 * the settings' objects, and can be null even with links installed. The engine methods fetch their
 * deck, mixer, output or library through objects() on each call, so a replaced object is picked up
 * by the next call and a null one is skipped.
 */
#include "skin/settings/ZUSettingsLinks.h"

#include "engine/deck/CSoundSource.h"
#include "library/database/ZUDatabase.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/ZUAudioMultiOutput.h"

#include <optional>

namespace {
// Main thread.
std::optional<ZUSettingsLinks> gLinks;
}  // namespace

// A set installed earlier is destroyed and the new one copied in whole, so no link of the old set
// survives. The objects behind the links are not owned here.
void installSettingsLinks(const ZUSettingsLinks& links) {
    gLinks.emplace(links);
}
void uninstallSettingsLinks() {
    gLinks.reset();
}
ZUString skinResourcesFolder() {
    return gLinks ? gLinks->resourcesFolder.get() : ZUString();
}
ZUString userSkinsFolder() {
    return gLinks ? gLinks->userSkinsFolder.get() : ZUString();
}
ZUSettingsObjects* settingsObjects() {
    return gLinks ? gLinks->objects.get() : nullptr;
}
ZUPreferences* settingsStore() {
    ZUSettingsObjects* objects = settingsObjects();
    return objects ? objects->store : nullptr;
}
ZUPreferencesDialog* settingsDialog() {
    ZUSettingsObjects* objects = settingsObjects();
    return objects ? objects->dialog : nullptr;
}
ZUSettingsEngine* getSettingsEngine() {
    return gLinks ? gLinks->engine.get() : nullptr;
}
ZUSettingsWindow* getSettingsWindow() {
    return gLinks ? gLinks->window.get() : nullptr;
}
ZUSettingsControllers* getSettingsControllers() {
    return gLinks ? gLinks->controllers.get() : nullptr;
}
const ZUAppFlags* getSettingsAppFlags() {
    return gLinks ? gLinks->flags.get() : nullptr;
}

// deck() checks the index before it touches the array: deckExists(2) is false, and the deck
// setters below do nothing for such an index.
bool ZUSettingsEngineLink::deckExists(int index) {
    return deck(index) != nullptr;
}

// A deck of length 0 counts as not playing, and isPlaying() is then not even asked.
bool ZUSettingsEngineLink::deckIsPlayingTrack(int index) {
    CSoundSource* d = deck(index);
    return d && d->GetLength() > 0 && d->isPlaying();
}

void ZUSettingsEngineLink::deckSetLoopMode(int index, int mode) {
    if (CSoundSource* d = deck(index)) d->setLoopMode(mode);
}

void ZUSettingsEngineLink::deckSetDetectMusicalKey(int index, bool on) {
    if (CSoundSource* d = deck(index)) d->setDetectMusicalKey(on);
}

void ZUSettingsEngineLink::deckSetSteadyBpmDetection(int index, bool on) {
    if (CSoundSource* d = deck(index)) d->setSteadyBpmDetectionMode(on);
}

void ZUSettingsEngineLink::deckSetAutoCueEnabled(int index, bool on) {
    if (CSoundSource* d = deck(index)) d->setAutoCueEnabled(on);
}

void ZUSettingsEngineLink::deckSetAutoCueDetectParams(int index, bool soft, float firstDb, float secondDb) {
    if (CSoundSource* d = deck(index)) d->setAutoCueDetectParams(soft, firstDb, secondDb);
}

void ZUSettingsEngineLink::mixerSetCrossfaderCurve(int startPoint) {
    if (CZUMixer* m = mixer()) m->SetCrossfaderCurveStartPoint(startPoint, false);
}

void ZUSettingsEngineLink::mixerSetEnableCrossfaderAndVolume(int enable) {
    if (CZUMixer* m = mixer()) m->SetEnableCrossfaderAndVolume(enable);
}

void ZUSettingsEngineLink::outputUpdateDevices(int outputDevice, int secondDevice, int bufferFrames, void* host,
                                               int force) {
    if (ZUAudioMultiOutput* o = output()) o->updateAudioDevices(outputDevice, secondDevice, bufferFrames, host, force);
}

bool ZUSettingsEngineLink::outputIsOpen() {
    ZUAudioMultiOutput* o = output();
    return o && o->isDeviceOpen();
}

int ZUSettingsEngineLink::outputLatency() {
    ZUAudioMultiOutput* o = output();
    return o ? o->getLatency() : 0;
}

void ZUSettingsEngineLink::outputSetLimiter(bool on) {
    if (ZUAudioMultiOutput* o = output()) o->setLimiter(on);
}

// Unlike the deck setters above, this passes the index on unchecked, since deck() with its test
// for 0 and 1 is not involved; inputRouteDeck does the same.
void ZUSettingsEngineLink::outputRouteDeck(int index, int value) {
    if (ZUAudioMultiOutput* o = output()) o->updateRoutingForOutputDeck(index, value);
}

void ZUSettingsEngineLink::outputRouteSamplerMic(int value) {
    if (ZUAudioMultiOutput* o = output()) o->updateRoutingForOutputSamplerMic(value);
}

void ZUSettingsEngineLink::outputRouteHeadphones(int value) {
    if (ZUAudioMultiOutput* o = output()) o->updateRoutingForOutputHeadphones(value);
}

void ZUSettingsEngineLink::outputRouteZone(int zone, int value) {
    if (ZUAudioMultiOutput* o = output()) o->updateRoutingForOutputExtraZone(zone, value);
}

void ZUSettingsEngineLink::inputRouteDeck(int index, int value) {
    if (ZUAudioMultiOutput* o = output()) o->updateRoutingForInputDeck(index, value);
}

void ZUSettingsEngineLink::inputRouteMic(int value) {
    if (ZUAudioMultiOutput* o = output()) o->updateRoutingForInputMic(value);
}

// False stands both for a missing output and for one that reports 0; hasOutput() tells the two
// apart.
bool ZUSettingsEngineLink::outputIsFullyInternalMixer() {
    ZUAudioMultiOutput* o = output();
    return o && o->isFullyInternalMixer() != 0;
}

void ZUSettingsEngineLink::librarySetSearchInMiddleOfWords(bool on) {
    if (ZUDatabase* library = objects().library) library->setSearchInMiddleOfWords(on);
}
