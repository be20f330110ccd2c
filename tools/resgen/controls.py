"""The skin's controls: each places one node, paints its resting look into the skin picture and its
other states into the sprite area, and records the element with every attribute its kind reads."""

import math

import cairo

import draw
import skinkit
from draw import EDGE, PANEL, PANEL_HI, TEXT, TEXT_DIM
from skinkit import colour_hex, face

INK = (0.05, 0.055, 0.065)  # label colour on a lit face
FONT = "Arial"


def base(action, deck, x, y, w, h, hint=None):
    attrs = {"action": action}
    if deck is not None and deck >= 0:
        attrs["deck"] = deck
    attrs.update(posx=int(round(x)), posy=int(round(y)), width=int(round(w)), height=int(round(h)))
    if hint:
        attrs["hint"] = hint
    return attrs


def lit_face(skin, w, h, label, size, colour, state, icon=None, radius=5):
    """Paints one state of a button face into the sprite area; returns its position."""
    looks = {
        "over": (draw.lighten(PANEL_HI, 0.12), draw.lighten(EDGE, 0.3), colour, None),
        "down": (draw.darken(PANEL_HI, 0.35), colour, colour, None),
        "sel": (colour, draw.lighten(colour, 0.4), INK, colour),
        "oversel": (draw.lighten(colour, 0.25), draw.lighten(colour, 0.6), INK, colour),
        "downsel": (draw.darken(colour, 0.25), colour, INK, colour),
    }
    fill, border, ink, glow = looks[state]
    key = ("face", w, h, label, size, colour, state, icon.__name__ if icon else None, radius)
    return skin.sprite(key, w, h, lambda ctx, x, y, w, h: face(ctx, x, y, w, h, fill, border, label, ink, size,
                                                               radius, icon=icon, glow=glow))


def button(skin, action, deck, x, y, w, h, label, colour, size=None, isswitch=False, hint=None, icon=None,
           label_colour=None, radius=5):
    x, y, w, h = (round(v) for v in (x, y, w, h))
    size = size or min(h * 0.42, 15)
    rest_ink = label_colour or TEXT
    skin.paint(face, x, y, w, h, PANEL_HI, EDGE, label, rest_ink, size, radius, True, icon)
    attrs = base(action, deck, x, y, w, h, hint)
    for state, (ax, ay) in (("over", ("overx", "overy")), ("down", ("downx", "downy")), ("sel", ("selx", "sely")),
                            ("oversel", ("overselx", "oversely")), ("downsel", ("downselx", "downsely"))):
        sx, sy = lit_face(skin, w, h, label, size, colour, state, icon, radius)
        attrs[ax], attrs[ay] = sx, sy
    if isswitch:
        attrs["isswitch"] = "yes"
    skin.element("button", attrs)
    return attrs


def text(skin, action, deck, x, y, w, h, size, colour=TEXT, align="left", bold=False, caption=None, hint=None,
         passthrough=False):
    """passthrough: the text is a label on the control under it, which gets every click (its
    click mask is an empty sprite)."""
    # Room for the whole line, descenders included, about the same middle.
    room = size * 1.9
    if h < room:
        y -= (room - h) / 2
        h = room
    x, y, w, h = (round(v) for v in (x, y, w, h))
    attrs = base(action, deck, x, y, w, h, hint)
    if passthrough:
        attrs["maskx"], attrs["masky"] = skin.sprite(("empty mask", w, h), w, h, lambda *_: None)
    attrs.update(transparent="yes", fontname=FONT, fontsize=size, fontcolor=colour_hex(colour), fontalign=align)
    if bold:
        attrs["fontstyle"] = "bold"
    if caption:
        attrs["caption"] = caption
    skin.element("textarea", attrs)
    return attrs


def label(skin, s, x, y, size=10, colour=TEXT_DIM, align="center", bold=True, max_width=None):
    """A fixed caption painted into the skin picture; y is the text's middle."""
    skin.paint(lambda ctx: draw.text(ctx, s, x, y, size, colour, bold=bold, align=align, valign="middle",
                                     max_width=max_width))


def panel(skin, x, y, w, h, colour=PANEL, radius=8, edge=None):
    def paint(ctx):
        draw.fill_rounded(ctx, x, y, w, h, radius, colour)
        if edge:
            draw.stroke_rounded(ctx, x, y, w, h, radius, edge, 1.5)
    skin.paint(paint)


def knob(skin, action, deck, x, y, d, caption, colour, hint=None, label_size=10, label_width=None):
    x, y, d = (round(v) for v in (x, y, d))
    ring = max(3.0, d * 0.09)
    skin.paint(skinkit.knob_body, x, y, d, (0.22, 0.23, 0.27), ring)
    if caption:
        label(skin, caption, x + d / 2, y + d + label_size * 0.75, label_size,
              max_width=label_width or d + label_size * 1.6)
    sx, sy = skin.sprite(("ring", d, colour), d, d, skinkit.knob_ring, colour, ring)
    attrs = base(action, deck, x, y, d, d, hint)
    r = d / 2 - ring - 2
    attrs.update(isknob="yes", selx=sx, sely=sy, radius=round(r * 0.92, 2), cursorsize=round(r * 0.55, 2),
                 useline="yes", linewidth=max(2, round(d * 0.06, 1)), cursorcolor=colour_hex(TEXT),
                 focusedcursorcolor=colour_hex(draw.lighten(colour, 0.3)), rotation=270)
    skin.element("slider", attrs)
    return attrs


def fader(skin, action, deck, x, y, w, h, colour, caption=None, cap=None, centre_mark=False, hint=None,
          label_size=10):
    """A linear slider: a groove in the picture and a cap sprite; vertical when taller than wide."""
    x, y, w, h = (round(v) for v in (x, y, w, h))
    vertical = h > w
    cap_w, cap_h = (w, cap or max(18, w * 0.55)) if vertical else (cap or max(18, h * 0.55), h)

    def groove(ctx):
        if vertical:
            gx = x + w / 2 - 3
            draw.fill_rounded(ctx, gx, y + cap_h / 2 - 2, 6, h - cap_h + 4, 3, (0.02, 0.02, 0.025))
            steps = 10
            for i in range(steps + 1):
                ty = y + cap_h / 2 + (h - cap_h) * i / steps
                long_tick = i % 5 == 0
                ctx.set_source_rgb(*(TEXT_DIM if long_tick else EDGE))
                ctx.rectangle(x + 2, ty - 0.5, w * (0.22 if long_tick else 0.14), 1)
                ctx.rectangle(x + w - 2 - w * (0.22 if long_tick else 0.14), ty - 0.5, w * (0.22 if long_tick else 0.14), 1)
                ctx.fill()
        else:
            gy = y + h / 2 - 3
            draw.fill_rounded(ctx, x + cap_w / 2 - 2, gy, w - cap_w + 4, 6, 3, (0.02, 0.02, 0.025))
            steps = 8
            for i in range(steps + 1):
                tx = x + cap_w / 2 + (w - cap_w) * i / steps
                long_tick = i % 4 == 0
                ctx.set_source_rgb(*(TEXT_DIM if long_tick else EDGE))
                ctx.rectangle(tx - 0.5, y + 2, 1, h * (0.2 if long_tick else 0.12))
                ctx.fill()
        if centre_mark:
            ctx.set_source_rgb(*colour)
            if vertical:
                ctx.rectangle(x, y + h / 2 - 1, w, 2)
            else:
                ctx.rectangle(x + w / 2 - 1, y, 2, h)
            ctx.fill()

    skin.paint(groove)
    if caption:
        if vertical:
            label(skin, caption, x + w / 2, y + h + label_size * 0.9, label_size)
        else:
            label(skin, caption, x + w / 2, y - label_size * 0.9, label_size)

    def cap_paint(ctx, cx, cy, cw, ch, lit):
        top = draw.lighten(PANEL_HI, 0.45 if lit else 0.3)
        ctx.set_source(draw.vertical_gradient(ctx, cx, cy, cw, ch, top, PANEL_HI))
        draw.rounded_rect(ctx, cx + 1, cy + 1, cw - 2, ch - 2, 3)
        ctx.fill()
        draw.stroke_rounded(ctx, cx + 1, cy + 1, cw - 2, ch - 2, 3, (0.02, 0.02, 0.03), 1)
        ctx.set_source_rgb(*(draw.lighten(colour, 0.3) if lit else colour))
        if vertical:
            ctx.rectangle(cx + 3, cy + ch / 2 - 1.5, cw - 6, 3)
        else:
            ctx.rectangle(cx + cw / 2 - 1.5, cy + 3, 3, ch - 6)
        ctx.fill()

    ux, uy = skin.sprite(("cap", cap_w, cap_h, colour, False), cap_w, cap_h, cap_paint, False)
    ox, oy = skin.sprite(("cap", cap_w, cap_h, colour, True), cap_w, cap_h, cap_paint, True)
    attrs = base(action, deck, x, y, w, h, hint)
    attrs.update(cursorwidth=int(cap_w), cursorheight=int(cap_h), cursorupx=ux, cursorupy=uy, cursoroverx=ox,
                 cursorovery=oy)
    skin.element("slider", attrs)
    return attrs


def overview(skin, action, deck, x, y, w, h, colour, hint=None):
    """The whole-track waveform: the application draws the graph; the cursor is a thin bright line."""
    x, y, w, h = (round(v) for v in (x, y, w, h))
    def back(ctx):
        draw.fill_rounded(ctx, x, y, w, h, 4, (0.03, 0.035, 0.045))
        ctx.set_source_rgba(*EDGE, 0.8)
        ctx.rectangle(x + 2, y + h / 2 - 0.5, w - 4, 1)
        ctx.fill()
    skin.paint(back)

    def line(ctx, lx, ly, lw, lh):
        ctx.set_source_rgb(1, 1, 1)
        ctx.rectangle(lx + 1, ly, 2, lh)
        ctx.fill()
        ctx.set_source_rgba(0, 0, 0, 0.6)
        ctx.rectangle(lx, ly, 1, lh)
        ctx.rectangle(lx + 3, ly, 1, lh)
        ctx.fill()
    cx, cy = skin.sprite(("ovcursor", h), 4, h, line)
    attrs = base(action, deck, x, y, w, h, hint)
    attrs.update(cursorwidth=4, cursorheight=int(h), cursorupx=cx, cursorupy=cy, cursoroverx=cx, cursorovery=cy,
                 datacolor=colour_hex(colour))
    skin.element("slider", attrs)


def meter(skin, action, deck, x, y, w, h, hint=None):
    """A segmented level meter: unlit segments in the picture, the lit ones in the sprite area."""
    x, y, w, h = (round(v) for v in (x, y, w, h))
    seg, gap = 3, 1

    def segments(ctx, sx, sy, sw, sh, lit):
        n = int(sh // (seg + gap))
        for i in range(n):
            frac = i / max(1, n - 1)
            colour = (0.15, 0.85, 0.35) if frac < 0.65 else (1.0, 0.75, 0.1) if frac < 0.85 else (1.0, 0.2, 0.15)
            if not lit:
                colour = draw.darken(colour, 0.78)
            top = sy + sh - (i + 1) * (seg + gap) + gap
            ctx.set_source_rgb(*colour)
            ctx.rectangle(sx, top, sw, seg)
            ctx.fill()

    skin.paint(lambda ctx: segments(ctx, x, y, w, h, False))
    ux, uy = skin.sprite(("meter", w, h), w, h, segments, True)
    attrs = base(action, deck, x, y, w, h, hint)
    attrs.update(upx=ux, upy=uy, granularity=seg + gap)
    skin.element("vumeter", attrs)


def jog(skin, action, deck, x, y, d, colour, hint=None):
    x, y, d = (round(v) for v in (x, y, d))
    cx, cy, r = x + d / 2, y + d / 2, d / 2

    def platter(ctx):
        grad = cairo.RadialGradient(cx, cy, r * 0.1, cx, cy, r)
        grad.add_color_stop_rgb(0, 0.16, 0.17, 0.2)
        grad.add_color_stop_rgb(0.85, 0.09, 0.095, 0.11)
        grad.add_color_stop_rgb(1, 0.05, 0.05, 0.06)
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.set_source(grad)
        ctx.fill()
        ctx.set_line_width(1)
        for k in range(6):
            ctx.arc(cx, cy, r * (0.45 + k * 0.08), 0, 2 * math.pi)
            ctx.set_source_rgba(1, 1, 1, 0.035)
            ctx.stroke()
        ctx.arc(cx, cy, r - 2, 0, 2 * math.pi)
        ctx.set_source_rgba(*colour, 0.55)
        ctx.set_line_width(3)
        ctx.stroke()
        ctx.arc(cx, cy, r * 0.3, 0, 2 * math.pi)
        ctx.set_source_rgb(0.07, 0.075, 0.09)
        ctx.fill_preserve()
        ctx.set_source_rgba(*colour, 0.9)
        ctx.set_line_width(2)
        ctx.stroke()
        draw.text(ctx, "AB"[deck], cx, cy, r * 0.3, colour, bold=True, align="center", valign="middle")

    skin.paint(platter)

    def marker(ctx, mx, my, mw, mh):
        mcx, mcy, mr = mx + mw / 2, my + mh / 2, mw / 2
        ctx.set_source_rgb(*draw.lighten(colour, 0.35))
        ctx.set_line_width(max(3, mr * 0.05))
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.move_to(mcx, mcy - mr * 0.38)
        ctx.line_to(mcx, mcy - mr + 7)
        ctx.stroke()
        for k in range(12):
            a = k * math.pi / 6
            ctx.arc(mcx + math.sin(a) * (mr - 12), mcy - math.cos(a) * (mr - 12), 1.6, 0, 2 * math.pi)
            ctx.set_source_rgba(1, 1, 1, 0.35)
            ctx.fill()

    tx, ty = skin.sprite(("jog", d, colour), d, d, marker)
    attrs = base(action, deck, x, y, d, d, hint)
    attrs.update(transparentwheelx=tx, transparentwheely=ty, zorder=2)
    skin.element("wheel", attrs)


def progress_ring(skin, action, deck, x, y, d, ring, colour, hint=None):
    x, y, d = (round(v) for v in (x, y, d))
    cx, cy, r = x + d / 2, y + d / 2, d / 2

    def track(ctx):
        ctx.arc(cx, cy, r - ring / 2, 0, 2 * math.pi)
        ctx.set_source_rgb(0.12, 0.13, 0.15)
        ctx.set_line_width(ring)
        ctx.stroke()

    skin.paint(track)

    def lit(ctx, lx, ly, lw, lh):
        ctx.arc(lx + lw / 2, ly + lh / 2, lw / 2 - ring / 2, 0, 2 * math.pi)
        ctx.set_source_rgb(*colour)
        ctx.set_line_width(ring)
        ctx.stroke()

    sx, sy = skin.sprite(("ring-progress", d, colour), d, d, lit)
    attrs = base(action, deck, x, y, d, d, hint)
    attrs.update(selx=sx, sely=sy, innerradius=round(r - ring, 2), zorder=1)
    skin.element("rounded_progress", attrs)


def scrolling_waveform(skin, action, deck, x, y, w, h, colour, hint=None):
    x, y, w, h = (round(v) for v in (x, y, w, h))
    def back(ctx):
        draw.fill_rounded(ctx, x, y, w, h, 6, (0.025, 0.03, 0.038))
        ctx.set_source_rgba(*colour, 0.25)
        ctx.rectangle(x + 4, y + h / 2 - 0.5, w - 8, 1)
        ctx.fill()
        ctx.set_source_rgb(*colour)
        draw.rounded_rect(ctx, x, y, 5, h, 2)
        ctx.fill()
    skin.paint(back)
    attrs = base(action, deck, x, y, w, h, hint)
    attrs.update(datacolor=colour_hex(colour), cursorcolor="#FFFFFF", cuecolor=colour_hex(draw.CUE),
                 loopcolor=colour_hex((0.3, 0.95, 0.5), 0.55), dataflashcolor=colour_hex(draw.REC))
    skin.element("sounddisplay", attrs)


def dropdown(skin, action, deck, x, y, w, h, caption, colour=TEXT, size=12, hint=None):
    x, y, w, h = (round(v) for v in (x, y, w, h))
    def back(ctx):
        draw.fill_rounded(ctx, x, y, w, h, 4, (0.07, 0.075, 0.09))
        draw.stroke_rounded(ctx, x, y, w, h, 4, EDGE, 1)
        ax, ay = x + w - 12, y + h / 2
        ctx.move_to(ax - 4, ay - 2)
        ctx.line_to(ax + 4, ay - 2)
        ctx.line_to(ax, ay + 3)
        ctx.close_path()
        ctx.set_source_rgb(*TEXT_DIM)
        ctx.fill()
    skin.paint(back)
    attrs = base(action, deck, x, y, w - 20, h, hint)
    attrs.update(transparent="yes", fontname=FONT, fontsize=size, fontcolor=colour_hex(colour), fontoffsetx=8,
                 fontalign="left", caption=caption)
    skin.element("dropdownlist", attrs)


def search_box(skin, action, x, y, w, h, size=13, hint=None):
    x, y, w, h = (round(v) for v in (x, y, w, h))
    def back(ctx):
        draw.fill_rounded(ctx, x, y, w, h, h / 2, (0.07, 0.075, 0.09))
        draw.stroke_rounded(ctx, x, y, w, h, h / 2, EDGE, 1)
        ctx.set_source_rgb(*TEXT_DIM)
        ctx.set_line_width(2)
        ctx.arc(x + h * 0.5, y + h * 0.46, h * 0.2, 0, 2 * math.pi)
        ctx.stroke()
        ctx.move_to(x + h * 0.64, y + h * 0.6)
        ctx.line_to(x + h * 0.78, y + h * 0.74)
        ctx.stroke()
    skin.paint(back)
    attrs = base(action, None, x + h, y + 2, w - h - h / 2, h - 4, hint)
    attrs.update(transparent="yes", fontname=FONT, fontsize=size, fontcolor=colour_hex(TEXT))
    skin.element("editarea", attrs)


# Row height against the font size: track lists draw two lines per row (title over artist,
# beside the cover), the browser one.
ROW_FACTOR = {"list": 3.5, "browser": 1.75}


def table(skin, tag, action, x, y, w, h, size, accent, hint=None):
    x, y, w, h = (round(v) for v in (x, y, w, h))
    skin.paint(lambda ctx: draw.fill_rounded(ctx, x, y, w, h, 6, (0.045, 0.05, 0.06)))
    attrs = base(action, None, x + 2, y + 2, w - 4, h - 4, hint)
    attrs.update(fontname=FONT, fontsize=size, fontcolor=colour_hex(TEXT), fontcolorloaded=colour_hex(TEXT_DIM),
                 fontcolorsort=colour_hex(accent), cursorcolor=colour_hex(draw.darken(accent, 0.55)),
                 cursorcoloractive=colour_hex(draw.darken(accent, 0.3)), linecolor1=colour_hex((0.06, 0.065, 0.08)),
                 linecolor2=colour_hex((0.085, 0.09, 0.105)), linesize=round(size * ROW_FACTOR[tag], 1))
    skin.element(tag, attrs)


def video(skin, action, x, y, w, h, hint=None):
    x, y, w, h = (round(v) for v in (x, y, w, h))
    def back(ctx):
        ctx.rectangle(x, y, w, h)
        ctx.set_source_rgb(0, 0, 0)
        ctx.fill()
        draw.stroke_rounded(ctx, x - 1, y - 1, w + 2, h + 2, 2, EDGE, 1)
    skin.paint(back)
    skin.element("video", base(action, None, x, y, w, h, hint))


def spinner(skin, action, x, y, d, colour, hint=None):
    """A turning ring shown while background work runs: an image node whose sprite is a ring
    with a bright head and a fading tail; the program turns it."""
    x, y, d = (round(v) for v in (x, y, d))

    def ring(ctx, sx, sy, sw, sh):
        cx, cy, r = sx + sw / 2, sy + sh / 2, sw / 2 - max(2, sw * 0.12)
        ctx.set_line_width(max(2, sw * 0.14))
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        steps = 24
        for i in range(steps):
            a0 = -math.pi / 2 + 2 * math.pi * i / steps
            ctx.new_path()
            ctx.arc(cx, cy, r, a0, a0 + 2 * math.pi / steps * 0.6)
            ctx.set_source_rgba(*colour, 0.12 + 0.88 * (i + 1) / steps)
            ctx.stroke()

    sx, sy = skin.sprite(("spinner", d, colour), d, d, ring)
    attrs = base(action, None, x, y, d, d, hint)
    attrs.update(upx=sx, upy=sy)
    skin.element("image", attrs)
    return attrs
