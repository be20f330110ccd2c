#include "program/controllers/ZUControllerNotifications.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {
constexpr int kTableDecks = 4;
constexpr int kScrollDecks = 2;
constexpr int kScrollKinds = 3;

struct NameSpec {
    std::string name;
    bool oneShot;
};

std::vector<NameSpec> numberedNames(const char* prefix, int count, const char* suffix = "") {
    std::vector<NameSpec> out;
    for (int i = 1; i <= count; ++i)
        out.push_back({prefix + std::to_string(i) + suffix, false});
    return out;
}

std::vector<NameSpec> deckNames() {
    std::vector<NameSpec> n;
    for (const char* name : {"beatPos", "play", "cue", "keyLock", "pitchIs0", "loopSize", "loopIn", "looping",
                             "loopBlink", "monitor", "onbeat"})
        n.push_back({name, false});
    for (auto& s : numberedNames("cuepos", 16))
        n.push_back(s);
    for (const char* name : {"cueposin", "cueposout", "artist", "title", "analogIn", "timecodeIn", "brake"})
        n.push_back({name, false});
    n.push_back({"justLoaded", true});
    for (auto& s : numberedNames("looppos", 8))
        n.push_back(s);
    for (const char* name :
         {"slicepos", "reverse",   "fxPan",      "fxFlanger",  "fxPhaser",     "fxReverb",  "fxEcho",
          "fxDelay",  "fxBeatwaw", "fxCutoffLP", "fxCutoffHP", "fxBitCrusher", "fxTremolo", "killLow",
          "killMid",  "killHigh",  "micKillLow", "micKillMid", "micKillHigh",  "sequencer"})
        n.push_back({name, false});
    return n;
}

std::vector<NameSpec> globalNames() {
    std::vector<NameSpec> n = numberedNames("sampler", 8);
    for (auto& s : numberedNames("samplerBlink", 8))
        n.push_back(s);
    for (const char* name : {"onAir", "talkOver", "autoDj", "random", "recording", "loopMode", "lbMode"})
        n.push_back({name, false});
    n.push_back({"lbBrowsing", true});
    n.push_back({"pitchRange", false});
    return n;
}

struct Table {
    std::vector<std::string> names;  // owns the rows' name texts
    std::vector<TCtrlNotification> rows;
    // A name's first row; per-deck names have their decks 0..3 in the rows that follow.
    std::unordered_map<std::string_view, int> firstRow;

    Table() {
        const std::vector<NameSpec> perDeck = deckNames(), global = globalNames();
        std::vector<std::pair<const NameSpec*, int>> order;
        for (const NameSpec& s : perDeck)
            for (int d = 0; d < kTableDecks; ++d)
                order.emplace_back(&s, d);
        for (const NameSpec& s : global)
            order.emplace_back(&s, -1);
        names.reserve(order.size());
        rows = std::vector<TCtrlNotification>(order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            names.push_back(order[i].first->name);
            rows[i].name = names.back().c_str();
            rows[i].deck = order[i].second;
            rows[i].oneShot = order[i].first->oneShot;
            clearRow(rows[i]);
            firstRow.emplace(std::string_view(rows[i].name), int(i));
        }
    }
    static void clearRow(TCtrlNotification& r) {
        r.value = r.lastValue = 0;
        r.realValue = r.lastRealValue = 0.0;
        r.text[0] = r.lastText[0] = '\0';
        r.skinPending = false;
        r.written.store(false, std::memory_order_relaxed);
    }
};

Table& table() {
    static Table instance;
    return instance;
}

struct ScrollState {
    char text[TCtrlNotification::kTextBytes];
    size_t length;
    int offset;
    int direction;
};
ScrollState scrollValues[kScrollDecks][kScrollKinds] = {};

// The length of text cut to at most size - 1 bytes without splitting a UTF-8 character.
size_t cutLength(const char* text, size_t size) {
    size_t length = std::strlen(text);
    if (length >= size) {
        length = size - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    return length;
}

void copyCut(char* out, size_t size, const char* text) {
    const size_t length = cutLength(text, size);
    std::memcpy(out, text, length);
    out[length] = '\0';
}
}  // namespace

TCtrlNotification* getCtrlNotifs() {
    return table().rows.data();
}

int getCtrlNotifsTotal() {
    return int(table().rows.size());
}

int findCtrlNotification(const char* name, int deck) {
    if (!name) return -1;
    const Table& t = table();
    const auto found = t.firstRow.find(std::string_view(name));
    if (found == t.firstRow.end()) return -1;
    const int first = found->second;
    if (t.rows[size_t(first)].deck == -1) return deck == -1 ? first : -1;
    return deck >= 0 && deck < kTableDecks ? first + deck : -1;
}

void SetControllerNotification(const char* name, int deck, int value, double realValue, const char* text) {
    setCtrlNotificationRow(findCtrlNotification(name, deck), value, realValue, text);
}

void setCtrlNotificationRow(int index, int value, double realValue, const char* text) {
    if (index < 0 || size_t(index) >= table().rows.size()) return;
    TCtrlNotification& row = table().rows[size_t(index)];
    const size_t length = text ? cutLength(text, sizeof row.text) : 0;
    TCtrlRowLock lock(row);
    bool changed = row.value != value || row.realValue != realValue;
    if (text && (std::memcmp(row.text, text, length) != 0 || row.text[length] != '\0')) {
        std::memcpy(row.text, text, length);
        row.text[length] = '\0';
        changed = true;
    }
    if (!changed) return;
    row.value = value;
    row.realValue = realValue;
    row.written.store(true, std::memory_order_relaxed);
}

void resetNotificationBlinks();

void resetControllerNotifications() {
    resetNotificationBlinks();
    for (TCtrlNotification& row : table().rows) {
        TCtrlRowLock lock(row);
        Table::clearRow(row);
    }
    std::memset(scrollValues, 0, sizeof scrollValues);
}

void getScrollTextValue(int deck, int kind, int width, const char* text, char* result, size_t resultSize) {
    if (!result || resultSize == 0) return;
    result[0] = '\0';
    if (!text) return;
    if (deck < 0 || deck >= kScrollDecks || kind < 0 || kind >= kScrollKinds) {
        copyCut(result, resultSize, text);
        return;
    }
    ScrollState& s = scrollValues[deck][kind];
    char current[TCtrlNotification::kTextBytes];
    copyCut(current, sizeof current, text);
    const size_t length = std::strlen(current);
    if (length != s.length || std::memcmp(current, s.text, length) != 0) {
        std::memcpy(s.text, current, length + 1);
        s.length = length;
        s.offset = 0;
        s.direction = 1;
    }
    if (width <= 0 || size_t(width) >= length) {
        copyCut(result, resultSize, current);
        return;
    }
    const size_t take = std::min(size_t(width), resultSize - 1);
    std::memcpy(result, current + s.offset, take);
    result[take] = '\0';
    s.offset += s.direction;
    if (size_t(s.offset) + size_t(width) >= length) s.direction = -1;
    if (s.offset < 1) s.direction = 1;
}
