#!/bin/sh
# Copies of upright realdev pictures as a phone sees a page from one side, as
# a set of their own for bench/ocr_realdev.py: the left edge an eighth shorter
# than the right (the lines fan out from a point far to the left), and the top
# edge a sixth narrower than the bottom (the columns lean in towards the top);
# what the picture no longer covers filled white, or black for light-on-dark
# pictures; the truth and the scorer copied beside them.
#
#   bench/perspective_copies.sh [REALDEV] [OUT]   # defaults ../shared/realdev, /tmp/realdev-perspective
#   bench/ocr_realdev.py /tmp/realdev-perspective --engines ppocr
set -eu
here=$(cd "$(dirname "$0")" && pwd)
realdev=${1:-$here/../../shared/realdev}
out=${2:-/tmp/realdev-perspective}
mkdir -p "$out"
cp "$realdev/score.py" "$out/"
printf 'name\trepository\tpath\tkind\ttransform\n' > "$out/manifest.tsv"
for entry in chinese-ocr_test2:white chineseocr_img:white paddleocr_254:white \
             ocrmypdf_sample_screenshot:black tr_web:white paddleocr_table:white \
             chinese-ocr_4:white paddleocr_00111002:white cnocr_fanti:white \
             rapidocr_return_word_debug:black ocrmypdf_linn:white layoutparser_example-table:white; do
    name=${entry%%:*} background=${entry#*:}
    size=$(/usr/bin/identify -format '%w %h' "$realdev/$name.jpg")
    w=${size% *} h=${size#* }
    for side in left top; do
        if [ "$side" = left ]; then
            points="0,0 0,$((h / 16)) $w,0 $w,0 $w,$h $w,$h 0,$h 0,$((h * 15 / 16))"
        else
            points="0,0 $((w / 12)),0 $w,0 $((w * 11 / 12)),0 $w,$h $w,$h 0,$h 0,$h"
        fi
        copy=$name-$side
        /usr/bin/convert "$realdev/$name.jpg" -virtual-pixel background -background "$background" \
            -distort Perspective "$points" -quality 95 "$out/$copy.jpg"
        cp "$realdev/$name.txt" "$out/$copy.txt"
        printf '%s\t-\t-\tshorter-%s\tperspective\n' "$copy" "$side" >> "$out/manifest.tsv"
    done
done
