#pragma once
// Marks the audio device's callback thread. Code that must never run there (locks,
// allocation) reports itself through a hook; test builds install a hook that fails the
// test at once, naming the place. In the application the hook is empty.

namespace ZURealtime {

// Called by the audio I/O thread around each block it renders.
void enterAudioThread();
void leaveAudioThread();
bool isAudioThread();

using ViolationHook = void (*)(const char* what);
void setViolationHook(ViolationHook hook);
// Reports `what` when called on the marked audio thread.
void checkNotAudioThread(const char* what);

// RAII marker for a render scope.
struct AudioThreadScope {
    AudioThreadScope() { enterAudioThread(); }
    ~AudioThreadScope() { leaveAudioThread(); }
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;
};

}  // namespace ZURealtime
