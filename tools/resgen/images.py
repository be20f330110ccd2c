"""Pictures of the splash, saving and information windows, and the black video placeholder."""

import math
import os

import draw
from draw import BG, DECK_COLOURS, EDGE, PANEL, PANEL_HI, TEXT, TEXT_DIM


def logo(ctx, cx, cy, r):
    """Two overlapping platters in the deck colours."""
    for i, colour in enumerate(DECK_COLOURS):
        x = cx + (i * 2 - 1) * r * 0.62
        ctx.arc(x, cy, r, 0, 2 * math.pi)
        ctx.set_source_rgba(*colour, 0.85)
        ctx.set_line_width(r * 0.16)
        ctx.stroke()
        ctx.arc(x, cy, r * 0.22, 0, 2 * math.pi)
        ctx.set_source_rgba(*colour, 1.0)
        ctx.fill()
        angle = -math.pi / 2 + (0.9 if i else -0.9)
        ctx.move_to(x, cy)
        ctx.line_to(x + math.cos(angle) * r * 0.92, cy + math.sin(angle) * r * 0.92)
        ctx.set_line_width(r * 0.08)
        ctx.stroke()


def splash(path, scale, title, message):
    w, h = 480, 270
    surf, ctx = draw.surface(w, h, scale)
    ctx.set_source(draw.vertical_gradient(ctx, 0, 0, w, h, PANEL_HI, BG))
    ctx.paint()
    draw.stroke_rounded(ctx, 0, 0, w, h, 0, EDGE, 2)
    logo(ctx, w / 2, 92, 44)
    draw.text(ctx, "DRAVIK 3 LE", w / 2, 180, 30, TEXT, bold=True, align="center")
    draw.text(ctx, title, w / 2, 212, 17, TEXT, align="center")
    draw.text(ctx, message, w / 2, 238, 13, TEXT_DIM, align="center")
    surf.write_to_png(path)


def info(path, scale):
    w, h = 720, 450
    surf, ctx = draw.surface(w, h, scale)
    ctx.set_source_rgb(*BG)
    ctx.paint()
    draw.text(ctx, "DRAVIK 3 LE  -  the screen at a glance", 24, 40, 22, TEXT, bold=True)

    # The layout map of the two-deck skins.
    mx, my, mw, mh = 24, 64, 672, 200
    blocks = [
        (0.0, 0.0, 0.40, 0.55, "DECK A", DECK_COLOURS[0]),
        (0.41, 0.0, 0.18, 0.55, "MIXER", TEXT_DIM),
        (0.60, 0.0, 0.40, 0.55, "DECK B", DECK_COLOURS[1]),
        (0.0, 0.57, 1.0, 0.12, "EFFECTS  -  SAMPLER  -  RECORDING", TEXT_DIM),
        (0.0, 0.71, 1.0, 0.29, "BROWSER  -  TRACK LIST  -  SIDE LIST", TEXT_DIM),
    ]
    for bx, by, bw, bh, label, colour in blocks:
        x, y, bw2, bh2 = mx + bx * mw, my + by * mh, bw * mw, bh * mh
        draw.fill_rounded(ctx, x, y, bw2, bh2, 6, PANEL)
        draw.stroke_rounded(ctx, x, y, bw2, bh2, 6, colour, 2)
        draw.text(ctx, label, x + bw2 / 2, y + bh2 / 2, 15, colour, bold=True, align="center", valign="middle")

    tips = [
        "Drag a track from the list onto a deck to load it.",
        "Double-click the top edge of the window to switch full screen on or off.",
        "Sampler pads: right-click stops a pad; an empty pad asks for a sound.",
        "Deck A is blue, deck B is orange: every control keeps its deck's colour.",
    ]
    y = 300
    for tip in tips:
        ctx.arc(34, y - 5, 3.5, 0, 2 * math.pi)
        ctx.set_source_rgb(*TEXT_DIM)
        ctx.fill()
        draw.text(ctx, tip, 46, y, 15, TEXT)
        y += 32
    surf.write_to_png(path)


def black(path):
    surf, ctx = draw.surface(160, 90)
    ctx.set_source_rgb(0, 0, 0)
    ctx.paint()
    surf.write_to_png(path)


def make(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for scale, suffix in ((1, ""), (2, "@2x")):
        splash(os.path.join(out_dir, "loading%s.png" % suffix), scale, "Loading...",
               "Loading database and settings. Please wait.")
        splash(os.path.join(out_dir, "saving%s.png" % suffix), scale, "Saving...",
               "Saving database and settings. Please wait.")
        info(os.path.join(out_dir, "info%s.png" % suffix), scale)
    black(os.path.join(out_dir, "black160x90.png"))
