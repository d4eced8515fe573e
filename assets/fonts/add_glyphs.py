#!/usr/bin/python3
"""Adds the symbols the client shows and Manrope lacks ("∞" U+221E, "→" U+2192) to the bundled
Manrope files, drawn from each file's own measurements so they match its weight.

make_fonts.sh runs it on the files it makes; running it again redraws the two glyphs. The build
only uses the resulting .ttf files. Needs Debian's python3-fonttools and python3-shapely:
    /usr/bin/python3 add_glyphs.py Manrope-*.ttf
"""

import math
import sys

from fontTools.pens.basePen import BasePen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from shapely.affinity import scale as shp_scale
from shapely.affinity import translate
from shapely.geometry import LineString, MultiPolygon, Polygon, box
from shapely.ops import unary_union

INFINITY, ARROW = 0x221E, 0x2192


class FlattenPen(BasePen):
    """Collects a glyph's contours as polygons (curves cut into short lines)."""

    def __init__(self, glyphSet, steps=16):
        super().__init__(glyphSet)
        self.steps, self.contours, self.cur = steps, [], []

    def _moveTo(self, p):
        self.cur = [p]

    def _lineTo(self, p):
        self.cur.append(p)

    def _qCurveToOne(self, c, p):
        p0 = self.cur[-1]
        for i in range(1, self.steps + 1):
            t = i / self.steps
            self.cur.append(((1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * c[0] + t * t * p[0],
                             (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * c[1] + t * t * p[1]))

    def _curveToOne(self, c1, c2, p):
        p0 = self.cur[-1]
        for i in range(1, self.steps + 1):
            t, u = i / self.steps, 1 - i / self.steps
            self.cur.append((u ** 3 * p0[0] + 3 * u * u * t * c1[0] + 3 * u * t * t * c2[0] + t ** 3 * p[0],
                             u ** 3 * p0[1] + 3 * u * u * t * c1[1] + 3 * u * t * t * c2[1] + t ** 3 * p[1]))

    def _closePath(self):
        if len(self.cur) > 2:
            self.contours.append(self.cur)
        self.cur = []

    _endPath = _closePath


def shape_of(font, char):
    gs = font.getGlyphSet()
    pen = FlattenPen(gs)
    gs[font.getBestCmap()[ord(char)]].draw(pen)
    # Even-odd over the contours: holes cut out of their outer contour.
    area = Polygon()
    for c in pen.contours:
        area = area.symmetric_difference(Polygon(c).buffer(0))
    return area


def thickness(area, line):
    """Length of the first piece of `line` inside `area`."""
    hit = area.intersection(line)
    parts = list(hit.geoms) if hasattr(hit, "geoms") else [hit]
    parts = [p for p in parts if p.length > 0]
    return min(parts, key=lambda p: p.bounds[0] + p.bounds[1]).length


def measure(font):
    zero = shape_of(font, "0")
    x0, y0, x1, y1 = zero.bounds
    plus = shape_of(font, "+")
    px0, py0, px1, py1 = plus.bounds
    return {
        # The round figure: its side (vertical) and its top (horizontal) stroke.
        "side": thickness(zero, LineString([(x0 - 10, (y0 + y1) / 2), ((x0 + x1) / 2, (y0 + y1) / 2)])),
        "top": thickness(zero, LineString([((x0 + x1) / 2, y1 + 10), ((x0 + x1) / 2, (y0 + y1) / 2)])),
        "zero": (x0, y0, x1, y1),
        "zero_lsb": x0,
        "zero_rsb": font["hmtx"][font.getBestCmap()[ord("0")]][0] - x1,
        # The plus: its bar and its centre, which is the axis symbols sit on.
        "bar": thickness(plus, LineString([((px0 + px1) / 2 + 200, py0 - 10), ((px0 + px1) / 2 + 200, py1 + 10)])),
        "axis": (py0 + py1) / 2,
        "plus": (px0, py0, px1, py1),
        "plus_lsb": px0,
        "plus_rsb": font["hmtx"][font.getBestCmap()[ord("+")]][0] - px1,
    }


def infinity(m):
    """Two loops crossing in the middle, with the zero's strokes, centred on the figures.

    Two thirds of the figure height: at the full height the loops read as "00"."""
    x0, y0, x1, y1 = m["zero"]
    height = (y1 - y0) * 0.68
    # Each loop about as wide as the zero, overlapping the other by a fifth.
    width = (x1 - x0) * 0.98 * 1.78
    side, top = m["side"], m["top"]
    # A uniform stroke of `top` drawn in a space squeezed sideways by side/top, then stretched back,
    # gives vertical strokes of `side` and horizontal ones of `top`, like the zero.
    k = side / top
    a = (width - side) / 2 / k
    b = (height - top) / 2
    # A figure eight with rounder loops than Gerono's lemniscate (exponent 1) that still crosses
    # on a diagonal (a smaller exponent turns the crossing upright into a blot).
    raw = []
    n = 720
    for i in range(n):
        t = 2 * math.pi * i / n
        c, s = math.cos(t), math.sin(t)
        raw.append((c, s * math.copysign(abs(c) ** 0.8, c)))
    peak = max(abs(y) for _, y in raw)
    pts = [(a * x, b * y / peak) for x, y in raw]
    line = LineString(pts + pts[:1])
    stroke = shp_scale(line.buffer(top / 2, resolution=32), xfact=k, yfact=1, origin=(0, 0))
    lsb = m["zero_lsb"]
    stroke = translate(stroke, lsb + width / 2, (y0 + y1) / 2)
    return stroke, round(lsb + width + m["zero_rsb"])


def arrow(m):
    """A shaft and an open head, with the plus's bar as stroke, on the plus's axis."""
    px0, py0, px1, py1 = m["plus"]
    t = m["bar"]
    length = (px1 - px0) * 1.3
    half = (py1 - py0) * 0.44  # half the head's height
    y = m["axis"]
    x0 = m["plus_lsb"]
    tip = x0 + length
    # Arms at 45 degrees, their outer corner at the tip.
    inset = t / 2 * math.sqrt(2)
    arms = LineString([(tip - inset - half, y + half), (tip - inset, y), (tip - inset - half, y - half)])
    head = arms.buffer(t / 2, cap_style=2, join_style=2, mitre_limit=4)
    shaft = box(x0, y - t / 2, tip - inset, y + t / 2)
    shape = unary_union([head, shaft]).intersection(box(x0 - 1, y - half - t, tip, y + half + t))
    return shape, round(tip + m["plus_rsb"])


def to_glyph(shape, smooth):
    """A TrueType glyph from polygons. Smooth outlines become all off-curve points (a quadratic
    B-spline through the dense samples), keeping on-curve points only at sharp corners."""
    pen = TTGlyphPen(None)
    polys = list(shape.geoms) if isinstance(shape, MultiPolygon) else [shape]
    for poly in polys:
        rings = [(poly.exterior, True)] + [(r, False) for r in poly.interiors]
        for ring, outer in rings:
            pts = list(ring.coords)[:-1]
            # TrueType: outer contours clockwise.
            if Polygon(pts).exterior.is_ccw == outer:
                pts.reverse()
            if not smooth:
                pts = list(Polygon(pts).simplify(0.5).exterior.coords)[:-1]
                if Polygon(pts).exterior.is_ccw == outer:
                    pts.reverse()
                pen.moveTo(tuple(round(v) for v in pts[0]))
                for p in pts[1:]:
                    pen.lineTo(tuple(round(v) for v in p))
                pen.closePath()
                continue
            pts = resample(pts, 14)
            corner = [turn(pts, i) > 0.45 for i in range(len(pts))]
            seg = []
            start = corner.index(True) if any(corner) else None
            if start is None:
                pen.qCurveTo(*[tuple(round(v) for v in p) for p in pts], None)
                pen.closePath()
                continue
            order = pts[start:] + pts[:start]
            flags = corner[start:] + corner[:start]
            pen.moveTo(tuple(round(v) for v in order[0]))
            for p, is_corner in zip(order[1:] + [order[0]], flags[1:] + [True]):
                if is_corner:
                    if seg:
                        pen.qCurveTo(*[tuple(round(v) for v in q) for q in seg], tuple(round(v) for v in p))
                    else:
                        pen.lineTo(tuple(round(v) for v in p))
                    seg = []
                else:
                    seg.append(p)
            pen.closePath()
    return pen.glyph()


def resample(pts, step):
    """Points at most `step` units apart along the closed polyline, keeping its own points."""
    out = []
    n = len(pts)
    for i in range(n):
        a, b = pts[i], pts[(i + 1) % n]
        d = math.dist(a, b)
        k = max(1, int(d // step))
        for j in range(k):
            out.append((a[0] + (b[0] - a[0]) * j / k, a[1] + (b[1] - a[1]) * j / k))
    return out


def turn(pts, i):
    a, b, c = pts[i - 1], pts[i], pts[(i + 1) % len(pts)]
    v1 = (b[0] - a[0], b[1] - a[1])
    v2 = (c[0] - b[0], c[1] - b[1])
    l1, l2 = math.hypot(*v1), math.hypot(*v2)
    if l1 == 0 or l2 == 0:
        return 0.0
    cos = max(-1.0, min(1.0, (v1[0] * v2[0] + v1[1] * v2[1]) / (l1 * l2)))
    return math.acos(cos)


def add(font, code, name, glyph, advance):
    order = font.getGlyphOrder()
    if name not in order:
        font.setGlyphOrder(order + [name])
    font["glyf"][name] = glyph
    glyph.recalcBounds(font["glyf"])
    font["hmtx"][name] = (advance, glyph.xMin)
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap[code] = name


def main(paths):
    for path in paths:
        # The same input gives the same file: no new time stamp.
        font = TTFont(path, recalcTimestamp=False)
        m = measure(font)
        shape, adv = infinity(m)
        add(font, INFINITY, "infinity", to_glyph(shape, smooth=True), adv)
        shape, adv = arrow(m)
        add(font, ARROW, "arrowright", to_glyph(shape, smooth=False), adv)
        font.save(path)
        print(f"{path}: stroke {m['side']:.0f}/{m['top']:.0f}, bar {m['bar']:.0f}")


if __name__ == "__main__":
    main(sys.argv[1:])
