#!/usr/bin/python3
"""Writes tall-pictograph.ttf: a font family "VESK Tall Pictograph" with one small square glyph for each pictograph of
the window's header and tabs, and line metrics six times as tall as its em (ascent 4 em, descent 2 em). It stands in
for the fallback faces some platforms pick for pictographs (a symbol or math face whose Windows metrics are that
tall), so that a test can show that the header keeps its height whatever face draws its pictograph.

Needs python3-fonttools (Debian). Run from this folder: ./make_tall_pictograph_font.py
"""
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

FAMILY = "VESK Tall Pictograph"
UPM = 1000
ASCENT, DESCENT = 4000, -2000
PICTOGRAPHS = [0x1F52C, 0x1F4F0, 0x270D, 0x1F50E, 0x1F5BC, 0x1F399, 0x1F3A8]


def square():
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0))
    pen.lineTo((100, 700))
    pen.lineTo((800, 700))
    pen.lineTo((800, 0))
    pen.closePath()
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


fb = FontBuilder(UPM, isTTF=True)
names = [".notdef", "square"]
fb.setupGlyphOrder(names)
fb.setupCharacterMap({cp: "square" for cp in PICTOGRAPHS})
fb.setupGlyf({".notdef": empty(), "square": square()})
fb.setupHorizontalMetrics({".notdef": (500, 0), "square": (900, 100)})
fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
fb.setupNameTable({"familyName": FAMILY, "styleName": "Regular"})
fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, sTypoLineGap=0, usWinAscent=ASCENT, usWinDescent=-DESCENT)
fb.setupPost()
fb.save("tall-pictograph.ttf")
