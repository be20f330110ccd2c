#pragma once
// The engine's objects as start-up builds them: decks and their live inputs, the mixer's
// channels, the players, the recorders, the mixer, the audio output, the library and the
// analysis queue. One
// set exists in the program (start-up's engine object, which owns them); the handlers and
// the settings refer to it, tests point them at their own rig. A pointer stays null until
// its object exists and is cleared before the object is deleted.
//
// Threads: set on the main thread at start-up and shut-down, while no other thread uses
// the object concerned; read on any thread in between.

class CLiveInputSource;
class CSoundSource;
class CZUMixer;
class CZUMixerChannel;
class ZUAudioBroadcast;
class ZUAudioMultiOutput;
class ZUBatchAnalysisQueue;
class ZUDatabase;
class ZUPreviewPlayer;
class ZUSamplerPlayer;
class ZUSamplerSlots;
class ZUVideoRecorder;

struct ZUEngineObjects {
    static constexpr int kDecks = 4;  // two of them are created
    static constexpr int kSamplerSlots = 8;
    CSoundSource* decks[kDecks] = {};
    CLiveInputSource* deckLiveIn[kDecks] = {};
    CLiveInputSource* micLiveIn = nullptr;
    // Deck d's channel is the mixer's channel d.
    CZUMixerChannel* deckChannel[3] = {};
    CZUMixerChannel* micChannel = nullptr;
    CZUMixerChannel* masterFxChannel = nullptr;
    ZUPreviewPlayer* preview = nullptr;
    ZUSamplerPlayer* sampler[kSamplerSlots] = {};
    // The table the sampler slots are made through, which the master recording reaches.
    ZUSamplerSlots* samplerSlots = nullptr;
    CZUMixer* mixer = nullptr;
    ZUAudioMultiOutput* audioOutput = nullptr;
    ZUVideoRecorder* videoRecorder = nullptr;
    ZUAudioBroadcast* audioBroadcast = nullptr;
    ZUDatabase* library = nullptr;
    // The files queued for analysis; made before the "analyze" thread, deleted after it.
    ZUBatchAnalysisQueue* analysisQueue = nullptr;
};
