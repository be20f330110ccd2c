/*
 * Pulls a block from the current source and runs it in place through the filled effect slots in
 * index order, so each effect hears what the one before it produced. The table below decides what
 * a slot holds, and the knob methods consult it again to find which parameters exist. Knob values
 * are scaled by 1000 and rounded into the effects' integer parameters; equaliser levels go in as
 * whole dB. Tempo, position and length are answered from current_, so they still describe the old
 * source until GetSamples has taken over a pending one.
 */
#include "output/mixer/CZUMixerChannel.h"

#include "engine/effects/CEffectAmplitudes.h"
#include "engine/effects/CEffectBeatSplice.h"
#include "engine/effects/CEffectBitCrusher.h"
#include "engine/effects/CEffectCutoffFilter.h"
#include "engine/effects/CEffectEqualizerIIR.h"
#include "engine/effects/CEffectFlangers.h"
#include "engine/effects/CEffectPhaser.h"
#include "engine/effects/CEffectReverbs.h"
#include "engine/nreverb/CEffectPlateReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Gives each effect class a function of the same signature, so the table can hold constructors as
// plain pointers. The caller owns the returned effect.
template <typename Effect>
CEffect* make(void* host, ZUAudioSignalSource* source) {
    return new Effect(host, source);
}

// What each of the channel's effect slots holds and how it is set up: the effect, its mode
// (parameter 0), the cut-off filter's kind (parameter 10), whether it runs from the start,
// and which of the two knob parameters it has. An empty row is an empty slot.
struct SlotSetup {
    CEffect* (*make)(void* host, ZUAudioSignalSource* source) = nullptr;
    int mode = -1;  // -1: left as built
    int cutoffKind = -1;
    bool running = false;
    bool param1 = false;
    bool param2 = false;
};
// The row index is the slot number, so rows can't be moved: kEqualizerSlot and the special case
// for slot 10 depend on it. Slots 20 to 31 have no row and take the defaults, so their make is
// null like that of the blank rows.
constexpr SlotSetup kSlotSetups[CZUMixerChannel::kSlots] = {
    {make<CEffectAmplitudes>, 0, -1, false, true, false},     // 0
    {make<CEffectAmplitudes>, 1, -1, false, true, false},     // 1
    {make<CEffectFlangers>, 5, -1, false, false, false},      // 2
    {make<CEffectFlangers>, 0, -1, false, false, false},      // 3
    {make<CEffectFlangers>, 1, -1, false, true, true},        // 4
    {make<CEffectFlangers>, 2, -1, false, false, false},      // 5
    {make<CEffectFlangers>, 3, -1, false, true, true},        // 6
    {make<CEffectFlangers>, 4, -1, false, true, false},       // 7
    {make<CEffectPlateReverb>, -1, -1, false, true, true},    // 8
    {make<CEffectReverbs>, 1, -1, false, true, true},         // 9
    {make<CEffectPhaser>, -1, -1, false, false, false},       // 10: its knob is parameter 0
    {make<CEffectEqualizerIIR>, -1, -1, true, false, false},  // 11
    {},
    {},
    {},
    {make<CEffectBitCrusher>, 0, -1, false, false, false},   // 15
    {make<CEffectBeatSplice>, -1, -1, false, false, false},  // 16
    {make<CEffectCutoffFilter>, 0, 1, false, true, false},   // 17
    {make<CEffectCutoffFilter>, 0, 2, false, true, false},   // 18
    {make<CEffectCutoffFilter>, -1, 0, true, true, false},   // 19
};

// The range is checked before the table is read. Null makes buildRack leave the slot empty.
CEffect* builtInEffect(int slot, void* host, ZUAudioSignalSource* source) {
    return slot >= 0 && slot < CZUMixerChannel::kSlots && kSlotSetups[slot].make ? kSlotSetups[slot].make(host, source)
                                                                                 : nullptr;
}

// Null stands for builtInEffect. buildRack reads it once per channel, so a change affects channels
// built afterwards, not existing racks.
std::atomic<CZUMixerChannel::EffectFactory> gFactory{nullptr};

// Applies the table to whatever the factory made, including a replacement factory's effects. Start
// comes last, so the effect begins with its kind and mode already set. Slot 19, for example, gets
// parameter 10 = 0, keeps its built mode and is started.
void configureSlot(int slot, CEffect& effect) {
    const SlotSetup& setup = kSlotSetups[slot];
    if (setup.cutoffKind >= 0) effect.setparam(10, setup.cutoffKind);
    if (setup.mode >= 0) effect.setparam(0, setup.mode);
    if (setup.running) effect.start();
}

bool hasParam1(int slot) {
    return kSlotSetups[slot].param1;
}

bool hasParam2(int slot) {
    return kSlotSetups[slot].param2;
}

// Guards both the pointer and the vector behind it.
std::mutex gRegistryMutex;
std::vector<CZUMixerChannel*>* gRegistry = nullptr;

// Does nothing while the registry is null.
void registerChannel(CZUMixerChannel* channel) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (gRegistry) gRegistry->push_back(channel);
}

void unregisterChannel(CZUMixerChannel* channel) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (gRegistry) gRegistry->erase(std::remove(gRegistry->begin(), gRegistry->end(), channel), gRegistry->end());
}

}  // namespace

void CZUMixerChannel::setEffectFactory(EffectFactory factory) {
    gFactory.store(factory);
}

void InitializeMixerChannels() {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (!gRegistry) gRegistry = new std::vector<CZUMixerChannel*>();
}

// Frees the list, not the channels in it. A channel destroyed later finds a null registry and
// skips its removal.
void DeinitializeMixerChannels() {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    delete gRegistry;
    gRegistry = nullptr;
}

// The source starts as pending, so GetLength gives -1 and GetCurrentBPM gives 0 until the first
// GetSamples.
CZUMixerChannel::CZUMixerChannel(ZUAudioSignalSource* source, void* host, int effectsOnly)
    : effectsOnly_(effectsOnly), host_(host) {
    pending_.store(source);
    if (!effectsOnly_) buildRack(source);
    registerChannel(this);
}

// Runs before the members are destroyed, so the registry doesn't keep a channel whose slots are
// gone.
CZUMixerChannel::~CZUMixerChannel() {
    unregisterChannel(this);
}

void CZUMixerChannel::buildRack(ZUAudioSignalSource* source) {
    EffectFactory factory = gFactory.load();
    if (!factory) factory = builtInEffect;
    for (int slot = 0; slot < kSlots; slot++) {
        slots_[slot].reset(factory(slot, host_, source));
        if (slots_[slot]) configureSlot(slot, *slots_[slot]);
    }
    // The other effects begin with their blend at 0, even slot 19, which is already running. The
    // equaliser is left out because it has to act on the sound from the start.
    for (int slot = 0; slot < kSlots; slot++)
        if (slots_[slot] && slot != kEqualizerSlot) slots_[slot]->setdrywetmix(0.0f);
}

// With two calls between blocks the later one wins. Null leaves current_ as it is, but withdraws a
// source still waiting.
void CZUMixerChannel::ChangeSource(ZUAudioSignalSource* source) {
    pending_.store(source);
}

void CZUMixerChannel::GetSamples(float* buffer, int frames) {
    // The exchange empties pending_ in the same step, so a source is taken over once.
    if (ZUAudioSignalSource* pending = pending_.exchange(nullptr)) current_.store(pending);
    ZUAudioSignalSource* source = current_.load();
    // Without a source the buffer is processed as given (the master bus, for the master
    // effects channel).
    if (source) source->GetSamples(buffer, frames);
    const float tempo = source ? source->GetCurrentBPM() : 0.0f;
    // Keeps every recursive filter out of denormal numbers on silence.
    for (int i = 0; i < 2 * frames; i++)
        buffer[i] += 1e-25f;
    auto* stereo = reinterpret_cast<float(*)[2]>(buffer);
    for (int done = 0; done < frames;) {
        // A piece passes through the whole rack before the next begins. A block of two and a half
        // times the limit takes three passes.
        const int n = std::min(frames - done, kEngineMaxBlockFrames);
        // Stopped effects are called too; isRunning is not consulted here.
        for (auto& slot : slots_) {
            if (!slot) continue;
            if (slot->allowdrywetmix())
                slot->processDryWet(stereo + done, n, tempo);
            else
                slot->processNormal(stereo + done, n, tempo);
        }
        done += n;
    }
}

void CZUMixerChannel::GetSamplesShort(short*, int) {}

float CZUMixerChannel::GetCurrentBPM() {
    // One load into a local keeps the null test and the call on the same source, even if the audio
    // thread swaps current_ in between.
    ZUAudioSignalSource* source = current_.load();
    return source ? source->GetCurrentBPM() : 0.0f;
}

int CZUMixerChannel::GetCurrentPos() {
    ZUAudioSignalSource* source = current_.load();
    return source ? source->GetCurrentPos() : 0;
}

int CZUMixerChannel::GetLength() {
    ZUAudioSignalSource* source = current_.load();
    return source ? source->GetLength() : -1;
}

void CZUMixerChannel::BeforeGetSamples(int phase) {
    // A pending source gets its first call here only after a GetSamples has taken it over.
    if (ZUAudioSignalSource* source = current_.load()) source->BeforeGetSamples(phase);
}

void CZUMixerChannel::SetEq(int band, float dB) {
    CEffect* eq = equalizer();
    if (!eq || band < 1 || band > 3) return;
    if (!eq->isRunning()) eq->start();
    eqLevel_[band - 1].store(dB);
    // The band number doubles as the effect's parameter number. During a kill the level is only
    // remembered: SetEq(1, -6.4) sends nothing, and releasing the kill then sends -6.
    if (!eqKill_[band - 1].load()) eq->setparam(band, static_cast<int>(lrintf(dB)));
}

void CZUMixerChannel::SetEqKill(int band, int kill) {
    CEffect* eq = equalizer();
    if (!eq || band < 1 || band > 3) return;
    if (!eq->isRunning()) eq->start();
    eqKill_[band - 1].store(kill);
    // The equaliser treats -40 dB as a full cut.
    eq->setparam(band, kill ? -40 : static_cast<int>(lrintf(eqLevel_[band - 1].load())));
}

float CZUMixerChannel::GetEq(int band) {
    if (!equalizer() || band < 1 || band > 3) return 0.0f;
    // Returns the level as set, not as rounded for the effect: after 3.4 the effect has 3 and this
    // gives 3.4. A killed band reads -90.
    return eqKill_[band - 1].load() ? -90.0f : eqLevel_[band - 1].load();
}

void CZUMixerChannel::SetFxDryWet(int slot, float amount) {
    CEffect* fx = slots_[slot].get();
    if (!fx) return;
    if (fx->allowdrywetmix())
        fx->setdrywetmix(amount);
    else
        fx->setparam(0, static_cast<int>(lrintf(amount * 1000.0f)));
}

float CZUMixerChannel::GetFxDryWet(int slot) {
    CEffect* fx = slots_[slot].get();
    if (!fx) return 0.0f;
    return fx->allowdrywetmix() ? fx->getdrywetmix() : fx->getparam(0) / 1000.0f;
}

void CZUMixerChannel::SetFxParam1(int slot, float value) {
    CEffect* fx = slots_[slot].get();
    if (!fx) return;
    const int knob = static_cast<int>(lrintf(value * 1000.0f));
    // Slot 10 must be tested before the table, whose row for it has param1 false. Elsewhere a
    // missing knob ignores the value, and GetFxParam1 reads it as 0.
    if (slot == 10)
        fx->setparam(0, knob);
    else if (hasParam1(slot))
        fx->setparam(1, knob);
}

float CZUMixerChannel::GetFxParam1(int slot) {
    CEffect* fx = slots_[slot].get();
    if (!fx) return 0.0f;
    if (slot == 10) return fx->getparam(0) / 1000.0f;
    return hasParam1(slot) ? fx->getparam(1) / 1000.0f : 0.0f;
}

void CZUMixerChannel::SetFxParam2(int slot, float value) {
    CEffect* fx = slots_[slot].get();
    if (fx && hasParam2(slot)) fx->setparam(2, static_cast<int>(lrintf(value * 1000.0f)));
}

float CZUMixerChannel::GetFxParam2(int slot) {
    CEffect* fx = slots_[slot].get();
    return fx && hasParam2(slot) ? fx->getparam(2) / 1000.0f : 0.0f;
}

int CZUMixerChannel::GetFxParamValueUnit(int slot, int param, char* text, bool addBlank) {
    CEffect* fx = slots_[slot].get();
    if (!text || !fx) return 0;
    char name[128] = "";
    char unit[128] = "";
    if (fx->getparamdetails(param, name, text, unit)) {
        // Joins value and unit in a separate string, since text is both input and destination.
        // "250" and "ms" with addBlank give "250 ms".
        std::string full = std::string(text) + (addBlank ? " " : "") + unit;
        // 63 characters plus the terminator fill the 64 bytes the caller provides.
        full.resize(std::min<size_t>(full.size(), 63));
        std::memcpy(text, full.c_str(), full.size() + 1);
    }
    return 0;
}

void CZUMixerChannel::EnableFx(int slot, int on, int viaDryWet) {
    CEffect* fx = slots_[slot].get();
    if (!fx) return;
    // This way moves only the blend and neither starts nor stops the effect. The start and stop
    // branches in turn leave the blend alone, which is 0 after buildRack for slots other than the
    // equaliser.
    if (viaDryWet && fx->allowdrywetmix())
        fx->setdrywetmix(on ? 1.0f : 0.0f);
    else if (on)
        fx->start();
    else
        fx->stop();
}
