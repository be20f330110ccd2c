#pragma once
// The tick's own clocks and counters, shared by its files. Controllers thread only: every
// field is read and written by the tick alone (tests reset it between cases).

#include <string>
#include <vector>

struct ZUTickState {
    static constexpr int kPhases = 10;
    // Incremented at the start of every tick, cycling 1, 2, ..., 9, 0.
    int afisCounter = 0;
    // Accumulated seconds of the periodic jobs.
    float controllersTimer = 0;
    float controllersTimer2 = 0;
    float batteryTimer = 0;
    float samplersTimer = 0;
    int counterScreensaver = 0;
    // The position graph of each deck as last copied from the deck.
    std::vector<float> overview[2];
    // A deck's graph changed while a display held the deck's display lock: copied at a later frame.
    bool overviewPending[2] = {};
    // What a deck's title says of the streaming service that a later event of the service makes
    // untrue: that it cannot be reached (until it answers), or to sign in (until a sign-in). Only
    // until the deck's next load.
    enum class ServiceSays : unsigned char { Nothing, Unreachable, SignIn };
    ServiceSays serviceSays[2] = {};
    // The seconds a deck's title still says why a sync did not happen (0: it shows the title).
    float refusalLeft[2] = {};
    // The analysis queue's last status text, and the remaining-tasks text as last shown.
    char analysisStatus[64] = {};
    std::string backgroundText;
    // The library's last addition pass the remaining-tasks text took, and the seconds its
    // sentence ("Nothing new", files read again) still shows, of how many files.
    uint32_t additionSeen = 0;
    float nothingNewLeft = 0;
    int nothingNewFiles = 0;
    int readAgainFiles = 0;
    // The same for the analysis queue's last pass: the seconds its sentence of the files that
    // could not be read still shows, of how many.
    uint32_t analysisRunSeen = 0;
    float unreadableLeft = 0;
    int unreadableFiles = 0;
    // Degrees the background tasks' spinner has turned; 0 whenever it starts.
    float spinnerAngle = 0;
};

ZUTickState& tickState();
void resetTickState();

// "%02d:%02d.%d" of minutes, seconds and tenths; empty for a negative time.
void formatDeckTime(int frames, char* out, int size);
