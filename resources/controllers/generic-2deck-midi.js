// Generic two-deck MIDI controller of this project. A device (or a virtual port of a
// controller editor) whose input and output ports carry the names below is served by this
// script without any set-up. Which note or controller on which channel does what, and what
// each LED shows, is written down in generic-2deck-midi.md beside this file.
//
// Channel 1 is deck 1, channel 2 deck 2, channel 3 the mixer, browser and sampler.

// ---- ids
var PORT_NAME = "Generic 2-Deck";
var PORT_NAME_2 = "Generic 2-Deck MIDI 1";
var SETTING_DISPLAY = "GenericMidi2DeckDisplay";  // 0 shows the title, 1 the artist
var CH_GLOBAL = 2;
var STATUS_NOTE_OFF = 0x80, STATUS_NOTE_ON = 0x90, STATUS_CC = 0xB0;
var LED_OFF = 0x00, LED_ON = 0x7F;
var RELATIVE_CENTER = 0x40;

// Deck notes (channel = deck).
var NOTE_PLAY = 0x0B, NOTE_CUE = 0x0C, NOTE_SYNC = 0x0D, NOTE_KEYLOCK = 0x0E, NOTE_SHIFT = 0x0F;
var NOTE_HOTCUE1 = 0x10;  // hot cues 1 to 8: 0x10 to 0x17
var NOTE_LOOP_IN = 0x18, NOTE_LOOP_EXIT = 0x19, NOTE_LOOP_HALF = 0x1A, NOTE_LOOP_DOUBLE = 0x1B;
var NOTE_LOOP_AUTO = 0x1C, NOTE_LOAD = 0x1D, NOTE_JOG_TOUCH = 0x1E;
var NOTE_FX1 = 0x1F, NOTE_FX2 = 0x20, NOTE_FX1_NEXT = 0x21, NOTE_FX2_NEXT = 0x22, NOTE_PFL = 0x23;
// Deck controllers.
var CC_PITCH = 0x01, CC_VOLUME = 0x02, CC_EQ_HIGH = 0x03, CC_EQ_MID = 0x04, CC_EQ_LOW = 0x05;
var CC_FILTER = 0x06, CC_GAIN = 0x07, CC_FX1_DRYWET = 0x08, CC_FX1_PARAM = 0x09, CC_FX2_DRYWET = 0x0A;
var CC_JOG = 0x10;
// Global notes and controllers (channel 3).
var NOTE_BROWSE_PUSH = 0x00, NOTE_SAMPLER1 = 0x01;  // sampler pads 1 to 8: 0x01 to 0x08
var CC_CROSSFADER = 0x01, CC_MASTER = 0x02, CC_PHONES_VOLUME = 0x03, CC_PHONES_MIX = 0x04, CC_BROWSE = 0x05;

var HOTCUES = 8, SAMPLERS = 8, DECKS = 2;
var AUTO_LOOP_64THS = 256;  // four beats
// Display: SysEx F0 7D 01 <deck> <16 characters> F7 (7D: the non-commercial manufacturer id).
var SYSEX_DISPLAY = [0xF0, 0x7D, 0x01];
var SYSEX_END = 0xF7;
var DISPLAY_CHARS = 16, DISPLAY_SCROLL_TICKS = 10;
var CHAR_SPACE = 0x20, CHAR_UNKNOWN = 0x3F;
// RGB pads: the velocity that shows each colour.
var PAD_COLORS = ["#000000", "0", "#FF0000", "5", "#FF8000", "9", "#FFFF00", "13", "#00FF00", "21",
                  "#00FFFF", "37", "#0000FF", "45", "#FF00FF", "53", "#FFFFFF", "3"];
var CUE_DEFAULT_COLOR = "#FF0000";

// ---- the tables behind the layout

// Buttons that press while held: note -> command.
var deckButtons = [];
deckButtons[NOTE_PLAY] = "deckPlayPause";
deckButtons[NOTE_CUE] = "deckCue";
deckButtons[NOTE_SYNC] = "deckSync";
deckButtons[NOTE_KEYLOCK] = "deckKeyLock";
deckButtons[NOTE_LOOP_IN] = "deckLoopInEnd";
deckButtons[NOTE_LOOP_EXIT] = "deckLoopExitOrReloop";
deckButtons[NOTE_LOOP_HALF] = "deckLoopLess";
deckButtons[NOTE_LOOP_DOUBLE] = "deckLoopMore";
deckButtons[NOTE_FX1] = "deckFx1ToggleOn";
deckButtons[NOTE_FX2] = "deckFx2ToggleOn";
deckButtons[NOTE_FX1_NEXT] = "deckFx1Next";
deckButtons[NOTE_FX2_NEXT] = "deckFx2Next";
deckButtons[NOTE_PFL] = "deckMonitor";

// Faders and knobs: controller -> command.
var deckFaders = [];
deckFaders[CC_PITCH] = "setDeckPitch";
deckFaders[CC_VOLUME] = "setDeckVolume";
deckFaders[CC_EQ_HIGH] = "setDeckEqHigh";
deckFaders[CC_EQ_MID] = "setDeckEqMid";
deckFaders[CC_EQ_LOW] = "setDeckEqLow";
deckFaders[CC_FILTER] = "setDeckCutoff";
deckFaders[CC_GAIN] = "setDeckGain";
deckFaders[CC_FX1_DRYWET] = "deckFx1DryWet";
deckFaders[CC_FX1_PARAM] = "deckFx1Param1";
deckFaders[CC_FX2_DRYWET] = "deckFx2DryWet";

var globalFaders = [];
globalFaders[CC_CROSSFADER] = "setCrossfader";
globalFaders[CC_MASTER] = "setMasterVolume";
globalFaders[CC_PHONES_VOLUME] = "setMonitorVolume";
globalFaders[CC_PHONES_MIX] = "setCuePflMix";

// Notifications that light a deck LED: name -> note.
var deckLeds = {play: NOTE_PLAY, cue: NOTE_CUE, keyLock: NOTE_KEYLOCK, loopBlink: NOTE_LOOP_IN,
                looping: NOTE_LOOP_EXIT, monitor: NOTE_PFL};

// ---- state
var shift = [false, false];
var touched = [false, false];
var displayMode = 0;
var ticks = 0;

// ---- metadata
function getLanguageVersion() { return 1; }
function getFileVersion() { return 1; }
function getControllerUserFriendlyName() { return "Generic 2-Deck MIDI"; }
function getControllerType() { return "midi"; }
function getSupportedMidiDeviceNameForInput(n) { return PORT_NAME; }
function getSupportedMidiDeviceNameForOutput(n) { return PORT_NAME; }
function getSupportedMidiDeviceNameForInput2(n) { return PORT_NAME_2; }
function getSupportedMidiDeviceNameForOutput2(n) { return PORT_NAME_2; }

// ---- events
function controllerInit(id) {
    debug("Generic 2-Deck MIDI: controller " + id);
    setColorTable(id, PAD_COLORS, PAD_COLORS.length / 2);
    displayMode = getSetting(SETTING_DISPLAY, 0) == 1 ? 1 : 0;
    allLeds(id, LED_OFF);
    callSendAllNotifications(id, 1);
}

function controllerDeinit(id) {
    allLeds(id, LED_OFF);
    for (var deck = 0; deck < DECKS; deck++) sendDisplay(id, deck, []);
}

function timerTick(id) {
    ticks++;
    if (ticks % DISPLAY_SCROLL_TICKS != 0) return;
    for (var deck = 0; deck < DECKS; deck++) showTrack(id, deck);
}

function messageReceived(id, status, channel, data1, data2) {
    if (data1 < 0) return;
    var pressed = status == STATUS_NOTE_ON && data2 > 0;
    if (status != STATUS_NOTE_ON && status != STATUS_NOTE_OFF && status != STATUS_CC) return;
    if (channel == CH_GLOBAL) {
        if (status == STATUS_CC) globalControl(data1, data2);
        else globalNote(data1, pressed);
    } else if (channel < DECKS) {
        if (status == STATUS_CC) deckControl(channel, data1, data2);
        else deckNote(id, channel, data1, pressed);
    }
}

function notificationReceived(id, name, deck, value, realValue, text) {
    if (deck == 0 || deck == 1) {
        var note = deckLeds[name];
        if (note !== undefined) {
            sendMidi(id, STATUS_NOTE_ON, deck, note, value ? LED_ON : LED_OFF);
        } else if (name.indexOf("cuepos") == 0) {
            var n = parseInt(name.substring(6), 10);
            if (n >= 1 && n <= HOTCUES) hotCueLed(id, deck, n, value);
        } else if (name == "title" || name == "artist" || name == "justLoaded") {
            showTrack(id, deck);
        }
    } else if (deck == -1 && name.indexOf("samplerBlink") == 0) {
        var slot = parseInt(name.substring(12), 10);
        if (slot >= 1 && slot <= SAMPLERS)
            sendMidi(id, STATUS_NOTE_ON, CH_GLOBAL, NOTE_SAMPLER1 + slot - 1, value ? LED_ON : LED_OFF);
    }
}

// ---- controls
function deckNote(id, deck, note, pressed) {
    if (note == NOTE_SHIFT) {
        shift[deck] = pressed;
    } else if (note == NOTE_JOG_TOUCH) {
        touched[deck] = pressed;
        call("holdDeckJogWheel", deck, pressed ? 1 : 0);
    } else if (note >= NOTE_HOTCUE1 && note < NOTE_HOTCUE1 + HOTCUES) {
        var n = note - NOTE_HOTCUE1 + 1;
        if (shift[deck]) {
            if (pressed) call("deckCuePos" + n + "Clear", deck);
        } else {
            call("deckCuePos" + n, deck, pressed ? LED_ON : 0);
        }
    } else if (note == NOTE_LOOP_AUTO) {
        if (pressed) call("deckLoopNormal64ths", deck, AUTO_LOOP_64THS);
    } else if (note == NOTE_LOAD) {
        if (!pressed) return;
        if (shift[deck]) {
            displayMode = 1 - displayMode;
            setSetting(SETTING_DISPLAY, displayMode);
            showTrack(id, deck);
        } else {
            call("deckLBLoad", deck);
        }
    } else if (deckButtons[note] !== undefined) {
        call(deckButtons[note], deck, pressed ? LED_ON : 0);
    }
}

function deckControl(deck, cc, value) {
    if (cc == CC_JOG) {
        var delta = value - RELATIVE_CENTER;
        if (shift[deck]) call("searchDeckJW", deck, delta);
        else if (touched[deck]) call("scratchDeckJW", deck, delta);
        else call("moveDeckJogWheel", deck, delta);
    } else if (deckFaders[cc] !== undefined) {
        call(deckFaders[cc], deck, value);
    }
}

function globalNote(note, pressed) {
    if (!pressed) return;
    if (note == NOTE_BROWSE_PUSH) {
        call("lbToggleSelect", 1);
    } else if (note >= NOTE_SAMPLER1 && note < NOTE_SAMPLER1 + SAMPLERS) {
        call(shift[0] || shift[1] ? "samplerStop" : "samplerPlay", note - NOTE_SAMPLER1 + 1);
    }
}

function globalControl(cc, value) {
    if (cc == CC_BROWSE) call("lbMoveCursor", value - RELATIVE_CENTER);
    else if (globalFaders[cc] !== undefined) call(globalFaders[cc], value);
}

// ---- LEDs and display
function hotCueLed(id, deck, n, position) {
    var velocity = LED_OFF;
    if (position > 0) {
        var color = getValue("cuecolor" + n, deck);
        velocity = parseInt(getNearestColorInTable(id, color ? color : CUE_DEFAULT_COLOR), 10);
    }
    sendMidi(id, STATUS_NOTE_ON, deck, NOTE_HOTCUE1 + n - 1, velocity);
}

function allLeds(id, velocity) {
    for (var deck = 0; deck < DECKS; deck++) {
        for (var name in deckLeds) sendMidi(id, STATUS_NOTE_ON, deck, deckLeds[name], velocity);
        for (var n = 0; n < HOTCUES; n++) sendMidi(id, STATUS_NOTE_ON, deck, NOTE_HOTCUE1 + n, velocity);
    }
    for (var slot = 0; slot < SAMPLERS; slot++) sendMidi(id, STATUS_NOTE_ON, CH_GLOBAL, NOTE_SAMPLER1 + slot, velocity);
}

// The track's title or artist, scrolling one character per call when longer than the display.
function showTrack(id, deck) {
    var units = getValueUTF16(displayMode ? "artist" : "title", deck, DISPLAY_CHARS);
    sendDisplay(id, deck, units);
}

// units: UTF-16 code units as low and high byte pairs; ASCII shows as it is, anything else as "?".
function sendDisplay(id, deck, units) {
    var bytes = SYSEX_DISPLAY.slice(0);
    bytes.push(deck);
    var chars = units instanceof Array ? units : [];
    var ended = false;
    for (var i = 0; i < DISPLAY_CHARS; i++) {
        var low = chars[2 * i] || 0, high = chars[2 * i + 1] || 0;
        if (low == 0 && high == 0) ended = true;
        if (ended) bytes.push(CHAR_SPACE);
        else bytes.push(high == 0 && low >= CHAR_SPACE && low < 0x7F ? low : CHAR_UNKNOWN);
    }
    bytes.push(SYSEX_END);
    sendMidiSysEx(id, bytes, bytes.length);
}
