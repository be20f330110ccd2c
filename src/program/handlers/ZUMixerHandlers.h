#pragma once
// Handlers of the mixer section: equalisers, kills and filter, faders and gains, the
// crossfader with its audio and video copies, the headphone mix, talk-over and on-air,
// crossfader assignment and the mixer settings kept in the preferences. Each maps the
// control's integer value to the engine's unit and shows the result back.
//
// Threads: the thread of the gesture (main or render); nothing here takes a lock.

class ZUDrawNode;

// While one lives on a thread, the deck gain and equaliser handlers that run there set the channel
// and leave the deck's track alone: the program moves those controls for a track it opens (the
// reset of the deck's controls, the gain and equaliser the track brings), which are not the
// user's to keep as the track's. A user's move on another thread meanwhile is kept as ever.
class ZUProgramMovesDeckControls {
public:
    ZUProgramMovesDeckControls();
    ~ZUProgramMovesDeckControls();
    ZUProgramMovesDeckControls(const ZUProgramMovesDeckControls&) = delete;
    ZUProgramMovesDeckControls& operator=(const ZUProgramMovesDeckControls&) = delete;
    // Whether one lives on the calling thread.
    static bool active();
};

// Level text: "-1.5 dB", "0.0 dB", or "- oo" at -38 dB and below. A null buffer is ignored.
void dB_to_char(float dB, char* buf);
// The equaliser's dB for a slider value -120..120: -36..+12 dB.
float eqSliderToDb(int value);
// The filter's dry/wet for a slider value -64..0.
float cutoffSliderToDryWet(int value);

void FDeck_EqLow(int value, int param, int deck, ZUDrawNode* node);
void FDeck_EqMid(int value, int param, int deck, ZUDrawNode* node);
void FDeck_EqHigh(int value, int param, int deck, ZUDrawNode* node);
void FMic_EqLow(int value, int param, int deck, ZUDrawNode* node);
void FMic_EqMid(int value, int param, int deck, ZUDrawNode* node);
void FMic_EqHigh(int value, int param, int deck, ZUDrawNode* node);
void FDeck_KillLow(int value, int param, int deck, ZUDrawNode* node);
void FDeck_KillMid(int value, int param, int deck, ZUDrawNode* node);
void FDeck_KillHigh(int value, int param, int deck, ZUDrawNode* node);
void FMic_KillLow(int value, int param, int deck, ZUDrawNode* node);
void FMic_KillMid(int value, int param, int deck, ZUDrawNode* node);
void FMic_KillHigh(int value, int param, int deck, ZUDrawNode* node);
void FDeck_Cutoff(int value, int param, int deck, ZUDrawNode* node);

void FFaderDeck(int value, int param, int deck, ZUDrawNode* node);
void FGainDeck(int value, int param, int deck, ZUDrawNode* node);
void FGainMic(int value, int param, int deck, ZUDrawNode* node);
void FGainMaster(int value, int param, int deck, ZUDrawNode* node);
// param 0: monitor_gain, 1: monitor_gain2.
void FGainMonitor(int value, int param, int deck, ZUDrawNode* node);
void FVolumeMaster(int value, int param, int deck, ZUDrawNode* node);
void FVolumeMonitor(int value, int param, int deck, ZUDrawNode* node);
void FVolumeMicrophone(int value, int param, int deck, ZUDrawNode* node);
void FMasterBalance(int value, int param, int deck, ZUDrawNode* node);

void FCrossFader(int value, int param, int deck, ZUDrawNode* node);
void FCrossFaderTrack(int value, int param, int deck, ZUDrawNode* node);
void FCFAudioTrack(int value, int param, int deck, ZUDrawNode* node);
void FCFVideoTrack(int value, int param, int deck, ZUDrawNode* node);
void FLockCrossfaders(int value, int param, int deck, ZUDrawNode* node);
void FDeck_CFAssignToLeft(int value, int param, int deck, ZUDrawNode* node);
void FDeck_CFAssignToThru(int value, int param, int deck, ZUDrawNode* node);
void FDeck_CFAssignToRight(int value, int param, int deck, ZUDrawNode* node);
void FCuePflMixFader(int value, int param, int deck, ZUDrawNode* node);
void FCuePgmMixFader(int value, int param, int deck, ZUDrawNode* node);
void FDeck_Monitor(int value, int param, int deck, ZUDrawNode* node);
void FPhonesSplitClick(int value, int param, int deck, ZUDrawNode* node);
void FTalkOver(int value, int param, int deck, ZUDrawNode* node);
void FOnAir(int value, int param, int deck, ZUDrawNode* node);

void FCFCurve(int value, int param, int deck, ZUDrawNode* node);
void FRandom(int value, int param, int deck, ZUDrawNode* node);
void FAudioMasterLimiter(int value, int param, int deck, ZUDrawNode* node);
