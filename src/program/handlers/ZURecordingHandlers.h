#pragma once
// Handlers that record the master mix to an audio or video file and broadcast it to a radio
// server, and the recording callback that hands the master output to the recorders.
//
// Threads: the handlers run on the main thread (buttons, menus, choosers) or the render
// thread (a controller's press); audioVideoRecCallback runs on the audio device's thread.

#include "media/codecs/ZUAudioBroadcast.h"

#include <cstdint>
#include <string>

class ZUDrawNode;
class ZUPreferences;

// Audio thread, for every master block of interleaved float frames: feeds the video recorder
// (the context) while it records, the broadcaster and every recording sampler slot. Takes no
// lock and allocates nothing. Returns frames.
int audioVideoRecCallback(float* samples, int frames, int channels, void* videoRecorder);

// A recording (the master's or a sampler slot's) that could not start leaves its button dark;
// the user learns why in a note, which holds no deck. reason: the recorder's open error.
void tellWhyRecordingNotStarted(int reason, const std::string& path);

// The `recording` button: off stops one running capture, on offers the recording menu.
void FRecordingChooseType(int state, int param, int deck, ZUDrawNode* node);
// The recording menu's choice; command is the item's command number.
void menuCallbackRecordMenu(void* node, int, void* command);
// Audio recording on (state non-zero) or off. Without a node the state is that of `recording`.
void FRecording(int state, int param, int deck, ZUDrawNode* node);
void FRecordingVideo(int state, int param = 0, int deck = 0, ZUDrawNode* node = nullptr);
void FRecordingBroadcastAudio(int state, int param = 0, int deck = 0, ZUDrawNode* node = nullptr);

// A monotonic clock in milliseconds.
int64_t broadcastClockMs();
// Called by the per-frame tick: lights `recording` once the broadcast is connected, and
// ends a broadcast whose connection failed or dropped, turning the button off.
void updateBroadcastState(int64_t nowMs = broadcastClockMs());
// Called by the per-frame tick: a recording whose file took no more (a full disk) is stopped
// on the main thread, its buttons switched off, and the user told in a note where it ended and
// why; the note that named a recording's file goes once that recording ended.
void updateRecordingState();
// Tick: tells the user (a note, shown on the main thread) why the broadcast that runs ended
// without them: the broadcaster's reason for giving up, or the server gone. Call before ending
// it.
void tellWhyTheBroadcastEnded();
// How long a broadcast may take to connect before it counts as failed.
constexpr int64_t kBroadcastConnectMs = 15000;

// The broadcaster's settings from the preferences; keys that are absent leave base's values.
ZUAudioBroadcast::Settings broadcastSettingsFromPreferences(const ZUPreferences* preferences,
                                                            ZUAudioBroadcast::Settings base);
