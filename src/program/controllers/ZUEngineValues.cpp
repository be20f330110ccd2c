/*
 * Answers a script's question about the decks, mixer, effects or sampler, asked by name, with an
 * integer, a real or a text. GetEngineValue offers the name to one reader after another; a reader
 * returns true once it takes the name, even when it has nothing to report, and that ends the
 * search with the kind still unknown. Deck names copy a TZUDeckState from the host, while names of
 * switches, sliders and meters become an action name, then a node that readNode reads. Result
 * carries the caller's output variables through the readers.
 */
#include "program/controllers/ZUEngineValues.h"

#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZUEngineRate.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUControllerNotifications.h"
#include "program/controllers/ZUControllers.h"
#include "skin/gui/ZUPreferences.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {
constexpr double kFramesPerSecond = kEngineRateHz;
// Turns a deck's pitch into a fraction: at pitch 250 the factor is 1 + 250 / 10000 = 1.025, so a
// track of 120 bpm reads 123 as currentBpm.
constexpr double kPitchUnits = 10000.0;  // hundredths of a percent
constexpr double kFxSliderRange = 1000.0;
constexpr double kMidiRange = 127.0;
constexpr int kSamplerSlots = 8;

// Picks the host call that reads the node and the kind of the answer: kSwitched gives the integer
// 0 or 1, kSlider the position rounded to an integer, kMeter a real level in dB.
enum Source { kDeckValue, kSwitched, kSlider, kMeter };

// Holds borrowed pointers. The tables point at literals, but effectValue points action at a local
// string, so an entry must not be kept beyond the readNode call it was made for.
struct NodeName {
    const char* name;
    const char* action;
    Source source;
    bool global;  // read with deck -1 whatever deck was asked
};

// Names read straight from one node.
constexpr NodeName kNodeNames[] = {
    {"vumeterDeck", "vm_deck", kMeter, false},          {"vumeterDeckL", "vm_deckl", kMeter, false},
    {"vumeterDeckR", "vm_deckr", kMeter, false},        {"vumeterMic", "vm_microphone", kMeter, false},
    {"vumeterMasterL", "vm_masterl", kMeter, false},    {"vumeterMasterR", "vm_masterr", kMeter, false},
    {"analogIn", "deck_analogin", kSwitched, false},    {"timecodeIn", "deck_timecodein", kSwitched, false},
    {"brake", "deck_brake", kSwitched, false},          {"reverse", "deck_reverse", kSwitched, false},
    {"micKillLow", "mic_kill_low", kSwitched, false},   {"micKillMid", "mic_kill_mid", kSwitched, false},
    {"micKillHigh", "mic_kill_high", kSwitched, false}, {"killLow", "deck_kill_low", kSwitched, false},
    {"killMid", "deck_kill_mid", kSwitched, false},     {"killHigh", "deck_kill_high", kSwitched, false},
};

// The rows marked global answer whatever deck is asked: autoDj with deck 5 still reads its node,
// because readNode puts -1 in place of the deck.
constexpr NodeName kLateNodeNames[] = {
    {"onAir", "onair", kSwitched, false},
    {"talkOver", "talkover", kSwitched, false},
    {"autoDj", "autodj", kSwitched, true},
    {"random", "random", kSwitched, true},
};

constexpr NodeName kSliderNames[] = {
    {"crossfader", "crossfader", kSlider, true},
    {"cfAudio", "cf_audio", kSlider, false},
    {"cfVideo", "cf_video", kSlider, false},
};

// Spelled as scripts write them and matched with case. The action's name is the same word in lower
// case, so CutoffLP leads to deck_fx_cutofflp.
constexpr const char* kEffectWords[] = {"Pan",     "Flanger",  "Phaser",   "Reverb",     "Echo",   "Delay",
                                        "Beatwaw", "CutoffLP", "CutoffHP", "BitCrusher", "Tremolo"};
// The ending in the script's name, then the ending of the slider's action: fxEchoDryWet reads
// deck_fx_echo_drywet.
constexpr const char* kEffectParts[][2] = {{"DryWet", "drywet"}, {"Param1", "param1"}, {"Param2", "param2"}};

// References to the caller's variables, valid for one GetEngineValue call. The setters store the
// value and its kind together; code that writes text has to set kind itself.
struct Result {
    ZUControllerHost& host;
    int& integer;
    double& real;
    char* text;
    int& kind;
    void setInt(int v) {
        integer = v;
        kind = kEngineValueInt;
    }
    void setReal(double v) {
        real = v;
        kind = kEngineValueReal;
    }
};

// Admits the two real decks. The -1 that node names accept is refused here, because a deck state
// belongs to one deck.
bool perDeck(int deck) {
    return deck == 0 || deck == 1;
}

// N after the prefix, or -1 when the rest is not a plain decimal number.
int numberAfter(const char* name, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0) return -1;
    const char* digits = name + n;
    // Four digits at most keep atoi far from overflow. cuepos12 gives 12, while cuepos, cueposin
    // and cuepos12345 give -1.
    if (!*digits || std::strlen(digits) > 4) return -1;
    for (const char* p = digits; *p; ++p)
        if (*p < '0' || *p > '9') return -1;
    return std::atoi(digits);
}

// Returns true in every case, since the name has already been recognised; a node that cannot be
// read shows in the kind, which stays unknown.
bool readNode(const NodeName& entry, int deck, Result& r) {
    const TZUNodeRef node = actionNode(actionIndexByName(entry.action), entry.global ? -1 : deck);
    if (node.id < 0) return true;  // a deck outside -1..1 reads nothing
    switch (entry.source) {
        case kSwitched:
            r.setInt(r.host.nodeSwitched(node) ? 1 : 0);
            break;
        case kSlider:
            r.setInt(int(std::lround(r.host.sliderPosition(node))));
            break;
        case kMeter:
            r.setReal(r.host.meterLevelDb(node));
            break;
        default:
            break;
    }
    return true;
}

// Compares whole names with case. False means that the table lacks the name and the next reader
// may try it.
bool findNodeName(const NodeName* table, size_t count, const char* name, int deck, Result& r) {
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(table[i].name, name) == 0) return readNode(table[i], deck, r);
    return false;
}

// textKind is 0 for artist and title together, 1 for the artist and 2 for the title; with the deck
// it tells the scrolling which text it is given. A scrollSize of 0 or less copies the text
// unscrolled, cut to 1023 bytes and the NUL.
void textResult(const char* text, int deck, int textKind, int scrollSize, Result& r) {
    // The scroll windows are the layer's; a host without one has no scrolling.
    ZUControllers* layer = r.host.controllers();
    if (scrollSize > 0 && layer)
        layer->notifications().scrollText(deck, textKind, scrollSize, text, r.text, kEngineValueTextBytes);
    else
        std::snprintf(r.text, kEngineValueTextBytes, "%s", text);
    r.kind = kEngineValueText;
}

// A main cue below frame 1 counts as not set. Otherwise the position may lie on either side of the
// cue, closer than kAtCueFrames.
bool atCue(const TZUDeckState& s) {
    return s.mainCue >= 1 && std::fabs(s.positionFrames - s.mainCue) < TZUDeckState::kAtCueFrames;
}

// The names that read the deck object itself; true when the name was one of them.
bool deckValue(const char* name, int deck, int scrollSize, Result& r) {
    // The chain below ends in a plain else that answers loopIn, so a name added to this list also
    // needs its own branch or it would read loopIn.
    static constexpr const char* kDeckNames[] = {"bpm",          "currentBpm", "pitch",   "timeElapsed", "timeRemain",
                                                 "artist-title", "artist",     "title",   "play",        "cue",
                                                 "pitchIs0",     "loopSize",   "looping", "loopIn"};
    bool known = false;
    for (const char* n : kDeckNames)
        known = known || std::strcmp(n, name) == 0;
    if (!known) return false;
    TZUDeckState s;
    // The name is known but the deck cannot be read: true stops the search and the kind stays
    // unknown.
    if (!perDeck(deck) || !r.host.deckState(deck, s)) return true;
    // A length below one frame means no track, and the times then read 0 instead of a value worked
    // out from an empty deck.
    const bool loaded = s.lengthFrames >= 1;
    if (!std::strcmp(name, "bpm")) {
        r.setReal(s.bpm);
    } else if (!std::strcmp(name, "currentBpm")) {
        // The deck's own pitch, as played: a sync may take it beyond the pitch fader's reach.
        r.setReal(s.timecodeActive ? s.bpm * std::fabs(s.speed) : s.bpm * (1 + s.pitch / kPitchUnits));
    } else if (!std::strcmp(name, "pitch")) {
        r.setInt(s.pitch);
    } else if (!std::strcmp(name, "timeElapsed")) {
        r.setReal(loaded ? s.positionFrames / kFramesPerSecond : 0);
    } else if (!std::strcmp(name, "timeRemain")) {
        r.setReal(loaded ? (s.lengthFrames - s.positionFrames) / kFramesPerSecond : 0);
    } else if (!std::strcmp(name, "artist-title")) {
        std::string text;
        if (loaded) {
            text = s.artist;
            // The dash goes in when both parts have text, so a track without an artist reads as
            // its bare title.
            if (s.artist[0] && s.title[0]) text += " - ";
            text += s.title;
        }
        textResult(text.c_str(), deck, 0, scrollSize, r);
    } else if (!std::strcmp(name, "artist") || !std::strcmp(name, "title")) {
        const bool artist = name[0] == 'a';
        // Without a track the kind stays unknown here, whereas artist-title answers with an empty
        // text.
        if (loaded) textResult(artist ? s.artist : s.title, deck, artist ? 1 : 2, scrollSize, r);
    } else if (!std::strcmp(name, "play")) {
        r.setInt(loaded && s.playing ? 1 : 0);
    } else if (!std::strcmp(name, "cue")) {
        r.setInt(atCue(s) ? 1 : 0);
    } else if (!std::strcmp(name, "pitchIs0")) {
        // Compares the deck_pitch slider's position with exactly 0 and leaves the pitch in the
        // deck state out of it.
        r.setInt(r.host.sliderPosition(actionNode(actionIndexByName("deck_pitch"), deck)) == 0 ? 1 : 0);
    } else if (!std::strcmp(name, "loopSize")) {
        r.setInt(s.loopSize);
    } else if (!std::strcmp(name, "looping")) {
        r.setInt(s.looping ? 1 : 0);
    } else {
        r.setInt(s.loopIn ? 1 : 0);
    }
    return true;
}

bool positionValue(const char* name, int deck, Result& r) {
    const bool cueIn = !std::strcmp(name, "cueposin"), cueOut = !std::strcmp(name, "cueposout");
    const int cue = numberAfter(name, "cuepos");
    const int loop = numberAfter(name, "looppos");
    const int color = numberAfter(name, "cuecolor");
    // Claims whatever begins with cuepos, so cuepos99 answers 0 on a readable deck. A looppos or
    // cuecolor number out of range is not claimed and ends as unknown.
    const bool isCue = cueIn || cueOut || std::strncmp(name, "cuepos", 6) == 0;
    const bool isLoop = loop >= 1 && loop <= TZUDeckState::kSavedLoops;
    const bool isColor = color >= 1 && color <= TZUDeckState::kCuePoints;
    if (!isCue && !isLoop && !isColor) return false;
    TZUDeckState s;
    if (!perDeck(deck) || !r.host.deckState(deck, s)) return true;
    if (isCue) {
        double frames = 0;
        if (cueIn)
            frames = s.cueIn;
        else if (cueOut)
            frames = s.cueOut;
        else if (cue >= 1 && cue <= TZUDeckState::kCuePoints)
            frames = s.cuePoints[cue - 1];
        // Drops the fraction instead of rounding: 1234.9 frames read 1234.
        r.setInt(int(frames));
    } else if (isLoop) {
        // Names count from 1 and the arrays from 0, so looppos1 reads loopStarts[0]; the range
        // test on isLoop keeps the index valid.
        r.setInt(int(s.loopStarts[loop - 1]));
    } else {
        std::snprintf(r.text, kEngineValueTextBytes, "%s", s.cueColors[color - 1]);
        r.kind = kEngineValueText;
    }
    return true;
}

// Handles fx followed by an effect's word. fx1 and fx2 pass the prefix test too, but match no word
// and go on to unitValue.
bool effectValue(const char* name, int deck, Result& r) {
    if (std::strncmp(name, "fx", 2) != 0) return false;
    for (const char* word : kEffectWords) {
        const size_t n = std::strlen(word);
        if (std::strncmp(name + 2, word, n) != 0) continue;
        std::string action = std::string("deck_fx_") + word;
        for (char& c : action)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const char* rest = name + 2 + n;
        // The bare word reads the effect's on/off switch: fxEcho asks deck_fx_echo.
        if (!*rest) return readNode({name, action.c_str(), kSwitched, false}, deck, r);
        for (const auto& part : kEffectParts)
            if (!std::strcmp(rest, part[0])) {
                const std::string slider = action + "_" + part[1];
                return readNode({name, slider.c_str(), kSlider, false}, deck, r);
            }
    }
    return false;
}

// Builds each possible name and compares it whole. Names count slots from 1 and the host from 0,
// so sampler3playing asks samplerPlaying(2).
bool samplerValue(const char* name, Result& r) {
    for (int slot = 1; slot <= kSamplerSlots; ++slot)
        for (const char* what : {"loaded", "playing"}) {
            const std::string full = "sampler" + std::to_string(slot) + what;
            if (full != name) continue;
            const bool on = what[0] == 'l' ? r.host.samplerLoaded(slot - 1) : r.host.samplerPlaying(slot - 1);
            r.setInt(on ? 1 : 0);
            return true;
        }
    return false;
}

bool unitValue(const char* name, int deck, Result& r) {
    static constexpr const char* kUnits[] = {"fx1", "fx2"};
    for (int unit = 0; unit < 2; ++unit) {
        const size_t n = std::strlen(kUnits[unit]);
        if (std::strncmp(name, kUnits[unit], n) != 0) continue;
        const char* rest = name + n;
        // 0 to 2 index the slider actions fetched below, 3 stands for the bare name, and -1 for an
        // ending that is not known.
        int part = -1;
        if (!*rest)
            part = 3;
        else if (!std::strcmp(rest, "DryWet"))
            part = 0;
        else if (!std::strcmp(rest, "Param1"))
            part = 1;
        else if (!std::strcmp(rest, "Param2"))
            part = 2;
        if (part < 0) return false;
        if (!perDeck(deck)) return true;
        // The effect is looked up at each call, so fx1Param1 follows whichever effect the deck's
        // first unit has at that moment. The slider's 0..1000 becomes 0..127: 250 gives 31.75,
        // read as 32.
        const int fx = r.host.currentFx(deck, unit);
        if (part == 3) {
            r.setInt(fx);
            return true;
        }
        int actions[3] = {0, 0, 0};
        r.host.fxSliderActions(fx, actions[0], actions[1], actions[2]);
        const TZUNodeRef node = actionNode(actions[part], deck);
        if (node.id < 0) return true;
        // Round half to even: a slider at 500 reads 64.
        r.setInt(int(std::nearbyint(r.host.sliderPosition(node) / kFxSliderRange * kMidiRange)));
        return true;
    }
    return false;
}

bool lateValue(const char* name, int deck, Result& r) {
    if (findNodeName(kLateNodeNames, std::size(kLateNodeNames), name, deck, r)) return true;
    if (!std::strcmp(name, "lbMode")) {
        const ZUControllerHost::List list = r.host.focusedList();
        // 2 for the side list, 1 for the browser and 0 for other focus.
        r.setInt(list == ZUControllerHost::kListSide ? 2 : list == ZUControllerHost::kListBrowser ? 1 : 0);
        return true;
    }
    if (samplerValue(name, r)) return true;
    if (findNodeName(kSliderNames, std::size(kSliderNames), name, deck, r)) return true;
    if (!std::strcmp(name, "pitchRange")) {
        // Tried as an integer first, then as a float rounded to the nearest whole number. Without
        // a settings object the answer is 0.
        int value = 0;
        float real = 0;
        ZUPreferences* p = r.host.settings();
        // Scripts store numbers as floats.
        if (p && !p->getValue("PitchRange", value) && p->getValue("PitchRange", real)) value = int(std::lround(real));
        r.setInt(value);
        return true;
    }
    if (!std::strcmp(name, "jogWheelAngle")) {
        const TZUNodeRef node = actionNode(actionIndexByName("deck_wheel"), deck);
        if (node.id >= 0) r.setReal(r.host.wheelAngle(node));
        return true;
    }
    if (!std::strcmp(name, "monitorGain")) return readNode({name, "monitor_gain", kSlider, true}, deck, r);
    return unitValue(name, deck, r);
}
}  // namespace

void GetEngineValue(ZUControllerHost& host, const char* name, int deck, int& integerResult, double& realResult,
                    char* textResult, int& kind, int scrollSize) {
    // Set first, so a caller that reuses its variable cannot take an earlier kind for this answer.
    // The other outputs are written just when the kind names them, so read the kind before the
    // value.
    kind = kEngineValueUnknown;
    // The text buffer is required even for names that answer with a number.
    if (!name || !textResult) return;
    Result r{host, integerResult, realResult, textResult, kind};
    if (deckValue(name, deck, scrollSize, r)) return;
    if (!std::strcmp(name, "keyLock") || !std::strcmp(name, "monitor")) {
        readNode({name, name[0] == 'k' ? "deck_key_lock" : "deck_monitor", kSwitched, false}, deck, r);
        return;
    }
    if (positionValue(name, deck, r)) return;
    if (!std::strcmp(name, "onbeat")) {
        r.setInt(0);
        return;
    }
    if (findNodeName(kNodeNames, std::size(kNodeNames), name, deck, r)) return;
    if (effectValue(name, deck, r)) return;
    lateValue(name, deck, r);
}
