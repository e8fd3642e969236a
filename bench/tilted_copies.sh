#!/bin/sh
# Steeply tilted copies of upright realdev pictures, as a set of their own for
# bench/ocr_realdev.py: each picture turned 45, 60, 120 and 300 degrees
# clockwise (300: 60 anticlockwise), the corners filled white, or black for
# light-on-dark pictures; the truth and the scorer copied beside them.
#
#   bench/tilted_copies.sh [REALDEV] [OUT]      # defaults ../shared/realdev, /tmp/realdev-tilted
#   bench/ocr_realdev.py /tmp/realdev-tilted --engines ppocr
set -eu
here=$(cd "$(dirname "$0")" && pwd)
realdev=${1:-$here/../../shared/realdev}
out=${2:-/tmp/realdev-tilted}
mkdir -p "$out"
cp "$realdev/score.py" "$out/"
printf 'name\trepository\tpath\tkind\ttransform\n' > "$out/manifest.tsv"
# picture:background, upright pictures of several kinds (documents,
# screenshots, a receipt, a table, a label, a night sign)
for entry in chinese-ocr_test2:white chineseocr_img:white paddleocr_254:white \
             ocrmypdf_sample_screenshot:black tr_web:white paddleocr_table:white \
             chinese-ocr_4:white paddleocr_00111002:white cnocr_fanti:white \
             rapidocr_return_word_debug:black; do
    name=${entry%%:*} background=${entry#*:}
    for degrees in 45 60 120 300; do
        copy=$name-r$degrees
        /usr/bin/convert "$realdev/$name.jpg" -background "$background" -rotate "$degrees" \
            -quality 95 "$out/$copy.jpg"
        cp "$realdev/$name.txt" "$out/$copy.txt"
        printf '%s\t-\t-\ttilt%s\trotate%s\n' "$copy" "$degrees" "$degrees" >> "$out/manifest.tsv"
    done
done
