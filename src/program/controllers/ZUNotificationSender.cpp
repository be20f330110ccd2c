// The notification pass of the tick: blink phases, the rows the tick computes itself, and
// sending each changed row to the skin's lamps and labels, the controllers and the skin script.

#include "base/actions_dj/ActionVocabulary.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZUUtils.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllerScript.h"
#include "program/controllers/ZUControllerSkinScript.h"
#include "program/controllers/ZUControllers.h"
#include "program/controllers/ZUHardwareController.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
constexpr int kDecks = ZUControllerNotifications::Pass::kDecks;
constexpr int kSamplerSlots = 8;
// Blink lengths in ticks. The slow and fast counters spend 7 and 3 ticks in each half, the end
// included, while the loop counter turns on reaching 4 and so spends 3.
constexpr int kSlowPhaseEnd = 7;
constexpr int kFastPhaseEnd = 3;
constexpr int kLoopPhaseEnd = 4;
constexpr int kSampleRate = kEngineRate;
constexpr int kLabelledCuePoints = 10;

using Pass = ZUControllerNotifications::Pass;
using Outgoing = ZUControllerNotifications::Outgoing;
using Snapshot = ZUControllerNotifications::Snapshot;

// Counts from 1 to end, jumps to -1, counts down to -end and returns to 1; with end 3 that is 1,
// 2, 3, -1, -2, -3, 1. A counter at 0 stays at 0, so it blinks only after being set non-zero
// elsewhere.
void stepBlink(int& counter, int end) {
    if (counter > 0)
        ++counter;
    else if (counter < 0)
        --counter;
    if (counter > end)
        counter = -1;
    else if (counter < -end)
        counter = 1;
}

int phase(int counter) {
    return counter > 0 ? 1 : 0;
}

// Unlike stepBlink this starts by itself from 0, giving 1, 2, 3, -1, -2, -3, 1: lit for three
// ticks, dark for three. refreshDeck puts the counter back to 0 when a loop runs or no loop-in is
// set, so each new blink begins lit.
int loopBlinkPhase(int& c) {
    if (c == 0)
        c = 1;
    else
        c += c > 0 ? 1 : -1;
    if (c == kLoopPhaseEnd)
        c = -1;
    else if (c == -kLoopPhaseEnd)
        c = 1;
    return phase(c);
}

int actionOf(const char* name) {
    return actionIndexByName(name);
}

// False also stands for a node that does not exist, so a skin without the button reports it as
// switched off.
bool switchedOf(ZUControllerHost& host, const char* action, int deck) {
    const TZUNodeRef node = actionNode(actionOf(action), deck);
    return node.id >= 0 && host.nodeExists(node) && host.nodeSwitched(node);
}

// The rows the pass computes itself, found once: every table has its rows in the same order.
struct RefreshRows {
    struct Deck {
        int keyLock, pitchIs0, loopSize, looping, loopIn, monitor, cueIn, cueOut, play, cue, loopBlink;
        int cuePos[TZUDeckState::kCuePoints];
        int loopPos[TZUDeckState::kSavedLoops];
    };
    int recording, random, lbMode;
    int sampler[kSamplerSlots], samplerBlink[kSamplerSlots];
    Deck decks[kDecks];

    static int numbered(const char* prefix, int n, int deck) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%d", prefix, n);
        return findCtrlNotification(name, deck);
    }
    RefreshRows() {
        recording = findCtrlNotification("recording", -1);
        random = findCtrlNotification("random", -1);
        lbMode = findCtrlNotification("lbMode", -1);
        for (int slot = 0; slot < kSamplerSlots; ++slot) {
            sampler[slot] = numbered("sampler", slot + 1, -1);
            samplerBlink[slot] = numbered("samplerBlink", slot + 1, -1);
        }
        for (int deck = 0; deck < kDecks; ++deck) {
            Deck& d = decks[deck];
            d.keyLock = findCtrlNotification("keyLock", deck);
            d.pitchIs0 = findCtrlNotification("pitchIs0", deck);
            d.loopSize = findCtrlNotification("loopSize", deck);
            d.looping = findCtrlNotification("looping", deck);
            d.loopIn = findCtrlNotification("loopIn", deck);
            d.monitor = findCtrlNotification("monitor", deck);
            d.cueIn = findCtrlNotification("cueposin", deck);
            d.cueOut = findCtrlNotification("cueposout", deck);
            d.play = findCtrlNotification("play", deck);
            d.cue = findCtrlNotification("cue", deck);
            d.loopBlink = findCtrlNotification("loopBlink", deck);
            for (int i = 0; i < TZUDeckState::kCuePoints; ++i)
                d.cuePos[i] = numbered("cuepos", i + 1, deck);
            for (int i = 0; i < TZUDeckState::kSavedLoops; ++i)
                d.loopPos[i] = numbered("looppos", i + 1, deck);
        }
    }
};

const RefreshRows& refreshRows() {
    static const RefreshRows rows;
    return rows;
}

// Writes the rows the tick computes: value and real value, text unchanged.
struct Writer {
    ZUControllerNotifications& table;
    void operator()(int row, int value, double real = 0.0) const { table.setRow(row, value, real, nullptr); }
};

void refreshDeck(ZUControllerHost& host, ZUControllerNotifications& table, int deck, int slow) {
    const Writer put{table};
    int& loopBlinkCount = table.pass().loopBlink[deck];
    TZUDeckState s;
    // Without a state the deck's rows and its loop blink counter keep what the previous tick left.
    if (!host.deckState(deck, s)) return;
    const RefreshRows::Deck& rows = refreshRows().decks[deck];
    const bool loaded = s.lengthFrames >= 1;
    const bool playing = loaded && s.playing;
    // Needs a stopped deck and a main cue of at least 1, so a deck standing at 0 with no cue does
    // not count as being at it.
    const bool atCue =
        s.mainCue >= 1 && !s.playing && std::fabs(s.positionFrames - s.mainCue) < TZUDeckState::kAtCueFrames;
    const TZUNodeRef pitch = actionNode(actionOf("deck_pitch"), deck);
    put(rows.keyLock, switchedOf(host, "deck_key_lock", deck));
    put(rows.pitchIs0, host.nodeExists(pitch) && host.sliderPosition(pitch) == 0 ? 1 : 0);
    put(rows.loopSize, s.loopSize);
    put(rows.looping, s.looping);
    put(rows.loopIn, s.loopIn);
    put(rows.monitor, switchedOf(host, "deck_monitor", deck));
    for (int i = 0; i < TZUDeckState::kCuePoints; ++i)
        put(rows.cuePos[i], int(s.cuePoints[i]));
    put(rows.cueIn, int(s.cueIn));
    put(rows.cueOut, int(s.cueOut));
    for (int i = 0; i < TZUDeckState::kSavedLoops; ++i)
        put(rows.loopPos[i], s.loopStarts[i] < 0 ? 0 : int(s.loopStarts[i]));
    // Steady while playing, blinking when a track is loaded but stopped, dark with no track.
    put(rows.play, playing ? 1 : loaded ? slow : 0);
    // Being at the cue wins over the blink that shows a cue could be set here.
    put(rows.cue, atCue ? 1 : s.canSetCue ? slow : 0);
    int loopBlink = 0;
    if (s.looping)
        loopBlinkCount = 0, loopBlink = 1;
    else if (s.loopIn)
        loopBlink = loopBlinkPhase(loopBlinkCount);
    else
        loopBlinkCount = 0;
    put(rows.loopBlink, loopBlink);
}

void refresh(ZUControllerHost& host, ZUControllerNotifications& table) {
    const Writer put{table};
    const RefreshRows& rows = refreshRows();
    const int slow = phase(table.pass().blinkSlow), fast = phase(table.pass().blinkFast);
    put(rows.recording, switchedOf(host, "recording", -1));
    put(rows.random, switchedOf(host, "random", -1));
    const ZUControllerHost::List list = host.focusedList();
    put(rows.lbMode, list == ZUControllerHost::kListSide ? 2 : list == ZUControllerHost::kListBrowser ? 1 : 0);
    for (int slot = 0; slot < kSamplerSlots; ++slot) {
        const bool loaded = host.samplerLoaded(slot), playing = host.samplerPlaying(slot);
        // The value carries loaded and the real value carries playing. MainNotification blocks the
        // play button by the real value, and a slot that starts to play counts as changed though
        // its value stays 1.
        put(rows.sampler[slot], loaded ? 1 : 0, playing ? 1.0 : 0.0);
        put(rows.samplerBlink[slot], !loaded ? 0 : playing ? fast : 1);
    }
    for (int deck = 0; deck < kDecks; ++deck)
        refreshDeck(host, table, deck, slow);
}

void setBlocked(ZUControllerHost& host, const char* action, int deck, bool blocked) {
    const TZUNodeRef node = actionNode(actionOf(action), deck);
    if (node.id >= 0 && host.nodeExists(node)) host.nodeSetMouseOverBlocked(node, blocked);
}

void setTimeLabel(ZUControllerHost& host, const char* action, int deck, int frames, int minFrames) {
    const TZUNodeRef node = actionNode(actionOf(action), deck);
    if (node.id < 0 || !host.nodeExists(node)) return;
    char text[32];
    convert_sample_time_to_digits(frames, kSampleRate, text, "-", minFrames);
    host.setLabelText(node, text);
}

// The text of a number after a prefix, or -1.
int suffixNumber(const char* name, const char* prefix) {
    const size_t n = std::strlen(prefix);
    // A bare prefix holds no number. A longer name such as samplerBlink1 fails at the B below and
    // is not taken for a sampler row.
    if (std::strncmp(name, prefix, n) != 0 || !name[n]) return -1;
    int value = 0;
    for (const char* p = name + n; *p; ++p) {
        // The limit is tested before multiplying, so value cannot pass 1009, far from overflow;
        // cuepos1234 is refused at the 4, when value is 123.
        if (*p < '0' || *p > '9' || value > 100) return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

// strcmp gives 0 on a match, so the result is false for just these two names. They reach the
// controllers but not the skin script.
bool skinGets(const TCtrlNotification& row) {
    return std::strcmp(row.name, "onbeat") && std::strcmp(row.name, "beatPos");
}

// Null covers an empty slot, a controller that is not ready and one without a script; the callers
// skip all three alike.
ZUJavaScript* engineOf(ZUHardwareController* c) {
    if (!c || !c->isReady()) return nullptr;
    ZUControllerScript* script = c->owner().scripts().at(c->scriptIndex());
    return script ? script->getScript() : nullptr;
}

// The order of the arguments is the contract with the script's notificationReceived: slot id,
// name, deck, value, real value, text. A null text arrives as an empty string.
void sendToController(ZUHardwareController* c, ZUJavaScript* engine, const char* name, int deck, int value, double real,
                      const char* text) {
    TJSParam args[6];
    args[0].intValue = c->slotId();
    args[1].type = TJSParam::kText;
    args[1].text = ZUString(name);
    args[2].intValue = deck;
    args[3].intValue = value;
    args[4].type = TJSParam::kReal;
    args[4].realValue = float(real);
    args[5].type = TJSParam::kText;
    args[5].text = ZUString(text ? text : "");
    // Must stay a named local: a temporary would end before the call it is meant to cover.
    ZUControllers::ScriptScope scope(c->owner());
    engine->callFunction("notificationReceived", 6, args, false);
}

void sendToController(ZUHardwareController* c, const char* name, int deck, int value, double real, const char* text) {
    if (ZUJavaScript* engine = engineOf(c)) sendToController(c, engine, name, deck, value, real, text);
}

// The controllers only; the skin is served by the caller.
void sendToControllers(const ZUControllers& controllers, const char* name, int deck, int value, double real,
                       const char* text) {
    for (int slot = 0; slot < ZUControllers::kMaxControllers; ++slot)
        sendToController(controllers.at(slot), name, deck, value, real, text);
}

// Each controller gets the changed rows in one batch of its engine.
void sendChangedToControllers(const ZUControllers& controllers, const std::vector<Outgoing>& out, size_t changed) {
    if (changed == 0) return;
    for (int slot = 0; slot < ZUControllers::kMaxControllers; ++slot) {
        ZUHardwareController* c = controllers.at(slot);
        ZUJavaScript* engine = engineOf(c);
        if (!engine) continue;
        engine->batch([&] {
            for (const Outgoing& o : out)
                if (o.changed) sendToController(c, engine, o.row->name, o.row->deck, o.s.value, o.s.real, o.s.text);
        });
    }
}

// Sends the changed rows together with those the skin missed earlier. One result covers the whole
// set: on failure every row in it is marked pending and goes again in a later pass with the value
// it has then, on success the marks are cleared.
void sendToSkin(ZUControllerSkinScript& skin, std::vector<Outgoing>& out, std::vector<TSkinNotification>& rows) {
    rows.clear();
    for (const Outgoing& o : out)
        if (skinGets(*o.row)) rows.push_back({o.row->name, o.row->deck, o.s.value, o.s.real, o.s.text});
    if (rows.empty()) return;
    const bool pending = !skin.trySendNotifications(rows.data(), rows.size());
    for (Outgoing& o : out)
        if (skinGets(*o.row)) o.row->skinPending = pending;
}
}  // namespace

// Shows a changed row on the skin's nodes: some names block a button's mouse-over state, others
// write a time label, and looppos does both. An unknown name matches no branch and has no effect.
void MainNotification(ZUControllerHost& host, const char* name, int deck, int value, double realValue) {
    if (!name) return;
    if (!std::strcmp(name, "play")) return setBlocked(host, "deck_play_pause", deck, value != 0);
    if (!std::strcmp(name, "cue")) return setBlocked(host, "deck_cue", deck, value != 0);
    if (!std::strcmp(name, "pitchIs0")) return setBlocked(host, "deck_reset_pitch", deck, value != 0);
    if (!std::strcmp(name, "cueposin")) return setTimeLabel(host, "deck_cue_in_label", deck, value, 1);
    if (!std::strcmp(name, "cueposout")) return setTimeLabel(host, "deck_cue_out_label", deck, value, 1);
    char action[32];
    const int cue = suffixNumber(name, "cuepos");
    if (cue >= 1 && cue <= kLabelledCuePoints) {
        std::snprintf(action, sizeof action, "deck_cue%d_label", cue);
        return setTimeLabel(host, action, deck, value, 1);
    }
    const int loop = suffixNumber(name, "looppos");
    if (loop >= 1 && loop <= TZUDeckState::kSavedLoops) {
        std::snprintf(action, sizeof action, "deck_loop%d_label", loop);
        setTimeLabel(host, action, deck, value, 0);
        std::snprintf(action, sizeof action, "deck_loop%d", loop);
        return setBlocked(host, action, deck, value >= 0);
    }
    const int slot = suffixNumber(name, "sampler");
    if (slot >= 1 && slot <= kSamplerSlots) {
        std::snprintf(action, sizeof action, "sampler%d_play", slot);
        setBlocked(host, action, -1, realValue > 0);
    }
}

// One pass steps the blinking, refreshes the computed rows, collects what differs from the last
// send, serves nodes, controllers and skin script from those copies, and resets the one-shot rows
// last. The reset compares the live row with its copy, so it has to follow the deliveries.
void HandleControllerNotifications(ZUControllers& controllers) {
    ZUControllerHost& host = controllers.host();
    ZUControllerNotifications& table = controllers.notifications();
    Pass& pass = table.pass();
    // Stepped before refresh, which reads the phases for this tick.
    stepBlink(pass.blinkSlow, kSlowPhaseEnd);
    stepBlink(pass.blinkFast, kFastPhaseEnd);
    refresh(host, table);
    TCtrlNotification* rows = table.rows();
    const int total = table.total();
    // A call made while a pass is running must not clear pass.out, which the outer pass may be
    // iterating. Rows still flagged as written are picked up by a later pass.
    if (pass.running) return;
    pass.running = true;
    std::vector<Outgoing>& out = pass.out;
    out.clear();
    size_t changedCount = 0;
    for (int i = 0; i < total; ++i) {
        TCtrlNotification& row = rows[i];
        // This test without the lock is only a cheap filter; the values themselves are read under
        // the lock.
        if (!row.written.load(std::memory_order_relaxed) && !row.skinPending) continue;
        Snapshot s;
        bool changed;
        {
            TCtrlRowLock lock(row);
            row.written.store(false, std::memory_order_relaxed);
            s.value = row.value;
            s.real = row.realValue;
            // Copies just the used part of the text and its terminator. It relies on the row's
            // text being terminated and on the snapshot's buffer being no smaller than the row's.
            std::memcpy(s.text, row.text, std::strlen(row.text) + 1);
            // Compared with the last values taken for sending, not the last written. A row that
            // goes from 1 to 0 and back to 1 between two passes sends nothing.
            changed = s.value != row.lastValue || s.real != row.lastRealValue || std::strcmp(s.text, row.lastText);
            // A one-shot keeps its old last values, so firing it twice with the same value counts
            // as a change both times.
            if (changed && !row.oneShot) {
                row.lastValue = s.value;
                row.lastRealValue = s.real;
                std::memcpy(row.lastText, s.text, std::strlen(s.text) + 1);
            }
        }
        // An unchanged row still goes to the skin when its engine was busy at the last send.
        if (!changed && !row.skinPending) continue;
        out.push_back(Outgoing{&row, changed, s});
        if (!changed) continue;
        ++changedCount;
        MainNotification(host, row.name, row.deck, s.value, s.real);
    }
    sendChangedToControllers(controllers, out, changedCount);
    sendToSkin(controllers.skinScript(), out, pass.skin);
    for (const Outgoing& o : out) {
        if (!o.changed || !o.row->oneShot) continue;
        TCtrlNotification& row = *o.row;
        TCtrlRowLock lock(row);
        // A write since the copy stays for the next pass.
        if (row.value == o.s.value && row.realValue == o.s.real && !std::strcmp(row.text, o.s.text)) {
            row.value = 0;
            row.realValue = 0;
            row.text[0] = '\0';
            // Makes the next pass look at the row again. While its last values are 0 and empty,
            // the reset row counts as unchanged and nothing is sent.
            row.written.store(true, std::memory_order_relaxed);
        }
        // The row may already be back at 0, so a repeat would deliver the reset instead of the
        // event. A one-shot that the busy skin missed is therefore not sent again.
        row.skinPending = false;
    }
    pass.running = false;
}

// Sends every row whether it changed or not. A valid slot in controller limits this to that
// controller; any other value serves all controllers and the skin script. Last values and written
// flags stay untouched, so the regular pass still sends its own changes afterwards.
void SendAllControllerNotifications(ZUControllers& controllers, int useCurrentState, int controller) {
    ZUControllerNotifications& table = controllers.notifications();
    TCtrlNotification* rows = table.rows();
    const int total = table.total();
    const bool one = controller >= 0 && controller < ZUControllers::kMaxControllers;
    for (int i = 0; i < total; ++i) {
        // Without useCurrentState each row goes out as 0 with empty text, whatever the table
        // holds.
        Snapshot s{0, 0.0, ""};
        if (useCurrentState) {
            // Held for the copy only, so that no writer waits through the script calls and pauses
            // below.
            TCtrlRowLock lock(rows[i]);
            s.value = rows[i].value;
            s.real = rows[i].realValue;
            std::memcpy(s.text, rows[i].text, std::strlen(rows[i].text) + 1);
        }
        if (one) {
            sendToController(controllers.at(controller), rows[i].name, rows[i].deck, s.value, s.real, s.text);
            // Spreads the burst: 100 rows take 25 pauses of 5 for one controller, or 10 pauses of
            // 10 when all are served.
            if (i % 4 == 1) controllers.pause(5);
        } else {
            sendToControllers(controllers, rows[i].name, rows[i].deck, s.value, s.real, s.text);
            if (skinGets(rows[i]))
                controllers.skinScript().trySendNotification(rows[i].name, rows[i].deck, s.value, s.real, s.text);
            if (i % 10 == 1) controllers.pause(10);
        }
    }
}
