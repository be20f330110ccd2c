"""The default video overlay list and the pictures it places over the video output."""

import math
import os

import cairo

import draw
from draw import DECK_COLOURS, TEXT, TEXT_DIM


def logo_picture(path):
    """The program's mark on a transparent ground, for a corner of the video output."""
    w, h = 640, 220
    surf, ctx = draw.surface(w, h)
    draw.fill_rounded(ctx, 4, 4, w - 8, h - 8, 28, (0.0, 0.0, 0.0), 0.55)
    for i, colour in enumerate(DECK_COLOURS):
        cx = 112 + i * 62
        ctx.arc(cx, h / 2, 64, 0, 2 * math.pi)
        ctx.set_source_rgba(*colour, 0.95)
        ctx.set_line_width(11)
        ctx.stroke()
        ctx.arc(cx, h / 2, 14, 0, 2 * math.pi)
        ctx.fill()
    draw.text(ctx, "DRAVIK", 262, 118, 84, TEXT, bold=True)
    draw.text(ctx, "LIVE MIX", 266, 168, 34, TEXT_DIM, bold=True)
    surf.write_to_png(path)


def lower_third_picture(path):
    """A banner for the lower third of the picture: a coloured rule and a fading dark band."""
    w, h = 1152, 120
    surf, ctx = draw.surface(w, h)
    band = cairo.LinearGradient(0, 0, w, 0)
    band.add_color_stop_rgba(0, 0.02, 0.03, 0.05, 0.85)
    band.add_color_stop_rgba(0.75, 0.02, 0.03, 0.05, 0.6)
    band.add_color_stop_rgba(1, 0.02, 0.03, 0.05, 0.0)
    ctx.rectangle(0, 0, w, h)
    ctx.set_source(band)
    ctx.fill()
    rule = cairo.LinearGradient(0, 0, w, 0)
    rule.add_color_stop_rgba(0, *DECK_COLOURS[0], 1)
    rule.add_color_stop_rgba(0.5, *DECK_COLOURS[1], 1)
    rule.add_color_stop_rgba(1, *DECK_COLOURS[1], 0)
    ctx.rectangle(0, 0, w, 8)
    ctx.set_source(rule)
    ctx.fill()
    surf.write_to_png(path)


# An alignment other than "center" places the item by itself, whatever posx and posy say.
# (enabled, type, nametext, file, font, fontstyle, fontsize, align, colour, opacity, posx, posy, width, height)
OVERLAYS = [
    (1, "imageOrVideo", "Logo", "overlay-logo.png", "Arial", "normal", 48, "bottomright", (1, 1, 1), 0.85,
     0.88, 0.09, 0.2, 0.12),
    (0, "imageOrVideo", "Lower third banner", "overlay-lower-third.png", "Arial", "normal", 48, "bottomleft",
     (1, 1, 1), 1.0, 0.4, 0.14, 0.8, 0.15),
    (0, "text", "Welcome to the party", "", "Arial", "bold", 60, "center", (1, 1, 1), 1.0,
     0.35, 0.14, 0.5, 0.1),
    (0, "text", "Request a song at the booth", "", "Arial", "italic", 40, "bottom", (1.0, 0.82, 0.4), 0.9,
     0.5, 0.05, 0.6, 0.08),
]


def make(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    logo_picture(os.path.join(out_dir, "overlay-logo.png"))
    lower_third_picture(os.path.join(out_dir, "overlay-lower-third.png"))
    lines = ['\ufeff<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>', '<overlays version="1">']
    for index, o in enumerate(OVERLAYS, start=1):
        enabled, kind, name, media, font, style, size, align, colour, opacity, x, y, w, h = o
        attrs = [("index", str(index)), ("enabled", str(enabled)), ("type", kind), ("nametext", name),
                 ("file", media), ("font", font), ("fontstyle", style), ("fontsize", str(size)), ("align", align),
                 ("cr", "%.4f" % colour[0]), ("cg", "%.4f" % colour[1]), ("cb", "%.4f" % colour[2]),
                 ("opacity", "%.4f" % opacity), ("posx", "%.4f" % x), ("posy", "%.4f" % y),
                 ("width", "%.4f" % w), ("height", "%.4f" % h), ("rotation", "%.4f" % 0)]
        lines.append("<overlay " + "".join('%s="%s" ' % a for a in attrs) + "/>")
    lines.append("</overlays>")
    with open(os.path.join(out_dir, "default.xml"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
