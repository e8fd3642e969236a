#!/usr/bin/env python3
"""Reading order of localocr's engines on pictures laid out as people make them.

    bench/ocr_layout.py [--localocr build/service/localocr] [--engines ppocr,tesseract]
                        [--keep DIR] [--kinds columns,turned,...]

A sibling of ocr_accuracy.py (same upload, same service, same CER): it renders
pages that need more than rows across the picture to be read in order:

  - columns: 2, 3 and 4 columns side by side, with and without a spanning title;
  - turned: such pages and plain prose turned by 90, 180 and 270 degrees;
  - tilted: prose turned by 5 to 30 degrees;
  - photo: prose in perspective, soft, noisy and unevenly lit;
  - vertical: Chinese set in columns read right to left, with its punctuation,
    and pages of running text set as books set them (upright, leaning, upside down);
  - table: ruled tables whose numeric cells sit close together;
  - receipt: goods, quantity and price in rows;
  - strip: a short line that touches the picture's edges;
  - dense: a 2600 x 2600 page full of small text (the detector's input cap).

Prints per kind and engine the CER with the reading order counted (edit
distance over the whole text, blanks and line breaks left out, over the truth's
length) and, for comparison, the CER of the characters alone (order ignored);
then per engine the median and 90th-percentile seconds per picture and the
median CPU seconds of the service, on upright pictures (the dense pages left
out) and on all, and the service's peak resident memory.
"""
import argparse
import collections
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ocr_accuracy import (CHINESE, CJK_FONTS, CONVERT, ENGLISH, GOODS, LATIN_FONTS, MIXED, ROOT,  # noqa: E402
                          Service, distance, no_blanks, save_uploads)

# Kinds whose pictures are upright: the time goal is about these.
UPRIGHT = {"columns", "table", "receipt", "strip", "dense"}

VERTICAL = [
    "春眠不觉晓，处处闻啼鸟。", "夜来风雨声，花落知多少。", "白日依山尽，黄河入海流。",
    "欲穷千里目，更上一层楼。", "床前明月光，疑是地上霜。", "举头望明月，低头思故乡。",
    "红豆生南国，春来发几枝。", "愿君多采撷，此物最相思。", "千山鸟飞绝，万径人踪灭。",
    "孤舟蓑笠翁，独钓寒江雪。",
]
# Short lines for narrow columns.
SHORT = [s for s in CHINESE] + [
    "Backups run every night", "Check the settings first", "The train leaves at four",
    "Save your work often", "Thank you for waiting", "Sign in to continue",
]


class Picture:
    def __init__(self, name, kind, lines):
        self.name, self.kind, self.lines = name, kind, lines


def run(args):
    subprocess.run(args, check=True)


def size_of(path):
    out = subprocess.run([CONVERT, path, "-format", "%w %h", "info:"], check=True,
                         capture_output=True, text=True).stdout.split()
    return int(out[0]), int(out[1])


def column_page(path, rng, columns, title, font, size=18, rows=6):
    """Columns of `rows` lines each, 40 px apart, under an optional title; returns the truth."""
    texts = [rng.sample(SHORT, rows) for _ in range(columns)]
    args = [CONVERT, "-background", "white", "-fill", "black", "-font", font]
    for lines in texts:
        args += ["(", "-pointsize", str(size), "-interline-spacing", "8", "label:" + "\n".join(lines),
                 "-bordercolor", "white", "-border", "20x0", ")"]
    args += ["-gravity", "north", "+append"]
    if title:
        args += ["(", "-pointsize", str(size + 10), "label:" + title, "-bordercolor", "white",
                 "-border", "0x16", ")", "+swap", "-append"]
    args += ["-bordercolor", "white", "-border", "20", path]
    run(args)
    return ([title] if title else []) + [line for lines in texts for line in lines]


def prose_page(path, rng, font, size=20, count=6):
    lines = rng.sample(CHINESE, count // 2) + rng.sample(MIXED, 1) + rng.sample(ENGLISH, count - count // 2 - 1)
    rng.shuffle(lines)
    run([CONVERT, "-background", "white", "-fill", "black", "-font", font, "-pointsize", str(size),
         "-interline-spacing", "10", "label:" + "\n".join(lines), "-bordercolor", "white",
         "-border", "30", path])
    return lines


def render(folder, kinds):
    rng = random.Random(20261213)
    pictures = []

    def add(kind, make):
        name = "%02d-%s" % (len(pictures) + 1, kind)
        path = os.path.join(folder, name + ".png")
        lines = make(path)
        if kind in kinds:
            pictures.append(Picture(name, kind, lines))

    titles = ["城市交通新规今日起施行", "Quarterly Report 2026", "社区活动通知 Community News"]
    # Columns: 2, 3 and 4, each with and without a title.
    for columns in (2, 3, 4):
        for with_title in (False, True):
            title = rng.choice(titles) if with_title else None
            font = CJK_FONTS[(columns + with_title) % len(CJK_FONTS)]
            add("columns", lambda p, c=columns, t=title, f=font: column_page(p, rng, c, t, f))
    # Turned: a two-column page and a prose page, each by 90, 180 and 270 degrees.
    for angle in (90, 180, 270):
        def turned_columns(p, a=angle):
            lines = column_page(p, rng, 2, rng.choice(titles), CJK_FONTS[0])
            run([CONVERT, p, "-rotate", str(a), p])
            return lines

        def turned_prose(p, a=angle):
            lines = prose_page(p, rng, CJK_FONTS[1])
            run([CONVERT, p, "-rotate", str(a), p])
            return lines
        add("turned", turned_columns)
        add("turned", turned_prose)
    # Tilted by 5 to 30 degrees either way.
    for angle in (5, -8, 12, -15, 22, -30):
        def tilted(p, a=angle):
            lines = prose_page(p, rng, CJK_FONTS[abs(a) % len(CJK_FONTS)])
            run([CONVERT, p, "-background", "white", "-rotate", str(a), p])
            return lines
        add("tilted", tilted)
    # Photographed-like: perspective, blur, uneven light, noise.
    for i in range(4):
        def photo(p, i=i):
            lines = prose_page(p, rng, CJK_FONTS[i % len(CJK_FONTS)], size=22)
            w, h = size_of(p)
            dx, dy = int(w * 0.08), int(h * 0.1)
            corners = [(0, 0, dx, dy // 2), (w, 0, w - dx // 3, 0), (w, h, w, h - dy // 3),
                       (0, h, dx // 2, h - dy)]
            spec = " ".join("%d,%d %d,%d" % c for c in corners)
            run([CONVERT, p, "-seed", str(100 + i), "-virtual-pixel", "white",
                 "-distort", "Perspective", spec, "-rotate", str([3, -4, 6, -2][i]), "-blur", "0x0.8",
                 "(", "+clone", "-sparse-color", "barycentric", "0,0 gray(150) %w,%h gray(255)", ")",
                 "-compose", "multiply", "-composite", "-attenuate", "0.4", "+noise", "Gaussian", p])
            return lines
        add("photo", photo)
    # Vertical Chinese: columns of one character per line, the first column rightmost.
    for i in range(4):
        def vertical(p, i=i):
            columns = rng.sample(VERTICAL, 3 + i % 2)
            args = [CONVERT, "-background", "white", "-fill", "black", "-font", CJK_FONTS[i % 2 * 2],
                    "-pointsize", "26", "-interline-spacing", "-8"]
            for column in reversed(columns):
                args += ["(", "label:" + "\n".join(column), "-bordercolor", "white", "-border", "14x0", ")"]
            run(args + ["-gravity", "north", "+append", "-bordercolor", "white", "-border", "24", p])
            return columns
        add("vertical", vertical)
    # Tables: ruled, four columns, numbers close to their neighbours.
    for i in range(4):
        def table(p, i=i):
            names = rng.sample(["北京分公司", "上海分公司", "广州分公司", "深圳分公司", "成都分公司", "杭州分公司"], 4)
            rows = [["机构", "营业收入", "占比", "同比"]]
            for n in names:
                rows.append([n, "{:,}".format(rng.randint(10 ** 8, 9 * 10 ** 8)),
                             "%.4f%%" % rng.uniform(5, 40), "%+.1f%%" % rng.uniform(-20, 30)])
            xs, widths = [0, 130, 300, 400], [130, 170, 100, 90]
            width, height = sum(widths), 36 * len(rows)
            args = [CONVERT, "-size", "%dx%d" % (width + 1, height + 1), "xc:white", "-fill", "none",
                    "-stroke", "#444444"]
            for r in range(len(rows) + 1):
                args += ["-draw", "line 0,%d %d,%d" % (36 * r, width, 36 * r)]
            for x in xs + [width]:
                args += ["-draw", "line %d,0 %d,%d" % (x, x, height)]
            args += ["-stroke", "none", "-fill", "black", "-font", CJK_FONTS[i % len(CJK_FONTS)],
                     "-pointsize", "16"]
            for r, cells in enumerate(rows):
                for x, w, cell in zip(xs, widths, cells):
                    # Numbers flush right against the rule, as spreadsheets set them.
                    left = x + 6 if r == 0 or x == 0 else x + w - 8 - 9 * len(cell)
                    args += ["-draw", "text %d,%d '%s'" % (left, 36 * r + 24, cell)]
            run(args + ["-bordercolor", "white", "-border", "20", p])
            return [" ".join(cells) for cells in rows]
        add("table", table)
    # Receipts: goods, quantity, price.
    for i in range(3):
        def receipt(p, i=i):
            goods = rng.sample(GOODS, 6)
            rows = [["商品", "数量", "金额"]] + [
                [g, "x%d" % rng.randint(1, 5), "%.2f" % (rng.randint(150, 4999) / 100)] for g in goods]
            args = [CONVERT, "-size", "360x%d" % (40 + 32 * len(rows)), "xc:#fbfaf5", "-fill", "black",
                    "-font", CJK_FONTS[i % len(CJK_FONTS)], "-pointsize", "18"]
            for r, (g, q, m) in enumerate(rows):
                y = 36 + 32 * r
                args += ["-draw", "text 20,%d '%s'" % (y, g), "-draw", "text 190,%d '%s'" % (y, q),
                         "-draw", "text 270,%d '%s'" % (y, m)]
            run(args + [p])
            return [" ".join(r) for r in rows]
        add("receipt", receipt)
    # A short line touching the edges, as a cropped screenshot of one line.
    for i, line in enumerate(["请在截止日期前提交申请 Deadline", "Network connection restored 网络已恢复"]):
        def strip(p, line=line, i=i):
            run([CONVERT, "-background", "white", "-fill", "black", "-font", CJK_FONTS[i],
                 "-pointsize", "24", "label:" + line, "-trim", "+repage", "-gravity", "center",
                 "-extent", "%dx39" % (445 if i == 0 else 470), p])
            return [line]
        add("strip", strip)
    # Dense: a 2600 x 2600 page of 22 px text in three columns.
    for i in range(2):
        def dense(p, i=i):
            texts = [[rng.choice(CHINESE + MIXED) + rng.choice(CHINESE) for _ in range(58)]
                     for _ in range(3)]
            args = [CONVERT, "-size", "2600x2600", "xc:white", "-fill", "black", "-font", CJK_FONTS[i],
                    "-pointsize", "22"]
            for c, lines in enumerate(texts):
                for r, line in enumerate(lines):
                    args += ["-draw", "text %d,%d '%s'" % (60 + 860 * c, 80 + 42 * r, line)]
            run(args + [p])
            return [line for lines in texts for line in lines]
        add("dense", dense)
    # Vertical Chinese set as books set it: running text in columns of twelve,
    # each mark in the upper right of a cell of its own (some hanging under a
    # column's end); upright, leaning 6 degrees, and upside down. Drawn from
    # a generator of their own, so the pictures above stay as they were.
    book = random.Random(7)
    for i, turn in enumerate((0, 6, 180)):
        def book_page(p, i=i, turn=turn):
            text = "".join(s + ("。" if k % 3 == 2 else "，") for k, s in enumerate(book.sample(CHINESE, 6)))
            columns = [text[k:k + 12] for k in range(0, len(text), 12)]
            args = [CONVERT, "-size", "%dx560" % (60 * len(columns) + 80), "xc:white", "-fill", "black",
                    "-font", CJK_FONTS[i % 2 * 2], "-pointsize", "30"]
            for c, column in enumerate(columns):
                x = 60 * (len(columns) - c) - 10
                for r, ch in enumerate(column.replace("，", "︐").replace("。", "︒")):
                    args += ["-draw", "text %d,%d '%s'" % (x, 70 + 38 * r, ch)]
            if turn:
                args += ["-background", "white", "-rotate", str(turn)]
            run(args + [p])
            return columns
        add("vertical", book_page)

    save_uploads(pictures, folder)
    return pictures


def bag_errors(truth, got):
    """Edits needed with the order ignored: characters missing or extra, the larger count."""
    want, have = collections.Counter(truth), collections.Counter(got)
    return max(sum((want - have).values()), sum((have - want).values()))


def measure(binary, engine, pictures, folder):
    # A page that takes long is measured, not cut short.
    service = Service(binary, engine, folder, ["--recognition-timeout", "600"])
    try:
        with open(os.path.join(folder, pictures[0].name + ".jpg"), "rb") as warm:
            service.recognise(warm.read())
        totals = collections.defaultdict(lambda: [0, 0, 0])
        seconds, cpus, report = collections.defaultdict(list), collections.defaultdict(list), []
        for picture in pictures:
            with open(os.path.join(folder, picture.name + ".jpg"), "rb") as f:
                jpeg = f.read()
            cpu, start = service.cpu_seconds(), time.monotonic()
            try:
                got = service.recognise(jpeg)
            except RuntimeError as error:  # an error reply: nothing read
                print("%s %s: %s" % (engine, picture.name, error), file=sys.stderr)
                got = []
            seconds[picture.kind].append(time.monotonic() - start)
            cpus[picture.kind].append(service.cpu_seconds() - cpu)
            truth, text = no_blanks("".join(picture.lines)), no_blanks("".join(got))
            errors = distance(truth, text)
            for key in (picture.kind, "all"):
                totals[key][0] += errors
                totals[key][1] += bag_errors(truth, text)
                totals[key][2] += len(truth)
            report.append("%s %s %.2fs cer %.3f\n  %s" % (engine, picture.name, seconds[picture.kind][-1],
                                                          errors / len(truth), " | ".join(got)))
        with open(os.path.join(folder, engine + ".txt"), "w", encoding="utf-8") as out:
            out.write("\n".join(report) + "\n")
        return {"engine": engine, "totals": totals, "seconds": seconds, "cpus": cpus,
                "peak": service.peak_mb()}
    finally:
        service.stop()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--localocr", default=os.path.join(ROOT, "build/service/localocr"))
    parser.add_argument("--engines", default="ppocr,tesseract")
    parser.add_argument("--kinds", default="columns,turned,tilted,photo,vertical,table,receipt,strip,dense")
    parser.add_argument("--keep", help="render into this folder and keep it (pictures, truth, replies)")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="ocr-layout-")
    os.makedirs(folder, exist_ok=True)
    try:
        kinds = args.kinds.split(",")
        pictures = render(folder, set(kinds))
        counts = collections.Counter(p.kind for p in pictures)
        print("%d pictures: %s" % (len(pictures), ", ".join("%s %d" % kv for kv in counts.items())))
        results = [measure(args.localocr, e, pictures, folder) for e in args.engines.split(",")]
        print("| kind | " + " | ".join("%s CER in order | %s CER of characters" % (r["engine"], r["engine"])
                                        for r in results) + " |")
        print("|---|" + "---|---|" * len(results))
        for kind in [k for k in kinds if k in counts] + ["all"]:
            cells = []
            for r in results:
                errors, bag, n = r["totals"][kind]
                cells += ["%.1f %%" % (100 * errors / n), "%.1f %%" % (100 * bag / n)]
            print("| %s | %s |" % (kind, " | ".join(cells)))
        print()
        print("| engine | median s (upright) | p90 s (upright) | median CPU s (upright) | median s (all) "
              "| p90 s (all) | median CPU s (all) | peak memory |")
        print("|---|---|---|---|---|---|---|---|")
        for r in results:
            def pick(table, upright_only):
                return [s for k, v in table.items() if not upright_only or (k in UPRIGHT and k != "dense")
                        for s in v]
            upright, every = pick(r["seconds"], True), pick(r["seconds"], False)
            print("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f MB |" % (
                r["engine"], statistics.median(upright) if upright else 0,
                percentile(upright, 0.9) if upright else 0,
                statistics.median(pick(r["cpus"], True)) if upright else 0, statistics.median(every),
                percentile(every, 0.9), statistics.median(pick(r["cpus"], False)), r["peak"]))
        if args.keep:
            print("pictures, truth and replies in", folder)
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
