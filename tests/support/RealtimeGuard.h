#pragma once
// Test-only guard of the real-time rule: once installed, memory allocated or released, a
// ZUCriticalSection, mutex or read-write lock taken, a condition-variable wait or a file
// opened on a thread marked with ZURealtime::AudioThreadScope ends the test at once with
// the place named and a stack trace.

namespace dravik::test {
void installRealtimeGuard();
// Counts violations instead of aborting, for tests that prove the guard itself.
void setRealtimeGuardCounting(bool counting);
int realtimeViolationCount();
}  // namespace dravik::test
