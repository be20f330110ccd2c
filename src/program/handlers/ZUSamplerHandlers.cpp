// The sampler slots' controls, the copy of a deck's loop into a slot and the progress control.

#include "program/handlers/ZUSamplerHandlers.h"

#include "base/actions_dj/TextIds.h"
#include "base/common/ZUDriveReads.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "engine/deck/CSoundSource.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "output/mixer/CZUMixer.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "program/handlers/ZURecordingHandlers.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

using namespace handlers;

namespace {

constexpr int kSlots = ZUHandlerContext::kSamplerSlots;
constexpr int kFirstSlotChannel = 3;  // slot i plays on mixer channel i + 3
constexpr int kMonitorLevel = 110;
constexpr int kFullVolume = 127;
// Out of 127, so a copied loop starts at about 80 percent on the volume readout (102 * 100 / 127 =
// 80.3).
constexpr int kSendLoopVolume = 102;
constexpr int kBeatDivisions = 64;
// A positive slider position slows the sample down: 250 is 2.50 percent slower, a speed of 0.975.
constexpr double kPitchUnits = 10000.0;  // hundredths of a percent
constexpr float kFilterBase = 1.106f;
constexpr int kLowPassOffset = 99;
constexpr int kHighPassOffset = 34;
constexpr float kFilterResonance = 0.707f;
constexpr int kMaxPathBytes = 4095;
// Drop-down item k (1..7) means kBeats[k] beats.
constexpr int kBeats[] = {0, 1, 2, 4, 8, 16, 32, 64};
// Item 0 stands for no choice, so valid choices run from 1 to kBeatItems - 1.
constexpr int kBeatItems = static_cast<int>(std::size(kBeats));

// The numbers are those stored in the "SamplerMode" setting, so changing one changes the meaning
// of saved settings.
enum class PlayMode { normal = 0, stutter = 1, instant = 2 };

// Null for a slot number out of range as well as for a slot without a player, so callers need this
// one test before they use the slot.
ZUSamplerPlayer* slotOf(int slot) {
    return slot >= 0 && slot < kSlots ? handlerContext().engine->sampler[slot] : nullptr;
}

// The slot's node of a per-slot control: the nodes of slot i follow those of slot 1.
int slotAction(int firstSlotAction, int slot) {
    return firstSlotAction + slot;
}
#define SLOT_ACTION(name, slot) slotAction(HANDLER_ACTION(name), slot)

void setSlotText(int firstSlotAction, int slot, const ZUString& text) {
    if (ZUHandlerControls* c = controls()) c->setText(slotAction(firstSlotAction, slot), -1, text);
}

// Slots being recorded into by this program; only they load their recording when it ends.
std::atomic<bool> recordingSlot[kSlots];

// The reverse of kBeats: 8 beats give item 4. A count that is not listed, such as 3, gives item 0,
// which OnDropdownChange_SamplerBeats ignores.
int itemForBeats(int beats) {
    for (int k = 1; k < kBeatItems; k++)
        if (kBeats[k] == beats) return k;
    return 0;
}

// The slider position that shows the slot's current speed.
int pitchPositionForSpeed(double speed) {
    // The reverse of the sum in OnSliderChange_SamplerPitch. The speed carries the direction in
    // its sign, which the slider does not show: 0.975 and -0.975 both give 250.
    return static_cast<int>(kPitchUnits - std::lround(std::fabs(speed) * kPitchUnits));
}

// The tempo heard is the sample's BPM times the size of its speed: 120 BPM at speed 0.975 shows
// 117. Anything below 1 BPM, as when no tempo is known, shows dashes.
void refreshTempoText(ZUSamplerPlayer* s, int slot) {
    const double bpm = s->GetCurrentBPM() * std::fabs(s->speed.load());
    ZUString text("---");
    if (bpm >= 1.0) text = ZUString(std::to_string(std::lround(bpm)).c_str());
    setSlotText(HANDLER_ACTION("sampler1_bpm_val"), slot, text);
}

void showSpeedOnPitchSlider(ZUSamplerPlayer* s, int slot) {
    if (ZUHandlerControls* c = controls())
        c->setPosition(SLOT_ACTION("sampler1_pitch", slot), -1, pitchPositionForSpeed(s->speed.load()));
}

// The rewind matters to the next press too: in normal mode OnButtonPress_SamplerPlayNew starts
// playing without setting a position, and so relies on the slot having been left at its start.
void stopAndRewind(ZUSamplerPlayer* s) {
    s->SetPlaying(0);
    s->SetCurrentPos(0);
}

// Zeroed first, so a setting that is not filled in means normal mode. The number is not checked
// against the enum: callers have to cope with a value that matches no mode.
PlayMode samplerMode(int& value) {
    value = 0;
    settingInt("SamplerMode", value);
    return static_cast<PlayMode>(value);
}

// A new recording into the slot, in the samples folder named by the time; the button goes
// off when it cannot start, and the user learns why.
void startSlotRecording(ZUSamplerPlayer* s, int slot) {
    const int recAction = SLOT_ACTION("sampler1_rec", slot);
    auto switchOff = [&] {
        if (ZUHandlerControls* c = controls()) c->setSwitched(recAction, -1, false, false);
    };
    s->SetPlaying(0);
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    ZUString folder = handlerContext().samplesDir;
    folder.appendSeparatorIfNeeded();
    const ZUString path = samplerRecordingPath(folder, local, slot);
    // Counted in bytes, not characters, as month names or folders outside ASCII take several bytes
    // per character.
    const bool tooLong = static_cast<int>(path.toStdString().size()) > kMaxPathBytes;
    if (tooLong || !s->startStopRecordingFromAudioRecCallback(true, path)) {
        switchOff();
        // With a path that is too long the player was never asked to open anything, so its open
        // error would not describe this attempt; ENAMETOOLONG is reported in its place.
        tellWhyRecordingNotStarted(tooLong ? ENAMETOOLONG : s->getRecordingOpenError(), path.toStdString());
        return;
    }
    // Set only after a successful start. After a failed one, switching the button off finds the
    // flag clear and does not try to load a recording that was never made.
    recordingSlot[slot] = true;
}

// A slot's file asked for and its controls, until the slot is filled.
struct SampleLoad {
    int slot;
    // Compared with newestLoad when the read's turn comes, to tell whether the slot still wants
    // this file.
    uint64_t number;
    // Filled in before the load is shared with other threads and left unchanged after that.
    SamplerSlotAsked asked;
    int cueIn = 0, cueOut = 0;   // looked up by the asking thread: the read touches no library
    // Written by the reading thread without the lock. The main thread takes it only after the load
    // has passed through readLoads, which hands it over.
    ZUSamplerFileSample sample;  // the read's
};

// The newest load of each slot (a file's or a loop's); a read nobody wants by its turn is dropped.
std::atomic<uint64_t> newestLoad[kSlots];
// One counter for all slots, so no two loads share a number. The first load gets 1, and 0 in
// newestLoad means the slot was never loaded.
std::atomic<uint64_t> loadsAsked{0};
// Held just for short list and pointer work, not while a file is read or a slot is opened, so a
// slow drive does not block those who ask about a slot.
std::mutex loadsLock;
std::shared_ptr<SampleLoad> waitingLoad[kSlots];     // under loadsLock: the file each slot waits for
std::vector<std::shared_ptr<SampleLoad>> readLoads;  // under loadsLock: read, for the main thread
// Null means the reads go to the shared reader.
std::atomic<ZUDriveReads*> fileReads{nullptr};

// A newer load of the slot from now on; the one it waited for is forgotten.
uint64_t newLoad(int slot, std::shared_ptr<SampleLoad> waiting) {
    const uint64_t number = ++loadsAsked;
    // Outdates whatever read of this slot is still queued: if that one had number 5 and this is 6,
    // its test compares 6 with 5 and the read is dropped.
    newestLoad[slot].store(number);
    std::lock_guard<std::mutex> hold(loadsLock);
    // A read already under way keeps the old load alive through its own shared pointer. When it
    // ends, fillReadSampleSlots finds another load here, or none, and skips it.
    waitingLoad[slot] = std::move(waiting);
    return number;
}

// The controls of a slot just filled (or not: name "error"), as the load asked.
void setSlotDetails(ZUSamplerPlayer* s, int slot, const ZUString& name, int volume, int pitch, int beats, bool autosync,
                    bool loop) {
    ZUHandlerContext& ctx = handlerContext();
    // Marks the control changes below as coming from a load, so that OnButtonPress_SamplerSync
    // does not show its note about a missing BPM. It must be back at -1 at the end, or later
    // presses by hand would go without the note.
    ctx.loadingSamplerNo = slot;
    setSlotText(HANDLER_ACTION("sampler1_name"), slot, name);
    if (ZUHandlerControls* c = controls()) {
        // The beats are set before the sync button further down: OnButtonPress_SamplerSync
        // switches the button off again while the slot has no BPM.
        c->selectItem(SLOT_ACTION("dropdown_sampler1_beats", slot), -1, itemForBeats(beats), true);
        c->setPosition(SLOT_ACTION("sampler1_pos", slot), -1, 0);
        c->setPosition(SLOT_ACTION("sampler1_vol", slot), -1, volume);
        c->setPosition(SLOT_ACTION("sampler1_pitch", slot), -1, pitch);
        c->setSwitched(SLOT_ACTION("sampler1_rec", slot), -1, false, false);
        c->setSwitched(SLOT_ACTION("sampler1_loop", slot), -1, loop, true);
        c->setSwitched(SLOT_ACTION("sampler1_sync", slot), -1, autosync, true);
        // When the load failed, the position slider keeps the empty graph that
        // samplerLoadAudioAndSetDetails gave it.
        if (s->loaded.load())
            c->setGraph(SLOT_ACTION("sampler1_pos", slot), -1, s->getAudioData(), s->GetLength(), 1.0f);
    }
    ctx.loadingSamplerNo = -1;
}

// Returns before the file is read. The load is registered as the slot's newest, the read is
// queued, and fillReadSampleSlots later opens the result on the main thread.
void askSampleFile(int slot, ZUSamplerPlayer* s, const ZUString& path, int volume, int pitch, int beats, bool autosync,
                   bool loop) {
    auto load = std::make_shared<SampleLoad>();
    load->slot = slot;
    load->asked = SamplerSlotAsked{path, volume, pitch, beats, autosync, loop};
    s->cuesOf(path, load->cueIn, load->cueOut);
    // Must come before the read is queued: the queue's test looks for this number, and
    // fillReadSampleSlots accepts only the load that the slot is waiting for.
    load->number = newLoad(slot, load);
    // Stands until setSlotDetails puts the file's name or "error" in its place.
    setSlotText(HANDLER_ACTION("sampler1_name"), slot, getTextName(txt_loading1));
    ZUDriveReads* own = fileReads.load();
    ZUDriveReads& reads = own ? *own : ZUDriveReads::shared();
    reads.ask(
        path.toFileSystem(),
        [load] {
            load->sample = ZUSamplerPlayer::readFile(load->asked.path, load->cueIn, load->cueOut);
            {
                std::lock_guard<std::mutex> hold(loadsLock);
                readLoads.push_back(load);
            }
            // Posted after the load is in the list, so the call on the main thread finds it there.
            postToMainThread(fillReadSampleSlots);
        },
        [slot, number = load->number] { return newestLoad[slot].load() == number; });
}

}  // namespace

// With slot 2 on 5 March at 14:07:09 and English month names, the result is
// "sample-Mar05-140709-2.aif". The slot number counts from 0.
std::string samplerRecordingName(const struct tm& local, int slot) {
    char stamp[64];
    // strftime returns 0 when the text does not fit and leaves the buffer undefined, so the stamp
    // is emptied before it is read.
    if (std::strftime(stamp, sizeof stamp, "%b%d-%H%M%S", &local) == 0) stamp[0] = '\0';
    // Month names of some locales hold characters a file name must not.
    for (char* p = stamp; *p; p++)
        if (*p == '/' || *p == ':' || *p == '\\') *p = '-';
    return std::string("sample-") + stamp + "-" + std::to_string(slot) + ".aif";
}

// The folder must already end in a separator, since the name is simply appended. If the name is
// taken, as after two recordings of one slot within a second, "_1", "_2" and so on go before the
// extension until a free name is found.
ZUString samplerRecordingPath(const ZUString& folder, const struct tm& local, int slot) {
    const std::string name = samplerRecordingName(local, slot);
    const std::string stem = name.substr(0, name.size() - std::strlen(".aif"));
    std::string candidate = name;
    for (int n = 1; std::filesystem::exists((folder + ZUString(candidate.c_str())).toStdString()); n++)
        candidate = stem + "_" + std::to_string(n) + ".aif";
    return folder + ZUString(candidate.c_str());
}

// The sign is turned round because a positive position slows the sample: 250 gives "-2.50 %" and
// -5 gives "0.05 %". Dividing the magnitude keeps the sign out of both halves of the number.
std::string samplerPitchText(int p) {
    if (p == 0) return "0 %";
    const int magnitude = std::abs(p);
    char text[32];
    std::snprintf(text, sizeof text, "%s%d.%02d %%", p > 0 ? "-" : "", magnitude / 100, magnitude % 100);
    return text;
}

// Left of centre is a low-pass, right of centre a high-pass, and the cutoff moves by the same
// ratio with each step. Both start where they cut least: -1 gives 1.106^98, about 19400, and 1
// gives 1.106^35, about 34. Moving further out brings the low-pass down and the high-pass up.
SamplerFilter samplerFilterFor(int v) {
    if (v < 0) return {true, std::pow(kFilterBase, static_cast<float>(v + kLowPassOffset))};
    if (v > 0) return {false, std::pow(kFilterBase, static_cast<float>(v + kHighPassOffset))};
    // No power of the base is negative, so the centre's -1 cannot be confused with a computed
    // cutoff.
    return {true, -1.0f};
}

// Null frames mean that path is a file: it is read in the background, frameCount is not used, and
// the slot is still empty on return. Otherwise the frames fill the slot before the call returns,
// and path is not used.
void samplerLoadAudioAndSetDetails(int slot, const ZUString& path, float* frames, int frameCount, int volume, int pitch,
                                   int beats, bool autosync, bool loop) {
    ZUSamplerPlayer* s = slotOf(slot);
    if (!s) return;
    // The position slider draws the slot's sample until it is told otherwise.
    if (ZUHandlerControls* c = controls()) c->setGraph(SLOT_ACTION("sampler1_pos", slot), -1, nullptr, 0, 1.0f);
    s->SetPlaying(0);
    s->Close();
    if (!frames) {
        askSampleFile(slot, s, path, volume, pitch, beats, autosync, loop);
        return;
    }
    // Nothing is waited for now, and a file still being read for this slot is outdated, so it
    // cannot replace the loop when it arrives.
    newLoad(slot, nullptr);
    const bool filled = s->Open(frames, frameCount);
    setSlotDetails(s, slot, ZUString(filled ? "loop" : "error"), volume, pitch, beats, autosync, loop);
}

// Takes the whole list at once. One call may therefore serve several posted ones, and those that
// follow find the list empty and do nothing.
void fillReadSampleSlots() {
    std::vector<std::shared_ptr<SampleLoad>> read;
    {
        std::lock_guard<std::mutex> hold(loadsLock);
        // Swapped out so that the lock is free while slots are opened and controls set. Handlers
        // run by those controls may ask samplerSlotLoading, which takes this same lock, and it
        // cannot be taken twice by one thread.
        read.swap(readLoads);
    }
    for (const std::shared_ptr<SampleLoad>& load : read) {
        const int slot = load->slot;
        {
            // A newer load of the slot came meanwhile.
            std::lock_guard<std::mutex> hold(loadsLock);
            if (waitingLoad[slot] != load) continue;
            // The wait ends whether or not the sample can be opened. From here SamplerBanksXml
            // describes the slot by its player, no longer by what was asked.
            waitingLoad[slot].reset();
        }
        ZUSamplerPlayer* s = slotOf(slot);
        if (!s) continue;
        const SamplerSlotAsked& a = load->asked;
        const bool filled = s->Open(a.path, std::move(load->sample));
        setSlotDetails(s, slot, filled ? a.path.getName() : ZUString("error"), a.volume, a.pitch, a.beats, a.autosync,
                       a.loop);
    }
}

// Only the pointer is kept, so the reader must outlive its use here. Null goes back to the shared
// one.
void setSamplerFileReads(ZUDriveReads* reads) {
    fileReads = reads;
}

bool samplerSlotLoading(int slot) {
    std::lock_guard<std::mutex> hold(loadsLock);
    return slot >= 0 && slot < kSlots && waitingLoad[slot] != nullptr;
}

// Copies under the lock, so the caller's values stay whole if a newer load comes. When it returns
// false, asked is left as it was.
bool samplerSlotAsked(int slot, SamplerSlotAsked& asked) {
    std::lock_guard<std::mutex> hold(loadsLock);
    if (slot < 0 || slot >= kSlots || !waitingLoad[slot]) return false;
    asked = waitingLoad[slot]->asked;
    return true;
}

// Counts slots, not reads: a replaced load no longer counts, while one that has been read but not
// yet put into its slot still does.
int samplerLoadsPending() {
    std::lock_guard<std::mutex> hold(loadsLock);
    int waiting = 0;
    for (const auto& load : waitingLoad)
        waiting += load != nullptr;
    return waiting;
}

void OnButtonPress_SamplerPlay(int, int slot, int, ZUDrawNode*) {
    ZUSamplerPlayer* s = slotOf(slot);
    if (!s) return;
    s->SetCurrentPos(0);
    s->SetPlaying(1);
    showSpeedOnPitchSlider(s, slot);
}

void OnButtonPress_SamplerStop(int, int slot, int, ZUDrawNode*) {
    if (ZUSamplerPlayer* s = slotOf(slot)) stopAndRewind(s);
}

// Normal mode toggles between playing and stopped at the start, stutter restarts with each press,
// and instant plays while the button is held, the stop coming from OnButtonRelease_SamplerPlayNew.
// A setting outside these modes leaves the playback alone.
void OnButtonPress_SamplerPlayNew(int, int slot, int, ZUDrawNode*) {
    ZUSamplerPlayer* s = slotOf(slot);
    if (!s) return;
    int value = 0;
    switch (samplerMode(value)) {
        case PlayMode::normal:
            if (s->playState.load() != 0)
                stopAndRewind(s);
            else
                s->SetPlaying(1);
            break;
        case PlayMode::stutter:
            s->SetCurrentPos(0);
            s->SetPlaying(1);
            break;
        case PlayMode::instant:
            s->SetPlaying(1);
            break;
        default:
            break;
    }
    showSpeedOnPitchSlider(s, slot);
}

void OnButtonRelease_SamplerPlayNew(int state, int slot, int deck, ZUDrawNode* node) {
    ZUSamplerPlayer* s = slotOf(slot);
    if (!s) return;
    int value = 0;
    if (samplerMode(value) == PlayMode::instant) stopAndRewind(s);
    // A press on an empty slot ends in the file chooser, but not while a file is on its way, when
    // the slot is empty only for the moment.
    if (!s->loaded.load() && !samplerSlotLoading(slot)) OnButtonPress_SamplerLoad(state, slot, deck, node);
}

void OnButtonRightPress_SamplerPlayNew(int, int slot, int, ZUDrawNode*) {
    if (ZUSamplerPlayer* s = slotOf(slot)) stopAndRewind(s);
}

void OnButtonRightRelease_SamplerPlayNew(int, int, int, ZUDrawNode*) {}

void OnButtonPress_SamplerLoop(int state, int slot, int, ZUDrawNode*) {
    if (ZUSamplerPlayer* s = slotOf(slot)) s->SetLooping(state != 0 ? 1 : 0);
}

void OnButtonPress_SamplerLoad(int, int slot, int, ZUDrawNode*) {
    ZUSamplerPlayer* s = slotOf(slot);
    if (!s || !handlerContext().dialogs) return;
    s->SetPlaying(0);
    runWithDialogs([slot] {
        ZUHandlerDialogs* d = handlerContext().dialogs;
        if (!d) return;
        const ZUString filter = getTextName(txt_all_supported_files) + ZUString("|*.mp3;*.wav;*.aif;*.m4a;*.wma;*.ogg");
        const ZUString path = d->chooseFile(getTextName(txt_load_sample_title), ZUString(), filter, false);
        // After a cancel the slot keeps its sample, though the press has already stopped it.
        if (path.isEmpty()) return;
        samplerLoadAudioAndSetDetails(slot, path, nullptr, -1, kFullVolume, 0, 0, false, false);
    });
}

// State 0 ends the slot's recording and loads the result into it; any other state starts one,
// after a question if a sample would be lost.
void OnButtonRelease_SamplerRec(int state, int slot, int, ZUDrawNode*) {
    ZUSamplerPlayer* s = slotOf(slot);
    if (!s) return;
    if (state == 0) {
        // Only a recording this program started ends in a load; anything else would empty the slot.
        if (!recordingSlot[slot].exchange(false)) return;
        // The recording is ended before its file is loaded, as the load closes the player and
        // queues the file for reading.
        s->startStopRecordingFromAudioRecCallback(false, ZUString(""));
        samplerLoadAudioAndSetDetails(slot, s->getRecordingFilename(), nullptr, -1, kFullVolume, 0, 0, false, false);
        return;
    }
    if (recordingSlot[slot].load()) return;
    if (s->loaded.load()) {
        // Asked on the main thread; a controller's press returns at once and the recording
        // starts there once confirmed.
        runWithDialogs([slot] {
            ZUHandlerDialogs* d = handlerContext().dialogs;
            const bool sure =
                d && d->confirm(ZUString("Are you sure you want to unload the current sample and start recording?"),
                                ZUString("Confirm recording"));
            ZUSamplerPlayer* now = slotOf(slot);
            // Checked again because the question may have stood open for a while, and another
            // press may have started a recording in the meantime.
            if (sure && now && !recordingSlot[slot].load())
                startSlotRecording(now, slot);
            else if (ZUHandlerControls* c = controls())
                c->setSwitched(SLOT_ACTION("sampler1_rec", slot), -1, false, false);
        });
        return;
    }
    startSlotRecording(s, slot);
}

void OnButtonPress_SamplerSync(int state, int slot, int, ZUDrawNode*) {
    ZUSamplerPlayer* s = slotOf(slot);
    if (!s) return;
    s->SetAutoSync(state != 0 ? 1 : 0);
    if (state == 0 || s->GetCurrentBPM() > 0) return;
    if (ZUHandlerControls* c = controls()) c->setSwitched(SLOT_ACTION("sampler1_sync", slot), -1, false, false);
    // Asked by a hand on the button, not by a load that restores the flag; a note, which holds
    // no deck.
    if (handlerContext().loadingSamplerNo.load() == -1)
        if (ZUHandlerDialogs* d = handlerContext().dialogs)
            d->note(getTextName(txt_please_set_bpm_first), ZUString(""));
}

// The BPM is not typed in: the user picks how many beats the sample holds, and
// OnDropdownChange_SamplerBeats refreshes the tempo from that.
void OnButtonPress_SamplerBpmValue(int, int slot, int, ZUDrawNode*) {
    if (!slotOf(slot)) return;
    if (ZUHandlerControls* c = controls()) c->openDropDown(SLOT_ACTION("dropdown_sampler1_beats", slot), -1);
}

void OnButtonPress_SamplerMonitor(int state, int slot, int, ZUDrawNode*) {
    CZUMixer* mixer = handlerContext().engine->mixer;
    if (mixer && slotOf(slot)) mixer->SetCuePFLFaderPosition(slot + kFirstSlotChannel, state != 0 ? kMonitorLevel : 0);
}

void OnSliderChange_SamplerVolume(int position, int slot, int, ZUDrawNode*) {
    // Only the number is checked, not the player, so the mixer channel follows the slider even
    // when the slot has no player.
    if (slot < 0 || slot >= kSlots) return;
    if (CZUMixer* mixer = handlerContext().engine->mixer) mixer->SetFaderPosition(slot + kFirstSlotChannel, position);
    const long percent = std::lround(position * 100.0 / kFullVolume);
    setSlotText(HANDLER_ACTION("sampler1_vol_val"), slot, ZUString(std::to_string(percent).c_str()));
}

// Gives all slots the same position instead of scaling them, so differences between their volumes
// are lost.
void OnSliderChange_SamplerMasterVolume(int position, int, int, ZUDrawNode*) {
    ZUHandlerControls* c = controls();
    if (!c) return;
    for (int i = 0; i < kSlots; i++)
        c->setPosition(SLOT_ACTION("sampler1_vol", i), -1, position);
}

void OnSliderChange_SamplerPitch(int position, int slot, int, ZUDrawNode*) {
    ZUSamplerPlayer* s = slotOf(slot);
    if (!s) return;
    // The direction is multiplied back in, so a slot playing backwards keeps doing so: position
    // 250 gives 0.975 forwards and -0.975 backwards.
    s->SetSpeed(s->GetDirection() * (1.0 - position / kPitchUnits));
    setSlotText(HANDLER_ACTION("sampler1_pitch_val"), slot, ZUString(samplerPitchText(position).c_str()));
    refreshTempoText(s, slot);
}

void OnSliderChange_SamplerFilter(int position, int slot, int, ZUDrawNode*) {
    ZUSamplerPlayer* s = slotOf(slot);
    if (!s) return;
    const SamplerFilter f = samplerFilterFor(position);
    s->setCutoffFilter(f.lowPass, f.frequency, kFilterResonance);
}

void OnSliderTrack_SamplerPos(int, int, int, ZUDrawNode*) {}

void OnDropdownChange_Sampler(int, int, int, ZUDrawNode*) {
    ZULOG("TODO: IMPLEMENT ME (%s:%d)", __FILE__, __LINE__);
}

void OnDropdownChange_SamplerBeats(int item, int slot, int, ZUDrawNode*) {
    ZUSamplerPlayer* s = slotOf(slot);
    // Item 0 is no beat count. setSlotDetails selects it when the beats are unknown, and the
    // player's own count is then left alone.
    if (!s || item <= 0 || item >= kBeatItems) return;
    s->SetTotalBeats(kBeats[item]);
    refreshTempoText(s, slot);
}

// Item k sends the deck's loop to slot k - 1. Loops shorter than a beat are repeated to fill one,
// so that the slot holds a whole number of beats to sync by.
void FSendLoopToOnChange(int item, int, int deck, ZUDrawNode*) {
    if (ZUHandlerControls* c = controls()) {
        // Both lists go back to item 0 whatever happens next, so the same slot can be picked
        // again.
        c->selectItem(HANDLER_ACTION("dropdown_send_loop_to"), deck, 0, false);
        c->selectItem(HANDLER_ACTION("dropdown_send_loop_to2"), deck, 0, false);
    }
    CSoundSource* d = anyDeck(deck);
    if (item <= 0 || item > kSlots || !d) return;
    const int size = d->GetCurrentLoopSize();
    // A loop needs a beat length to be measured in beats: no tempo, no copy.
    const int q = d->GetCurrentBPM() > 0 ? d->GetLoopSizeIn64Divisions() : 0;
    // Also keeps q from being zero in the division below.
    if (size <= 0 || q <= 0) return;
    const int beats = q >= kBeatDivisions ? q / kBeatDivisions : 1;
    // A quarter-beat loop has q = 16, so 64 / 16 = 4 copies make one beat. A four-beat loop has q
    // = 256 and is copied once, as 256 / 64 = 4 beats.
    const int copies = q >= kBeatDivisions ? 1 : kBeatDivisions / q;
    const long frames = static_cast<long>(size) * copies;
    // Tested before the buffer is allocated; a loop over the limit leaves the slot as it was.
    if (frames > ZUSamplerPlayer::kMaxLengthFrames) return;
    // Two floats for each frame, left and right interleaved.
    std::vector<float> buffer(static_cast<size_t>(frames) * 2);
    // Only the first pass is read from the deck; the loop below repeats it. With size 1000, copy 3
    // starts at float 6000.
    d->GetAudioData(buffer.data(), d->getLoopStart(), size);
    for (int c = 1; c < copies; c++)
        std::copy(buffer.begin(), buffer.begin() + 2L * size, buffer.begin() + 2L * size * c);
    samplerLoadAudioAndSetDetails(item - 1, ZUString(""), buffer.data(), static_cast<int>(frames), kSendLoopVolume, 0,
                                  beats, true, true);
}

void OnProgressPress(int position, int, int deck, ZUDrawNode*) {
    // The position is in thousandths of the track, so 500 is the middle. Dividing by 1000.0 keeps
    // the fraction that integer division would drop.
    if (CSoundSource* d = anyDeck(deck)) d->SetPositionAsync(position / 1000.0 * d->GetLength());
}
