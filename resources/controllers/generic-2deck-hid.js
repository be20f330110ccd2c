// Generic two-deck USB HID controller of this project (USB ids 1209:0001). The reports are
// unnumbered (no report id byte); generic-2deck-hid.md beside this file has the full layout.
//
// Input reports, 16 bytes; byte 0 tells the two kinds apart:
//   byte 0 = 0x01, deck report:
//     byte 1 bits from the top: deck 1 play, cue, sync, key lock switch, hot cue 1, hot cue 2,
//            loop, jog touch; byte 2 the same for deck 2
//     bytes 3, 4: jog wheels of decks 1 and 2, unsigned counters that wrap
//     bytes 6-7, 8-9: pitch faders of decks 1 and 2, 12 bits (0 to 4095), little-endian
//     bytes 10, 11: volume faders (0 to 255); bytes 12, 13: filter knobs (signed, -128 to 127)
//   byte 0 = 0x02, mixer report:
//     byte 1: crossfader (0 to 127); byte 2: browse encoder, an unsigned counter that wraps
//     byte 3 bits from the top: sampler pads 1 to 4, load deck 1, load deck 2, browse push, shift
//     bytes 4-5: headphones mix, signed (-512 to 511); bytes 8-11: master volume, signed (-500000 at the bottom to 500000)
//     byte 12: master balance, signed (-64 to 63); bytes 14-15: headphones volume (0 to 65535)
// Output reports: report id 0, then 16 bytes counted from 0 as above:
//   panel (byte 0 = 0x81, byte 15 = 0x5A): byte 1 bits from the top: play 1, cue 1, play 2,
//     cue 2, loop 1, loop 2, key lock 1, key lock 2; byte 2: samplers 1 to 4, hot cues 1 and 2
//     of deck 1, hot cues 1 and 2 of deck 2
//   jog rings (byte 0 = 0x82): byte 1 bits: play 1, play 2; bytes 2, 3: ring positions 0 to 255

// ---- ids
var VENDOR_ID = 0x1209, PRODUCT_ID = 0x0001;
var DEVICE_NAME = "Generic 2-Deck HID";
var PAGE_DECKS = "in-decks", PAGE_MIXER = "in-mixer", PAGE_PANEL = "out-panel", PAGE_RINGS = "out-rings";
var REPORT_DECKS = 0x01, REPORT_MIXER = 0x02, REPORT_PANEL = 0x81, REPORT_RINGS = 0x82, PANEL_END = 0x5A;
var PANEL_END_OFFSET = 15;
var OUTPUT_REPORT_BYTES = 17;  // report id and 16 bytes
var GLOBAL = -1, DECKS = 2;
var MIDI_MAX = 127;
var RING_STEPS = 256, DEGREES = 360;

// Input actions: [page, name, deck, type, offset, size, min, max, special type].
var DECK_BITS = ["play", "cue", "sync", "keyLock", "hotCue1", "hotCue2", "loop", "jogTouch"];
var inputActions = [
    [PAGE_DECKS, "jog", 0, "ubyte", 3, 1, -1, -1, "jog-wheel"],
    [PAGE_DECKS, "jog", 1, "ubyte", 4, 1, -1, -1, "jog-wheel"],
    [PAGE_DECKS, "pitch", 0, "uword", 3, 1, 0, 4095, ""],
    [PAGE_DECKS, "pitch", 1, "uword", 4, 1, 0, 4095, ""],
    [PAGE_DECKS, "volume", 0, "ubyte", 10, 1, -1, -1, ""],
    [PAGE_DECKS, "volume", 1, "ubyte", 11, 1, -1, -1, ""],
    [PAGE_DECKS, "filter", 0, "byte", 12, 1, -1, -1, ""],
    [PAGE_DECKS, "filter", 1, "byte", 13, 1, -1, -1, ""],
    [PAGE_MIXER, "crossfader", GLOBAL, "ubyte", 1, 1, 0, 127, ""],
    [PAGE_MIXER, "browse", GLOBAL, "ubyte", 2, 1, -1, -1, "encoder"],
    [PAGE_MIXER, "sampler1", GLOBAL, "bit", 24, 1, -1, -1, ""],
    [PAGE_MIXER, "sampler2", GLOBAL, "bit", 25, 1, -1, -1, ""],
    [PAGE_MIXER, "sampler3", GLOBAL, "bit", 26, 1, -1, -1, ""],
    [PAGE_MIXER, "sampler4", GLOBAL, "bit", 27, 1, -1, -1, ""],
    [PAGE_MIXER, "load", 0, "bit", 28, 1, -1, -1, ""],
    [PAGE_MIXER, "load", 1, "bit", 29, 1, -1, -1, ""],
    [PAGE_MIXER, "browsePush", GLOBAL, "bit", 30, 1, -1, -1, ""],
    [PAGE_MIXER, "shift", GLOBAL, "bit", 31, 1, -1, -1, ""],
    [PAGE_MIXER, "phonesMix", GLOBAL, "word", 2, 1, -512, 511, ""],
    [PAGE_MIXER, "master", GLOBAL, "dword", 2, 1, -500000, 500000, ""],
    [PAGE_MIXER, "balance", GLOBAL, "byte", 12, 1, -64, 63, ""],
    [PAGE_MIXER, "phonesVolume", GLOBAL, "uword", 7, 1, -1, -1, ""]
];
for (var d = 0; d < DECKS; d++)
    for (var b = 0; b < DECK_BITS.length; b++)
        inputActions.push([PAGE_DECKS, DECK_BITS[b], d, "bit", 8 * (d + 1) + b, 1, -1, -1, ""]);

// Output actions: [page, name, deck, type, offset].
var outputActions = [
    [PAGE_PANEL, "play", 0, "bit", 8], [PAGE_PANEL, "cue", 0, "bit", 9],
    [PAGE_PANEL, "play", 1, "bit", 10], [PAGE_PANEL, "cue", 1, "bit", 11],
    [PAGE_PANEL, "looping", 0, "bit", 12], [PAGE_PANEL, "looping", 1, "bit", 13],
    [PAGE_PANEL, "keyLock", 0, "bit", 14], [PAGE_PANEL, "keyLock", 1, "bit", 15],
    [PAGE_PANEL, "samplerBlink1", GLOBAL, "bit", 16], [PAGE_PANEL, "samplerBlink2", GLOBAL, "bit", 17],
    [PAGE_PANEL, "samplerBlink3", GLOBAL, "bit", 18], [PAGE_PANEL, "samplerBlink4", GLOBAL, "bit", 19],
    [PAGE_PANEL, "cuepos1", 0, "bit", 20], [PAGE_PANEL, "cuepos2", 0, "bit", 21],
    [PAGE_PANEL, "cuepos1", 1, "bit", 22], [PAGE_PANEL, "cuepos2", 1, "bit", 23],
    [PAGE_RINGS, "play", 0, "bit", 8], [PAGE_RINGS, "play", 1, "bit", 9],
    [PAGE_RINGS, "ring", 0, "ubyte", 2], [PAGE_RINGS, "ring", 1, "ubyte", 3]
];

// Buttons that press while held: action name -> command.
var deckButtons = {play: "deckPlayPause", cue: "deckCue", sync: "deckSync", hotCue1: "deckCuePos1",
                   hotCue2: "deckCuePos2", loop: "deckLoopInEnd"};
var shiftedDeckButtons = {hotCue1: "deckCuePos1Clear", hotCue2: "deckCuePos2Clear", loop: "deckLoopExit"};
// Faders: action name -> command (per deck when the command takes a deck).
var deckFaders = {pitch: "setDeckPitch", volume: "setDeckVolume", filter: "setDeckCutoff"};
var globalFaders = {crossfader: "setCrossfader", phonesMix: "setCuePflMix", master: "setMasterVolume",
                    balance: "setMasterBalance", phonesVolume: "setMonitorVolume"};
// Notifications shown by output actions of the same name.
var ledNotifications = {play: 1, cue: 1, looping: 1, keyLock: 1, cuepos1: 1, cuepos2: 1, samplerBlink1: 1,
                        samplerBlink2: 1, samplerBlink3: 1, samplerBlink4: 1};

// ---- state
var shift = false;
var touched = [false, false];
var rings = [-1, -1];
var keyLockNode = false;

// ---- metadata
function getLanguageVersion() { return 1; }
function getFileVersion() { return 1; }
function getControllerUserFriendlyName() { return DEVICE_NAME; }
function getControllerType() { return "hid"; }
function getSupportedHidDeviceVID(n) { return VENDOR_ID; }
function getSupportedHidDevicePID(n) { return PRODUCT_ID; }
function getSupportedHidDeviceName(n) { return DEVICE_NAME; }

// ---- events
function controllerInit(id) {
    debug("Generic 2-Deck HID: controller " + id);
    defineHidPage(id, PAGE_DECKS, 1);
    defineHidPage(id, PAGE_MIXER, 1);
    defineHidPage(id, PAGE_PANEL, 0);
    defineHidPage(id, PAGE_RINGS, 0);
    defineHidPageDetect(id, PAGE_DECKS, "ubyte", 0, 1, REPORT_DECKS);
    defineHidPageDetect(id, PAGE_MIXER, "ubyte", 0, 1, REPORT_MIXER);
    defineHidPageDetect(id, PAGE_PANEL, "ubyte", 0, 1, REPORT_PANEL);
    defineHidPageDetect(id, PAGE_PANEL, "ubyte", PANEL_END_OFFSET, 1, PANEL_END);
    defineHidPageDetect(id, PAGE_RINGS, "ubyte", 0, 1, REPORT_RINGS);
    for (var i = 0; i < inputActions.length; i++) {
        var a = inputActions[i];
        if (a[8]) defineHidPageAction(id, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
        else defineHidPageAction(id, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    }
    for (var k = 0; k < outputActions.length; k++) {
        var o = outputActions[k];
        defineHidPageAction(id, o[0], o[1], o[2], o[3], o[4]);
    }
    // The key lock switch latches: it sets the button's state rather than toggling it.
    keyLockNode = getId("deck_key_lock", 0) >= 0;
    // One dark panel report first: it also fixes the output report length.
    sendHid(id, panelReport(), OUTPUT_REPORT_BYTES);
}

function controllerDeinit(id) {
    sendHid(id, panelReport(), OUTPUT_REPORT_BYTES);
    sendHid(id, blankReport(REPORT_RINGS), OUTPUT_REPORT_BYTES);
}

function timerTick(id) {
    for (var deck = 0; deck < DECKS; deck++) {
        var angle = getValue("jogWheelAngle", deck);
        var ring = Math.floor((((angle % DEGREES) + DEGREES) % DEGREES) * RING_STEPS / DEGREES);
        if (ring != rings[deck]) {
            rings[deck] = ring;
            callHidPageAction(id, "ring", deck, ring);
        }
    }
}

function actionReceived(id, name, deck, value) {
    var on = value != 0;
    if (deck == GLOBAL) {
        mixerAction(name, value, on);
    } else if (name == "jog") {
        call(shift ? "searchDeckJW" : touched[deck] ? "scratchDeckJW" : "moveDeckJogWheel", deck, value);
    } else if (name == "jogTouch") {
        touched[deck] = on;
        call("holdDeckJogWheel", deck, on ? 1 : 0);
    } else if (name == "keyLock") {
        if (keyLockNode) callNode("deck_key_lock", deck, "buttonSetSwitch", on ? 1 : 0);
    } else if (name == "load") {
        if (on) call("deckLBLoad", deck);
    } else if (deckFaders[name] !== undefined) {
        call(deckFaders[name], deck, Math.round(value * MIDI_MAX));
    } else if (shift && shiftedDeckButtons[name] !== undefined) {
        if (on) call(shiftedDeckButtons[name], deck);
    } else if (deckButtons[name] !== undefined) {
        call(deckButtons[name], deck, on ? MIDI_MAX : 0);
    }
}

function notificationReceived(id, name, deck, value, realValue, text) {
    if (ledNotifications[name] === undefined) return;
    if (deck == GLOBAL ? name.indexOf("sampler") != 0 : deck >= DECKS) return;
    callHidPageAction(id, name, deck, value > 0 ? 1 : 0);
}

// ---- controls
function mixerAction(name, value, on) {
    if (name == "shift") {
        shift = on;
    } else if (name == "browse") {
        call("lbMoveCursor", value);
    } else if (name == "browsePush") {
        if (on) call("lbToggleSelect", 1);
    } else if (name.indexOf("sampler") == 0) {
        if (on) call(shift ? "samplerStop" : "samplerPlay", parseInt(name.substring(7), 10));
    } else if (globalFaders[name] !== undefined) {
        call(globalFaders[name], Math.round(value * MIDI_MAX));
    }
}

// ---- reports
function blankReport(kind) {
    var bytes = [0, kind];
    while (bytes.length < OUTPUT_REPORT_BYTES) bytes.push(0);
    return bytes;
}

function panelReport() {
    var bytes = blankReport(REPORT_PANEL);
    bytes[1 + PANEL_END_OFFSET] = PANEL_END;
    return bytes;
}
