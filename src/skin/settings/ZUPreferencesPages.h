#pragma once
// The layouts of the preferences dialog: a notebook with five pages of toolkit controls in
// box sizers, each control with the fixed id that the key table, the change callback and
// the list fillers look up later (the layouts keep no pointers). Each function builds into
// parent, returns its top sizer, gives it to parent when setSizer is true and, when fit is
// true, lets it set parent's size hints. Main thread.

class wxSizer;
class wxWindow;

wxSizer* CfgDialogFunc(wxWindow* parent, bool fit = true, bool setSizer = true);
wxSizer* CfgGeneralPageFunc(wxWindow* parent, bool fit = true, bool setSizer = true);
wxSizer* CfgAudioPageFunc(wxWindow* parent, bool fit = true, bool setSizer = true);
wxSizer* CfgVideoPageFunc(wxWindow* parent, bool fit = true, bool setSizer = true);
wxSizer* CfgMidiTimecodePageFunc(wxWindow* parent, bool fit = true, bool setSizer = true);
wxSizer* CfgBroadcastPageFunc(wxWindow* parent, bool fit = true, bool setSizer = true);

// Ids of the controls that the settings code refers to by name.
enum ZUPreferencesControlId : int {
    kIdNotebook = 10000,
    kIdAudioDevice = 10002,
    kIdLatencySlider = 10004,
    kIdLatencyLabel = 10005,
    kIdAsioPanel = 10006,
    kIdMasterFxNote = 10030,
    kIdAudioDevice2 = 10032,
    // The audio device's state when it could not be opened.
    kIdAudioDeviceStatus = 10033,
    kIdVersionLabel = 10036,
    kIdSkinList = 10037,
    kIdFadeTimeLabel = 10056,
    kIdLimitTrackLabel = 10059,
    kIdPitchRangeLabel = 10062,
    kIdCutoffLabel = 10065,
    kIdKeyStepperLabel = 10068,
    kIdCrossfaderCurveLabel = 10071,
    kIdSamplerModeLabel = 10074,
    kIdControllerList = 10127,
    kIdClearBroadcastPassword = 10149,
    kIdTimecodeList = 10130,
    kIdVideoFolder = 10170,
    kIdChooseVideoFolder = 10171,
    kIdSingersBackgroundEnabled = 10172,
    kIdSingersBackgroundFile = 10173,
    kIdChooseSingersBackground = 10174,
    kIdEditVideoOverlays = 10175,
};

// The output and input routing lists, in the order of the routing keys.
constexpr int kOutputRoutingListIds[] = {10008, 10010, 10012, 10014, 10016, 10018};
constexpr int kInputRoutingListIds[] = {10020, 10022, 10024, 10026, 10028};
