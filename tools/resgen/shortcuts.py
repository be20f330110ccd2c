"""The keyboard map a first start begins with: settings/shortcuts_kb.xml, in the form the program
reads and writes its own shortcut file. The left hand plays deck A, the right hand deck B, the
crossfader sits between them on G and H:

    deck A:  A load   S sync   D cue   F play   E/R bend down/up   1-4 hot cues
    deck B:  ; load   L sync   K cue   J play   U/I bend down/up   6-9 hot cues
    crossfader: G a step to the left, H a step to the right

Space, "-", "0", "=", "+" and Escape are the program's own keys and are left free. Typing in
the search box is never taken: it has the keyboard to itself while it is active."""

import os

NO_MODIFIER = 0

# (action, deck, keys): a button runs on its one key; a slider steps down on its first key and
# up on its second.
MAP = [
    ("deck_load", 0, "a"), ("deck_sync", 0, "s"), ("deck_cue", 0, "d"), ("deck_play_pause", 0, "f"),
    ("deck_bend_down", 0, "e"), ("deck_bend_up", 0, "r"),
    ("deck_cuepos_1", 0, "1"), ("deck_cuepos_2", 0, "2"), ("deck_cuepos_3", 0, "3"), ("deck_cuepos_4", 0, "4"),
    ("deck_load", 1, ";"), ("deck_sync", 1, "l"), ("deck_cue", 1, "k"), ("deck_play_pause", 1, "j"),
    ("deck_bend_down", 1, "u"), ("deck_bend_up", 1, "i"),
    ("deck_cuepos_1", 1, "6"), ("deck_cuepos_2", 1, "7"), ("deck_cuepos_3", 1, "8"), ("deck_cuepos_4", 1, "9"),
    ("crossfader", None, "gh"),
]
# The keys the program keeps for itself whatever the map says.
RESERVED = set(" -0=+")
SLIDER_SLOTS = 2
BUTTON_SLOTS = 1


def render():
    used = set()
    out = ['<?xml version="1.0" encoding="UTF-8"?>', '<settings version="2">']
    for action, deck, keys in MAP:
        for key in keys:
            assert key not in RESERVED and key not in used, key
            used.add(key)
        slots = SLIDER_SLOTS if len(keys) > 1 else BUTTON_SLOTS
        deck_attr = "" if deck is None else ' deck="%d"' % deck
        out.append('<shortcut_kb action="%s"%s keys="%d">' % (action, deck_attr, slots))
        for key in keys:
            out.append('\t<key code="%d" shift="%d" ch="0" />' % (ord(key), NO_MODIFIER))
        out.append("</shortcut_kb>")
    out.append("</settings>")
    return "\n".join(out) + "\n"


def make(folder):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "shortcuts_kb.xml")
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(render())
    os.replace(tmp, path)
