/*
 * Mixes channel sources and a microphone into two deck buses, a sampler and microphone bus, a
 * headphone cue bus and a master. The control setters store atomics and, where precomputed gains
 * depend on them, mark a change; takeControls() turns the positions into amplitudes at the start
 * of the next call, and renderBlock() works with those. Each source is rendered into its channel's
 * own buffer, which feeds the bus its index selects, the master and later the cue. Program levels
 * glide through mixRamped(), whose state carries over between blocks. Meters gather sums of
 * squares while rendering, and a reader gets the mean since the previous read.
 */
#include "output/mixer/CZUMixer.h"

#include "base/common/ZUUtils.h"
#include "output/mixer/CZUMixerChannel.h"
#include "signal/dspcore/ZUAudioSignalSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Lies under the -318.8 dB limit of mixerDbToAmp(), so a channel fader at its bottom gives an
// exact zero and not just a very small gain.
constexpr double kSilentDb = -320.0;
constexpr float kTalkOver = 0.25118864f;  // -12 dB
constexpr double kMeterFloor = 1e-25;

// Adding 1e-18 swallows anything far smaller, so the subtraction leaves zero, while ordinary
// samples are too large to notice either step. This relies on the two operations being done in
// order: a build option that lets floating-point maths be regrouped would cancel the constants.
float flushDenormal(float x) {
    return x + 1e-18f - 1e-18f;
}

}  // namespace

float mixerDbToAmp(double dB) {
    return dB > -318.8 ? static_cast<float>(std::pow(10.0, dB / 20.0)) : 0.0f;
}

// A fast approximation of 20 log10(x). The float's exponent gives the whole octaves and a
// quadratic over the mantissa, scaled into 1 to 2, gives the rest; it yields exactly 1 and 2 at
// the two ends, so the curve has no jump at a power of two. For x = 2 the octave count is 1 and
// the result about 6.04 dB, against a true 6.02. The negated test also sends NaN to the bottom
// value.
float mixerLevelDb(float x) {
    if (!(x > 0.0f)) return -318.7f;
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int exponent = static_cast<int>((bits >> 23) & 0xff);
    const uint32_t mantissaBits = (bits & 0x807fffffu) | 0x3f800000u;
    float m;
    std::memcpy(&m, &mantissaBits, sizeof m);
    const float log2ish = static_cast<float>(exponent - 128) + ((-1.0f / 3.0f) * m + 2.0f) * m - 2.0f / 3.0f;
    return log2ish / 3.3125f * 20.0f;
}

// ---- meters

void CZUMixer::Meter::add(double l, double r, int frames) {
    // The sums only ever grow and are published as one value, so the rendering side never has to
    // reset anything for a reader.
    running.left += l;
    running.right += r;
    running.frames += frames;
    totals.store(running);
}

// The lock is between readers only, as they share taken: each read covers the time since the last
// one by any caller, so two displays polling one meter split its signal between them.
void CZUMixer::Meter::read(float& l, float& r) {
    std::lock_guard<std::mutex> guard(readLock);
    const Sums now = totals.load();
    // The extra 1 avoids a division by zero when no frames came since the last read, at the cost
    // of a slightly low mean: 480 frames at a steady 0.5 sum to 120, and 120 / 481 reads about
    // -6.05 dB.
    const double n = 1.0 + (now.frames - taken.frames);
    const double meanL = (now.left - taken.left) / n;
    const double meanR = (now.right - taken.right) / n;
    taken = now;
    // The mean is of squares, a power, so the amplitude formula's decibels are halved. The
    // fallback is likewise half of mixerLevelDb()'s bottom value.
    l = meanL > 0 ? mixerLevelDb(static_cast<float>(meanL)) * 0.5f : -159.35f;
    r = meanR > 0 ? mixerLevelDb(static_cast<float>(meanR)) * 0.5f : -159.35f;
}

// ---- set-up

CZUMixer::CZUMixer(int maximumFrames) : maxFrames_(std::max(maximumFrames, 32)) {}

CZUMixer::~CZUMixer() = default;

// Returns the channel's index, or -1 when the table is full. The index also fixes the routing in
// renderBlock(), so the order of adding matters. Calls must not overlap, since two at once would
// read the same count and fill the same slot.
int CZUMixer::AddMixerChannel(ZUAudioSignalSource* source) {
    const int index = channelCount_.load();
    if (index >= kMaxChannels) return -1;
    Channel& ch = channels_[index];
    ch.source = source;
    ch.buffer = std::make_unique<float[][2]>(static_cast<size_t>(maxFrames_));
    // Published last, with release: a renderer that sees the new count also sees the source and
    // buffer.
    channelCount_.store(index + 1, std::memory_order_release);
    controlsChanged();
    return index;
}

int CZUMixer::AddMixerMicrophoneChannel(ZUAudioSignalSource* source) {
    // Allocated before the source is published, because the renderer takes a non-null source as
    // the sign that the buffer exists. A later call swaps the source and keeps the buffer.
    if (!microphoneBuffer_) microphoneBuffer_ = std::make_unique<float[][2]>(static_cast<size_t>(maxFrames_));
    micSource_.store(source, std::memory_order_release);
    return 1;
}

void CZUMixer::SetMasterFXChannel(CZUMixerChannel* channel) {
    masterFx_.store(channel);
}

// ---- fader law and levels

CZUMixer::Law CZUMixer::law() const {
    Law l;
    l.faderPositions = faderPositions_.load();
    // The span ends at 91 because faderDb() takes 1 off again, so the curve heads for -90 dB at
    // the bottom. With three positions the factor is about 9.54 and the middle one sits at -8.54
    // dB.
    l.faderCoefficient = calculate_mul_coefficient(1.0, 91.0, l.faderPositions - 1);
    l.crossfaderPositions = crossfaderPositions_.load();
    l.crossfaderStart = crossfaderStart_.load();
    // A start the count no longer leaves room for keeps a curve of at least one step.
    if (l.crossfaderStart != -1)
        l.crossfaderCoefficient =
            calculate_mul_coefficient(1.0, 91.0, std::max(l.crossfaderPositions - 1 - l.crossfaderStart, 1));
    return l;
}

// Steps are counted down from the top, so the attenuation grows faster towards the bottom. Both
// ends are handled apart: the lowest position is silent instead of -90 dB, and positions outside
// the range act as the nearest end.
double CZUMixer::faderDb(const Law& law, int position) {
    const int n = law.faderPositions;
    if (position <= 0) return kSilentDb;
    if (position >= n - 1) return 0.0;
    return -(std::pow(law.faderCoefficient, n - 1 - position) - 1.0);
}

float CZUMixer::levelAmp(const Law& law, const Level& level) {
    const int position = level.position.load();
    return mixerDbToAmp((position < 1 ? kSilentDb : faderDb(law, position)) + level.gainDb.load());
}

void CZUMixer::SetFaderPosition(int channel, int position) {
    if (!valid(channel)) return;
    channels_[channel].faderPosition.store(position);
    controlsChanged();
}

void CZUMixer::SetCuePFLFaderPosition(int channel, int position) {
    if (!valid(channel)) return;
    channels_[channel].cuePosition.store(position);
    // Takes the cue level back from the headphone blend: whichever of this fader and
    // SetCuePFLMixPosition() was set last decides.
    channels_[channel].cueBlendSide.store(-1);
    controlsChanged();
}

void CZUMixer::SetChannelGain(int channel, float dB) {
    if (!valid(channel)) return;
    channels_[channel].trimDb.store(dB);
    controlsChanged();
}

float CZUMixer::GetChannelGain(int channel) {
    // The round trip through amplitude uses the approximate logarithm, so a trim set to 6 dB comes
    // back as about 6.02.
    return valid(channel) ? mixerLevelDb(mixerDbToAmp(channels_[channel].trimDb.load())) : -320.0f;
}

void CZUMixer::SetFadersTotalPositions(int n) {
    // At least two positions, so that the law always has one step to spread its curve over.
    faderPositions_.store(std::max(n, 2));
    // As if each cue fader were set again at its position.
    for (int i = 0; i < channelCount_.load(); i++)
        channels_[i].cueBlendSide.store(-1);
    controlsChanged();
}

void CZUMixer::SetMasterVolume(int position) {
    master_.position.store(position);
    controlsChanged();
}
void CZUMixer::SetMasterGain(float dB) {
    master_.gainDb.store(dB);
    controlsChanged();
}
float CZUMixer::GetMasterGain() {
    return master_.gainDb.load();
}
void CZUMixer::SetMonitorVolume(int position) {
    monitor_.position.store(position);
    controlsChanged();
}
void CZUMixer::SetMonitorGain(float dB) {
    monitor_.gainDb.store(dB);
    controlsChanged();
}
float CZUMixer::GetMonitorGain() {
    return monitor_.gainDb.load();
}
void CZUMixer::SetMicrophoneVolume(int position) {
    microphone_.position.store(position);
    controlsChanged();
}
void CZUMixer::SetMicrophoneGain(float dB) {
    microphone_.gainDb.store(dB);
    controlsChanged();
}
float CZUMixer::GetMicrophoneGain() {
    // Unlike the master and monitor getters, this reports fader position and gain together, as one
    // level in dB.
    return mixerLevelDb(levelAmp(law(), microphone_));
}

void CZUMixer::SetMasterBalance(float balance) {
    balance_.store(std::clamp(balance, -1.0f, 1.0f));
    controlsChanged();
}

// ---- crossfader and headphone blend

void CZUMixer::SetCrossfaderTotalPositions(int n) {
    crossfaderPositions_.store(std::max(n, 2));
    controlsChanged();
}

void CZUMixer::SetCrossfaderCurveStartPoint(int start, bool flag) {
    crossfaderTables_.store(flag);
    const int n = crossfaderPositions_.load();
    // -1 selects a hard cut in place of a curve. Other starts must leave at least two steps to the
    // end: with 11 positions, 0 to 8 are accepted, and anything else leaves the old start.
    if (start < -1 || start > n - 3) return;
    crossfaderStart_.store(start);
    controlsChanged();
}

void CZUMixer::SetCrossfaderChannel(int side, int channel) {
    if (!valid(channel)) return;
    // Any value but 0 or 1 takes the channel off the crossfader, which then leaves it at full
    // level.
    channels_[channel].side.store(side == 0 || side == 1 ? side : -1);
    controlsChanged();
}

int CZUMixer::GetCrossfaderChannel(int channel) {
    return valid(channel) ? channels_[channel].side.load() : -1;
}

// The two sides' amplitudes of the curve at a position. With silentEnds the far end
// of each side is silent (the crossfader); without, it stays at -90 dB (the blends).
void CZUMixer::curveWeights(const Law& law, int position, double& side0, double& side1, bool silentEnds) {
    // Each side is full up to the start point, counted from its own end, then falls along the
    // fader curve. With 11 positions and start 5 both are full at position 5; at 7 side 0 is two
    // steps past its start, about -5.1 dB, and side 1 still full.
    const int n = law.crossfaderPositions;
    const int s = law.crossfaderStart;
    const double c = law.crossfaderCoefficient;
    const int e0 = std::max(position - s, 0);
    const int e1 = std::max(n - 1 - position - s, 0);
    auto weight = [&](int e, bool silentEnd) -> double {
        if (e == 0) return 1.0;
        if (silentEnds && silentEnd) return 0.0;
        return mixerDbToAmp(-(std::pow(c, e) - 1.0));
    };
    side0 = weight(e0, position == n - 1);
    side1 = weight(e1, position == 0);
}

void CZUMixer::SetCrossfaderPosition(int position) {
    crossfaderPosition_.store(position);
    controlsChanged();
}

void CZUMixer::SetCuePgmMixPosition(int position) {
    cuePgmMixPosition_.store(position);
    controlsChanged();
}

void CZUMixer::SetCuePFLMixPosition(int position) {
    cuePflMixPosition_.store(position);
    // The blend sets the cue level of the channels that are on a side now.
    for (int i = 0; i < channelCount_.load(); i++) {
        // The side is copied, not looked up later: a channel moved to the other side keeps its cue
        // on the old side of the blend until this is called again.
        const int side = channels_[i].side.load();
        if (side == 0 || side == 1) channels_[i].cueBlendSide.store(side);
    }
    controlsChanged();
}

void CZUMixer::SetVetoPgmMix(int channel, int veto) {
    // This flag, like internal mixing, talk-over and on-air below, is loaded directly while
    // rendering, so no change needs to be marked for takeControls().
    if (valid(channel)) channels_[channel].veto.store(veto);
}
void CZUMixer::SetEnableCrossfaderAndVolume(int on) {
    internalMixing_.store(on);
}
void CZUMixer::SetTalkOver(int on) {
    talkOver_.store(on);
}
void CZUMixer::SetOnAir(int on) {
    onAir_.store(on);
}
void CZUMixer::SetMonitorSplitMode(int mode) {
    monitorSplit_.store(mode);
}

// ---- gains from the controls (audio thread)

void CZUMixer::takeControls() {
    // The mark is read before the controls, and the setters store their value before marking. A
    // change that lands during the pass may be missed in part now, but it leaves the mark
    // different and is taken at the next call.
    const unsigned changed = controlsChanged_.load(std::memory_order_acquire);
    if (changed == controlsTaken_) return;
    controlsTaken_ = changed;
    const Law l = law();
    masterAmp_ = levelAmp(l, master_);
    monitorAmp_ = levelAmp(l, monitor_);
    microphoneAmp_ = levelAmp(l, microphone_);
    const float balance = balance_.load();
    // Balance only turns the opposite side down: 0.5 gives left 0.5 and right 1.
    balanceLeft_ = balance > 0 ? 1.0f - balance : 1.0f;
    balanceRight_ = balance < 0 ? 1.0f + balance : 1.0f;

    double cue = 1.0, program = 1.0;
    // The blend borrows the crossfader's position count and curve. Cue is side 0 and program side
    // 1, so low positions favour the cue.
    curveWeights(l, cuePgmMixPosition_.load(), cue, program, false);
    cueWeight_ = static_cast<float>(cue);
    programWeight_ = static_cast<float>(program);

    const int position = crossfaderPosition_.load();
    double side0 = 1.0, side1 = 1.0;
    if (l.crossfaderStart == -1) {
        // The hard cut: with 11 positions, 0 to 4 play side 0 alone and 5 to 10 side 1 alone.
        const bool sideZero = position < l.crossfaderPositions / 2;
        side0 = sideZero ? 1.0 : 0.0;
        side1 = sideZero ? 0.0 : 1.0;
    } else {
        curveWeights(l, position, side0, side1, true);
    }
    double blend0 = 1.0, blend1 = 1.0;
    curveWeights(l, cuePflMixPosition_.load(), blend0, blend1, false);

    const int count = channelCount_.load(std::memory_order_acquire);
    for (int i = 0; i < count; i++) {
        Channel& ch = channels_[i];
        const int side = ch.side.load();
        const float crossfader = side == 0 ? static_cast<float>(side0) : side == 1 ? static_cast<float>(side1) : 1.0f;
        ch.trim = mixerDbToAmp(ch.trimDb.load());
        const float fader = mixerDbToAmp(faderDb(l, ch.faderPosition.load()));
        const int blendSide = ch.cueBlendSide.load();
        ch.cue = blendSide == 0   ? static_cast<float>(blend0)
                 : blendSide == 1 ? static_cast<float>(blend1)
                                  : mixerDbToAmp(faderDb(l, ch.cuePosition.load()));
        // Working in gain + 1 keeps the geometric ramp finite from and to silence.
        ch.rampTarget = static_cast<double>(ch.trim) * fader * crossfader + 1.0;
    }
}

// ---- meters

void CZUMixer::VUGetMasterRms(float& left, float& right) {
    masterMeter_.read(left, right);
}
void CZUMixer::VUGetMicrophoneRms(float& left, float& right) {
    microphoneMeter_.read(left, right);
}

void CZUMixer::VUGetChannelRms(int channel, float& left, float& right) {
    if (!valid(channel)) {
        left = right = -320.0f;
        return;
    }
    channels_[channel].meter.read(left, right);
    // The meter is fed ahead of the trim, so the trim is added here in dB. Fader and crossfader do
    // not show in this reading.
    const float trim = mixerLevelDb(mixerDbToAmp(channels_[channel].trimDb.load()));
    left += trim;
    right += trim;
}

// ---- the block

void CZUMixer::GetOutputSignalForExternalMixer(float (**deckBuses)[2], float (*samplerMicBus)[2], float (*cueBus)[2],
                                               float (*masterBus)[2], int frames) {
    takeControls();
    // Longer blocks than the channel buffers hold are mixed in pieces.
    for (int done = 0; done < frames;) {
        // With room for 512 frames, a block of 1200 is mixed as 512, 512 and 176. The controls
        // were taken once above, so the pieces share the same gain targets.
        const int n = std::min(frames - done, maxFrames_);
        float(*decks[2])[2] = {nullptr, nullptr};
        for (int d = 0; d < 2; d++)
            if (deckBuses && deckBuses[d]) decks[d] = deckBuses[d] + done;
        renderBlock(decks, samplerMicBus + done, cueBus + done, masterBus + done, n);
        done += n;
    }
}

void CZUMixer::renderBlock(float (**deckBuses)[2], float (*samplerMic)[2], float (*cue)[2], float (*master)[2], int n) {
    const size_t bytes = sizeof(float) * 2 * static_cast<size_t>(n);
    for (int d = 0; d < 2; d++)
        if (deckBuses[d]) std::memset(deckBuses[d], 0, bytes);
    std::memset(samplerMic, 0, bytes);
    std::memset(cue, 0, bytes);
    std::memset(master, 0, bytes);

    const int count = channelCount_.load(std::memory_order_acquire);
    // Each phase goes through the whole set of sources before the next begins, and all three are
    // over before the first GetSamples().
    for (int phase = 0; phase < 3; phase++)
        for (int i = 0; i < count; i++)
            if (channels_[i].source) channels_[i].source->BeforeGetSamples(phase);

    const float masterAmp = masterAmp_;
    const bool talkOver = talkOver_.load() != 0;
    // The buses carry the master volume and talk-over from here on. The master stays without both
    // until later, because the cue takes its program from it before the volume is applied.
    const float music = masterAmp * (talkOver ? kTalkOver : 1.0f);
    const bool internal = internalMixing_.load() != 0;

    for (int i = 0; i < count; i++) {
        Channel& ch = channels_[i];
        float(*buffer)[2] = ch.buffer.get();
        if (ch.source)
            ch.source->GetSamples(&buffer[0][0], n);
        else
            std::memset(buffer, 0, bytes);
        double sumL = 0.0, sumR = 0.0;
        for (int f = 0; f < n; f++) {
            buffer[f][0] = flushDenormal(buffer[f][0]);
            buffer[f][1] = flushDenormal(buffer[f][1]);
            sumL += buffer[f][0] * buffer[f][0] + kMeterFloor;
            sumR += buffer[f][1] * buffer[f][1] + kMeterFloor;
        }
        ch.meter.add(sumL, sumR, n);

        // Channels 0 and 1 are the decks and 3 upwards share the sampler bus; channel 2 is metered
        // and can be heard in the cue only. A deck without a bus is left out of the master too,
        // but still reaches its meter and the cue.
        if (i == 0 || i == 1) {
            float(*bus)[2] = deckBuses[i];
            if (!bus) continue;
            if (!internal) {
                // An external mixer does the mixing: the deck at its trim only.
                const float trim = ch.trim;
                for (int f = 0; f < n; f++) {
                    bus[f][0] = buffer[f][0] * trim;
                    bus[f][1] = buffer[f][1] * trim;
                    // With external mixing the master is only a fixed-level sum of the decks,
                    // without fader, crossfader or ramp. The ramp stands still meanwhile and
                    // resumes from its old gain when internal mixing returns.
                    master[f][0] += 0.75f * bus[f][0];
                    master[f][1] += 0.75f * bus[f][1];
                }
            } else {
                mixRamped(ch, bus, music, master, n);
            }
        } else if (i >= 3) {
            mixRamped(ch, samplerMic, music, master, n);
        }
    }

    if (micSource_.load(std::memory_order_acquire)) {
        if (talkOver)
            for (int f = 0; f < n; f++) {
                // The music is lowered before the microphone is added, so the voice itself keeps
                // its level.
                master[f][0] *= kTalkOver;
                master[f][1] *= kTalkOver;
            }
        mixMicrophone(samplerMic, cue, master, n);
    }

    const float cueWeight = cueWeight_;
    for (int i = 0; i < count; i++) {
        Channel& ch = channels_[i];
        // The cue is taken ahead of fader and crossfader, so a channel can be heard while it is
        // closed in the program. A veto keeps it at full weight however far the blend is turned to
        // the program.
        const float gain = ch.cue * ch.trim * (ch.veto.load() ? 1.0f : cueWeight);
        if (gain == 0.0f) continue;
        const float(*buffer)[2] = ch.buffer.get();
        for (int f = 0; f < n; f++) {
            cue[f][0] += buffer[f][0] * gain;
            cue[f][1] += buffer[f][1] * gain;
        }
    }
    const float program = programWeight_;
    const float monitor = monitorAmp_;
    for (int f = 0; f < n; f++) {
        if (program > 0.0f) {
            // Has to come before the master volume below: the program in the headphones then
            // follows the monitor level and not the master fader.
            cue[f][0] += program * master[f][0];
            cue[f][1] += program * master[f][1];
        }
        cue[f][0] *= monitor;
        cue[f][1] *= monitor;
        master[f][0] *= masterAmp;
        master[f][1] *= masterAmp;
    }

    // Runs after the master volume and after the cue took its program, so the effect is on the
    // master and its meter but not in the headphones.
    if (CZUMixerChannel* fx = masterFx_.load()) fx->GetSamples(&master[0][0], n);

    double sumL = 0.0, sumR = 0.0;
    for (int f = 0; f < n; f++) {
        master[f][0] = flushDenormal(master[f][0]);
        master[f][1] = flushDenormal(master[f][1]);
        sumL += master[f][0] * master[f][0] + kMeterFloor;
        sumR += master[f][1] * master[f][1] + kMeterFloor;
    }
    masterMeter_.add(sumL, sumR, n);

    // Applied after metering, so the master meter does not move with the balance.
    const float left = balanceLeft_, right = balanceRight_;
    if (left != 1.0f)
        for (int f = 0; f < n; f++)
            master[f][0] *= left;
    if (right != 1.0f)
        for (int f = 0; f < n; f++)
            master[f][1] *= right;
}

// The channel through its gain ramp into a bus (at the music level) and the master.
void CZUMixer::mixRamped(Channel& ch, float (*bus)[2], float musicAmp, float (*master)[2], int n) {
    const float(*buffer)[2] = ch.buffer.get();
    const double target = ch.rampTarget;
    // A new factor is needed only when the target moves. A change in mid-ramp starts from the gain
    // reached so far, so the level does not jump.
    if (target != ch.rampTaken) {
        ch.rampFactor = calculate_mul_coefficient(ch.rampCurrent, target, rampFrames_);
        ch.rampTaken = target;
    }
    const double factor = ch.rampFactor;
    double current = ch.rampCurrent;
    for (int f = 0; f < n; f++) {
        if (current != target) {
            // From silence (1) to full (2) over 100 frames the factor is about 1.00696, and
            // halfway the value is 1.414, a gain of 0.414.
            current *= factor;
            // Stops at the target once it passes it (from above for a falling ramp).
            if (factor == 1.0 || (factor < 1.0 ? current <= target : current >= target)) current = target;
        }
        // Takes off the 1 that the ramp carries, so a ramp resting at 1 is exact silence.
        const float g = static_cast<float>(current - 1.0);
        bus[f][0] += musicAmp * g * buffer[f][0];
        bus[f][1] += musicAmp * g * buffer[f][1];
        master[f][0] += g * buffer[f][0];
        master[f][1] += g * buffer[f][1];
    }
    ch.rampCurrent = current;
}

void CZUMixer::mixMicrophone(float (*samplerMic)[2], float (*cue)[2], float (*master)[2], int n) {
    float(*buffer)[2] = microphoneBuffer_.get();
    // Off air the source is not pulled and its meter gets no frames, so the meter falls to its
    // bottom value.
    if (!onAir_.load()) {
        std::memset(buffer, 0, sizeof(float) * 2 * static_cast<size_t>(n));
        return;
    }
    micSource_.load()->GetSamples(&buffer[0][0], n);
    const float mic = microphoneAmp_;
    const float masterAmp = masterAmp_;
    double sumL = 0.0, sumR = 0.0;
    for (int f = 0; f < n; f++) {
        const float l = buffer[f][0] * mic, r = buffer[f][1] * mic;
        buffer[f][0] = l;
        buffer[f][1] = r;
        // This bus needs the master volume here, as the decks got it through the music level; the
        // master below gets it at the end of renderBlock().
        samplerMic[f][0] += l * masterAmp;
        samplerMic[f][1] += r * masterAmp;
        cue[f][0] += l;
        cue[f][1] += r;
        master[f][0] += l;
        master[f][1] += r;
        sumL += static_cast<double>(l) * l;
        sumR += static_cast<double>(r) * r;
    }
    microphoneMeter_.add(sumL, sumR, n);
}
