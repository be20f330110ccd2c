"""The skin builder: controls are placed in skin points, their looks painted into the skin picture
(the state shown at rest, at the control's own place) and into a sprite area below it (every other
state), and their elements written to the skin description file.

Painting is recorded as a list of operations in points and replayed at any pixel scale, so the
normal picture and its double-resolution variant ("-x2.png") hold exactly the same layout.
"""

import math
import os
import re

import cairo

import draw


def resize_attributes(vocabulary):
    """The attributes the skin loader scales with the display: the [resize] rows of the action vocabulary."""
    text = open(vocabulary, encoding="utf-8").read()
    block = text[text.index("\n[resize]\n") + len("\n[resize]\n") :].split("\n[", 1)[0]
    return set(m.group(1) for m in re.finditer(r"^\d+ ([a-z0-9%]+)$", block, re.M))


def colour_hex(rgb, alpha=None):
    value = "#%02X%02X%02X" % tuple(int(round(c * 255)) for c in rgb)
    if alpha is not None:
        value += "%02X" % int(round(alpha * 255))
    return value


class Sprite:
    """A place in the sprite area, known once every sprite is packed."""

    def __init__(self, w, h):
        self.w, self.h = int(math.ceil(w)), int(math.ceil(h))
        self.x = self.y = None


class Coord:
    """One coordinate of a sprite, for an attribute written after packing."""

    def __init__(self, sprite, axis):
        self.sprite, self.axis = sprite, axis

    def value(self):
        return getattr(self.sprite, self.axis)


def pack(sprites, width, top, gap=2):
    """Shelf packing, tallest first; returns the bottom of the sprite area."""
    x, y, row = 0, top + gap, 0
    for sprite in sorted(sprites, key=lambda s: (-s.h, -s.w)):
        if x + sprite.w > width:
            x, y, row = 0, y + row + gap, 0
        sprite.x, sprite.y = x, y
        x += sprite.w + gap
        row = max(row, sprite.h)
    return y + row + gap


class Skin:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.ops = []  # (function, sprite or None, args) replayed onto a context in points
        self.elements = []  # (tag, attributes)
        self.sprites = {}
        self.bottom = None

    # ---- painting

    def paint(self, fn, *args):
        self.ops.append((fn, None, args))

    def sprite(self, key, w, h, fn, *args):
        """A w x h sprite painted by fn(ctx, x, y, w, h, *args), made once per key; returns its
        x and y for attributes."""
        if key not in self.sprites:
            sprite = Sprite(w, h)
            self.sprites[key] = sprite
            self.ops.append((fn, sprite, args))
        sprite = self.sprites[key]
        return Coord(sprite, "x"), Coord(sprite, "y")

    def layout(self):
        if self.bottom is None:
            self.bottom = pack(self.sprites.values(), self.width, self.height)
        return self.bottom

    def render(self, path, scale):
        height = self.layout()
        surf, ctx = draw.surface(self.width, height, scale)
        for fn, sprite, args in self.ops:
            ctx.save()
            ctx.new_path()
            if sprite:
                fn(ctx, sprite.x, sprite.y, sprite.w, sprite.h, *args)
            else:
                fn(ctx, *args)
            ctx.restore()
        surf.write_to_png(path)
        return height

    # ---- elements

    def element(self, tag, attrs):
        self.elements.append((tag, attrs))

    def xml_elements(self, factor, resize, aspect=None, indent="    "):
        self.layout()
        lines = []
        for tag, attrs in self.elements:
            parts = []
            for name, value in attrs.items():
                if isinstance(value, Coord):
                    value = value.value()
                if name in resize and isinstance(value, (int, float)):
                    value = "%g" % round(value * factor, 2)
                elif isinstance(value, float):
                    value = "%g" % round(value, 2)
                parts.append('%s="%s"' % (name, xml_escape(str(value))))
            if aspect:
                parts.append('aspectratio="%s"' % aspect)
            lines.append("%s<%s %s />" % (indent, tag, " ".join(parts)))
        return lines


def xml_escape(s):
    return s.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;")


def write_skin_file(path, name, width, height, images, bodies, hint_font_size=12):
    """images: [(aspect name, aspect ratio, [(image file, resx, resy)])]; bodies: element lines."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<skin targetversion="3" skinname="%s" screenwidth="%d" screenheight="%d" hintfontsize="%d">'
           % (xml_escape(name), width, height, hint_font_size),
           "  <aspectratios_supported>"]
    for aspect_name, ratio, files in images:
        out.append('    <aspectratio_supported name="%s" aspectratio="%.3f">' % (aspect_name, ratio))
        for file, rx, ry in files:
            out.append('      <image name="%s" resolutionx="%d" resolutiony="%d" />' % (file, rx, ry))
        out.append("    </aspectratio_supported>")
    out.append("  </aspectratios_supported>")
    out.append('  <window action="main">')
    out.extend(bodies)
    out.append("  </window>")
    out.append("</skin>")
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    os.replace(tmp, path)


# ---- looks shared by the controls --------------------------------------------------------------


def face(ctx, x, y, w, h, fill, border, label, label_colour, size, radius=5, bold=True, icon=None, glow=None):
    if glow:
        draw.fill_rounded(ctx, x, y, w, h, radius, glow, 0.35)
        x, y, w, h = x + 1.5, y + 1.5, w - 3, h - 3
    draw.fill_rounded(ctx, x, y, w, h, radius, fill)
    draw.stroke_rounded(ctx, x, y, w, h, radius, border, 1.5)
    cx, cy = x + w / 2, y + h / 2
    if icon:
        icon(ctx, cx, cy, min(w, h), label_colour)
    elif label:
        draw.text(ctx, label, cx, cy, size, label_colour, bold=bold, align="center", valign="middle",
                  max_width=w - 8)


def icon_play_pause(ctx, cx, cy, s, colour):
    u = s * 0.22
    ctx.set_source_rgb(*colour)
    ctx.move_to(cx - u * 1.7, cy - u)
    ctx.line_to(cx - u * 1.7, cy + u)
    ctx.line_to(cx - u * 0.1, cy)
    ctx.close_path()
    ctx.fill()
    for dx in (0.45, 1.15):
        ctx.rectangle(cx + u * dx, cy - u, u * 0.42, 2 * u)
    ctx.fill()


def icon_minimize(ctx, cx, cy, s, colour):
    u = s * 0.2
    ctx.set_source_rgb(*colour)
    ctx.rectangle(cx - u, cy + u * 0.55, 2 * u, u * 0.45)
    ctx.fill()


def icon_full_screen(ctx, cx, cy, s, colour):
    """Four corners pointing out: the window fills the screen (or, pressed again, leaves it)."""
    u = s * 0.22
    arm = u * 0.75
    ctx.set_source_rgb(*colour)
    ctx.set_line_width(max(1.2, s * 0.08))
    for dx, dy in ((-1, -1), (1, -1), (-1, 1), (1, 1)):
        x, y = cx + dx * u, cy + dy * u
        ctx.move_to(x - dx * arm, y)
        ctx.line_to(x, y)
        ctx.line_to(x, y - dy * arm)
    ctx.stroke()


def icon_close(ctx, cx, cy, s, colour):
    u = s * 0.2
    ctx.set_source_rgb(*colour)
    ctx.set_line_width(max(1.4, s * 0.09))
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.move_to(cx - u, cy - u)
    ctx.line_to(cx + u, cy + u)
    ctx.move_to(cx + u, cy - u)
    ctx.line_to(cx - u, cy + u)
    ctx.stroke()


def knob_body(ctx, x, y, d, track, ring_width):
    cx, cy, r = x + d / 2, y + d / 2, d / 2
    ctx.set_line_width(ring_width)
    ctx.set_source_rgb(*track)
    ctx.arc(cx, cy, r - ring_width / 2 - 0.5, math.radians(135), math.radians(405))
    ctx.stroke()
    body = cairo.RadialGradient(cx - r * 0.2, cy - r * 0.3, r * 0.1, cx, cy, r)
    body.add_color_stop_rgb(0, 0.30, 0.32, 0.36)
    body.add_color_stop_rgb(1, 0.13, 0.14, 0.16)
    ctx.arc(cx, cy, r - ring_width - 2, 0, 2 * math.pi)
    ctx.set_source(body)
    ctx.fill_preserve()
    ctx.set_source_rgb(0.04, 0.04, 0.05)
    ctx.set_line_width(1)
    ctx.stroke()


def knob_ring(ctx, x, y, w, h, colour, ring_width):
    cx, cy, r = x + w / 2, y + h / 2, w / 2
    ctx.set_line_width(ring_width)
    ctx.set_source_rgb(*colour)
    ctx.arc(cx, cy, r - ring_width / 2 - 0.5, math.radians(135), math.radians(405))
    ctx.stroke()
