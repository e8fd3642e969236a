#!/usr/bin/env python3
"""Where localocr's default engine spends its time, against --engine tesseract.

    bench/engine_stages.py [--localocr build/service/localocr] [--before OTHER_LOCALOCR]
                           [--reps 3] [--dense-only] [--keep DIR]

Renders a dense page (2550x3300, 64 lines of 11 pt English text at 300 dpi) and
takes the samples as a mixed set; each is uploaded as the program sends it
(JPEG quality 90) to two services started here with one worker each, PP-OCR
(with LOCALOCR_STAGE_TIMES=1, so it logs each recognition's stage times) and
Tesseract, one request at a time, both engines interleaved, --reps rounds.
Prints per picture the median wall seconds of each engine and their ratio, the
median stage split of PP-OCR's recognitions (each stage's wall seconds, and
the recogniser's processor seconds over all the threads it ran on), the dense page's word-break CER
(English lines, runs of blanks as one blank) for each engine, and the machine's
load average before and after: on a shared machine compare the ratios, not the
seconds. --before adds another build's PP-OCR (an older one, say) to the
rounds, for its times beside them.
"""
import argparse
import os
import random
import re
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ocr_accuracy as acc  # noqa: E402  the renderer, the service driver and the distances

STAGE = re.compile(r"^stages: total ([0-9.]+)s(.*) other ([0-9.]+)s$")


def dense_page(folder):
    """64 lines of 11 pt DejaVu Sans at 300 dpi (46 px), as a letter page."""
    rng = random.Random(20261213)
    words = " ".join(acc.ENGLISH).replace("'", "").split()
    lines = []
    while len(lines) < 64:
        line = []
        while len(" ".join(line)) < 82:
            line.append(rng.choice(words))
        lines.append(" ".join(line))
    rows = [(150 + 48 * i, [(150, line)]) for i, line in enumerate(lines)]
    acc.draw_rows(os.path.join(folder, "dense.png"), 2550, 3300, "DejaVu-Sans", 46, rows)
    return acc.Picture("dense", "dense", lines)


def samples(folder):
    pictures = []
    for name in sorted(os.listdir(os.path.join(acc.ROOT, "samples"))):
        stem, ext = os.path.splitext(name)
        if ext not in (".jpg", ".png", ".bmp"):
            continue
        acc.run([acc.CONVERT, os.path.join(acc.ROOT, "samples", name), os.path.join(folder, stem + ".png")])
        with open(os.path.join(acc.ROOT, "samples", stem + ".txt"), encoding="utf-8") as truth:
            pictures.append(acc.Picture(stem, "sample", [l for l in truth.read().splitlines() if l.strip()]))
    return pictures


def stage_lines(log):
    with open(log, encoding="utf-8") as f:
        return [l.strip() for l in f if l.startswith("stages: ")]


def parse(line):
    m = STAGE.match(line)
    split = {"total": float(m.group(1))}
    for name, seconds, cpu in re.findall(r" (\w+) ([0-9.]+)s/\d+(?: cpu ([0-9.]+)s)?", m.group(2)):
        split[name] = float(seconds)
        if name == "recognise" and cpu:
            split["recognise cpu"] = float(cpu)
    split["other"] = float(m.group(3))
    return split


def word_break_cer(picture, got):
    errors = sum(acc.closest(line, got, acc.one_blank) for line in picture.lines if acc.is_english(line))
    length = sum(len(acc.one_blank(line)) for line in picture.lines if acc.is_english(line))
    return errors / length if length else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--localocr", default=os.path.join(acc.ROOT, "build/service/localocr"))
    parser.add_argument("--before", help="another localocr whose PP-OCR is timed alongside")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--dense-only", action="store_true")
    parser.add_argument("--keep", help="render into this folder and keep it")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="engine-stages-")
    os.makedirs(folder, exist_ok=True)
    services = {}
    try:
        pictures = [dense_page(folder)] + ([] if args.dense_only else samples(folder))
        acc.save_uploads(pictures, folder)
        uploads = {}
        for p in pictures:
            with open(os.path.join(folder, p.name + ".jpg"), "rb") as f:
                uploads[p.name] = f.read()
        load_before = open("/proc/loadavg").read().split()[:3]
        os.environ["LOCALOCR_STAGE_TIMES"] = "1"
        # A dense page takes far longer than the default time limit on a busy machine.
        limit = ["--recognition-timeout", "3600"]
        engines = [("ppocr", args.localocr, "ppocr"), ("tesseract", args.localocr, "tesseract")]
        if args.before:
            engines.append(("before", args.before, "ppocr"))
        for name, binary, engine in engines:
            os.makedirs(os.path.join(folder, name), exist_ok=True)
            services[name] = acc.Service(binary, engine, os.path.join(folder, name), limit)
            services[name].recognise(uploads[pictures[-1].name])  # loads the worker's engines
        walls = {(e, p.name): [] for e in services for p in pictures}
        replies = {}
        order = []  # the pictures in the order PP-OCR read them, after the warm-up
        for _ in range(args.reps):
            for p in pictures:
                for engine, service in services.items():
                    start = time.monotonic()
                    replies[engine, p.name] = service.recognise(uploads[p.name])
                    walls[engine, p.name].append(time.monotonic() - start)
                order.append(p.name)
        load_after = open("/proc/loadavg").read().split()[:3]
        logged = stage_lines(os.path.join(folder, "ppocr", "ppocr.log"))[1:]
        splits = {p.name: [] for p in pictures}
        for name, line in zip(order, logged):
            splits[name].append(parse(line))

        print("load average before %s, after %s; %d rounds, engines interleaved"
              % (" ".join(load_before), " ".join(load_after), args.reps))
        before = "before" in services
        print("| picture | PP-OCR s | Tesseract s | ratio |" + (" PP-OCR before s | before ratio |" if before else ""))
        print("|---|---|---|---|" + ("---|---|" if before else ""))
        for p in pictures:
            a = statistics.median(walls["ppocr", p.name])
            b = statistics.median(walls["tesseract", p.name])
            row = "| %s | %.2f | %.2f | %.2fx |" % (p.name, a, b, a / b)
            if before:
                c = statistics.median(walls["before", p.name])
                row += " %.2f | %.2fx |" % (c, c / b)
            print(row)
        stages = list(splits[pictures[0].name][0].keys())
        print()
        print("| PP-OCR stages (median s) | " + " | ".join(stages) + " |")
        print("|---" * (len(stages) + 1) + "|")
        rows = [("dense page", [pictures[0].name])]
        if len(pictures) > 1:
            rows.append(("mixed set (sum)", [p.name for p in pictures[1:]]))
        for label, names in rows:
            cells = [sum(statistics.median(s[k] for s in splits[n]) for n in names) for k in stages]
            print("| %s | " % label + " | ".join("%.2f" % c for c in cells) + " |")
        dense = pictures[0]
        print()
        for engine in services:
            print("dense page word-break CER, %s: %.2f %%"
                  % (engine, 100 * word_break_cer(dense, replies[engine, dense.name])))
        if args.keep:
            for engine in services:
                with open(os.path.join(folder, engine + "-dense.txt"), "w", encoding="utf-8") as out:
                    out.write("\n".join(replies[engine, dense.name]) + "\n")
    finally:
        for service in services.values():
            service.stop()
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
