#!/usr/bin/env python3
"""Renders the program icon's PNG images (16, 32 and 48 px) with ImageMagick.

vexlotester.svg is the scalable picture: a mains plug with a lightning bolt. Scaling it down
blurs its edges, so each size has its own geometry here, placed on that size's pixel grid;
the 48 px geometry is the SVG's. Shapes are drawn at 8 times the size and reduced with a box
filter, which gives the same edge smoothing as an SVG renderer.
"""
import subprocess
import sys
from pathlib import Path

SUPERSAMPLE = 8

BODY, BODY_EDGE, BODY_SHINE = "#2462a0", "#0e2a47", "#3f82c4"
PRONG, PRONG_EDGE, PRONG_SOLID = "#e4e7eb", "#5f6875", "#8d96a2"
BOLT, BOLT_EDGE = "#ffcc2e", "#7a4f00"

# Per size, in that size's pixels (edges, not centres): prongs, body, shine, bolt, edge width.
GEOMETRY = {
    48: dict(prongs=[(14, 2, 20, 16), (28, 2, 34, 16)], prong_r=2,
             body=(5, 13, 43, 45), body_r=7, shine=(9, 17, 39, 20),
             bolt=[(29, 16), (15, 32), (23, 32), (19, 43), (34, 25), (26, 25), (30, 16)],
             edge=2),
    32: dict(prongs=[(9, 1, 13, 11), (19, 1, 23, 11)], prong_r=1,
             body=(3, 9, 29, 30), body_r=5, shine=(6, 11, 26, 13),
             bolt=[(19, 11), (10, 21), (15, 21), (13, 28), (23, 17), (17, 17), (20, 11)],
             edge=1),
    # At 16 px the prongs are two pixels wide: solid, without an edge of their own.
    16: dict(prongs=[(4, 0, 6, 6), (10, 0, 12, 6)], prong_r=0.5, prong_edge=0,
             body=(1, 5, 15, 16), body_r=2, shine=None,
             bolt=[(10, 6), (5, 11), (8, 11), (6, 15), (12, 9), (9, 9), (11, 6)],
             edge=1),
}


def scaled(v):
    return v * SUPERSAMPLE


def at(v):
    # ImageMagick's coordinates name pixel centres; an edge lies half a pixel before one.
    return scaled(v) - 0.5


def rect(box, radius, fill, stroke, width):
    x0, y0, x1, y1 = (at(v) for v in box)
    w = scaled(width)
    # The stroke lies inside the shape's edges, as in the SVG (which insets by half a stroke).
    inset = w / 2
    return (f"fill '{fill}' stroke '{stroke}' stroke-width {w} "
            f"roundrectangle {x0 + inset},{y0 + inset} {x1 - inset},{y1 - inset} "
            f"{scaled(radius)},{scaled(radius)}")


def polygon(points, fill, stroke, width):
    pts = " ".join(f"{at(x)},{at(y)}" for x, y in points)
    stroke_part = f"stroke '{stroke}' stroke-width {scaled(width)}" if width else "stroke none"
    return f"fill '{fill}' {stroke_part} stroke-linejoin round polygon {pts}"


def render(size, out):
    g = GEOMETRY[size]
    prong_edge = g.get("prong_edge", g["edge"])
    prong_fill = PRONG if prong_edge else PRONG_SOLID
    cmds = [rect(p, g["prong_r"], prong_fill, PRONG_EDGE if prong_edge else prong_fill, prong_edge or 0.01)
            for p in g["prongs"]]
    cmds.append(rect(g["body"], g["body_r"], BODY, BODY_EDGE, g["edge"]))
    if g["shine"]:
        cmds.append(rect(g["shine"], 1, BODY_SHINE, BODY_SHINE, 0.01))
    cmds.append(polygon(g["bolt"], BOLT, BOLT_EDGE, g["edge"] if size > 16 else 0))
    big = scaled(size)
    subprocess.run(["convert", "-size", f"{big}x{big}", "xc:none", "-draw", " ".join(cmds),
                    "-filter", "Box", "-resize", f"{size}x{size}",
                    "-depth", "8", "-define", "png:color-type=6", str(out)], check=True)


def main():
    here = Path(__file__).resolve().parent
    for size in GEOMETRY:
        render(size, here / f"vexlotester-{size}.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
