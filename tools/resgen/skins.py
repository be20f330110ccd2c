"""The two-deck skins: "Ziro Vodud (2 decks)" for 16:9 screens (1920 x 1080) with a 16:10 layout
(1280 x 800) inside the same file, and the 1280 x 800 layout on its own as a compact skin.

Both layouts come from one function of the screen size: the two decks mirrored left and right
with the mixer between them, both scrolling waveforms across the top, effects and sampler under
the decks, and the browser below. Deck A is blue and deck B orange throughout.
"""

import os

import controls as c
import draw
import skinkit
from draw import BG, DECK_COLOURS, EDGE, PANEL, PLAY, CUE, REC, TEXT, TEXT_DIM

DEFAULT_NAME = "Ziro Vodud (2 decks)"
COMPACT_NAME = "Ziro Vodud Compact (2 decks)"
ACCENT = (0.55, 0.62, 0.72)  # global controls


class Geometry:
    """Placement in skin points from a 1920 x 1080 design: x and y scale with the screen, round
    things and text with the smaller factor (text never below a readable floor)."""

    def __init__(self, width, height):
        self.sx = width / 1920.0
        self.sy = height / 1080.0
        self.u = min(self.sx, self.sy)

    def x(self, v):
        return round(v * self.sx)

    def y(self, v):
        return round(v * self.sy)

    def s(self, v):
        return round(v * self.u)

    def font(self, v, floor=10):
        return max(floor, round(v * self.u, 1))


def deck_side(deck, dx, dw):
    """x of a w-wide rectangle `off` points in from the deck's outer edge (mirrored for deck B)."""
    def at(off, w):
        return dx + off if deck == 0 else dx + dw - off - w
    return at


def top_bar(skin, g, W):
    h = g.y(40)
    c.panel(skin, 0, 0, W, h, (0.075, 0.08, 0.095), radius=0)
    c.label(skin, "DRAVIK", g.x(16), h / 2, g.font(20), TEXT, align="left")
    c.label(skin, "3 LE", g.x(16) + g.font(20) * 4.6, h / 2, g.font(12), TEXT_DIM, align="left")
    bh = g.y(28)
    by = (h - bh) / 2
    c.text(skin, "time", -1, W / 2 - g.x(60), by, g.x(120), bh, g.font(18), TEXT, align="center", bold=True,
           hint="Clock")
    # Recording, broadcast and video on the left of the clock; set-up on the right.
    x = W / 2 - g.x(640)
    bw = g.x(86)
    # The capture menu: recording the mix as audio or video, or broadcasting it; lit while any of
    # them runs, so its name is none of them.
    c.button(skin, "recording", -1, x - bw - g.x(10), by, bw, bh, "CAPTURE", REC, isswitch=True, size=g.font(11),
             hint="Broadcast the mix or record it as audio or video (press again to stop)")
    c.button(skin, "recording_audio", -1, x, by, bw, bh, "REC", REC, isswitch=True, hint="Record the mix",
             label_colour=REC)
    c.text(skin, "record_time", -1, x + bw + g.x(6), by, g.x(80), bh, g.font(13), TEXT_DIM, hint="Recording time")
    x += bw + g.x(96)
    c.button(skin, "onair", -1, x, by, bw, bh, "ON AIR", REC, isswitch=True, hint="Microphone on air")
    x += bw + g.x(12)
    c.button(skin, "enable_video", -1, x, by, bw, bh, "VIDEO", ACCENT, isswitch=True, hint="Video output")
    x += bw + g.x(8)
    vw = round(bh * 16 / 9)
    c.video(skin, "video_preview", x, by, vw, bh, hint="Video output preview")
    x += vw + g.x(8)
    c.fader(skin, "cf_video", -1, x, by, g.x(110), bh, ACCENT, cap=g.x(14), hint="Video crossfader")

    x = W / 2 + g.x(90)
    c.button(skin, "autodj", -1, x, by, bw, bh, "AUTOMIX", ACCENT, isswitch=True, hint="Automix")
    x += bw + g.x(12)
    c.button(skin, "sync_lock", -1, x, by, bw, bh, "SYNC LOCK", ACCENT, isswitch=True, size=g.font(11),
             hint="Keep the decks in sync")
    # Background work (analysis, adding files): a turning ring and what is left.
    x += bw + g.x(20)
    c.spinner(skin, "img_background_tasks_spinner", x, by, bh, ACCENT, hint="Working in the background")
    c.text(skin, "background_tasks_remaining", -1, x + bh + g.x(8), by, g.x(180), bh, g.font(13), TEXT_DIM,
           hint="Background work left")
    # The window's own buttons at the far right, as on any desktop: minimise, full screen, close.
    wb, wgap = g.x(28), g.x(4)
    x = W - g.x(10) - 3 * wb - 2 * wgap
    for action, icon, colour, hint in (("minimize", skinkit.icon_minimize, ACCENT, "Minimise the window"),
                                       ("maximize", skinkit.icon_full_screen, ACCENT, "Full screen on or off"),
                                       ("close", skinkit.icon_close, REC, "Close the program")):
        c.button(skin, action, -1, x, by, wb, bh, "", colour, icon=icon, hint=hint)
        x += wb + wgap
    sw, sgap = g.x(78), g.x(5)
    x = W - g.x(10) - 3 * wb - 2 * wgap - g.x(14) - 4 * sw - 3 * sgap
    for action, caption, hint, switch in (("show_hints", "HINTS", "Show hints", True),
                                          ("learn", "LEARN", "Learn controller and keyboard shortcuts", True),
                                          ("show_info_window", "INFO", "The screen at a glance", False),
                                          ("cfg", "SETTINGS", "Settings", False)):
        c.button(skin, action, -1, x, by, sw, bh, caption, ACCENT, isswitch=switch, size=g.font(11), hint=hint)
        x += sw + sgap
    return h


def waveforms(skin, g, W, top):
    h = g.y(118)
    for deck in (0, 1):
        y = top + g.y(6) + deck * (h + g.y(6))
        c.scrolling_waveform(skin, "sd_deck", deck, g.x(8), y, W - g.x(16), h, DECK_COLOURS[deck],
                             hint="Scrolling waveform")
    return top + g.y(6) + 2 * (h + g.y(6))


def deck(skin, g, deck, dx, dy, dw, dh):
    colour = DECK_COLOURS[deck]
    at = deck_side(deck, dx, dw)
    c.panel(skin, dx, dy, dw, dh, PANEL, edge=draw.darken(colour, 0.45))
    pad = g.x(12)

    # Header: the deck letter, title and artist; tempo, key and times towards the mixer.
    badge = g.s(46)
    bx = at(pad, badge)
    skin.paint(lambda ctx: draw.fill_rounded(ctx, bx, dy + g.y(10), badge, badge, 6, colour))
    c.label(skin, "AB"[deck], bx + badge / 2, dy + g.y(10) + badge / 2, g.font(30), BG)
    info_w = g.x(250)
    tx = at(pad + badge + g.x(12), dw - 2 * pad - badge - g.x(12) - info_w)
    tw = dw - 2 * pad - badge - g.x(12) - info_w
    c.text(skin, "deck_titlename", deck, tx, dy + g.y(6), tw, g.y(32), g.font(20), TEXT, bold=True,
           align="right" if deck else "left", hint="Title")
    c.text(skin, "deck_artistname", deck, tx, dy + g.y(38), tw, g.y(22), g.font(15), TEXT_DIM,
           align="right" if deck else "left", hint="Artist")
    side = "left" if deck else "right"
    c.text(skin, "deck_bpm", deck, at(dw - pad - g.x(120), g.x(120)), dy + g.y(6), g.x(120), g.y(32), g.font(26),
           TEXT, align=side, bold=True, hint="Tempo (BPM)")
    c.text(skin, "deck_pitch_key_label", deck, at(dw - pad - info_w, g.x(120)), dy + g.y(8), g.x(120), g.y(28),
           g.font(18), colour, align="center", bold=True, hint="Key")
    c.text(skin, "deck_elapsed", deck, at(dw - pad - info_w, g.x(120)), dy + g.y(38), g.x(120), g.y(22),
           g.font(15), TEXT_DIM, align="center", hint="Elapsed time")
    c.text(skin, "deck_remained", deck, at(dw - pad - g.x(120), g.x(120)), dy + g.y(38), g.x(120), g.y(22),
           g.font(15), TEXT, align=side, bold=True, hint="Remaining time")

    # The whole track.
    oy = dy + g.y(66)
    c.overview(skin, "deck_pos", deck, dx + pad, oy, dw - 2 * pad, g.y(40), colour, hint="Track overview: click to seek")

    # Pitch at the outer edge.
    py = oy + g.y(52)
    pw = g.x(44)
    c.fader(skin, "deck_pitch", deck, at(pad + g.x(8), pw), py + g.y(26), pw, g.y(180), colour, cap=g.y(24),
            centre_mark=True, hint="Pitch")
    c.text(skin, "deck_pitch_tempo", deck, at(pad, g.x(60)), py, g.x(60), g.y(22), g.font(14), TEXT,
           align="center", bold=True, hint="Pitch change")
    sb = g.x(28)
    c.button(skin, "deck_bend_down", deck, at(pad, sb), py + g.y(214), sb, g.y(26), "-", colour, size=g.font(16),
             hint="Slow down while held")
    c.button(skin, "deck_bend_up", deck, at(pad + sb + g.x(4), sb), py + g.y(214), sb, g.y(26), "+", colour,
             size=g.font(16), hint="Speed up while held")
    c.button(skin, "deck_key_lock", deck, at(pad, g.x(60)), py + g.y(246), g.x(60), g.y(26), "KEY", colour,
             isswitch=True, size=g.font(11), hint="Key lock: keep the key when the tempo changes")

    # Jog wheel with the play position around it.
    ring = g.s(10)
    jd = min(g.s(250), dh - (py - dy) - g.y(12))
    jx = at(pad + g.x(80), jd + 2 * ring)
    c.progress_ring(skin, "deck_progress", deck, jx, py, jd + 2 * ring, ring, colour,
                    hint="Play position: click to seek")
    c.jog(skin, "deck_wheel", deck, jx + ring, py + ring, jd, colour, hint="Jog wheel: scratch or nudge")

    # Hot cues, loops, keys and transport towards the mixer.
    rx_off = pad + g.x(80) + jd + 2 * ring + g.x(18)
    rw = dw - rx_off - pad
    cols, gap = 4, g.x(6)
    cw = (rw - (cols - 1) * gap) / cols
    ch = g.y(34)
    c.label(skin, "HOT CUES", at(rx_off, rw) + rw / 2, py + g.y(6), g.font(10))
    block = at(rx_off, rw)
    for i in range(8):
        row, col = divmod(i, cols)
        x = block + col * (cw + gap)
        y = py + g.y(16) + row * (ch + g.y(6))
        c.button(skin, "deck_cuepos_%d" % (i + 1), deck, x, y, cw, ch, str(i + 1), colour, size=g.font(15),
                 hint="Hot cue %d: set, then jump" % (i + 1))
    ly = py + g.y(16) + 2 * (ch + g.y(6)) + g.y(14)
    c.label(skin, "LOOP", at(rx_off, rw) + rw / 2, ly, g.font(10))
    lw = (rw - 4 * gap) / 5
    lh = g.y(28)
    loop_row = [("deck_loop_in_end", "IN", "Loop in"), ("deck_loop_out", "OUT", "Loop out"),
                ("deck_loop_out_or_reloop", "EXIT/RE", "Leave the loop, or loop again when none plays"),
                ("deck_loop_less", "1/2", "Halve the loop"), ("deck_loop_more", "x2", "Double the loop")]
    for i, (action, caption, hint) in enumerate(loop_row):
        c.button(skin, action, deck, block + i * (lw + gap), ly + g.y(10), lw, lh, caption, colour,
                 size=g.font(11), hint=hint)
    for i, beats in enumerate((1, 2, 4, 8, 16)):
        c.button(skin, "deck_loop_%d" % beats, deck, block + i * (lw + gap), ly + g.y(44), lw, lh,
                 str(beats), colour, isswitch=True, size=g.font(12), hint="Loop of %d beats" % beats)

    # Transport: cue and play biggest, sync beside them.
    th = g.y(54)
    ty = dy + dh - g.y(12) - th
    tw = (rw - 2 * gap) / 3
    c.button(skin, "deck_cue", deck, at(rx_off, tw), ty, tw, th, "CUE", CUE, size=g.font(17), label_colour=CUE,
             hint="Cue: hold to preview, press to return")
    c.button(skin, "deck_play_pause", deck, at(rx_off + tw + gap, tw), ty, tw, th, "", PLAY,
             icon=skinkit.icon_play_pause, label_colour=PLAY, hint="Play / pause")
    c.button(skin, "deck_sync", deck, at(rx_off + 2 * (tw + gap), tw), ty, tw, th, "SYNC", colour,
             size=g.font(16), isswitch=True, label_colour=colour, hint="Match the other deck's tempo and beat")
    # Key shift and tempo reset above the transport.
    kh = g.y(26)
    ky = ty - kh - g.y(8)
    kw = (rw - 3 * gap) / 4
    for i, (action, caption, hint) in enumerate((("deck_key_down", "KEY -", "Key down a semitone"),
                                                 ("deck_key_up", "KEY +", "Key up a semitone"),
                                                 ("deck_reset_pitch", "0 %", "Back to the track's own tempo"),
                                                 ("deck_load", "LOAD", "Load the selected track"))):
        c.button(skin, action, deck, block + i * (kw + gap), ky, kw, kh, caption, colour,
                 size=g.font(11), hint=hint)


def channel_strip(skin, g, deck, sx, sy, sw, sh):
    colour = DECK_COLOURS[deck]
    at = deck_side(deck, sx, sw)
    kd = g.s(42)
    lsz = g.font(10)
    step = kd + lsz + g.y(6)
    ky = sy + g.y(8)
    knobs = [("deck_gain", "GAIN", "Gain"), ("deck_eq_high", "HIGH", "High band"), ("deck_eq_mid", "MID", "Mid band"),
             ("deck_eq_low", "LOW", "Low band")]
    kx = at(g.x(10), kd)
    for i, (action, caption, hint) in enumerate(knobs):
        c.knob(skin, action, deck, kx, ky + i * step, kd, caption, colour, hint=hint, label_size=lsz)
    bw, bh = g.x(48), g.y(24)
    for i, (action, hint) in enumerate((("deck_kill_high", "Kill the highs"), ("deck_kill_mid", "Kill the mids"),
                                        ("deck_kill_low", "Kill the lows"))):
        c.button(skin, action, deck, at(g.x(10) + kd + g.x(12), bw), ky + (i + 1) * step + (kd - bh) / 2, bw, bh,
                 "KILL", REC, isswitch=True, size=g.font(10), hint=hint)
    c.knob(skin, "deck_cutoff_filter", deck, at(g.x(10) + kd + g.x(14), kd), ky, kd, "FILTER", colour,
           hint="Filter: left low-pass, right high-pass", label_size=lsz)
    fy = ky + 4 * step + g.y(4)
    c.button(skin, "deck_monitor", deck, at(g.x(10), g.x(50)), fy, g.x(50), g.y(28), "CUE", CUE, isswitch=True,
             size=g.font(12), hint="Headphone cue")
    fh = sy + sh - g.y(52) - fy
    c.fader(skin, "deck_volume", deck, at(g.x(72), g.x(40)), fy, g.x(40), fh, colour, cap=g.y(30),
            hint="Channel fader")


def mixer(skin, g, mx, my, mw, mh):
    c.panel(skin, mx, my, mw, mh, PANEL, edge=EDGE)
    strip = g.x(130)
    channel_strip(skin, g, 0, mx, my, strip, mh)
    channel_strip(skin, g, 1, mx + mw - strip, my, strip, mh)
    cx0, cw = mx + strip, mw - 2 * strip
    mid = cx0 + cw / 2
    top = my + g.y(14)
    mh_ = g.y(250)
    w1, w2 = g.x(10), g.x(12)
    c.meter(skin, "vm_deck", 0, mid - g.x(44), top, w1, mh_, hint="Deck A level")
    c.meter(skin, "vm_masterl", -1, mid - g.x(16), top, w2, mh_, hint="Master level, left")
    c.meter(skin, "vm_masterr", -1, mid + g.x(4), top, w2, mh_, hint="Master level, right")
    c.meter(skin, "vm_deck", 1, mid + g.x(34), top, w1, mh_, hint="Deck B level")
    c.label(skin, "A", mid - g.x(39), top + mh_ + g.y(10), g.font(10), DECK_COLOURS[0])
    c.label(skin, "MASTER", mid, top + mh_ + g.y(10), g.font(10), max_width=g.x(56))
    c.label(skin, "B", mid + g.x(40), top + mh_ + g.y(10), g.font(10), DECK_COLOURS[1])
    kd = g.s(40)
    ky = top + mh_ + g.y(28)
    span = (cw - 3 * kd) / 4
    for i, (action, caption, hint) in enumerate((("master_volume", "MASTER", "Master volume"),
                                                 ("cue_pfl_mix", "CUE/MIX", "Headphones: cue against the mix"),
                                                 ("monitor_volume", "PHONES", "Headphone volume"))):
        c.knob(skin, action, -1, cx0 + span + i * (kd + span), ky, kd, caption, ACCENT, hint=hint,
               label_size=g.font(9, 9), label_width=kd + span - 2)
    xf_w = mw - 2 * g.x(60)
    c.fader(skin, "crossfader", -1, mx + (mw - xf_w) / 2, my + mh - g.y(40), xf_w, g.y(30), ACCENT, cap=g.x(22),
            centre_mark=True, hint="Crossfader")


def effect_unit(skin, g, deck, unit, x, y, w, h):
    colour = DECK_COLOURS[deck]
    c.panel(skin, x, y, w, h, PANEL, radius=6)
    p = "deck_fx%d_" % unit
    c.label(skin, "FX %d" % unit, x + g.x(24), y + g.y(16), g.font(11), colour)
    c.dropdown(skin, p + "choose_fx", deck, x + g.x(48), y + g.y(5), w - g.x(120), g.y(24), "Effect",
               size=g.font(12), hint="Choose the effect")
    c.button(skin, p + "toggle", deck, x + w - g.x(64), y + g.y(5), g.x(56), g.y(24), "ON", colour, isswitch=True,
             size=g.font(11), hint="Effect on or off")
    kd = g.s(36)
    names = (("drywet", "Dry / wet"), ("param1", "First parameter"), ("param2", "Second parameter"))
    span = (w - 3 * kd) / 4
    for i, (name, hint) in enumerate(names):
        kx = x + span + i * (kd + span)
        c.knob(skin, p + name, deck, kx, y + g.y(34), kd, None, colour, hint=hint)
        c.text(skin, p + name + "_label", deck, kx - span / 2 + 2, y + g.y(34) + kd + 1, kd + span - 4,
               g.y(14), g.font(9, 9), TEXT_DIM, align="center")


def sampler(skin, g, x, y, w, h):
    c.panel(skin, x, y, w, h, PANEL, radius=6)
    c.label(skin, "SAMPLER", x + w / 2, y + g.y(10), g.font(10))
    cols, gap = 4, g.x(6)
    pw = (w - 2 * g.x(8) - (cols - 1) * gap) / cols
    ph = (h - g.y(26) - g.y(6)) / 2
    for i in range(8):
        row, col = divmod(i, cols)
        px = x + g.x(8) + col * (pw + gap)
        py = y + g.y(20) + row * (ph + g.y(6))
        c.button(skin, "sampler%d_play" % (i + 1), -1, px, py, pw, ph, "", (0.62, 0.4, 1.0),
                 hint="Sample %d: press to play, right-click to stop" % (i + 1))
        c.text(skin, "sampler%d_name" % (i + 1), -1, px + 3, py + 2, pw - 6, ph - 4, g.font(11), TEXT,
               align="center", passthrough=True)


def browser(skin, g, W, H, top):
    bottom = H - g.y(8)
    left_w = g.x(270)
    side_w = g.x(330)
    x0 = g.x(8)
    c.search_box(skin, "et_search", x0, top, left_w, g.y(30), size=g.font(13), hint="Search the library")
    c.table(skin, "browser", "browser", x0, top + g.y(36), left_w, bottom - top - g.y(36), g.font(13), ACCENT,
            hint="Library, folders and lists")
    tx = x0 + left_w + g.x(8)
    tw = W - tx - side_w - g.x(16)
    c.table(skin, "list", "playlist", tx, top, tw, bottom - top, g.font(13), ACCENT, hint="Tracks")
    sx = W - g.x(8) - side_w
    hb = g.y(28)
    c.label(skin, "SIDE LIST", sx + g.x(8), top + hb / 2, g.font(11), TEXT_DIM, align="left")
    bw = g.x(70)
    c.button(skin, "add", -1, sx + side_w - 2 * bw - g.x(6), top, bw, hb, "ADD", ACCENT, size=g.font(11),
             hint="Add tracks to the library")
    c.button(skin, "autodj_next", -1, sx + side_w - bw, top, bw, hb, "NEXT", ACCENT, size=g.font(11),
             hint="Automix: go to the next track")
    c.table(skin, "list", "sidelist", sx, top + hb + g.y(6), side_w, bottom - top - hb - g.y(6), g.font(13), ACCENT,
            hint="Automix queue and singers")


def build(W, H):
    g = Geometry(W, H)
    skin = skinkit.Skin(W, H)
    skin.paint(lambda ctx: (ctx.set_source_rgb(*BG), ctx.rectangle(0, 0, W, H), ctx.fill()))
    y = top_bar(skin, g, W)
    y = waveforms(skin, g, W, y)
    mixer_w = g.x(430)
    deck_w = (W - mixer_w - 4 * g.x(8)) / 2
    deck_h = g.y(404)
    dy = y + g.y(2)
    deck(skin, g, 0, g.x(8), dy, deck_w, deck_h)
    mx = g.x(8) + deck_w + g.x(8)
    mixer(skin, g, mx, dy, mixer_w, deck_h)
    deck(skin, g, 1, mx + mixer_w + g.x(8), dy, deck_w, deck_h)
    fy = dy + deck_h + g.y(6)
    fh = g.y(96)
    unit_w = (deck_w - g.x(6)) / 2
    for d, x in ((0, g.x(8)), (1, mx + mixer_w + g.x(8))):
        for unit in (1, 2):
            ux = x + (unit - 1) * (unit_w + g.x(6)) if d == 0 else x + deck_w - unit * unit_w - (unit - 1) * g.x(6)
            effect_unit(skin, g, d, unit, ux, fy, unit_w, fh)
    sampler(skin, g, mx, fy, mixer_w, fh)
    browser(skin, g, W, H, fy + fh + g.y(8))
    return skin


def make(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    resize = skinkit.resize_attributes(os.path.join(here, "..", "..", "src", "base", "actions_dj", "vocabulary.txt"))
    wide = build(1920, 1080)
    compact = build(1280, 800)
    # Pictures: (layout, file stem, pixel scale of the layout's points). The smaller pictures are
    # the same layouts shrunk for screens narrower than the layout (the loader scales the
    # coordinates by the same factor): 16:9 at two thirds, 16:10 at four fifths.
    pictures = [(wide, "ziro-vodud-1920x1080", 1.0), (wide, "ziro-vodud-1280x720", 1280 / 1920),
                (compact, "ziro-vodud-1280x800", 1.0), (compact, "ziro-vodud-1024x640", 1024 / 1280)]
    for skin, stem, scale in pictures:
        skin.render(os.path.join(out_dir, stem + ".png"), scale)
        skin.render(os.path.join(out_dir, stem + "-x2.png"), 2 * scale)
    # The 16:10 layout inside the default skin is written in the default skin's 1920-wide space;
    # the loader scales it back by 1280 / 1920.
    bodies = (wide.xml_elements(1, resize, aspect="1.778")
              + compact.xml_elements(1920 / 1280, resize, aspect="1.6"))
    skinkit.write_skin_file(os.path.join(out_dir, "ziro-vodud.xml"), DEFAULT_NAME, 1920, 1080,
                            [("16:9", 1920 / 1080, [("ziro-vodud-1920x1080.png", 1920, 1080),
                                                    ("ziro-vodud-1280x720.png", 1280, 720)]),
                             ("16:10", 1.6, [("ziro-vodud-1280x800.png", 1280, 800),
                                             ("ziro-vodud-1024x640.png", 1024, 640)])], bodies)
    skinkit.write_skin_file(os.path.join(out_dir, "ziro-vodud-compact.xml"), COMPACT_NAME, 1280, 800,
                            [("16:10", 1.6, [("ziro-vodud-1280x800.png", 1280, 800),
                                             ("ziro-vodud-1024x640.png", 1024, 640)])],
                            compact.xml_elements(1, resize))
