#!/usr/bin/env python3
"""Accuracy of localocr's engines on the real pictures of the realdev set.

    bench/ocr_realdev.py [REALDEV] [--localocr build/service/localocr]
                         [--engines ppocr,tesseract] [--turn DEGREES] [--keep DIR]

REALDEV (default ../shared/realdev beside the repository) holds NAME.jpg with its
text NAME.txt, manifest.tsv (the kind of each picture) and score.py, its scorer.
The pictures stay out of the repository. Each is sent as the desktop program
uploads it (turned upright by its EXIF orientation, JPEG quality 90) to a
localocr started here with one worker per engine; the replies are written as
NAME.txt into one folder per engine and scored by the set's own score.py: CER
with reading order counted (blanks and line breaks left out), and the truth's
characters missing from the reading, per kind and over the set. Prints a table
per kind with both engines side by side, then the median seconds per picture.
--turn 90, 180 or 270 turns every picture clockwise by that much first: how
turned copies of real pictures read (the vertical ones, whose columns turned
are rows, score as they would).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ocr_accuracy import CONVERT, ROOT, Service  # noqa: E402


def upload_of(picture, folder, turn=0):
    """The picture as the program uploads it, turned clockwise by `turn` degrees."""
    out = os.path.join(folder, os.path.basename(picture))
    subprocess.run([CONVERT, picture, "-auto-orient", "-rotate", str(turn), "-sampling-factor", "2x2",
                    "-quality", "90", out], check=True)
    return out


def read_all(binary, engine, names, uploads, folder):
    out = os.path.join(folder, engine)
    os.makedirs(out, exist_ok=True)
    service = Service(binary, engine, folder)
    walls = []
    try:
        for name in names:
            with open(uploads[name], "rb") as f:
                jpeg = f.read()
            start = time.monotonic()
            try:
                lines = service.recognise(jpeg)
            except Exception as e:  # a refused or failed picture scores as empty
                print("%s %s: %s" % (engine, name, e), file=sys.stderr)
                lines = []
            walls.append(time.monotonic() - start)
            with open(os.path.join(out, name + ".txt"), "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
    finally:
        service.stop()
    return out, statistics.median(walls)


def truth_length(realdev, name):
    """Characters of a picture's text as the scorer counts them: NFKC, blanks left out."""
    with open(os.path.join(realdev, name + ".txt"), encoding="utf-8") as f:
        return len("".join(unicodedata.normalize("NFKC", f.read()).split()))


def score(realdev, outputs):
    """Per kind (and 'all'): (CER, missed, characters); and per picture: (CER, kind)."""
    result = subprocess.run([sys.executable, os.path.join(realdev, "score.py"), outputs],
                            check=True, capture_output=True, text=True).stdout
    kinds, pictures = {}, {}
    for line in result.splitlines():
        parts = line.split()
        if len(parts) >= 6 and parts[1] == "CER":
            kinds[parts[0]] = (float(parts[2]), float(parts[4]), int(parts[5].lstrip("(")))
        elif len(parts) == 4:
            try:
                pictures[parts[3]] = (float(parts[0]), parts[2])
            except ValueError:
                pass
    return kinds, pictures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("realdev", nargs="?", default=os.path.join(ROOT, "..", "shared", "realdev"))
    parser.add_argument("--localocr", default=os.path.join(ROOT, "build/service/localocr"))
    parser.add_argument("--engines", default="ppocr,tesseract")
    parser.add_argument("--turn", type=int, default=0, choices=(0, 90, 180, 270),
                        help="turn every picture clockwise by this many degrees first")
    parser.add_argument("--keep", help="keep the uploads and the replies in this folder")
    args = parser.parse_args()
    realdev = os.path.abspath(args.realdev)
    names = sorted(f[:-4] for f in os.listdir(realdev) if f.endswith(".jpg"))
    if not names:
        sys.exit("no pictures in " + realdev)
    folder = args.keep or tempfile.mkdtemp(prefix="ocr-realdev-")
    os.makedirs(folder, exist_ok=True)
    try:
        uploads_dir = os.path.join(folder, "uploads")
        os.makedirs(uploads_dir, exist_ok=True)
        uploads = {n: upload_of(os.path.join(realdev, n + ".jpg"), uploads_dir, args.turn) for n in names}
        engines = args.engines.split(",")
        scores, medians, per_picture = {}, {}, {}
        for engine in engines:
            out, medians[engine] = read_all(args.localocr, engine, names, uploads, folder)
            scores[engine], per_picture[engine] = score(realdev, out)
        first = scores[engines[0]]
        print("| kind | " + " | ".join("%s CER | %s missed" % (e, e) for e in engines) + " |")
        print("|---|" + "---|---|" * len(engines))
        for kind in sorted(first, key=lambda k: (k == "all", k)):
            label = "%s (%d characters)" % (kind, first[kind][2])
            print("| %s | " % label + " | ".join(
                "%.1f %% | %.1f %%" % (100 * scores[e][kind][0], 100 * scores[e][kind][1])
                for e in engines) + " |")
        print("median seconds per picture: " + ", ".join("%s %.2f" % (e, medians[e]) for e in engines))
        length = {n: truth_length(realdev, n) for n in names}
        print("pictures of 30 characters or more with over 40 % wrong: " + "; ".join(
            "%s %s" % (e, ", ".join("%s %.0f %%" % (n, 100 * c) for n, (c, _) in sorted(
                per_picture[e].items()) if c > 0.4 and length.get(n, 0) >= 30) or "none")
            for e in engines))
        if args.keep:
            print("uploads and replies in", folder)
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
