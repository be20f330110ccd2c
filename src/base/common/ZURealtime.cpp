/*
 * Counts nested render scopes per thread, so a check made on an unmarked thread ends before it
 * touches the shared hook.
 */
#include "base/common/ZURealtime.h"

#include <atomic>

namespace ZURealtime {
namespace {
thread_local int audioDepth = 0;
std::atomic<ViolationHook> violationHook{nullptr};
}  // namespace

void enterAudioThread() {
    audioDepth++;
}
void leaveAudioThread() {
    // A leave without its enter is ignored, keeping the depth from going negative.
    if (audioDepth > 0) audioDepth--;
}
bool isAudioThread() {
    return audioDepth > 0;
}
void setViolationHook(ViolationHook hook) {
    violationHook.store(hook);
}

void checkNotAudioThread(const char* what) {
    if (audioDepth == 0) return;
    if (ViolationHook hook = violationHook.load(std::memory_order_relaxed)) hook(what);
}

}  // namespace ZURealtime
