#!/usr/bin/python3
"""Writes image/glyphlessfont.h: a TrueType program whose one glyph (besides .notdef) draws nothing
and is half an em wide, which the searchable PDF embeds for its invisible text layer. Every code of the
text maps to that glyph, so that viewers and checkers find an embedded font and draw nothing.

Needs python3-fonttools. Run from the repository's root: /usr/bin/python3 scripts/make-glyphless-font.py
"""
import io
import pathlib

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

EM = 1000
WIDTH = EM // 2  # the PDF's /DW: each code half an em wide
EPOCH = 0  # fixed dates, so that the bytes are the same on every run

builder = FontBuilder(EM, isTTF=True)
builder.setupGlyphOrder([".notdef", "glyph1"])
builder.setupCharacterMap({0x20: "glyph1"})
# Glyph 1 is one contour of no area from corner to corner: it paints nothing, even where a viewer
# ignores the text's invisibility, yet has the em box as its bounds (MuPDF leaves text whose
# glyphs have no bounds out of what it searches and copies).
pen = TTGlyphPen(None)
pen.moveTo((0, 0))
pen.lineTo((WIDTH, EM))
pen.closePath()
builder.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "glyph1": pen.glyph()})
builder.setupHorizontalMetrics({".notdef": (WIDTH, 0), "glyph1": (WIDTH, 0)})
builder.setupHorizontalHeader(ascent=EM, descent=0)
builder.setupNameTable({"familyName": "GlyphLessFont", "styleName": "Regular"})
builder.setupOS2(sTypoAscender=EM, sTypoDescender=0, usWinAscent=EM, usWinDescent=0, fsType=0)
builder.setupPost()
builder.setupHead(unitsPerEm=EM, created=EPOCH, modified=EPOCH)

buffer = io.BytesIO()
builder.font.recalcTimestamp = False
builder.save(buffer)
data = buffer.getvalue()

rows = [", ".join(f"0x{b:02x}" for b in data[i:i + 16]) for i in range(0, len(data), 16)]
header = (
    "#pragma once\n"
    "// Made by scripts/make-glyphless-font.py (python3-fonttools); remake it there, do not edit.\n"
    "// A TrueType program with .notdef and one glyph (1) that paints nothing, half an em wide.\n\n"
    "namespace image {\n\n"
    f"inline constexpr unsigned char glyphlessFont[{len(data)}] = {{\n    "
    + ",\n    ".join(rows)
    + ",\n};\n\n} // namespace image\n"
)
pathlib.Path("image/glyphlessfont.h").write_text(header)
print(f"image/glyphlessfont.h: {len(data)} bytes of TrueType")
