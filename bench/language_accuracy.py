#!/usr/bin/env python3
"""Character error rate of localocr's language_type values on rendered pictures.

    bench/language_accuracy.py [--localocr build/service/localocr] [--languages JAP,KOR,...]
                               [--keep DIR]

For each language, renders two lines of its text in three fonts (DejaVu Sans, Serif and
Sans Condensed for the Latin and Cyrillic languages, Noto Sans CJK, Noto Serif CJK and
Noto Sans CJK Bold for Japanese and Korean) at 12, 16, 22 and 32 px, across and, for Japanese
and Korean, also down (columns right to left), with tests/service/scripts/render_text.sh.
Each is sent as the desktop program uploads it (JPEG quality 90) to a localocr started
here with one worker, with its language_type. Prints per language and flow the CER (edit
distance over code points, blanks and line breaks left out, divided by the truth's
length) over all its pictures, the worst picture's CER and the median seconds a picture.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ocr_accuracy import CONVERT, ROOT, Service, distance, no_blanks  # noqa: E402

RENDER = os.path.join(ROOT, "tests/service/scripts/render_text.sh")
LATIN_FONTS = ["DejaVu-Sans", "DejaVu-Serif", "DejaVu-Sans-Condensed"]
SIZES = [12, 16, 22, 32]

TEXTS = {
    "ENG": ["The meeting has been moved to Thursday", "Please bring the signed forms with you"],
    "FRE": ["La réunion est reportée à jeudi prochain", "Merci d'apporter les formulaires signés"],
    "SPA": ["La reunión se ha trasladado al jueves", "Por favor, traiga los formularios firmados"],
    "POR": ["A reunião foi adiada para quinta-feira", "Traga os formulários assinados, por favor"],
    "GER": ["Die Besprechung wurde auf Donnerstag verschoben", "Bitte bringen Sie die Unterlagen mit"],
    "ITA": ["La riunione è stata spostata a giovedì", "Per favore portate i moduli firmati"],
    "RUS": ["Совещание перенесено на четверг", "Пожалуйста, принесите подписанные бланки"],
    "JAP": ["会議は木曜日に変更になりました", "署名した書類を持ってきてください"],
    "KOR": ["회의가 목요일로 변경되었습니다", "서명한 서류를 가져와 주세요"],
}
FONTS = {
    "JAP": ["Noto-Sans-CJK-JP", "Noto-Serif-CJK-JP", "Noto-Sans-CJK-JP-Bold"],
    "KOR": ["Noto-Sans-CJK-KR", "Noto-Serif-CJK-KR", "Noto-Sans-CJK-KR-Bold"],
}
VERTICAL = {"JAP", "KOR"}


def pictures(folder, language):
    for flow in ["across", "down"] if language in VERTICAL else ["across"]:
        for font in FONTS.get(language, LATIN_FONTS):
            for size in SIZES:
                name = os.path.join(folder, "%s-%s-%s-%d" % (language, flow, font, size))
                subprocess.run([RENDER, name + ".png", font, str(size), flow,
                                "\n".join(TEXTS[language])], check=True)
                subprocess.run([CONVERT, name + ".png", "-quality", "90", name + ".jpg"], check=True)
                with open(name + ".jpg", "rb") as f:
                    yield flow, os.path.basename(name), f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--localocr", default=os.path.join(ROOT, "build/service/localocr"))
    parser.add_argument("--languages", default=",".join(TEXTS))
    parser.add_argument("--keep", help="render into this folder and keep it (pictures, replies)")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="language-accuracy-")
    os.makedirs(folder, exist_ok=True)
    service = Service(args.localocr, "ppocr", folder)
    try:
        print([l for l in service.banner.splitlines() if l.startswith("languages: ")][0])
        print("| language_type | flow | pictures | CER | worst picture | median s / picture |")
        print("|---|---|---|---|---|---|")
        report = []
        for language in args.languages.split(","):
            truth = no_blanks("".join(TEXTS[language]))
            results = {}
            for flow, name, jpeg in pictures(folder, language):
                start = time.monotonic()
                got = service.recognise(jpeg, "&language_type=" + language)
                seconds = time.monotonic() - start
                errors = distance(truth, no_blanks("".join(got)))
                results.setdefault(flow, []).append((errors, seconds))
                report.append("%s %.2fs cer %.3f\n  %s" % (name, seconds, errors / len(truth),
                                                           " | ".join(got)))
            for flow, rows in results.items():
                print("| %s | %s | %d | %.1f %% | %.1f %% | %.2f |" % (
                    language, flow, len(rows), 100 * sum(e for e, _ in rows) / (len(truth) * len(rows)),
                    100 * max(e for e, _ in rows) / len(truth), statistics.median(s for _, s in rows)))
                sys.stdout.flush()
        with open(os.path.join(folder, "replies.txt"), "w", encoding="utf-8") as out:
            out.write("\n".join(report) + "\n")
    finally:
        service.stop()
        if not args.keep:
            shutil.rmtree(folder)


if __name__ == "__main__":
    main()
