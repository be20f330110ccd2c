/*
 * Maps a knob position to a cut-off frequency and filter type and runs the block through an IIR
 * filter. setparam stores the raw values and raises dirty_; process lowers it, redesigns the
 * filter and publishes the frequency. getparamdetails formats that published frequency, so its
 * text follows a knob move only after the next block.
 */
#include "engine/effects/CEffectCutoffFilter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

CEffectCutoffFilter::CEffectCutoffFilter(void* host, ZUAudioSignalSource* source)
    : CEffect(host, source), filter_(std::make_unique<CIIRFilter>()) {
    setparam(Mode, 0);
    setparam(Position, 500);
    setparam(Resonance, 100);
}

void CEffectCutoffFilter::setparam(int param, int value) {
    switch (param) {
        case Position:
            position_.store(value, std::memory_order_relaxed);
            break;
        case Resonance:
            resonance_.store(value, std::memory_order_relaxed);
            break;
        case Mode:
            mode_.store(value, std::memory_order_relaxed);
            break;
        default:
            return;
    }
    // Raised after the value is stored; the release here pairs with the acquire in process, so a
    // block that sees the flag also sees the new value. Unknown parameters return earlier and
    // cause no redesign.
    dirty_.store(true, std::memory_order_release);
}

int CEffectCutoffFilter::getparam(int param) {
    switch (param) {
        case Position:
            return position_.load(std::memory_order_relaxed);
        case Resonance:
            return resonance_.load(std::memory_order_relaxed);
        case Mode:
            return mode_.load(std::memory_order_relaxed);
        default:
            return 0;
    }
}

int CEffectCutoffFilter::getparamdetails(int param, char* name, char* text, char* unit) {
    if (!name) return 0;
    name[0] = '\0';
    if (text) text[0] = '\0';
    if (unit) unit[0] = '\0';
    // The text and unit buffers are optional, but each one passed must hold 16 characters.
    auto setText = [&](const char* value) {
        if (text) std::snprintf(text, 16, "%s", value);
    };
    auto setUnit = [&](const char* value) {
        if (unit) std::snprintf(unit, 16, "%s", value);
    };
    switch (param) {
        case Position: {
            std::strcpy(name, "Frequency");
            const float f = frequency();
            if (f == -1.0f) {
                setText("OFF");
            } else if (f < 1000.0f) {
                if (text) std::snprintf(text, 16, "%d", static_cast<int>(std::lround(f)));
                setUnit("Hz");
            } else {
                // Truncates to one decimal: 2345 Hz gives 2345 / 1000 = 2 and 23 % 10 = 3, shown
                // as 2.3.
                const int hz = static_cast<int>(f);
                if (text) std::snprintf(text, 16, "%d.%d", hz / 1000, hz / 100 % 10);
                setUnit("kHz");
            }
            break;
        }
        case Resonance:
            std::strcpy(name, "Resonance");
            setUnit("%");
            break;
        case Mode: {
            std::strcpy(name, "Type");
            const int mode = mode_.load(std::memory_order_relaxed);
            setText(mode == 0 ? "LP & HP" : mode == 1 ? "LP" : mode == 2 ? "HP" : "");
            break;
        }
        default:
            break;
    }
    return 0;
}

bool CEffectCutoffFilter::allowdrywetmix() {
    return false;
}

void CEffectCutoffFilter::start() {
    clear();
    CEffect::start();
}

void CEffectCutoffFilter::stop() {
    CEffect::stop();
}
void CEffectCutoffFilter::clear() {
    filter_->clear();
}

// Rounds the position to a signed step g whose sign picks the type: negative is low-pass, positive
// high-pass, zero off. Each step changes the frequency by a factor of 1.106. type is always
// written, so it must not be null.
float CEffectCutoffFilter::frequencyFor(int position, int mode, int* type) {
    const float f = static_cast<float>(position) / 1000.0f;
    int g;
    switch (mode) {
        case 0:
            g = static_cast<int>(std::nearbyint(f * 127.0f)) - 64;  // half to even: 500 is the centre
            break;
        case 1:
            g = static_cast<int>(std::nearbyint(f * -64.0f));
            break;
        case 2:
            g = static_cast<int>(std::nearbyint(f * 63.0f));
            break;
        default:
            *type = 1;
            return 1000.0f;
    }
    if (g < 0) {
        *type = 1;
        // In mode 0, position 0 gives g = -64 and 1.106^35, about 34 Hz; g = -1, just left of
        // centre, gives about 19.4 kHz.
        return static_cast<float>(std::pow(1.106, g + 99));
    }
    *type = g == 0 ? 1 : 0;
    return g == 0 ? -1.0f : static_cast<float>(std::pow(1.106, g + 34));
}

void CEffectCutoffFilter::process(float (*buffer)[2], int frames, float) {
    // The flag is lowered before the values are read, so a setparam during the design raises it
    // again for the next block. This also runs while stopped, which keeps the displayed frequency
    // current.
    if (dirty_.exchange(false, std::memory_order_acquire)) {
        int type = 1;
        const float frequency =
            frequencyFor(position_.load(std::memory_order_relaxed), mode_.load(std::memory_order_relaxed), &type);
        // The default resonance of 100 gives 0.5 + 0.207 = 0.707; 1000 gives 5.207.
        const float q = static_cast<float>(resonance_.load(std::memory_order_relaxed)) / 1000.0f * 5.0f + 0.207f;
        frequency_.store(frequency, std::memory_order_relaxed);
        filter_->change_frequency(frequency, type, q);
    }
    if (isRunning()) filter_->process_CutOff_Filter(buffer, frames * 4);
}
