#pragma once
// Handlers of the sampler's eight slots (play modes, stop, loop, load, record, sync, monitor,
// volume, pitch, filter, length in beats), the copy of a deck's loop into a slot, the deck's
// progress control, and the banks file that keeps the slots from one run to the next.
// Every handler takes (state or position, slot, deck, node); slot is the node's parameter.
//
// Threads: the main thread (mouse, choosers, the banks file) or the render thread
// (controller commands). The slots take what changes at their next audio block.

#include "base/common/ZUString.h"

#include <string>

class ZUDrawNode;
class ZUDriveReads;

// Fills a slot from a file (frames null) or from `frameCount` stereo frames, and sets its
// controls: volume 0..127, pitch in hundredths of a percent, beats (1, 2, 4 ... 64, else none).
// A file may be on a drive that does not answer: it is read aside (a drive read), the slot stopped,
// emptied and saying it loads at once, and filled with its controls set on the main thread once
// the file is read (fillReadSampleSlots, posted there). The newest load of a slot wins; until it
// is filled, the banks file names it as asked.
void samplerLoadAudioAndSetDetails(int slot, const ZUString& path, float* frames, int frameCount, int volume, int pitch,
                                   int beats, bool autosync, bool loop);
// Main thread: fills the slots whose files were read since.
void fillReadSampleSlots();
// Where the slots' files are read: null (the default), the program's ZUDriveReads::shared(); a
// test's own outlives what it reads.
void setSamplerFileReads(ZUDriveReads* reads);
// Whether the slot waits for its file; how many slots wait.
bool samplerSlotLoading(int slot);
int samplerLoadsPending();
// What a slot that waits for its file was asked to hold; false when it waits for none.
struct SamplerSlotAsked {
    ZUString path;
    int volume = 0, pitch = 0, beats = 0;
    bool autosync = false, loop = false;
};
bool samplerSlotAsked(int slot, SamplerSlotAsked& asked);
// Reads a banks file; each sample's "file" is appended to prefix as it stands. How many
// samples the file names (also those whose file did not load).
int LoadSamplerBanks(const ZUString& file, const ZUString& prefix);
// Writes the banks file by atomic replace; false when it could not be written.
bool SaveSamplerBanks(const ZUString& file);
// The banks file's content as SaveSamplerBanks writes it.
std::string SamplerBanksXml();

void OnButtonPress_SamplerPlay(int state, int slot, int deck, ZUDrawNode* node);
void OnButtonPress_SamplerStop(int state, int slot, int deck, ZUDrawNode* node);
void OnButtonPress_SamplerPlayNew(int state, int slot, int deck, ZUDrawNode* node);
void OnButtonRelease_SamplerPlayNew(int state, int slot, int deck, ZUDrawNode* node);
void OnButtonRightPress_SamplerPlayNew(int state, int slot, int deck, ZUDrawNode* node);
void OnButtonRightRelease_SamplerPlayNew(int state, int slot, int deck, ZUDrawNode* node);
void OnButtonPress_SamplerLoop(int state, int slot, int deck, ZUDrawNode* node);
void OnButtonPress_SamplerLoad(int state, int slot, int deck, ZUDrawNode* node);
void OnButtonRelease_SamplerRec(int state, int slot, int deck, ZUDrawNode* node);
void OnButtonPress_SamplerSync(int state, int slot, int deck, ZUDrawNode* node);
void OnButtonPress_SamplerBpmValue(int state, int slot, int deck, ZUDrawNode* node);
void OnButtonPress_SamplerMonitor(int state, int slot, int deck, ZUDrawNode* node);
void OnSliderChange_SamplerVolume(int position, int slot, int deck, ZUDrawNode* node);
void OnSliderChange_SamplerMasterVolume(int position, int slot, int deck, ZUDrawNode* node);
void OnSliderChange_SamplerPitch(int position, int slot, int deck, ZUDrawNode* node);
void OnSliderChange_SamplerFilter(int position, int slot, int deck, ZUDrawNode* node);
void OnSliderTrack_SamplerPos(int position, int slot, int deck, ZUDrawNode* node);
void OnDropdownChange_Sampler(int item, int slot, int deck, ZUDrawNode* node);
void OnDropdownChange_SamplerBeats(int item, int slot, int deck, ZUDrawNode* node);
// A deck's send-loop choice: item k copies the deck's loop into slot k - 1.
void FSendLoopToOnChange(int item, int param, int deck, ZUDrawNode* node);
// A press on the deck's progress control at position 0..1000 of the track.
void OnProgressPress(int position, int param, int deck, ZUDrawNode* node);

// The slot's pitch text for a slider position in hundredths of a percent ("0 %", "-2.50 %").
std::string samplerPitchText(int position);
// The cut-off of the slot's filter for a slider position -63..63: low-pass below 0,
// high-pass above, frequency -1 (off) at 0.
struct SamplerFilter {
    bool lowPass;
    float frequency;
};
SamplerFilter samplerFilterFor(int position);
// The name of a new slot recording for the local time and slot: "sample-Dec05-140709-2.aif".
std::string samplerRecordingName(const struct tm& local, int slot);
// That name in folder (which ends in a separator), or, when a file has it already, the first
// free one with "_1", "_2" ... before the extension.
ZUString samplerRecordingPath(const ZUString& folder, const struct tm& local, int slot);
