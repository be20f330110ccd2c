"""Small drawing helpers shared by the resource generators (Cairo image surfaces)."""

import math

import cairo

FONT = "Liberation Sans"

# The booth palette: near-black panels, light text, one colour per deck.
BG = (0.055, 0.06, 0.07)
PANEL = (0.10, 0.11, 0.13)
PANEL_HI = (0.16, 0.17, 0.20)
EDGE = (0.26, 0.28, 0.32)
TEXT = (0.92, 0.93, 0.95)
TEXT_DIM = (0.58, 0.61, 0.66)
DECK_COLOURS = [(0.15, 0.62, 1.0), (1.0, 0.52, 0.10)]  # deck A blue, deck B orange
PLAY = (0.20, 0.90, 0.35)
CUE = (1.0, 0.78, 0.10)
REC = (0.95, 0.18, 0.20)


def surface(width, height, scale=1):
    """An ARGB surface of width x height points drawn at the given pixel scale."""
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, int(round(width * scale)), int(round(height * scale)))
    ctx = cairo.Context(surf)
    ctx.scale(scale, scale)
    return surf, ctx


def rounded_rect(ctx, x, y, w, h, r):
    r = max(0.0, min(r, w / 2, h / 2))
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    ctx.close_path()


def fill_rounded(ctx, x, y, w, h, r, colour, alpha=1.0):
    rounded_rect(ctx, x, y, w, h, r)
    ctx.set_source_rgba(*colour, alpha)
    ctx.fill()


def stroke_rounded(ctx, x, y, w, h, r, colour, width=1.0, alpha=1.0):
    rounded_rect(ctx, x + width / 2, y + width / 2, w - width, h - width, r)
    ctx.set_source_rgba(*colour, alpha)
    ctx.set_line_width(width)
    ctx.stroke()


def vertical_gradient(ctx, x, y, w, h, top, bottom):
    grad = cairo.LinearGradient(0, y, 0, y + h)
    grad.add_color_stop_rgb(0, *top)
    grad.add_color_stop_rgb(1, *bottom)
    return grad


def text(ctx, s, x, y, size, colour=TEXT, bold=False, align="left", valign="baseline", alpha=1.0, max_width=None):
    """Draws s; x is the left, centre or right edge by align; y the baseline, or the middle with valign="middle".
    With max_width the size shrinks until the text fits."""
    ctx.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(size)
    ext = ctx.text_extents(s)
    if max_width and ext.x_advance > max_width:
        size = size * max_width / ext.x_advance
        ctx.set_font_size(size)
        ext = ctx.text_extents(s)
    if align == "center":
        x -= ext.x_advance / 2
    elif align == "right":
        x -= ext.x_advance
    if valign == "middle":
        asc = ctx.font_extents()[0]
        y += asc * 0.36
    ctx.move_to(x, y)
    ctx.set_source_rgba(*colour, alpha)
    ctx.show_text(s)
    return ext.x_advance


def lighten(colour, amount):
    return tuple(min(1.0, c + (1.0 - c) * amount) for c in colour)


def darken(colour, amount):
    return tuple(c * (1.0 - amount) for c in colour)
