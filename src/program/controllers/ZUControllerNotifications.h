#pragma once
// The notification table: named rows of engine state that any subsystem writes with
// ZUControllerNotifications::set and that the tick sends, when changed, to the skin's own lamps
// and labels, to every controller script and to the skin script.
//
// Threads: any thread writes rows (the main thread, the tick's handlers). A write lands in
// the row as one whole (value, real, text) under the row's own short lock, which the tick
// also takes to read it, so it never sees a row half-written; HandleControllerNotifications
// runs on the tick, and the pass's state and the scroll windows are the tick's alone.

#include "program/controllers/ZUControllerSkinScript.h"

#include <atomic>
#include <cstddef>
#include <vector>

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

// The row of (name, deck) or -1. The rows' order is the same in every table.
int findCtrlNotification(const char* name, int deck);

// The layer's notification table (ZUControllers::notifications()) with the state of its pass.
class ZUControllerNotifications {
public:
    ZUControllerNotifications();
    ZUControllerNotifications(const ZUControllerNotifications&) = delete;
    ZUControllerNotifications& operator=(const ZUControllerNotifications&) = delete;

    // Any thread. text null keeps the row's text; a longer text is cut to 511 bytes at a
    // character boundary.
    void set(const char* name, int deck, int value, double realValue, const char* text);
    // The same for a row found with findCtrlNotification (index -1 does nothing).
    void setRow(int index, int value, double realValue, const char* text);
    TCtrlNotification* rows() { return rows_.data(); }
    int total() const { return int(rows_.size()); }
    // Puts every row, the blink counters and the scroll windows back to their start (the
    // tick not running).
    void reset();

    // The tick's: the scrolling window of a text, kind 0 artist and title, 1 artist, 2 title.
    void scrollText(int deck, int kind, int width, const char* text, char* result, size_t resultSize);

    // A row as the pass read it.
    struct Snapshot {
        int value;
        double real;
        char text[TCtrlNotification::kTextBytes];
    };
    // A row the pass sends: changed, or only owed to the skin.
    struct Outgoing {
        TCtrlNotification* row;
        bool changed;
        Snapshot s;
    };
    // The pass's own (the tick's). Its lists are kept between passes, so a pass allocates nothing.
    struct Pass {
        static constexpr int kDecks = 2;
        int blinkSlow = 1, blinkFast = 1;
        int loopBlink[kDecks] = {};
        // A pass asked for from inside a script the pass calls would change the lists underneath.
        bool running = false;
        std::vector<Outgoing> out;
        std::vector<TSkinNotification> skin;
    };
    Pass& pass() { return pass_; }

private:
    static constexpr int kScrollDecks = 2;
    static constexpr int kScrollKinds = 3;
    struct Scroll {
        char text[TCtrlNotification::kTextBytes];
        size_t length;
        int offset;
        int direction;
    };

    std::vector<TCtrlNotification> rows_;
    Scroll scroll_[kScrollDecks][kScrollKinds] = {};
    Pass pass_;
};

// Every 0.065 s from the frame tick: to the skin's own lamps and labels (through the layer's
// host), its script and every controller's.
void HandleControllerNotifications(ZUControllers& controllers);
void MainNotification(ZUControllerHost& host, const char* name, int deck, int value, double realValue);
// Every row to one controller (a slot of controllers), or to all of them and the skin (-1).
void SendAllControllerNotifications(ZUControllers& controllers, int useCurrentState, int controller);
