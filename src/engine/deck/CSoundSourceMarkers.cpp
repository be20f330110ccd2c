// The track's markers for the waveform and position displays, built in the deck's own
// fixed slots on the render thread (no allocation once the labels have their capacity).

#include "engine/deck/CSoundSource.h"

#include <algorithm>

void CSoundSource::insertionSort_Markers(TTrackMarker* markers, int count) {
    for (int i = 1; i < count; i++)
        for (int j = i; j > 0 && markers[j - 1].position > markers[j].position; j--)
            std::swap(markers[j - 1], markers[j]);
}

void CSoundSource::GetTrackMarkers(TTrackMarker** markers, int& count) {
    const int length = lengthFrames_.load();
    count = 0;
    *markers = markers_;
    if (length <= 0) return;
    // Every cue, both mix points, the active loop and all saved loops need 36 entries;
    // what no longer fits in the slots is left out (the last saved loops).
    auto add = [&](int frame, int kind, const char* label, int number) {
        if (count >= kMarkerSlots) return false;
        TTrackMarker& m = markers_[count++];
        m.label = ZUString();
        if (number > 0)
            m.label.printf("%d", number);
        else
            m.label = ZUString(label);
        m.position = static_cast<float>(frame) / static_cast<float>(length);
        m.reserved = 0;
        m.kind = kind;
        return true;
    };
    const int current = cues_.current();
    if (cues_.autoEnabled()) {
        int in = cues_.stored(ZUDeckCues::kMixIn);
        if (current != 16 && in >= length / 2) in = 0;
        if (in >= 1) add(in, 0x1, "In", 0);
        int out = cues_.stored(ZUDeckCues::kMixOut);
        if (current != 17 && !(out > length / 2 && out < length)) out = length;
        if (out > 0 && out < length - 1) add(out, 0x2, "Out", 0);
    }
    for (int i = 0; i < 16; i++) {
        if (i != current && cues_.isSet(i)) add(cues_.frame(i), 0x4, "", i + 1);
    }
    if (current >= 0 && current < 16 && cues_.isSet(current)) add(cues_.frame(current), 0x8, "", current + 1);
    const bool active = loops_.active();
    const ZUDeckLoops::LoopRange loop = loops_.range();
    const int start = loop.start;
    const int end = loop.end;
    if (active && count + 2 <= kMarkerSlots) {
        add(start, 0x40, ">", 0);
        add(end, 0x80, "", 0);
    }
    for (int n = 0; n < ZUDeckLoops::kSavedLoops; n++) {
        const ZUDeckLoops::LoopRange saved = loops_.saved(n);
        const int s = saved.start;
        const int e = saved.end;
        if (s < 0 || e < 0 || (active && s == start && e == end)) continue;
        if (count + 2 > kMarkerSlots) break;  // a loop's start never appears without its end
        add(s, 0x10, "", n + 1);
        add(e, 0x20, "", 0);
    }
    insertionSort_Markers(markers_, count);
}
