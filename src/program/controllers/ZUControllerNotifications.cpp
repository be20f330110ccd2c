/*
 * Keeps a table of named values, some with a row for each deck and some global, and cuts or
 * scrolls texts for narrow displays. A layout built once fixes the row order and the name lookup;
 * each table copies its names, decks and kinds from it. A write finds its row by name and deck,
 * then stores under that row's lock and marks the row written if something changed. The scrolling
 * keeps its own state apart from the rows, and reset() clears both.
 */
#include "program/controllers/ZUControllerNotifications.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {
// findCtrlNotification adds the deck to a name's first row, so each per-deck name must fill
// exactly this many consecutive rows.
constexpr int kTableDecks = 4;

struct NameSpec {
    std::string name;
    bool oneShot;
};

// Numbers run from 1: "cuepos" with 16 gives cuepos1 to cuepos16.
std::vector<NameSpec> numberedNames(const char* prefix, int count, const char* suffix = "") {
    std::vector<NameSpec> out;
    for (int i = 1; i <= count; ++i)
        out.push_back({prefix + std::to_string(i) + suffix, false});
    return out;
}

// The order here sets the row indices: beatPos takes rows 0 to 3, play rows 4 to 7. The 63 names
// fill rows 0 to 251, and the global names follow from 252.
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

// The rows' names, decks and kinds, the same for every table: made once, never changed.
struct Layout {
    std::vector<std::string> names;  // owns the rows' name texts
    struct Row {
        const char* name;
        int deck;
        bool oneShot;
    };
    std::vector<Row> rows;
    // A name's first row; per-deck names have their decks 0..3 in the rows that follow.
    std::unordered_map<std::string_view, int> firstRow;

    Layout() {
        const std::vector<NameSpec> perDeck = deckNames(), global = globalNames();
        std::vector<std::pair<const NameSpec*, int>> order;
        for (const NameSpec& s : perDeck)
            for (int d = 0; d < kTableDecks; ++d)
                order.emplace_back(&s, d);
        for (const NameSpec& s : global)
            order.emplace_back(&s, -1);
        // The rows and the map keys point into these strings. Without the reserve a growing vector
        // would move them, and the text of short ones, stored inside the string object, would move
        // too and leave those pointers dangling.
        names.reserve(order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            names.push_back(order[i].first->name);
            rows.push_back({names.back().c_str(), order[i].second, order[i].first->oneShot});
            // A name already present is not replaced, so a per-deck name keeps the index of its
            // deck 0 row.
            firstRow.emplace(std::string_view(rows[i].name), int(i));
        }
    }
};

const Layout& layout() {
    // Made on first use, even if several threads ask at once, and kept until the program exits, so
    // the name pointers copied into tables stay valid.
    static const Layout instance;
    return instance;
}

// Takes no lock itself: reset() holds the row's lock around it, and the constructor calls it
// before the table is shared.
void clearRow(TCtrlNotification& r) {
    r.value = r.lastValue = 0;
    r.realValue = r.lastRealValue = 0.0;
    r.text[0] = r.lastText[0] = '\0';
    r.skinPending = false;
    r.written.store(false, std::memory_order_relaxed);
}

// The length of text cut to at most size - 1 bytes without splitting a UTF-8 character.
size_t cutLength(const char* text, size_t size) {
    size_t length = std::strlen(text);
    if (length >= size) {
        length = size - 1;
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back to its lead byte.
        // With size 4, the bytes 61 62 C3 A9 would be cut at 3, inside the last character; the
        // result is 2.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    return length;
}

// The size must be at least 1, for the terminator, and the two buffers must not overlap.
void copyCut(char* out, size_t size, const char* text) {
    const size_t length = cutLength(text, size);
    std::memcpy(out, text, length);
    out[length] = '\0';
}
}  // namespace

int findCtrlNotification(const char* name, int deck) {
    if (!name) return -1;
    const Layout& l = layout();
    const auto found = l.firstRow.find(std::string_view(name));
    if (found == l.firstRow.end()) return -1;
    const int first = found->second;
    // A global name answers to deck -1 alone and a per-deck name to 0..3: play on deck 2 gives 4 +
    // 2 = 6, onAir on deck 0 gives -1.
    if (l.rows[size_t(first)].deck == -1) return deck == -1 ? first : -1;
    return deck >= 0 && deck < kTableDecks ? first + deck : -1;
}

ZUControllerNotifications::ZUControllerNotifications() : rows_(layout().rows.size()) {
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Layout::Row& row = layout().rows[i];
        rows_[i].name = row.name;
        rows_[i].deck = row.deck;
        rows_[i].oneShot = row.oneShot;
        clearRow(rows_[i]);
    }
    // Room for one entry per row up front, so lists up to that length do not allocate.
    pass_.out.reserve(rows_.size());
    pass_.skin.reserve(rows_.size());
}

void ZUControllerNotifications::set(const char* name, int deck, int value, double realValue, const char* text) {
    // An unknown name or a wrong deck gives index -1, which setRow ignores.
    setRow(findCtrlNotification(name, deck), value, realValue, text);
}

void ZUControllerNotifications::setRow(int index, int value, double realValue, const char* text) {
    if (index < 0 || size_t(index) >= rows_.size()) return;
    TCtrlNotification& row = rows_[size_t(index)];
    // Measured before the lock is taken, to hold it briefly. A null text leaves the row's text as
    // it is, while an empty one clears it.
    const size_t length = text ? cutLength(text, sizeof row.text) : 0;
    TCtrlRowLock lock(row);
    bool changed = row.value != value || row.realValue != realValue;
    // The terminator is compared too: against a stored "abc" the new text "ab" matches in its two
    // bytes, but the third is not zero, so it counts as a change.
    if (text && (std::memcmp(row.text, text, length) != 0 || row.text[length] != '\0')) {
        std::memcpy(row.text, text, length);
        row.text[length] = '\0';
        changed = true;
    }
    // Writing the same values again does not mark the row.
    if (!changed) return;
    row.value = value;
    row.realValue = realValue;
    row.written.store(true, std::memory_order_relaxed);
}

void ZUControllerNotifications::reset() {
    pass_.blinkSlow = pass_.blinkFast = 1;
    for (int& c : pass_.loopBlink)
        c = 0;
    for (TCtrlNotification& row : rows_) {
        TCtrlRowLock lock(row);
        clearRow(row);
    }
    // A stored length of 0 makes the next non-empty text look new to scrollText, which then sets
    // the direction to 1 again.
    std::memset(scroll_, 0, sizeof scroll_);
}

// Each call returns the current window and then moves it by one byte, so the caller's call rate
// sets the speed. It takes no lock on the scroll state.
void ZUControllerNotifications::scrollText(int deck, int kind, int width, const char* text, char* result,
                                           size_t resultSize) {
    if (!result || resultSize == 0) return;
    result[0] = '\0';
    if (!text) return;
    if (deck < 0 || deck >= kScrollDecks || kind < 0 || kind >= kScrollKinds) {
        copyCut(result, resultSize, text);
        return;
    }
    Scroll& s = scroll_[deck][kind];
    char current[TCtrlNotification::kTextBytes];
    copyCut(current, sizeof current, text);
    const size_t length = std::strlen(current);
    // A new text starts from its beginning, moving forward.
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
    // A small result buffer shortens what is shown, but the turning points below still follow the
    // width.
    const size_t take = std::min(size_t(width), resultSize - 1);
    std::memcpy(result, current + s.offset, take);
    result[take] = '\0';
    s.offset += s.direction;
    // The window runs back and forth: with length 10 and width 6 the offsets shown are 0, 1, 2, 3,
    // 4, 3, 2, 1, 0, 1. It turns at 4 because 4 + 6 reaches the end of the text.
    if (size_t(s.offset) + size_t(width) >= length) s.direction = -1;
    if (s.offset < 1) s.direction = 1;
}
