#pragma once
// The notification table: named rows of engine state that any subsystem writes with
// SetControllerNotification and that the tick sends, when changed, to the skin's own lamps
// and labels, to every controller script and to the skin script.
//
// Threads: rows are written on the main thread and on the render thread. A write lands in
// the row as one whole (value, real, text) under the row's own short lock, which the tick
// also takes to read it, so it never sees a row half-written; HandleControllerNotifications runs on the tick.

#include <atomic>
#include <cstddef>

class ZUControllerHost;
class ZUControllers;

struct TCtrlNotification {
    static constexpr int kTextBytes = 512;
    const char* name;
    int deck;
    int value, lastValue;
    double realValue, lastRealValue;
    char text[kTextBytes], lastText[kTextBytes];
    bool oneShot;
    bool skinPending;       // sent while the skin's engine was busy: the skin gets it next pass
    std::atomic_flag busy;  // held while a writer or the tick touches the row
    // Set under the lock by a write that changed the row, cleared when the tick reads it:
    // the tick looks only at rows written since, not at all of them every pass.
    std::atomic<bool> written;
};

// Holds a row's lock while it lives; held for a few copies only.
class TCtrlRowLock {
public:
    explicit TCtrlRowLock(TCtrlNotification& row) : row_(row) {
        while (row_.busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~TCtrlRowLock() { row_.busy.clear(std::memory_order_release); }
    TCtrlRowLock(const TCtrlRowLock&) = delete;
    TCtrlRowLock& operator=(const TCtrlRowLock&) = delete;

private:
    TCtrlNotification& row_;
};

TCtrlNotification* getCtrlNotifs();
int getCtrlNotifsTotal();

// text null keeps the row's text; a longer text is cut to 511 bytes at a character boundary.
void SetControllerNotification(const char* name, int deck, int value, double realValue, const char* text);
// The same for a row found with findCtrlNotification (index -1 does nothing).
void setCtrlNotificationRow(int index, int value, double realValue, const char* text);
// The row of (name, deck) or -1.
int findCtrlNotification(const char* name, int deck);

// Every 0.065 s from the frame tick: to the skin's own lamps and labels (through the layer's
// host), its script and every controller's.
void HandleControllerNotifications(ZUControllers& controllers);
void MainNotification(ZUControllerHost& host, const char* name, int deck, int value, double realValue);
// Every row to one controller (a slot of controllers), or to all of them and the skin (-1).
void SendAllControllerNotifications(ZUControllers& controllers, int useCurrentState, int controller);
// Puts every row, the blink counters and the scroll windows back to their start.
void resetControllerNotifications();

// The scrolling window of a text: kind 0 artist and title, 1 artist, 2 title.
void getScrollTextValue(int deck, int kind, int width, const char* text, char* result, size_t resultSize);

// The pauses of SendAllControllerNotifications; tests replace it. Null restores the real one.
void setNotificationSleepFunction(void (*sleepMs)(int ms));
